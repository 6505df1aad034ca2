// tovana-check: what stands between this computer and each of Tovana
// Control's jobs, and how to fix it.

#include <unistd.h>

#include "base/output.h"
#include "check/check.h"
#include "input/input.h"
#include "transport/network_module.h"

extern char** environ;

int main(int argc, char** argv) {
  using namespace tovana;
  std::vector<std::string> args(argv + 1, argv + argc);
  const Env env = processEnv();
  static Output err(STDERR_FILENO);
  const check::Deps deps{
      .env = env,
      .environ = environ,
      .loadDialer = [&env] { return ws::loadNetworkDialer(env); },
      .out = stdoutOutput(),
      .err = err,
  };
  const int status = check::runCheck(args, deps);
  input::endInput();
  stdoutOutput().flush();
  return status;
}
