#include "input/wayland/libs_wayland.h"

#include <dlfcn.h>

namespace tovana::input::wayland {
namespace {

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

template <typename Lib>
struct Loaded {
  Lib lib{};
  bool ok = false;
  std::string why;
};

Loaded<WaylandLib> loadWaylandOnce() {
  Loaded<WaylandLib> out;
  WaylandLib& w = out.lib;
  // Kept loaded for the life of the process.
  void* lib = ::dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    out.why = loaderMessage("cannot load libwayland-client.so.0");
    return out;
  }
  out.ok = bind(lib, "wl_display_connect", w.display_connect) &&
           bind(lib, "wl_display_disconnect", w.display_disconnect) &&
           bind(lib, "wl_display_roundtrip", w.display_roundtrip) &&
           bind(lib, "wl_display_flush", w.display_flush) &&
           bind(lib, "wl_display_dispatch_pending", w.display_dispatch_pending) &&
           bind(lib, "wl_display_get_error", w.display_get_error) &&
           bind(lib, "wl_display_get_fd", w.display_get_fd) &&
           bind(lib, "wl_display_prepare_read", w.display_prepare_read) &&
           bind(lib, "wl_display_read_events", w.display_read_events) &&
           bind(lib, "wl_display_cancel_read", w.display_cancel_read) &&
           bind(lib, "wl_proxy_marshal_array_flags", w.proxy_marshal_array_flags) &&
           bind(lib, "wl_proxy_add_listener", w.proxy_add_listener) &&
           bind(lib, "wl_proxy_destroy", w.proxy_destroy) &&
           bind(lib, "wl_proxy_get_version", w.proxy_get_version);
  if (!out.ok) out.why = loaderMessage("libwayland-client.so.0 lacks a call (older than 1.20)");
  return out;
}

Loaded<XkbLib> loadXkbOnce() {
  Loaded<XkbLib> out;
  XkbLib& x = out.lib;
  void* lib = ::dlopen("libxkbcommon.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    out.why = loaderMessage("cannot load libxkbcommon.so.0");
    return out;
  }
  out.ok = bind(lib, "xkb_context_new", x.context_new) &&
           bind(lib, "xkb_context_unref", x.context_unref) &&
           bind(lib, "xkb_keymap_new_from_buffer", x.keymap_new_from_buffer) &&
           bind(lib, "xkb_keymap_unref", x.keymap_unref) &&
           bind(lib, "xkb_keymap_min_keycode", x.keymap_min_keycode) &&
           bind(lib, "xkb_keymap_max_keycode", x.keymap_max_keycode) &&
           bind(lib, "xkb_keymap_num_layouts", x.keymap_num_layouts) &&
           bind(lib, "xkb_keymap_num_layouts_for_key", x.keymap_num_layouts_for_key) &&
           bind(lib, "xkb_keymap_num_levels_for_key", x.keymap_num_levels_for_key) &&
           bind(lib, "xkb_keymap_key_get_syms_by_level", x.keymap_key_get_syms_by_level);
  if (!out.ok) out.why = loaderMessage("libxkbcommon.so.0 lacks a call");
  return out;
}

}  // namespace

const WaylandLib* loadWayland(std::string& why) {
  static const Loaded<WaylandLib> loaded = loadWaylandOnce();
  if (!loaded.ok) why = loaded.why;
  return loaded.ok ? &loaded.lib : nullptr;
}

const XkbLib* loadXkb(std::string& why) {
  static const Loaded<XkbLib> loaded = loadXkbOnce();
  if (!loaded.ok) why = loaded.why;
  return loaded.ok ? &loaded.lib : nullptr;
}

}  // namespace tovana::input::wayland
