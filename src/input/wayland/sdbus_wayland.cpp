#include <dlfcn.h>

#include "input/wayland/sdbus_wayland.h"

namespace tovana::input::wayland {
namespace {

struct Loaded {
  Sdbus lib{};
  bool ok = false;
  std::string why;
};

// The symbol's address into slot; false when it is missing.
template <typename F>
bool bind(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(::dlsym(library, name));
  return slot != nullptr;
}

std::string loaderMessage(const char* fallback) {
  const char* message = ::dlerror();
  return message ? message : fallback;
}

Loaded load() {
  Loaded out;
  Sdbus& s = out.lib;
  // Kept loaded for the life of the process.
  void* systemd = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!systemd) {
    out.why = loaderMessage("cannot load libsystemd.so.0");
    return out;
  }
  const bool ok = bind(systemd, "sd_bus_new", s.bus_new) &&
                  bind(systemd, "sd_bus_set_address", s.bus_set_address) &&
                  bind(systemd, "sd_bus_set_bus_client", s.bus_set_bus_client) &&
                  bind(systemd, "sd_bus_set_method_call_timeout", s.bus_set_method_call_timeout) &&
                  bind(systemd, "sd_bus_start", s.bus_start) &&
                  bind(systemd, "sd_bus_flush_close_unref", s.bus_flush_close_unref) &&
                  bind(systemd, "sd_bus_process", s.bus_process) &&
                  bind(systemd, "sd_bus_call_method", s.bus_call_method) &&
                  bind(systemd, "sd_bus_get_property", s.bus_get_property) &&
                  bind(systemd, "sd_bus_message_read", s.message_read) &&
                  bind(systemd, "sd_bus_message_enter_container", s.message_enter_container) &&
                  bind(systemd, "sd_bus_message_exit_container", s.message_exit_container) &&
                  bind(systemd, "sd_bus_message_skip", s.message_skip) &&
                  bind(systemd, "sd_bus_message_unref", s.message_unref) &&
                  bind(systemd, "sd_bus_error_free", s.error_free);
  if (!ok) {
    out.why = loaderMessage("a function is missing from libsystemd.so.0");
    return out;
  }
  out.ok = true;
  return out;
}

}  // namespace

const Sdbus* loadSdbus(std::string& why) {
  static const Loaded loaded = load();
  if (!loaded.ok) {
    why = loaded.why;
    return nullptr;
  }
  return &loaded.lib;
}

}  // namespace tovana::input::wayland
