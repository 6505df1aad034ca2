#include "input/wayland/pace_wayland.h"

#include <algorithm>
#include <thread>

namespace tovana::input::wayland {

Pace::Clock::duration Pace::take(size_t count, Clock::time_point now) {
  // Refilled for the time since the last characters were due, up to the brim.
  if (now > last_) {
    const double elapsed = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(limits_.burst, tokens_ + elapsed * limits_.perSecond);
  }
  const auto wanted = static_cast<double>(count);
  if (tokens_ >= wanted) {
    tokens_ -= wanted;
    last_ = std::max(last_, now);
    return Clock::duration::zero();
  }
  // What is missing comes in at the steady rate; those characters are due
  // then, with the bucket empty.
  const auto wait = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>((wanted - tokens_) / limits_.perSecond));
  tokens_ = 0;
  last_ = std::max(last_, now) + wait;
  return last_ - now;
}

void waitFor(Pace::Clock::duration wait) {
  if (wait > Pace::Clock::duration::zero()) std::this_thread::sleep_for(wait);
}

}  // namespace tovana::input::wayland
