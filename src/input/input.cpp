// The operations of input.h, handed to the backend in use.

#include "input/backend.h"

namespace tovana::input {

#ifndef __linux__
// Only Linux has a choice (see choice_x11.cpp).
const Backend& activeBackend() { return coreGraphics; }
const Backend& startBackend() { return coreGraphics; }
void endInput() {}
#endif

bool inputReady() { return startBackend().ready(); }

void mouseMove(double x, double y, bool dragging) { activeBackend().mouseMove(x, y, dragging); }

void mouseButton(Button button, Press press, double x, double y) {
  activeBackend().mouseButton(button, press, x, y);
}

void scroll(int64_t dx, int64_t dy) { activeBackend().scroll(dx, dy); }

void pressKey(std::string_view name) { activeBackend().pressKey(name); }

void typeText(std::string_view text) { activeBackend().typeText(text); }

}  // namespace tovana::input
