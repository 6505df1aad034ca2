#pragma once

#include <chrono>
#include <cstdint>

#include "input/input.h"

// How macOS tells a double or triple click from single ones: not by timing
// but by the click state that each press and release carries. The counting
// lives here, apart from the event calls, so it is the same on every system.
namespace tovana::input {

using ClickTime = std::chrono::steady_clock::time_point;
using Seconds = std::chrono::duration<double>;

// A press counts on from the previous one when it is of the same button, no
// later than the double-click interval after it and no farther than this.
inline constexpr double kClickSlopPoints = 5;
// The double-click interval when the user has set none.
inline constexpr Seconds kDefaultDoubleClick{0.5};

// Counts the clicks of a series. One per process: presses of both buttons go
// through the same counter, so a right press ends a left series.
class ClickCounter {
 public:
  // The click state of a press at the global point (x, y) in points: 1 for
  // a single click, 2 for the second of a double click, 3 for a triple, …
  int64_t press(Button button, double x, double y, ClickTime now, Seconds interval);
  // The click state of a release: that of the button's last press, else 1.
  int64_t release(Button button) const;

 private:
  bool pressed_ = false;
  Button button_ = Button::left;
  double x_ = 0;
  double y_ = 0;
  ClickTime at_{};
  int64_t count_ = 0;
};

// The double-click interval the user has set, else kDefaultDoubleClick: from
// the system's preferences on macOS, the stand-in's elsewhere.
Seconds doubleClickInterval();

// The time of a press. Tests replace it.
inline ClickTime (*clickNow)() = [] { return std::chrono::steady_clock::now(); };

}  // namespace tovana::input
