#include "input/wayland/layout_wayland.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client-protocol.h>

#include <algorithm>
#include <utility>

#include "input/wayland/connection_wayland.h"
#include "input/wayland/libs_wayland.h"

namespace tovana::input::wayland {
namespace {

// GNOME's remote desktop reaches a key's first three levels (alone, with
// Shift, with AltGr); a keysym found only higher up comes out as the key's
// first level, another character.
constexpr xkb_level_index_t kLevelsTyped = 3;

void onEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void onLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void onKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void onRepeat(void*, wl_keyboard*, int32_t, int32_t) {}

}  // namespace

std::expected<std::unique_ptr<KeyboardLayout>, std::string> KeyboardLayout::open(
    const std::string& path) {
  std::string why;
  const XkbLib* xkb = loadXkb(why);
  if (!xkb) return std::unexpected(why);
  auto connection = Connection::open(path);
  if (!connection) return std::unexpected(connection.error());
  if (!(*connection)->seat()) return std::unexpected("the compositor has no seat");
  std::unique_ptr<KeyboardLayout> layout(new KeyboardLayout(std::move(*connection), *xkb));
  // The seat told its capabilities when the connection bound it.
  Connection& c = *layout->c_;
  KeyboardLayout* self = layout.get();
  c.onSeatChange = [self] { self->seatChanged(); };
  self->seatChanged();
  // The keymap.
  c.roundtrip();
  return layout;
}

KeyboardLayout::KeyboardLayout(std::unique_ptr<Connection> connection, const XkbLib& xkb)
    : c_(std::move(connection)), xkb_(xkb) {}

KeyboardLayout::~KeyboardLayout() {
  if (keyboard_) {
    const WaylandLib& wl = c_->lib();
    if (wl.proxy_get_version(static_cast<wl_proxy*>(keyboard_)) >= 3) {
      destroy(wl, keyboard_, WL_KEYBOARD_RELEASE);
    } else {
      wl.proxy_destroy(static_cast<wl_proxy*>(keyboard_));
    }
  }
}

void KeyboardLayout::seatChanged() {
  if (keyboard_ || !(c_->seatCapabilities() & WL_SEAT_CAPABILITY_KEYBOARD)) return;
  const WaylandLib& wl = c_->lib();
  keyboard_ = request(wl, c_->seat(), WL_SEAT_GET_KEYBOARD, &wl_keyboard_interface, newId());
  static const wl_keyboard_listener listener{onKeymap, onEnter,     onLeave,
                                             onKey,    onModifiers, onRepeat};
  wl.proxy_add_listener(static_cast<wl_proxy*>(keyboard_), listenerTable(&listener), this);
}

void KeyboardLayout::onKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd,
                              uint32_t size) {
  auto* layout = static_cast<KeyboardLayout*>(data);
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      layout->read(static_cast<const char*>(map), size);
      ::munmap(map, size);
    }
  }
  ::close(fd);
}

void KeyboardLayout::onModifiers(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t,
                                 uint32_t group) {
  static_cast<KeyboardLayout*>(data)->group_ = group;
}

void KeyboardLayout::read(const char* text, size_t size) {
  // The text ends with a NUL, which is not part of the keymap.
  while (size > 0 && text[size - 1] == '\0') --size;
  xkb_context* context = xkb_.context_new(static_cast<xkb_context_flags>(
      XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  if (!context) return;
  xkb_keymap* keymap = xkb_.keymap_new_from_buffer(context, text, size, XKB_KEYMAP_FORMAT_TEXT_V1,
                                                   XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap) {
    std::vector<std::set<uint32_t>> layouts(xkb_.keymap_num_layouts(keymap));
    const xkb_keycode_t last = xkb_.keymap_max_keycode(keymap);
    for (xkb_keycode_t key = xkb_.keymap_min_keycode(keymap); key <= last; ++key) {
      const xkb_layout_index_t count = xkb_.keymap_num_layouts_for_key(keymap, key);
      for (xkb_layout_index_t l = 0; l < count && l < layouts.size(); ++l) {
        const xkb_level_index_t levels =
            std::min(xkb_.keymap_num_levels_for_key(keymap, key, l), kLevelsTyped);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
          const xkb_keysym_t* syms = nullptr;
          const int n = xkb_.keymap_key_get_syms_by_level(keymap, key, l, level, &syms);
          for (int k = 0; k < n; ++k) layouts[l].insert(syms[k]);
        }
      }
      // A key with fewer layouts than the keymap types its last one there
      // (XKB's usual wrapping).
      for (xkb_layout_index_t l = count; count > 0 && l < layouts.size(); ++l) {
        const xkb_level_index_t levels =
            std::min(xkb_.keymap_num_levels_for_key(keymap, key, count - 1), kLevelsTyped);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
          const xkb_keysym_t* syms = nullptr;
          const int n = xkb_.keymap_key_get_syms_by_level(keymap, key, count - 1, level, &syms);
          for (int k = 0; k < n; ++k) layouts[l].insert(syms[k]);
        }
      }
    }
    layouts_ = std::move(layouts);
    xkb_.keymap_unref(keymap);
  }
  xkb_.context_unref(context);
}

bool KeyboardLayout::known() {
  c_->takeEvents();
  return !layouts_.empty();
}

bool KeyboardLayout::types(uint32_t keysym) {
  if (!known()) return true;
  const std::set<uint32_t>& active = layouts_[group_ < layouts_.size() ? group_ : 0];
  return active.contains(keysym);
}

}  // namespace tovana::input::wayland
