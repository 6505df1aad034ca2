#include "devices_wayland.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "virtual-keyboard-client.h"
#include "virtual-pointer-client.h"

namespace tovana::test {

struct WlrootsDevices::State {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
  zwlr_virtual_pointer_v1* pointer = nullptr;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  uint32_t time = 0;
  bool broken = false;

  // A round trip, bounded.
  void roundTrip() {
    if (broken) return;
    bool done = false;
    static const wl_callback_listener listener = {[](void* data, wl_callback* callback, uint32_t) {
      if (data) *static_cast<bool*>(data) = true;
      wl_callback_destroy(callback);
    }};
    wl_callback* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &listener, &done);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done) {
      if (wl_display_flush(display) < 0 && errno != EAGAIN) break;
      while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{wl_display_get_fd(display), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        wl_display_cancel_read(display);
        break;
      }
      if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) break;
    }
    if (!done) {
      wl_proxy_set_user_data(reinterpret_cast<wl_proxy*>(callback), nullptr);
      ADD_FAILURE() << "virtual devices: no round trip (error "
                    << std::strerror(wl_display_get_error(display)) << ")";
      broken = true;
    }
  }
};

namespace {

const wl_registry_listener devicesRegistry = {
    [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
      auto* s = static_cast<WlrootsDevices::State*>(data);
      const std::string_view i = interface;
      if (i == wl_seat_interface.name && !s->seat) {
        s->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
      } else if (i == zwlr_virtual_pointer_manager_v1_interface.name) {
        s->pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
      } else if (i == zwp_virtual_keyboard_manager_v1_interface.name) {
        s->keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
      }
    },
    [](void*, wl_registry*, uint32_t) {},
};

}  // namespace

WlrootsDevices::WlrootsDevices(const std::string& socketPath) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.display = wl_display_connect(socketPath.c_str());
  if (!s.display) {
    s.broken = true;
    ADD_FAILURE() << "virtual devices: cannot connect to " << socketPath;
    return;
  }
  s.registry = wl_display_get_registry(s.display);
  wl_registry_add_listener(s.registry, &devicesRegistry, &s);
  s.roundTrip();
  if (!s.seat || !s.pointerManager || !s.keyboardManager) {
    s.broken = true;
    ADD_FAILURE() << "virtual devices: the compositor lacks a seat or the virtual device managers";
    return;
  }
  s.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(s.pointerManager, s.seat);
  s.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(s.keyboardManager, s.seat);
  // A virtual keyboard takes no key before its keymap.
  keymap(keymapFor("us"));
}

WlrootsDevices::~WlrootsDevices() {
  State& s = *state_;
  if (!s.display) return;
  if (s.keyboard) zwp_virtual_keyboard_v1_destroy(s.keyboard);
  if (s.pointer) zwlr_virtual_pointer_v1_destroy(s.pointer);
  if (s.keyboardManager) zwp_virtual_keyboard_manager_v1_destroy(s.keyboardManager);
  if (s.pointerManager) zwlr_virtual_pointer_manager_v1_destroy(s.pointerManager);
  if (s.seat) wl_seat_destroy(s.seat);
  if (s.registry) wl_registry_destroy(s.registry);
  wl_display_flush(s.display);
  wl_display_disconnect(s.display);
}

void WlrootsDevices::keymap(const std::string& text) {
  State& s = *state_;
  if (s.broken) return;
  // The size counts the terminating NUL, as compositors send keymaps too.
  const size_t size = text.size() + 1;
  const int fd = ::memfd_create("tovana-test-keymap", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, text.c_str(), size) != static_cast<ssize_t>(size)) {
    if (fd >= 0) ::close(fd);
    ADD_FAILURE() << "virtual devices: keymap: " << std::strerror(errno);
    s.broken = true;
    return;
  }
  zwp_virtual_keyboard_v1_keymap(s.keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                 static_cast<uint32_t>(size));
  ::close(fd);
  s.roundTrip();
}

void WlrootsDevices::key(uint32_t evdevKey, bool down) {
  State& s = *state_;
  if (s.broken) return;
  zwp_virtual_keyboard_v1_key(
      s.keyboard, ++s.time, evdevKey,
      down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void WlrootsDevices::modifiers(uint32_t depressed, uint32_t latched, uint32_t locked,
                               uint32_t group) {
  State& s = *state_;
  if (s.broken) return;
  zwp_virtual_keyboard_v1_modifiers(s.keyboard, depressed, latched, locked, group);
}

void WlrootsDevices::sync() { state_->roundTrip(); }

std::string WlrootsDevices::keymapFor(const std::string& layout) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  const xkb_rule_names names{"evdev", "pc105", layout.c_str(), "", ""};
  xkb_keymap* map =
      context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  std::string text;
  if (map) {
    char* chars = xkb_keymap_get_as_string(map, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (chars) text = chars;
    std::free(chars);
    xkb_keymap_unref(map);
  }
  if (context) xkb_context_unref(context);
  if (text.empty()) ADD_FAILURE() << "no keymap for the layout " << layout << " (xkb-data)";
  return text;
}

}  // namespace tovana::test
