#pragma once

#include <chrono>
#include <cstddef>

// How fast a text is typed on Wayland. A compositor keeps only a socket's
// worth of events for an application that is not reading (a few hundred
// to a few thousand characters' worth) and then drops its connection: the
// application loses its windows. So characters go in a burst up to a
// bucket's worth, then at a steady rate, and a busy application has time to
// come back before its share is full.
namespace tovana::input::wayland {

struct PaceLimits {
  double perSecond;  // the steady rate, characters per second
  double burst;      // characters that may go at once after a pause
};

// A token bucket of characters, full at first.
class Pace {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Pace(PaceLimits limits) : limits_(limits), tokens_(limits.burst) {}

  // Takes count characters that are to go at now: how long to wait first
  // (zero when they may go at once). The caller waits that long.
  Clock::duration take(size_t count, Clock::time_point now);

 private:
  PaceLimits limits_;
  double tokens_;
  Clock::time_point last_{};
};

// Sleeps for what take returned.
void waitFor(Pace::Clock::duration wait);

}  // namespace tovana::input::wayland
