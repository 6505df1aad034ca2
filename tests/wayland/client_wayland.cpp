#include "client_wayland.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "xdg-output-unstable-v1-client.h"
#include "xdg-shell-client.h"

namespace tovana::test {
namespace {

constexpr auto kSetUpTime = std::chrono::seconds(5);
constexpr auto kRoundTripTime = std::chrono::seconds(5);

// The Unicode characters of UTF-8 text (what xkbcommon gives is valid).
std::u32string decodeUtf8(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n && i + static_cast<size_t>(k) < s.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3F);
    }
    out.push_back(c);
    i += static_cast<size_t>(n);
  }
  return out;
}

WlEventSeen seen(const char* kind, int output, double x = 0, double y = 0, uint32_t detail = 0) {
  WlEventSeen e;
  e.kind = kind;
  e.output = output;
  e.x = x;
  e.y = y;
  e.detail = detail;
  return e;
}

// The modifier keys, as Xlib's IsModifierKey has them.
bool isModifier(uint32_t keysym) {
  return (keysym >= XKB_KEY_Shift_L && keysym <= XKB_KEY_Hyper_R) ||
         (keysym >= XKB_KEY_ISO_Lock && keysym <= XKB_KEY_ISO_Level5_Lock) ||
         keysym == XKB_KEY_Mode_switch || keysym == XKB_KEY_Num_Lock;
}

}  // namespace

struct WaylandRecorder::State {
  struct Output {
    State* state = nullptr;
    wl_output* output = nullptr;
    zxdg_output_v1* xdgOutput = nullptr;
    OutputSeen seen;
    int modeWidth = 0, modeHeight = 0;
  };
  struct Window {
    State* state = nullptr;
    int output = -1;
    wl_surface* surface = nullptr;
    xdg_surface* xdgSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_buffer* buffer = nullptr;
    int width = 0, height = 0;          // the buffer's
    int wantWidth = 0, wantHeight = 0;  // the last configure's
    bool configured = false, shown = false;
  };

  WaylandRecorder* self = nullptr;
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wmBase = nullptr;
  zxdg_output_manager_v1* outputManager = nullptr;
  wl_seat* seat = nullptr;
  uint32_t capabilities = 0;
  wl_pointer* pointer = nullptr;
  wl_keyboard* keyboard = nullptr;
  std::vector<std::unique_ptr<Output>> outputs;  // in the order of their globals
  std::vector<std::unique_ptr<Window>> windows;
  Window* pointerOn = nullptr;
  double pointerX = 0, pointerY = 0;  // global
  int32_t pendingSteps[2] = {0, 0};   // axis_discrete or value120 before their axis
  Window* keyboardOn = nullptr;
  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* xkbState = nullptr;
  bool broken = false;  // a failure was reported; nothing more is read

  void fail(const std::string& what) {
    if (!broken) ADD_FAILURE() << "Wayland test client: " << what;
    broken = true;
  }

