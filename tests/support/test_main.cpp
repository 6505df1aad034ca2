// The main of every test program. SIGPIPE is ignored in the whole process
// before any test runs: a write to a peer that is gone then fails with EPIPE
// on whichever thread makes it. (macOS raises the signal for the process on a
// socket write, so blocking it only in the threads of a test's own servers
// does not keep it from ending the program.) The programs the tests start get
// the default back: the spawn helpers reset SIGPIPE for them.

#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
