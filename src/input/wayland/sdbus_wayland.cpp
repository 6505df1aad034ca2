#include "input/wayland/sdbus_wayland.h"

#include <dlfcn.h>

#include "base/symbols.h"

namespace tovana::input::wayland {
namespace {

struct Loaded {
  Sdbus lib{};
  bool ok = false;
  std::string why;
};

Loaded load() {
  Loaded out;
  Sdbus& s = out.lib;
  // Kept loaded for the life of the process.
  void* systemd = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!systemd) {
    out.why = loaderMessage("cannot load libsystemd.so.0");
    return out;
  }
  const bool ok =
      bindSymbol(systemd, "sd_bus_new", s.bus_new) &&
      bindSymbol(systemd, "sd_bus_set_address", s.bus_set_address) &&
      bindSymbol(systemd, "sd_bus_set_bus_client", s.bus_set_bus_client) &&
      bindSymbol(systemd, "sd_bus_set_method_call_timeout", s.bus_set_method_call_timeout) &&
      bindSymbol(systemd, "sd_bus_start", s.bus_start) &&
      bindSymbol(systemd, "sd_bus_close_unref", s.bus_close_unref) &&
      bindSymbol(systemd, "sd_bus_process", s.bus_process) &&
      bindSymbol(systemd, "sd_bus_wait", s.bus_wait) &&
      bindSymbol(systemd, "sd_bus_match_signal", s.bus_match_signal) &&
      bindSymbol(systemd, "sd_bus_slot_unref", s.slot_unref) &&
      bindSymbol(systemd, "sd_bus_call_method", s.bus_call_method) &&
      bindSymbol(systemd, "sd_bus_get_property", s.bus_get_property) &&
      bindSymbol(systemd, "sd_bus_message_read", s.message_read) &&
      bindSymbol(systemd, "sd_bus_message_enter_container", s.message_enter_container) &&
      bindSymbol(systemd, "sd_bus_message_exit_container", s.message_exit_container) &&
      bindSymbol(systemd, "sd_bus_message_skip", s.message_skip) &&
      bindSymbol(systemd, "sd_bus_message_unref", s.message_unref) &&
      bindSymbol(systemd, "sd_bus_error_free", s.error_free);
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
