// Tovana Control: the entry. Wires the real modes into the front end.

#include <unistd.h>

#include "app/app.h"
#include "base/child_groups.h"
#include "base/limits.h"
#include "control/session.h"
#include "helper/helper.h"
#include "input/input.h"
#include "quickshare/quickshare.h"

int main(int argc, char** argv) {
  using namespace tovana;
  // First, while this is the only thread: a signal that ends the program
  // ends the adb commands it started as well.
  endChildGroupsOnSignals();
  // Many TVs at once need many descriptors; the jobs fit into what remains.
  raiseOpenFileLimit();
  std::vector<std::string> args(argv + 1, argv + argc);

  app::Modes modes;
  modes.inputReady = [] { return input::inputReady(); };
  modes.runWithRetry = [](const std::string& code) { return control::runWithRetry(code); };
  modes.runHelper = [](const std::string& code) { helper::runHelper(code); };
  modes.quickShare = [](LineReader& reader, const std::string& codes) {
    quickshare::quickShare(reader, codes);
  };
  modes.loadConfig = [] { return loadConfig(); };

  static LineReader in(STDIN_FILENO);
  static Output err(STDERR_FILENO);
  int status = app::runMain(args, processEnv(), {in, stdoutOutput(), err}, modes);
  input::endInput();
  stdoutOutput().flush();
  // Installation jobs may still be running; end without tearing down what
  // they use, but with the commands they started.
  endChildGroups();
  ::_exit(status);
}
