// The operations of input.h, handed to the backend in use, one at a time: the
// control session's thread injects, and a signal's thread may end input.

#include <atomic>
#include <mutex>
#include <utility>

#include "input/backend.h"

namespace tovana::input {

#ifndef __linux__
// Only Linux has a choice (see choice_x11.cpp).
const Backend& activeBackend() { return coreGraphics; }
const Backend& startBackend() { return coreGraphics; }
void endBackend() {}
#endif

namespace {

std::mutex injecting;
// Under injecting: the point of the last pointer event, whether the last
// left-button event was a press, and whether input has ended.
double lastX = 0, lastY = 0;
bool leftHeld = false;
bool ended = false;
// Set before endInput waits for the lock: a text being typed stops.
std::atomic<bool> ending{false};
// The session's check; only the injecting thread uses it.
Stop sessionStop;

void releaseHeldLocked() {
  if (!leftHeld || ended) return;
  activeBackend().mouseButton(Button::left, Press::up, lastX, lastY);
  leftHeld = false;
}

}  // namespace

bool inputReady() {
  std::lock_guard lock(injecting);
  return startBackend().ready();
}

void endInput() {
  ending = true;
  std::lock_guard lock(injecting);
  releaseHeldLocked();
  ended = true;
  endBackend();
}

void endTyping() {
  std::lock_guard lock(injecting);
  if (!ended) activeBackend().endTyping();
}

void stopTypingWhen(Stop stop) { sessionStop = std::move(stop); }

void releaseHeldButton() {
  std::lock_guard lock(injecting);
  releaseHeldLocked();
}

void mouseMove(double x, double y, bool dragging) {
  std::lock_guard lock(injecting);
  if (ended) return;
  activeBackend().mouseMove(x, y, dragging);
  lastX = x;
  lastY = y;
}

void mouseButton(Button button, Press press, double x, double y) {
  std::lock_guard lock(injecting);
  if (ended) return;
  activeBackend().mouseButton(button, press, x, y);
  lastX = x;
  lastY = y;
  if (button == Button::left) leftHeld = press == Press::down;
}

void scroll(int64_t dx, int64_t dy) {
  std::lock_guard lock(injecting);
  if (!ended) activeBackend().scroll(dx, dy);
}

void pressKey(std::string_view name) {
  std::lock_guard lock(injecting);
  if (!ended) activeBackend().pressKey(name);
}

void typeText(std::string_view text) {
  std::lock_guard lock(injecting);
  if (ended) return;
  activeBackend().typeText(text, [] { return ending || (sessionStop && sessionStop()); });
}

}  // namespace tovana::input
