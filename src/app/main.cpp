// Tovana Control: the entry. Wires the real modes into the front end.

#include <unistd.h>

#include "app/app.h"
#include "app/wiring.h"
#include "base/child_groups.h"
#include "base/limits.h"
#include "input/input.h"

#ifdef __SANITIZE_THREAD__
// ThreadSanitizer does not see glibc free a finished detached thread's dynamic
// TLS (the network module's, which is opened with dlopen) when a new thread
// takes its place, and reports the free as a race with that thread's last use.
extern "C" const char* __tsan_default_suppressions() { return "race:_dl_deallocate_tls\n"; }
#endif

int main(int argc, char** argv) {
  using namespace tovana;
  // A signal ends the program as it would any program; the helper mode has
  // it end the adb commands first (set up when that mode starts).
  // Many TVs at once need many descriptors; the jobs fit into what remains.
  raiseOpenFileLimit();
  std::vector<std::string> args(argv + 1, argv + argc);

  const Env env = processEnv();
  const app::Modes modes = app::realModes(env);

  static LineReader in(STDIN_FILENO);
  static Output err(STDERR_FILENO);
  int status = app::runMain(args, env, {in, stdoutOutput(), err}, modes);
  input::endInput();
  stdoutOutput().flush();
  // Installation jobs may still be running; end without tearing down what
  // they use, but with the commands they started.
  endChildGroups();
  ::_exit(status);
}
