#include "helper/provision.h"

// Provisioning; filled in with the provisioning issue.
namespace tovana::helper {

std::expected<std::string, Error> ensureADB(const Progress& progress) {
  return ensureADB(progress, processEnv());
}

std::expected<std::string, Error> ensureADB(const Progress&, const Env&) {
  return std::unexpected(Error("adb provisioning is not built yet"));
}

}  // namespace tovana::helper
