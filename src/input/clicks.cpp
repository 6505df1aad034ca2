#include "input/clicks.h"

namespace tovana::input {

int64_t ClickCounter::press(Button button, double x, double y, ClickTime now, Seconds interval) {
  const double dx = x - x_, dy = y - y_;
  const bool series = pressed_ && button == button_ && now >= at_ && now - at_ <= interval &&
                      dx * dx + dy * dy <= kClickSlopPoints * kClickSlopPoints;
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
