#include "input/wayland/libs_wayland.h"

#include <dlfcn.h>

#include "base/symbols.h"

namespace tovana::input::wayland {
namespace {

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
  out.ok = bindSymbol(lib, "wl_display_connect", w.display_connect) &&
           bindSymbol(lib, "wl_display_disconnect", w.display_disconnect) &&
           bindSymbol(lib, "wl_display_roundtrip", w.display_roundtrip) &&
           bindSymbol(lib, "wl_display_flush", w.display_flush) &&
           bindSymbol(lib, "wl_display_dispatch_pending", w.display_dispatch_pending) &&
           bindSymbol(lib, "wl_display_get_error", w.display_get_error) &&
           bindSymbol(lib, "wl_display_get_fd", w.display_get_fd) &&
           bindSymbol(lib, "wl_display_prepare_read", w.display_prepare_read) &&
           bindSymbol(lib, "wl_display_read_events", w.display_read_events) &&
           bindSymbol(lib, "wl_display_cancel_read", w.display_cancel_read) &&
           bindSymbol(lib, "wl_proxy_marshal_array_flags", w.proxy_marshal_array_flags) &&
           bindSymbol(lib, "wl_proxy_add_listener", w.proxy_add_listener) &&
           bindSymbol(lib, "wl_proxy_destroy", w.proxy_destroy) &&
           bindSymbol(lib, "wl_proxy_get_version", w.proxy_get_version);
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
  out.ok = bindSymbol(lib, "xkb_context_new", x.context_new) &&
           bindSymbol(lib, "xkb_context_unref", x.context_unref) &&
           bindSymbol(lib, "xkb_keymap_new_from_buffer", x.keymap_new_from_buffer) &&
           bindSymbol(lib, "xkb_keymap_unref", x.keymap_unref) &&
           bindSymbol(lib, "xkb_keymap_min_keycode", x.keymap_min_keycode) &&
           bindSymbol(lib, "xkb_keymap_max_keycode", x.keymap_max_keycode) &&
           bindSymbol(lib, "xkb_keymap_num_layouts", x.keymap_num_layouts) &&
           bindSymbol(lib, "xkb_keymap_num_layouts_for_key", x.keymap_num_layouts_for_key) &&
           bindSymbol(lib, "xkb_keymap_num_levels_for_key", x.keymap_num_levels_for_key) &&
           bindSymbol(lib, "xkb_keymap_key_get_syms_by_level", x.keymap_key_get_syms_by_level);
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
