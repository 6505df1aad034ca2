#include "log.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <chrono>
#include <string>
#include <vector>

namespace tovana::local {
namespace {

using Clock = Repeats::Clock;
using std::chrono::milliseconds;

TEST(RepeatsTest, IdenticalLinesWithinASecondArePrintedOnceWithACount) {
  const Clock::time_point t0{std::chrono::hours(1)};
  struct Step {
    std::string text;
    milliseconds at;
    std::vector<std::string> printed;
  };
  const std::vector<Step> steps = {
      {"bad code", milliseconds(0), {"bad code"}},
      {"bad code", milliseconds(10), {}},
      {"bad code", milliseconds(999), {}},
      // Another line ends the run: the count first.
      {"agent joined", milliseconds(1000), {repeatLine(2), "agent joined"}},
      // A second apart, the same line is printed again.
      {"agent joined", milliseconds(2000), {"agent joined"}},
      {"agent joined", milliseconds(2500), {}},
      {"agent joined", milliseconds(3000), {repeatLine(1), "agent joined"}},
  };
  Repeats repeats;
  for (const Step& step : steps) {
    EXPECT_EQ(repeats.add(step.text, t0 + step.at), step.printed)
        << step.text << " at " << step.at.count();
  }
}

TEST(RepeatsTest, TheCountIsDueWhenTheSecondIsOver) {
  const Clock::time_point t0{std::chrono::hours(1)};
  Repeats repeats;
  repeats.add("bad code", t0);
  EXPECT_FALSE(repeats.dueAt());
  for (int i = 1; i <= 5; ++i) repeats.add("bad code", t0 + milliseconds(i));
  ASSERT_TRUE(repeats.dueAt());
  EXPECT_EQ(*repeats.dueAt(), t0 + std::chrono::seconds(1));
  EXPECT_FALSE(repeats.due(t0 + milliseconds(999)));
  EXPECT_EQ(repeats.due(t0 + milliseconds(1000)), repeatLine(5));
  EXPECT_FALSE(repeats.due(t0 + milliseconds(5000)));
  // After the count, the same line starts a new run.
  EXPECT_EQ(repeats.add("bad code", t0 + milliseconds(1001)), std::vector<std::string>{"bad code"});
  EXPECT_EQ(repeatLine(1), "  (the line above 1 more time within a second)");
}

// What was written to the read end of a pipe, once the log is gone.
std::string readAll(int fd) {
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(LogTest, RepeatsAreCountedAndTheCountOwedGoesOutAtTheEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    Log log(fds[1]);
    for (int i = 0; i < 3; ++i) log.line("An agent tried an unknown share code.");
    log.line("Dana shares to A1B2C3.");
    log.line("Dana shares to A1B2C3.");
  }
  close(fds[1]);
  EXPECT_EQ(readAll(fds[0]), "An agent tried an unknown share code.\n" + repeatLine(2) +
                                 "\nDana shares to A1B2C3.\n" + repeatLine(1) + "\n");
  close(fds[0]);
}

TEST(LogTest, APipeThatNobodyReadsHoldsNothingUpAndTheDroppedLinesAreCounted) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  constexpr std::size_t kLines = 20000;
  std::chrono::steady_clock::duration took{};
  {
    Log log(fds[1], 16 * 1024);
    const auto started = std::chrono::steady_clock::now();
    // Distinct lines of 100 bytes: 2 MB, far past the pipe and the queue.
    for (std::size_t i = 0; i < kLines; ++i) {
      std::string text = "line " + std::to_string(i);
      text.resize(100, '.');
      log.line(text);
    }
    took = std::chrono::steady_clock::now() - started;
    // What waits is read: the log writes the rest and the counts, until
    // every line is either printed or counted.
    ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    std::string got;
    std::size_t printed = 0;
    std::size_t dropped = 0;
    char buf[65536];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (printed + dropped < kLines && std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) {
        usleep(1000);
        continue;
      }
      got.append(buf, static_cast<std::size_t>(n));
      for (std::size_t end = got.find('\n'); end != std::string::npos; end = got.find('\n')) {
        const std::string text = got.substr(0, end);
        got.erase(0, end + 1);
        if (text.starts_with("line ")) {
          EXPECT_EQ(text.size(), 100u);
          ++printed;
        } else {
          std::size_t count = 0;
          ASSERT_EQ(sscanf(text.c_str(), "(%zu lines dropped", &count), 1) << text;
          dropped += count;
        }
      }
    }
    EXPECT_GT(printed, 0u);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(printed + dropped, kLines);
  }
  close(fds[0]);
  close(fds[1]);
  EXPECT_LT(took, std::chrono::seconds(2));
}

}  // namespace
}  // namespace tovana::local
