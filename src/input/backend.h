#pragma once

#include <cstdint>
#include <string_view>

#include "input/input.h"

// The operations of input.h go to one backend: Core Graphics on macOS (the
// stand-in elsewhere), or on Linux the X11 backend when remote control starts
// with an X display to control.
namespace tovana::input {

struct Backend {
  bool (*ready)();
  void (*mouseMove)(double x, double y, bool dragging);
  void (*mouseButton)(Button button, Press press, double x, double y);
  void (*scroll)(int64_t dx, int64_t dy);
  void (*pressKey)(std::string_view name);
  // Stops before a character for which stop is true (where the backend can).
  void (*typeText)(std::string_view text, const Stop& stop);
  void (*endTyping)();
};

// Through the Core Graphics calls (on other systems than macOS, the stand-in).
extern const Backend coreGraphics;

// The backend the operations use: Core Graphics until startBackend chose.
const Backend& activeBackend();
// Chooses the backend the first time (remote control starts) and returns it;
// later calls keep that choice.
const Backend& startBackend();
// Undoes what the chosen backend changed and closes it; at the end of the
// program.
void endBackend();

}  // namespace tovana::input
