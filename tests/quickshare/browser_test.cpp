#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/process.h"
#include "quickshare/quickshare.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace tovana {
namespace {

std::string waitForFile(const std::string& path) {
  for (int i = 0; i < 500 && !test::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return test::readFile(path);
}

TEST(SpawnDetached, StartsWithoutShellOrTerminalAndLeavesNoChild) {
  test::TempDir dir;
  const std::string record = dir / "record";
  // The opener writes its argument count, each argument on a line, and which
  // of its standard input, output and error are /dev/null (-ef: the same file).
  test::writeScript(dir / "opener",
                    "n=; for f in 0 1 2; do [ /dev/fd/$f -ef /dev/null ] && n=\"$n $f\"; done\n"
                    "{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; echo \"null:$n\"; } > " +
                        record + ".tmp; mv " + record + ".tmp " + record + "\n");
  const std::string hostile = "https://x.example/go/A;touch " + dir.path() + "/pwned $(id) `id` 'q'";
  ASSERT_TRUE(spawnDetached(dir / "opener", {hostile}));
  EXPECT_EQ(waitForFile(record), "1\n[" + hostile + "]\nnull: 0 1 2\n");
  EXPECT_FALSE(test::exists(dir / "pwned"));
  // The opener was not our child: nothing to reap, no zombie.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(SpawnDetached, ReportsAProgramThatCannotStart) {
  test::TempDir dir;
  auto missing = spawnDetached(dir / "no-such-opener", {"x"});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().text(), ::testing::HasSubstr("no-such-opener"));

  test::writeFile(dir / "not-executable", "#!/bin/sh\n");
  EXPECT_FALSE(spawnDetached(dir / "not-executable", {"x"}));

  EXPECT_FALSE(spawnDetached("tovana-no-such-program-anywhere", {"x"}));
}

TEST(OpenBrowser, DryRunOnlyPrints) {
  test::TempDir dir;
  int fd = ::open((dir / "out").c_str(), O_CREAT | O_WRONLY, 0600);
  Output out(fd);
  Status s = quickshare::openBrowser("https://x.example/go/A", fixedEnv({{"TOVANA_CONTROL_DRYRUN", "0"}}), out);
  ::close(fd);
  EXPECT_TRUE(s);
  EXPECT_EQ(test::readFile(dir / "out"), "(dry run) would open https://x.example/go/A\n");
}

}  // namespace
}  // namespace tovana
