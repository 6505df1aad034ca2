#include "input/clicks.h"

#include <cmath>

namespace tovana::input {

int64_t ClickCounter::press(Button button, double x, double y, ClickTime now, Seconds interval) {
  const bool series = pressed_ && button == button_ && now >= at_ && now - at_ <= interval &&
                      std::hypot(x - x_, y - y_) <= kClickSlopPoints;
  count_ = series ? count_ + 1 : 1;
  pressed_ = true;
  button_ = button;
  x_ = x;
  y_ = y;
  at_ = now;
  return count_;
}

int64_t ClickCounter::release(Button button) const {
  return pressed_ && button == button_ ? count_ : 1;
}

}  // namespace tovana::input
