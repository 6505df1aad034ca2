#include "helper/download.h"

// Downloads; filled in with the provisioning issue.
namespace tovana::helper {

Status download(const std::string& address, const std::string& path) {
  return download(address, path, processEnv());
}

Status download(const std::string&, const std::string&, const Env&) {
  return fail("downloads are not built yet");
}

}  // namespace tovana::helper