  // Reads and dispatches until done() or the deadline; false when the
  // connection broke or time ran out first.
  bool dispatchUntil(const std::function<bool()>& done,
                     std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (broken) return false;
      if (wl_display_dispatch_pending(display) < 0) return lost();
      if (done()) return true;
      if (wl_display_flush(display) < 0 && errno != EAGAIN) return lost();
      while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) return lost();
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{wl_display_get_fd(display), POLLIN, 0};
      const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
      if (ready <= 0) {
        wl_display_cancel_read(display);
        if (ready < 0 && errno == EINTR) continue;
        return done();
      }
      if (wl_display_read_events(display) < 0) return lost();
    }
  }

  bool lost() {
    const int error = wl_display_get_error(display);
    const wl_interface* interface = nullptr;
    uint32_t id = 0;
    const uint32_t code = wl_display_get_protocol_error(display, &interface, &id);
    std::string what = "connection lost: " + std::string(std::strerror(error));
    if (error == EPROTO) {
      what += ", protocol error " + std::to_string(code) + " on " +
              (interface ? interface->name : "?") + "@" + std::to_string(id);
    }
    fail(what);
    return false;
  }

  // A round trip, bounded.
  bool roundTrip(std::chrono::milliseconds timeout) {
    if (broken) return false;
    bool done = false;
    static const wl_callback_listener listener = {[](void* data, wl_callback* callback, uint32_t) {
      *static_cast<bool*>(data) = true;
      wl_callback_destroy(callback);
    }};
    wl_callback* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &listener, &done);
    if (dispatchUntil([&] { return done; }, std::chrono::steady_clock::now() + timeout))
      return true;
    // The callback may still come: it must not write to this frame then.
    if (!done) wl_proxy_set_user_data(reinterpret_cast<wl_proxy*>(callback), &orphanDone);
    if (!broken) fail("no answer to a round trip in " + std::to_string(timeout.count()) + " ms");
    return false;
  }
  bool orphanDone = false;

  void record(WlEventSeen e) { self->events.push_back(std::move(e)); }
  int outputOf(const Window* w) const { return w ? w->output : -1; }

  // An shm buffer of the size, filled with one colour.
  wl_buffer* makeBuffer(int width, int height) {
    const int stride = width * 4;
    const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(height);
    const int fd = ::memfd_create("tovana-test-buffer", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      if (fd >= 0) ::close(fd);
      fail("shm buffer: " + std::string(std::strerror(errno)));
      return nullptr;
    }
    void* pixels = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels != MAP_FAILED) {
      std::fill_n(static_cast<uint32_t*>(pixels), size / 4, 0xFF336699u);
      ::munmap(pixels, size);
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(size));
    wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    ::close(fd);
    return buffer;
  }

  void takeDevices() {
    const bool wantPointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    const bool wantKeyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    if (wantPointer && !pointer) {
      pointer = wl_seat_get_pointer(seat);
      wl_pointer_add_listener(pointer, &pointerListener, this);
    } else if (!wantPointer && pointer) {
      if (wl_pointer_get_version(pointer) >= WL_POINTER_RELEASE_SINCE_VERSION) {
        wl_pointer_release(pointer);
      } else {
        wl_pointer_destroy(pointer);
      }
      pointer = nullptr;
      pointerOn = nullptr;
    }
    if (wantKeyboard && !keyboard) {
      keyboard = wl_seat_get_keyboard(seat);
      wl_keyboard_add_listener(keyboard, &keyboardListener, this);
    } else if (!wantKeyboard && keyboard) {
      if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
        wl_keyboard_release(keyboard);
      } else {
        wl_keyboard_destroy(keyboard);
      }
      keyboard = nullptr;
      keyboardOn = nullptr;
    }
  }

  Window* windowOf(wl_surface* surface) const {
    for (const auto& w : windows) {
      if (w->surface == surface) return w.get();
    }
    return nullptr;
  }

  void pointerAt(Window* w, wl_fixed_t sx, wl_fixed_t sy) {
    if (!w || w->output < 0) return;
    const OutputSeen& o = outputs[static_cast<size_t>(w->output)]->seen;
    pointerX = o.x + wl_fixed_to_double(sx);
    pointerY = o.y + wl_fixed_to_double(sy);
  }

  // The listeners. Every event of the versions bound has one.
  static const wl_registry_listener registryListener;
  static const wl_output_listener outputListener;
  static const zxdg_output_v1_listener xdgOutputListener;
  static const xdg_wm_base_listener wmBaseListener;
  static const xdg_surface_listener xdgSurfaceListener;
  static const xdg_toplevel_listener toplevelListener;
  static const wl_callback_listener frameListener;
  static const wl_seat_listener seatListener;
  static const wl_pointer_listener pointerListener;
  static const wl_keyboard_listener keyboardListener;
};

using State = WaylandRecorder::State;

