#include "base/limits.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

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
  EXPECT_EQ(now.rlim_cur, highestOpenFileLimit(lim.rlim_max));
  EXPECT_GT(now.rlim_cur, rlim_t{64});
  EXPECT_EQ(now.rlim_max, lim.rlim_max) << "the hard limit stays";

  // Already at the top: nothing changes.
  EXPECT_EQ(raiseOpenFileLimit(), raised);
}

}  // namespace
}  // namespace tovana
