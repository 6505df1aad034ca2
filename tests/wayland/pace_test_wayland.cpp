// The typing pace, on a clock of the test's own.

#include "input/wayland/pace_wayland.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace tovana::input::wayland {
namespace {

using namespace std::chrono_literals;
using Clock = Pace::Clock;

// Characters taken in steps, each step at a time after the start (the
// caller having waited what it was told before), and the wait told.
TEST(Pace, BurstThenSteadyRate) {
  struct Step {
    Clock::duration at;
    size_t count;
    Clock::duration wait;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"a burst's worth goes at once, one more waits a character's time",
       {{0ms, 64, 0ms}, {0ms, 1, 10ms}}},
      {"a batch beyond the bucket waits for what is missing",
       {{0ms, 40, 0ms}, {0ms, 32, 80ms}, {80ms, 32, 320ms}}},
      {"the caller waited: the next character comes a character's time later",
       {{0ms, 64, 0ms}, {0ms, 1, 10ms}, {10ms, 1, 10ms}, {20ms, 1, 10ms}}},
      {"a pause refills the bucket, never beyond the brim",
       {{0ms, 64, 0ms}, {10s, 64, 0ms}, {10s, 1, 10ms}}},
      {"a pause of 200 ms refills 20", {{0ms, 64, 0ms}, {200ms, 20, 0ms}, {200ms, 1, 10ms}}},
      {"asked again before its time, the wait adds up",
       {{0ms, 64, 0ms}, {0ms, 1, 10ms}, {0ms, 1, 20ms}}},
  };
  for (const Case& c : cases) {
    Pace pace({.perSecond = 100, .burst = 64});
    const Clock::time_point start{1h};
    for (size_t n = 0; n < c.steps.size(); ++n) {
      const Step& step = c.steps[n];
      const double wait =
          std::chrono::duration<double, std::milli>(pace.take(step.count, start + step.at)).count();
      const double told = std::chrono::duration<double, std::milli>(step.wait).count();
      EXPECT_NEAR(wait, told, 0.01) << c.what << ", step " << n;
    }
  }
}

// A long text in batches, the caller waiting as told: it takes what the rate
// says beyond the burst.
TEST(Pace, ALongTextTakesWhatTheRateSays) {
  Pace pace({.perSecond = 1000, .burst = 512});
  Clock::time_point now{1h};
  const Clock::time_point start = now;
  for (size_t sent = 0; sent < 3500; sent += 32) now += pace.take(32, now);
  // 3,520 characters in 110 batches; all but the 512 at the steady rate.
  EXPECT_NEAR(std::chrono::duration<double>(now - start).count(), (3520 - 512) / 1000.0, 1e-6);
}

}  // namespace
}  // namespace tovana::input::wayland