const wl_registry_listener State::registryListener = {
    [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
      auto* s = static_cast<State*>(data);
      const std::string_view i = interface;
      if (i == wl_compositor_interface.name) {
        s->compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
      } else if (i == wl_shm_interface.name) {
        s->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
      } else if (i == xdg_wm_base_interface.name) {
        s->wmBase =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(s->wmBase, &wmBaseListener, s);
      } else if (i == zxdg_output_manager_v1_interface.name) {
        s->outputManager = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
            registry, name, &zxdg_output_manager_v1_interface, std::min(version, 3u)));
      } else if (i == wl_output_interface.name) {
        auto o = std::make_unique<Output>();
        o->state = s;
        o->output = static_cast<wl_output*>(
            wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
        wl_output_add_listener(o->output, &outputListener, o.get());
        s->outputs.push_back(std::move(o));
      } else if (i == wl_seat_interface.name && !s->seat) {
        // Up to version 8: then wheel steps arrive as axis_value120.
        s->seat = static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 8u)));
        wl_seat_add_listener(s->seat, &seatListener, s);
      }
    },
    [](void*, wl_registry*, uint32_t) {},
};

const wl_output_listener State::outputListener = {
    [](void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*,
       int32_t) {},
    [](void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
      if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
      auto* o = static_cast<Output*>(data);
      o->modeWidth = width;
      o->modeHeight = height;
    },
    [](void*, wl_output*) {},
    [](void*, wl_output*, int32_t) {},
    [](void*, wl_output*, const char*) {},
    [](void*, wl_output*, const char*) {},
};

const zxdg_output_v1_listener State::xdgOutputListener = {
    [](void* data, zxdg_output_v1*, int32_t x, int32_t y) {
      auto* o = static_cast<Output*>(data);
      o->seen.x = x;
      o->seen.y = y;
    },
    [](void* data, zxdg_output_v1*, int32_t width, int32_t height) {
      auto* o = static_cast<Output*>(data);
      o->seen.width = width;
      o->seen.height = height;
    },
    [](void*, zxdg_output_v1*) {},
    [](void* data, zxdg_output_v1*, const char* name) {
      static_cast<Output*>(data)->seen.name = name;
    },
    [](void*, zxdg_output_v1*, const char*) {},
};

const xdg_wm_base_listener State::wmBaseListener = {
    [](void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); },
};

const xdg_toplevel_listener State::toplevelListener = {
    [](void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
      auto* w = static_cast<Window*>(data);
      w->wantWidth = width;
      w->wantHeight = height;
    },
    [](void*, xdg_toplevel*) {},
    [](void*, xdg_toplevel*, int32_t, int32_t) {},
    [](void*, xdg_toplevel*, wl_array*) {},
};

const wl_callback_listener State::frameListener = {
    [](void* data, wl_callback* callback, uint32_t) {
      static_cast<Window*>(data)->shown = true;
      wl_callback_destroy(callback);
    },
};

const xdg_surface_listener State::xdgSurfaceListener = {
    [](void* data, xdg_surface* surface, uint32_t serial) {
      auto* w = static_cast<Window*>(data);
      State* s = w->state;
      xdg_surface_ack_configure(surface, serial);
      // No size given: the client chooses, the output's.
      const OutputSeen& o = s->outputs[static_cast<size_t>(w->output)]->seen;
      const int width = w->wantWidth > 0 ? w->wantWidth : o.width;
      const int height = w->wantHeight > 0 ? w->wantHeight : o.height;
      const bool first = !w->configured;
      w->configured = true;
      if (width != w->width || height != w->height || !w->buffer) {
        wl_buffer* buffer = s->makeBuffer(width, height);
        if (!buffer) return;
        if (w->buffer) wl_buffer_destroy(w->buffer);
        w->buffer = buffer;
        w->width = width;
        w->height = height;
        wl_surface_attach(w->surface, buffer, 0, 0);
        wl_surface_damage(w->surface, 0, 0, width, height);
      }
      if (first) {
        wl_callback* frame = wl_surface_frame(w->surface);
        wl_callback_add_listener(frame, &frameListener, w);
      }
      wl_surface_commit(w->surface);
    },
};

