#include "input/dispatch.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/env_watch.h"
#include "input/dryrun.h"
#include "input/input.h"

namespace tovana::input {

namespace {

// A left-button drag is in progress: set by "down", cleared by "up" and when
// the control session ends.
bool leftDown = false;

// Truncated toward zero; clamped to the 64-bit range.
int64_t wholeLines(double amount) {
  if (std::isnan(amount)) return 0;
  if (amount >= 0x1p63) return INT64_MAX;
  if (amount < -0x1p63) return INT64_MIN;
  return static_cast<int64_t>(amount);
}

}  // namespace

Mode modeNow() {
  // Read again on every call: a few loads while the environment is unchanged.
  thread_local EnvWatch dryRun("TOVANA_CONTROL_DRYRUN");
  const char* value = dryRun.value();
  return value && *value ? Mode::dryRun : Mode::inject;
}

void handle(const Event& msg, Output& out, Mode mode) {
  if (mode == Mode::dryRun) {
    out.deferLineWith([&msg](std::string& held) { appendInputLine(held, msg); });
    return;
  }
  const std::string_view ev = msg.Ev;
  if (ev == "move") {
    mouseMove(msg.X, msg.Y, leftDown);
  } else if (ev == "down") {
    mouseMove(msg.X, msg.Y, false);
    mouseButton(Button::left, Press::down, msg.X, msg.Y);
    leftDown = true;
  } else if (ev == "up") {
    mouseButton(Button::left, Press::up, msg.X, msg.Y);
    leftDown = false;
  } else if (ev == "click" || ev == "rclick") {
    const Button button = ev == "click" ? Button::left : Button::right;
    mouseMove(msg.X, msg.Y, false);
    mouseButton(button, Press::down, msg.X, msg.Y);
    mouseButton(button, Press::up, msg.X, msg.Y);
  } else if (ev == "scroll") {
    scroll(wholeLines(msg.Dx), wholeLines(msg.Dy));
  } else if (ev == "key") {
    pressKey(msg.Key);
  } else if (ev == "text") {
    typeText(msg.Text);
  }
}

void handle(const Event& msg, Output& out) { handle(msg, out, modeNow()); }

void endControl() {
  leftDown = false;
  releaseHeldButton();
  endTyping();
}

}  // namespace tovana::input
