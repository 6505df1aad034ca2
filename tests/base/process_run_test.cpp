#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/process.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace tovana {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

RunResult sh(const std::string& script, std::chrono::milliseconds timeout = 10s) {
  return runCaptured("/bin/sh", {"-c", script}, timeout);
}

std::string failureText(const RunResult& r) { return r.failure ? r.failure->text() : "<none>"; }

void expectNoChildren() {
  int status;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(RunCaptured, OutcomesAndOutput) {
  struct Case {
    std::string script;
    std::string output;
    std::string failure;
  } cases[] = {
      {"echo out; echo err >&2; echo out2", "out\nerr\nout2\n", "<none>"},
      {"printf 'partial'; exit 3", "partial", "exit status 3"},
      {"exit 1", "", "exit status 1"},
      {"kill -TERM $$", "", "signal: terminated"},
      {"kill -KILL $$", "", "signal: killed"},
      {"printf '  padded \\n\\n'", "  padded \n\n", "<none>"},  // trimming is the caller's
  };
  for (const Case& c : cases) {
    RunResult r = sh(c.script);
    EXPECT_EQ(r.output, c.output) << c.script;
    EXPECT_EQ(failureText(r), c.failure) << c.script;
  }
  expectNoChildren();
}

TEST(RunCaptured, ArgumentsReachTheProgramUnchanged) {
  std::vector<std::string> args{"%s|", "a b", "$(echo x)", "`id`", "it's; rm -rf /", "", "\"q\""};
  RunResult r = runCaptured("/usr/bin/printf", args, 10s);
  EXPECT_FALSE(r.failure);
  EXPECT_EQ(r.output, "a b|$(echo x)|`id`|it's; rm -rf /||\"q\"|");
}

TEST(RunCaptured, StartFailureIsReported) {
  RunResult r = runCaptured("/nonexistent/adb", {"devices"}, 10s);
  ASSERT_TRUE(r.failure);
  EXPECT_NE(r.failure->text().find("/nonexistent/adb"), std::string::npos) << r.failure->text();
  EXPECT_EQ(r.output, "");

  test::TempDir dir;
  test::writeFile(dir / "not-executable", "#!/bin/sh\necho hi\n");
  r = runCaptured(dir / "not-executable", {}, 10s);
  ASSERT_TRUE(r.failure);
  EXPECT_NE(r.failure->text().find("ermission denied"), std::string::npos) << r.failure->text();
}

TEST(RunCaptured, StandardInputIsNotOurs) {
  // Put readable data on our own stdin: the program must not see it.
  int saved = ::dup(0);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], "secret\n", 7), 7);
  ::close(p[1]);
  ::dup2(p[0], 0);
  ::close(p[0]);
  RunResult r = sh("if read line; then echo \"got $line\"; else echo eof; fi");
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(r.output, "eof\n");
  EXPECT_FALSE(r.failure);
}

TEST(RunCaptured, TimeOutKillsTheProgram) {
  auto start = Clock::now();
  RunResult r = sh("echo started; sleep 30", 300ms);
  auto took = Clock::now() - start;
  EXPECT_EQ(r.output, "started\n");
  EXPECT_EQ(failureText(r), "signal: killed");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  expectNoChildren();
}

TEST(RunCaptured, TimeOutKillsTheWholeGroup) {
  // The shell's child holds the output open too; killing only the shell would
  // leave the reader waiting for the child's 30 seconds.
  auto start = Clock::now();
  RunResult r = sh("sleep 30 & echo $!; wait", 300ms);
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_EQ(failureText(r), "signal: killed");
  pid_t child = std::stoi(r.output);
  auto until = Clock::now() + 2s;
  while (test::running(child) && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(test::running(child));
  expectNoChildren();
}

TEST(RunCaptured, ChildHoldingTheOutputAfterTheProgramEndedIsCutAtTheTimeOut) {
  auto start = Clock::now();
  RunResult r = sh("sleep 30 & echo $!; exit 0", 300ms);
  EXPECT_LT(Clock::now() - start, 3s);
  ASSERT_TRUE(r.failure);
  pid_t child = std::stoi(r.output);
  auto until = Clock::now() + 2s;
  while (test::running(child) && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(test::running(child));
  expectNoChildren();
}

TEST(RunCaptured, ProgramThatClosesItsOutputStillMeetsTheTimeOut) {
  auto start = Clock::now();
  RunResult r = sh("echo bye; exec >/dev/null 2>&1; sleep 30", 300ms);
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_EQ(r.output, "bye\n");
  EXPECT_EQ(failureText(r), "signal: killed");
  expectNoChildren();
}

TEST(RunCaptured, OutputPipeIsNotLeakedIntoTheProgram) {
  // Only standard output and error may refer to the output pipe; a stray copy
  // would be inherited by programs other threads start.
  // -ef: the same open file; /dev/fd lists the shell's own descriptors.
  RunResult r = sh("n=0; for f in /dev/fd/*; do [ \"$f\" -ef /dev/fd/1 ] && n=$((n+1)); done; echo $n");
  EXPECT_EQ(r.output, "2\n");
}

TEST(RunCaptured, ConcurrentRunsDoNotHoldEachOthersOutput) {
  // Slow runs started while many short runs are going must not inherit their
  // pipes, or the short runs would wait for the slow ones.
  std::vector<std::thread> slow;
  for (int i = 0; i < 6; ++i) {
    slow.emplace_back([i] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30 * i));
      EXPECT_EQ(failureText(sh("sleep 3")), "<none>");
    });
  }
  std::vector<std::thread> threads;
  std::atomic<int> waited{0}, wrong{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto start = Clock::now();
        RunResult r = runCaptured("/bin/echo", {std::to_string(t * 100 + i)}, 10s);
        if (Clock::now() - start > 2s) ++waited;
        if (r.output != std::to_string(t * 100 + i) + "\n" || r.failure) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(waited, 0) << "short runs waited for the slow ones";
  EXPECT_EQ(wrong, 0);
  for (auto& t : slow) t.join();
  expectNoChildren();
}

}  // namespace
}  // namespace tovana