const wl_seat_listener State::seatListener = {
    [](void* data, wl_seat*, uint32_t capabilities) {
      auto* s = static_cast<State*>(data);
      s->capabilities = capabilities;
      s->takeDevices();
    },
    [](void*, wl_seat*, const char*) {},
};

const wl_pointer_listener State::pointerListener = {
    // enter: counts as a motion to where the pointer entered.
    [](void* data, wl_pointer*, uint32_t, wl_surface* surface, wl_fixed_t sx, wl_fixed_t sy) {
      auto* s = static_cast<State*>(data);
      s->pointerOn = s->windowOf(surface);
      if (!s->pointerOn) return;
      s->pointerAt(s->pointerOn, sx, sy);
      s->record(seen("motion", s->pointerOn->output, s->pointerX, s->pointerY));
    },
    [](void* data, wl_pointer*, uint32_t, wl_surface*) {
      static_cast<State*>(data)->pointerOn = nullptr;
    },
    [](void* data, wl_pointer*, uint32_t, wl_fixed_t sx, wl_fixed_t sy) {
      auto* s = static_cast<State*>(data);
      if (!s->pointerOn) return;
      s->pointerAt(s->pointerOn, sx, sy);
      s->record(seen("motion", s->pointerOn->output, s->pointerX, s->pointerY));
    },
    [](void* data, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
      auto* s = static_cast<State*>(data);
      s->record(seen(state == WL_POINTER_BUTTON_STATE_PRESSED ? "press" : "release",
                     s->outputOf(s->pointerOn), s->pointerX, s->pointerY, button));
    },
    [](void* data, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
      auto* s = static_cast<State*>(data);
      WlEventSeen e = seen("axis", s->outputOf(s->pointerOn), s->pointerX, s->pointerY, axis);
      if (axis < 2) {
        e.discrete = s->pendingSteps[axis];
        s->pendingSteps[axis] = 0;
      }
      e.value = wl_fixed_to_double(value);
      s->record(std::move(e));
    },
    // frame: what the axis events lacked is not carried over.
    [](void* data, wl_pointer*) {
      auto* s = static_cast<State*>(data);
      s->pendingSteps[0] = s->pendingSteps[1] = 0;
    },
    [](void*, wl_pointer*, uint32_t) {},
    [](void*, wl_pointer*, uint32_t, uint32_t) {},
    [](void* data, wl_pointer*, uint32_t axis, int32_t steps) {
      if (axis < 2) static_cast<State*>(data)->pendingSteps[axis] = steps;
    },
    [](void* data, wl_pointer*, uint32_t axis, int32_t value120) {
      if (axis < 2) static_cast<State*>(data)->pendingSteps[axis] = value120 / 120;
    },
};

