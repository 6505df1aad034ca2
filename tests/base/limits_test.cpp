#include "base/limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/resource.h>
#ifdef __APPLE__
#include <sys/syslimits.h>
#endif

namespace tovana {
namespace {

// Puts the open-files limit of this test program back as it was.
struct RestoreLimit {
  struct rlimit saved {};
  RestoreLimit() { ::getrlimit(RLIMIT_NOFILE, &saved); }
  ~RestoreLimit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
};

TEST(OpenFileLimit, SoftLimitIsRaisedToTheHardLimit) {
  RestoreLimit restore;
  struct rlimit lim = restore.saved;
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max <= 64) GTEST_SKIP() << "hard limit too low to lower";
  lim.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  ASSERT_EQ(openFileLimit(), 64u);

  const uint64_t raised = raiseOpenFileLimit();
  struct rlimit now {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(raised, openFileLimit());
#ifdef __APPLE__
  const uint64_t expected = lim.rlim_max == RLIM_INFINITY ? OPEN_MAX
                                                          : std::min<uint64_t>(lim.rlim_max, OPEN_MAX);
  EXPECT_EQ(now.rlim_cur, expected);
#else
  EXPECT_EQ(now.rlim_cur, lim.rlim_max);
#endif
  EXPECT_EQ(now.rlim_max, lim.rlim_max) << "the hard limit stays";

  // Already at the top: nothing changes.
  EXPECT_EQ(raiseOpenFileLimit(), raised);
}

}  // namespace
}  // namespace tovana
