// Tovana Control: the entry. Wires the real modes into the front end.

#include <unistd.h>

#include "app/app.h"
#include "control/session.h"
#include "helper/helper.h"
#include "input/input.h"
#include "quickshare/quickshare.h"

int main(int argc, char** argv) {
  using namespace tovana;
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
  // they use.
  ::_exit(status);
}