const wl_keyboard_listener State::keyboardListener = {
    [](void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
      auto* s = static_cast<State*>(data);
      if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        ::close(fd);
        s->fail("a keymap not in XKB's format");
        return;
      }
      void* text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      ::close(fd);
      if (text == MAP_FAILED) {
        s->fail("cannot map the keymap: " + std::string(std::strerror(errno)));
        return;
      }
      const char* chars = static_cast<const char*>(text);
      xkb_keymap* keymap =
          xkb_keymap_new_from_buffer(s->xkb, chars, ::strnlen(chars, size),
                                     XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
      ::munmap(text, size);
      if (!keymap) {
        s->fail("the compositor's keymap does not compile");
        return;
      }
      // At once: the keys after it are read through it.
      if (s->xkbState) xkb_state_unref(s->xkbState);
      if (s->keymap) xkb_keymap_unref(s->keymap);
      s->keymap = keymap;
      s->xkbState = xkb_state_new(keymap);
    },
    [](void* data, wl_keyboard*, uint32_t, wl_surface* surface, wl_array*) {
      auto* s = static_cast<State*>(data);
      s->keyboardOn = s->windowOf(surface);
    },
    [](void* data, wl_keyboard*, uint32_t, wl_surface*) {
      static_cast<State*>(data)->keyboardOn = nullptr;
    },
    [](void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
      auto* s = static_cast<State*>(data);
      WlEventSeen e = seen(state == WL_KEYBOARD_KEY_STATE_PRESSED ? "key" : "keyup",
                           s->outputOf(s->keyboardOn), 0, 0, key);
      if (s->xkbState) {
        // Evdev codes are XKB's keycodes less 8.
        e.keysym = xkb_state_key_get_one_sym(s->xkbState, key + 8);
        const int n = xkb_state_key_get_utf8(s->xkbState, key + 8, nullptr, 0);
        if (n > 0) {
          e.utf8.resize(static_cast<size_t>(n) + 1);
          xkb_state_key_get_utf8(s->xkbState, key + 8, e.utf8.data(), e.utf8.size());
          e.utf8.resize(static_cast<size_t>(n));
        }
      }
      s->record(std::move(e));
    },
    [](void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked,
       uint32_t group) {
      auto* s = static_cast<State*>(data);
      if (s->xkbState) xkb_state_update_mask(s->xkbState, depressed, latched, locked, 0, 0, group);
    },
    [](void*, wl_keyboard*, int32_t, int32_t) {},
};

WaylandRecorder::WaylandRecorder(const std::string& socketPath)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.self = this;
  s.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!s.xkb) {
    s.fail("no xkbcommon context");
    return;
  }
  // An absolute name is the socket itself; WAYLAND_DISPLAY is not read.
  s.display = wl_display_connect(socketPath.c_str());
  if (!s.display) {
    s.broken = true;
    ADD_FAILURE() << "cannot connect to the compositor at " << socketPath << ": "
                  << std::strerror(errno);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + kSetUpTime;
  s.registry = wl_display_get_registry(s.display);
  wl_registry_add_listener(s.registry, &State::registryListener, &s);
  if (!s.roundTrip(kRoundTripTime)) return;
  if (!s.compositor || !s.shm || !s.wmBase || !s.outputManager || s.outputs.empty()) {
    s.fail(
        "the compositor lacks wl_compositor, wl_shm, xdg_wm_base, zxdg_output_manager_v1 or "
        "an output");
    return;
  }
  for (const auto& o : s.outputs) {
    o->xdgOutput = zxdg_output_manager_v1_get_xdg_output(s.outputManager, o->output);
    zxdg_output_v1_add_listener(o->xdgOutput, &State::xdgOutputListener, o.get());
  }
  if (!s.roundTrip(kRoundTripTime)) return;

  // One window after the other, each shown before the next.
  for (size_t i = 0; i < s.outputs.size(); ++i) {
    auto w = std::make_unique<State::Window>();
    w->state = &s;
    w->output = static_cast<int>(i);
    w->surface = wl_compositor_create_surface(s.compositor);
    w->xdgSurface = xdg_wm_base_get_xdg_surface(s.wmBase, w->surface);
    xdg_surface_add_listener(w->xdgSurface, &State::xdgSurfaceListener, w.get());
    w->toplevel = xdg_surface_get_toplevel(w->xdgSurface);
    xdg_toplevel_add_listener(w->toplevel, &State::toplevelListener, w.get());
    xdg_toplevel_set_title(w->toplevel, ("tovana-test-" + std::to_string(i)).c_str());
    xdg_toplevel_set_fullscreen(w->toplevel, s.outputs[i]->output);
    wl_surface_commit(w->surface);
    State::Window* window = w.get();
    s.windows.push_back(std::move(w));
    if (!s.dispatchUntil([&] { return window->shown; }, deadline)) {
      s.fail("the window on output " + std::to_string(i) + " was not " +
             (window->configured ? "shown" : "configured") + " in time");
      return;
    }
  }
  s.roundTrip(kRoundTripTime);
  events.clear();
}

