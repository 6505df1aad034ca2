#include <thread>

#include "helper/helper.h"
#include "helper/helper_session.h"
#include "settings/servers.h"

namespace tovana::helper {

HelperDeps realHelperDeps() {
  HelperDeps deps;
  deps.dialer = ws::networkDialer();
  deps.servers = servers();
  deps.env = processEnv();
  deps.pause = [](std::chrono::seconds d) { std::this_thread::sleep_for(d); };
  deps.out = &stdoutOutput();
  deps.startJob = detachedJobStarter(std::make_shared<const InstallDeps>(realInstallDeps()));
  return deps;
}

void runHelper(const std::string& code) { runHelper(code, realHelperDeps()); }

}  // namespace tovana::helper
