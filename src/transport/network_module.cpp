#include "transport/network_module.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>

#include "base/program_path.h"
#include "transport/network_entry.h"

namespace tovana::ws {

namespace {

// The module's path: next to the program, else in the folder it is installed
// to (TOVANA_MODULE_DIR) beside the program's bin folder.
std::expected<std::string, Error> modulePath() {
  auto program = programPath();
  if (!program) return std::unexpected(program.error());
  const std::string dir = program->substr(0, program->rfind('/') + 1);
  const std::string installed = dir + "../" TOVANA_MODULE_DIR;
  const std::string candidates[] = {dir + kNetworkModule, installed + "/" + kNetworkModule};
  for (const std::string& path : candidates) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) return path;
  }
  return fail(fmt::format("can't find the network module {} next to {} or in {}", kNetworkModule,
                          *program, installed));
}

std::expected<NetworkEntry, Error> load() {
  auto path = modulePath();
  if (!path) return std::unexpected(path.error());
  // Never closed: the dialers it makes run its code.
  void* module = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = ::dlerror();
    return fail(fmt::format("can't load the network module: {}", why ? why : *path));
  }
  auto entry = reinterpret_cast<NetworkEntry>(::dlsym(module, kNetworkEntry));
  if (!entry) return fail(fmt::format("the network module {} is not this program's", *path));
  return entry;
}

}  // namespace

std::expected<Dialer, Error> loadNetworkDialer(Env env) {
  static std::mutex loading;
  static NetworkEntry entry = nullptr;  // a failure is not kept: the next call tries again
  {
    std::lock_guard lock(loading);
    if (!entry) {
      auto loaded = load();
      if (!loaded) return std::unexpected(loaded.error());
      entry = *loaded;
    }
  }
  Dialer dialer;
  entry(&env, &dialer);
  return dialer;
}

Dialer moduleDialer(Env env) {
  struct Loaded {
    std::mutex mutex;
    Dialer real;
  };
  return [env = std::move(env), loaded = std::make_shared<Loaded>()](const DialOptions& options)
             -> std::expected<std::unique_ptr<Connection>, Error> {
    Dialer real;
    {
      std::lock_guard lock(loaded->mutex);
      if (!loaded->real) {
        auto dialer = loadNetworkDialer(env);
        if (!dialer) return std::unexpected(dialer.error());
        loaded->real = std::move(*dialer);
      }
      real = loaded->real;
    }
    return real(options);
  };
}

}  // namespace tovana::ws