WaylandRecorder::~WaylandRecorder() {
  State& s = *state_;
  if (s.display) {
    for (const auto& w : s.windows) {
      if (w->toplevel) xdg_toplevel_destroy(w->toplevel);
      if (w->xdgSurface) xdg_surface_destroy(w->xdgSurface);
      if (w->surface) wl_surface_destroy(w->surface);
      if (w->buffer) wl_buffer_destroy(w->buffer);
    }
    if (s.pointer) wl_pointer_destroy(s.pointer);
    if (s.keyboard) wl_keyboard_destroy(s.keyboard);
    if (s.seat) wl_seat_destroy(s.seat);
    for (const auto& o : s.outputs) {
      if (o->xdgOutput) zxdg_output_v1_destroy(o->xdgOutput);
      if (o->output) wl_output_destroy(o->output);
    }
    if (s.outputManager) zxdg_output_manager_v1_destroy(s.outputManager);
    if (s.wmBase) xdg_wm_base_destroy(s.wmBase);
    if (s.shm) wl_shm_destroy(s.shm);
    if (s.compositor) wl_compositor_destroy(s.compositor);
    if (s.registry) wl_registry_destroy(s.registry);
    wl_display_disconnect(s.display);
  }
  if (s.xkbState) xkb_state_unref(s.xkbState);
  if (s.keymap) xkb_keymap_unref(s.keymap);
  if (s.xkb) xkb_context_unref(s.xkb);
}

void WaylandRecorder::drain() { state_->roundTrip(kRoundTripTime); }

bool WaylandRecorder::waitFor(const std::function<bool(const WaylandRecorder&)>& done,
                              std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  drain();
  if (done(*this)) return true;
  state_->dispatchUntil([&] { return done(*this); }, deadline);
  return done(*this);
}

std::u32string WaylandRecorder::text() const {
  std::u32string out;
  for (const WlEventSeen& e : events) {
    if (e.kind != "key" || isModifier(e.keysym)) continue;
    if (e.keysym == XKB_KEY_Return || e.keysym == XKB_KEY_KP_Enter) {
      out.push_back(U'\n');
    } else if (e.utf8.empty()) {
      out.push_back(U'\uFFFD');
    } else {
      out += decodeUtf8(e.utf8);
    }
  }
  return out;
}

std::vector<WlEventSeen> WaylandRecorder::only(const std::string& kind) const {
  std::vector<WlEventSeen> out;
  for (const WlEventSeen& e : events) {
    if (e.kind == kind) out.push_back(e);
  }
  return out;
}

std::set<uint32_t> WaylandRecorder::buttonsDown() const {
  std::set<uint32_t> down;
  for (const WlEventSeen& e : events) {
    if (e.kind == "press") down.insert(e.detail);
    if (e.kind == "release") down.erase(e.detail);
  }
  return down;
}

std::set<uint32_t> WaylandRecorder::keysDown() const {
  std::set<uint32_t> down;
  for (const WlEventSeen& e : events) {
    if (e.kind == "key") down.insert(e.detail);
    if (e.kind == "keyup") down.erase(e.detail);
  }
  return down;
}

std::vector<WaylandRecorder::OutputSeen> WaylandRecorder::outputs() const {
  std::vector<OutputSeen> out;
  for (const auto& o : state_->outputs) out.push_back(o->seen);
  return out;
}

bool WaylandRecorder::hasPointer() const {
  return state_->capabilities & WL_SEAT_CAPABILITY_POINTER;
}

int WaylandRecorder::keyboardOutput() const { return state_->outputOf(state_->keyboardOn); }

bool WaylandRecorder::hasKeyboard() const {
  return state_->capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
}

std::vector<std::string> buttonEvents(const WaylandRecorder& recorder) {
  std::vector<std::string> out;
  for (const WlEventSeen& e : recorder.events) {
    if (e.kind == "press" || e.kind == "release") {
      out.push_back(fmt::format("{} {} {},{}", e.kind, e.detail, e.x, e.y));
    }
  }
  return out;
}

}  // namespace tovana::test
