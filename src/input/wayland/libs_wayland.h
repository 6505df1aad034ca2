#pragma once

// The calls the Wayland backends make into libwayland-client and
// libxkbcommon. Both are loaded when remote control finds a Wayland session,
// not linked: the helper and quick share run where neither is installed.
// The headers only give the types; the interface tables of the protocols are
// compiled in (wayland-scanner's private code).

#include <wayland-client-core.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <string>

namespace tovana::input::wayland {

struct WaylandLib {
  decltype(&::wl_display_connect) display_connect;
  decltype(&::wl_display_disconnect) display_disconnect;
  decltype(&::wl_display_roundtrip) display_roundtrip;
  decltype(&::wl_display_flush) display_flush;
  decltype(&::wl_display_dispatch_pending) display_dispatch_pending;
  decltype(&::wl_display_get_error) display_get_error;
  decltype(&::wl_display_get_fd) display_get_fd;
  decltype(&::wl_display_prepare_read) display_prepare_read;
  decltype(&::wl_display_read_events) display_read_events;
  decltype(&::wl_display_cancel_read) display_cancel_read;
  decltype(&::wl_proxy_marshal_array_flags) proxy_marshal_array_flags;
  decltype(&::wl_proxy_add_listener) proxy_add_listener;
  decltype(&::wl_proxy_destroy) proxy_destroy;
  decltype(&::wl_proxy_get_version) proxy_get_version;
};

struct XkbLib {
  decltype(&::xkb_context_new) context_new;
  decltype(&::xkb_context_unref) context_unref;
  decltype(&::xkb_keymap_new_from_buffer) keymap_new_from_buffer;
  decltype(&::xkb_keymap_unref) keymap_unref;
  decltype(&::xkb_keymap_min_keycode) keymap_min_keycode;
  decltype(&::xkb_keymap_max_keycode) keymap_max_keycode;
  decltype(&::xkb_keymap_num_layouts) keymap_num_layouts;
  decltype(&::xkb_keymap_num_layouts_for_key) keymap_num_layouts_for_key;
  decltype(&::xkb_keymap_num_levels_for_key) keymap_num_levels_for_key;
  decltype(&::xkb_keymap_key_get_syms_by_level) keymap_key_get_syms_by_level;
};

// Loads libwayland-client the first time; the same table afterwards. Null,
// with why set to the loader's message, when it cannot be loaded.
const WaylandLib* loadWayland(std::string& why);
// The same for libxkbcommon.
const XkbLib* loadXkb(std::string& why);

// One request on proxy, its arguments in order (see wl_argument); a new_id
// argument is a null object, filled in by the library, which returns the new
// proxy of the given interface.
template <typename... Args>
wl_proxy* request(const WaylandLib& wl, void* proxy, uint32_t opcode, const wl_interface* made,
                  Args... args) {
  wl_argument list[sizeof...(Args) + 1] = {args...};
  auto* p = static_cast<wl_proxy*>(proxy);
  return wl.proxy_marshal_array_flags(p, opcode, made, made ? wl.proxy_get_version(p) : 0, 0, list);
}
// The same for a destructor request: the proxy is gone afterwards.
template <typename... Args>
void destroy(const WaylandLib& wl, void* proxy, uint32_t opcode, Args... args) {
  wl_argument list[sizeof...(Args) + 1] = {args...};
  auto* p = static_cast<wl_proxy*>(proxy);
  wl.proxy_marshal_array_flags(p, opcode, nullptr, wl.proxy_get_version(p), WL_MARSHAL_FLAG_DESTROY,
                               list);
}

// A listener struct as libwayland takes it: a table of functions.
template <typename Listener>
void (**listenerTable(const Listener* listener))(void) {
  return reinterpret_cast<void (**)(void)>(const_cast<Listener*>(listener));
}

// Argument makers.
inline wl_argument u(uint32_t v) {
  wl_argument a;
  a.u = v;
  return a;
}
inline wl_argument i(int32_t v) {
  wl_argument a;
  a.i = v;
  return a;
}
inline wl_argument f(double v) {
  wl_argument a;
  a.f = wl_fixed_from_double(v);
  return a;
}
inline wl_argument s(const char* v) {
  wl_argument a;
  a.s = v;
  return a;
}
inline wl_argument o(void* v) {
  wl_argument a;
  a.o = static_cast<wl_object*>(v);
  return a;
}
inline wl_argument h(int32_t fd) {
  wl_argument a;
  a.h = fd;
  return a;
}
inline wl_argument newId() {
  wl_argument a;
  a.o = nullptr;
  return a;
}

}  // namespace tovana::input::wayland
