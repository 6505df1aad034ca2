// The wlroots backend: a virtual pointer placed in the output layout's
// coordinates and a virtual keyboard whose keymap holds the keysyms typed.

#include "input/wayland/wlroots_wayland.h"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client-protocol.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "input/keypool_x11.h"
#include "input/keys_x11.h"
#include "input/wayland/connection_wayland.h"
#include "input/wayland/keymap_wayland.h"
#include "input/wayland/libs_wayland.h"
#include "input/wayland/pace_wayland.h"
#include "virtual-keyboard-client.h"
#include "virtual-pointer-client.h"

namespace tovana::input::wayland {
namespace {

// Axis value of one wheel click, as libinput reports a mouse wheel's.
constexpr double kClickValue = 15.0;
// XKB keymaps, text format v1 (wl_keyboard's keymap_format).
constexpr uint32_t kKeymapXkbV1 = 1;
// The longest wait for the compositor to take what is queued.
constexpr int kWriteWaitMs = 2000;
// Characters sent together, then a round trip: the compositor passes them
// on to the application in one write. sway keeps about 2,900 characters so
// written for an application that does not read (seen); this pace leaves an
// application 2 s to come back.
constexpr size_t kBatch = 32;
constexpr PaceLimits kTypingPace{.perSecond = 1000, .burst = 512};

// Milliseconds of a monotonic clock, as input events carry them.
uint32_t now() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The layout's bounding box, where absolute motion is placed.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

Box layoutBox(const std::vector<Output>& outputs) {
  if (outputs.empty()) return {};
  int left = outputs[0].x, top = outputs[0].y;
  int right = left + outputs[0].width(), bottom = top + outputs[0].height();
  for (const Output& o : outputs) {
    left = std::min(left, o.x);
    top = std::min(top, o.y);
    right = std::max(right, o.x + o.width());
    bottom = std::max(bottom, o.y + o.height());
  }
  return {left, top, right - left, bottom - top};
}

// A coordinate of the layout as absolute motion carries it: from the box's
// edge, within 0..extent.
uint32_t placed(double coordinate, int origin, int extent) {
  if (std::isnan(coordinate)) return 0;
  const double from = std::floor(coordinate) - origin;
  return static_cast<uint32_t>(std::clamp(from, 0.0, double(std::max(extent, 0))));
}

class Wlroots final : public Injector {
 public:
  Wlroots(std::unique_ptr<Connection> connection, void* pointerManager, void* keyboardManager)
      : c_(std::move(connection)),
        wl_(c_->lib()),
        pointerManager_(pointerManager),
        keyboardManager_(keyboardManager),
        pool_(spareKeycodes()) {}

  ~Wlroots() override {
    // Whatever was sent arrives before the devices go, or it is lost.
    c_->roundtrip();
    if (pointer_) destroy(wl_, pointer_, ZWLR_VIRTUAL_POINTER_V1_DESTROY);
    if (keyboard_) destroy(wl_, keyboard_, ZWP_VIRTUAL_KEYBOARD_V1_DESTROY);
    destroy(wl_, pointerManager_, ZWLR_VIRTUAL_POINTER_MANAGER_V1_DESTROY);
    wl_.proxy_destroy(static_cast<wl_proxy*>(keyboardManager_));
    c_->roundtrip();
  }

  // The devices, and a keymap with the named keys; false when the
  // compositor refused them.
  bool start() {
    pointer_ = request(wl_, pointerManager_, ZWLR_VIRTUAL_POINTER_MANAGER_V1_CREATE_VIRTUAL_POINTER,
                       &zwlr_virtual_pointer_v1_interface, o(c_->seat()), newId());
    keyboard_ =
        request(wl_, keyboardManager_, ZWP_VIRTUAL_KEYBOARD_MANAGER_V1_CREATE_VIRTUAL_KEYBOARD,
                &zwp_virtual_keyboard_v1_interface, o(c_->seat()), newId());
    std::vector<unsigned long> named;
    for (const KeyCode& k : keyCodes) named.push_back(x11::namedKeysym(k.name));
    pool_.bind(named);
    if (!uploadKeymap()) return false;
    request(wl_, keyboard_, ZWP_VIRTUAL_KEYBOARD_V1_MODIFIERS, nullptr, u(0), u(0), u(0), u(0));
    return c_->roundtrip() && !c_->broken();
  }

  void mouseMove(double x, double y) override {
    moveTo(x, y);
    frame();
  }

  void mouseButton(Button button, Press press, double x, double y) override {
    moveTo(x, y);
    request(wl_, pointer_, ZWLR_VIRTUAL_POINTER_V1_BUTTON, nullptr, u(now()),
            u(button == Button::left ? BTN_LEFT : BTN_RIGHT),
            u(press == Press::down ? WL_POINTER_BUTTON_STATE_PRESSED
                                   : WL_POINTER_BUTTON_STATE_RELEASED));
    frame();
  }

  void scroll(int64_t dx, int64_t dy) override {
    // X11's buttons say the directions: 4 up, 6 left. Wayland's axes grow
    // down and right.
    const x11::WheelClicks clicks = x11::wheelClicks(dx, dy);
    click(WL_POINTER_AXIS_VERTICAL_SCROLL, clicks.verticalButton == 4 ? -1 : 1, clicks.vertical);
    click(WL_POINTER_AXIS_HORIZONTAL_SCROLL, clicks.horizontalButton == 6 ? -1 : 1,
          clicks.horizontal);
  }

  void pressKey(std::string_view name) override {
    const uint32_t keysym = x11::namedKeysym(name);
    if (keysym != 0) typeKeysyms({keysym}, {});
  }

  void typeText(std::string_view text, const Stop& stop) override {
    typeKeysyms(x11::textKeysyms(text), stop);
  }

  // Nothing stays pressed and the keymap is the keyboard's own: nothing to
  // put back.
  void endSession() override { sync(); }

  void sync() override { c_->roundtrip(); }

 private:
  static std::vector<x11::KeyRow> spareKeycodes() {
    std::vector<x11::KeyRow> rows;
    for (int k = kFirstKeycode; k <= kLastKeycode; ++k) rows.push_back({k, {}});
    return rows;
  }

  void moveTo(double x, double y) {
    // The outputs as they are now (one may have been added or moved).
    c_->takeEvents();
    const Output* main = c_->mainOutput();
    if (!main) return;
    const Box box = layoutBox(c_->outputs());
    // A product, then a sum, as on macOS.
    double px = x * main->width();
    px += main->x;
    double py = y * main->height();
    py += main->y;
    request(wl_, pointer_, ZWLR_VIRTUAL_POINTER_V1_MOTION_ABSOLUTE, nullptr, u(now()),
            u(placed(px, box.x, box.width)), u(placed(py, box.y, box.height)), u(box.width),
            u(box.height));
  }

  void frame() {
    request(wl_, pointer_, ZWLR_VIRTUAL_POINTER_V1_FRAME, nullptr);
    send();
  }

  // Clicks of the wheel on the axis, each a frame of its own.
  void click(uint32_t axis, int direction, int64_t times) {
    for (int64_t n = 0; n < times; ++n) {
      request(wl_, pointer_, ZWLR_VIRTUAL_POINTER_V1_AXIS_SOURCE, nullptr,
              u(WL_POINTER_AXIS_SOURCE_WHEEL));
      request(wl_, pointer_, ZWLR_VIRTUAL_POINTER_V1_AXIS_DISCRETE, nullptr, u(now()), u(axis),
              f(direction * kClickValue), i(direction));
      frame();
    }
  }

  // Every keysym through its keycode in the keyboard's own keymap. A text's
  // new keysyms are added together, in one new keymap; a text with more
  // distinct keysyms than keycodes goes a stretch at a time.
  void typeKeysyms(const std::vector<uint32_t>& keysyms, const Stop& stop) {
    bool sent = false;
    for (size_t i = 0; i < keysyms.size();) {
      std::vector<unsigned long> needed;
      size_t end = i;
      for (; end < keysyms.size(); ++end) {
        if (std::ranges::find(needed, keysyms[end]) != needed.end()) continue;
        if (needed.size() == pool_.capacity()) break;
        needed.push_back(keysyms[end]);
      }
      if (!pool_.bind(needed).empty() && !uploadKeymap()) return;
      while (i < end) {
        // The compositor has passed the last batch on, in one piece, before
        // the next goes.
        if (sent) c_->roundtrip();
        const size_t batch = std::min(kBatch, end - i);
        waitFor(pace_.take(batch, Pace::Clock::now()));
        for (const size_t last = i + batch; i < last; ++i) {
          if (stop && stop()) {
            send();
            return;
          }
          key(keysyms[i]);
        }
        send();
        sent = true;
      }
    }
  }

  // A press and a release of the keysym's keycode, queued.
  void key(uint32_t keysym) {
    // Evdev codes: XKB's less 8.
    const auto key = static_cast<uint32_t>(pool_.find(keysym) - 8);
    request(wl_, keyboard_, ZWP_VIRTUAL_KEYBOARD_V1_KEY, nullptr, u(now()), u(key),
            u(WL_KEYBOARD_KEY_STATE_PRESSED));
    request(wl_, keyboard_, ZWP_VIRTUAL_KEYBOARD_V1_KEY, nullptr, u(now()), u(key),
            u(WL_KEYBOARD_KEY_STATE_RELEASED));
  }

  // The keymap of what is bound now, in a sealed memory file the compositor
  // maps; false when it could not be made.
  bool uploadKeymap() {
    const std::string text = keymapText(pool_.bindings());
    const int fd = ::memfd_create("tovana-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return false;
    const size_t size = text.size() + 1;  // with its terminating NUL
    bool written = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (size_t done = 0; written && done < size;) {
      const ssize_t n = ::pwrite(fd, text.c_str() + done, size - done, static_cast<off_t>(done));
      if (n <= 0)
        written = false;
      else
        done += static_cast<size_t>(n);
    }
    if (written) {
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
      request(wl_, keyboard_, ZWP_VIRTUAL_KEYBOARD_V1_KEYMAP, nullptr, u(kKeymapXkbV1), h(fd),
              u(static_cast<uint32_t>(size)));
      send();
    }
    // libwayland sent a copy.
    ::close(fd);
    return written;
  }

  // Flushes what is queued, waiting (bounded) while the compositor has not
  // read what came before.
  void send() {
    while (wl_.display_flush(c_->display()) < 0 && errno == EAGAIN) {
      pollfd p{wl_.display_get_fd(c_->display()), POLLOUT, 0};
      if (::poll(&p, 1, kWriteWaitMs) <= 0) return;
    }
  }

  std::unique_ptr<Connection> c_;
  const WaylandLib& wl_;
  void* pointerManager_;
  void* keyboardManager_;
  void* pointer_ = nullptr;
  void* keyboard_ = nullptr;
  x11::KeyPool pool_;
  Pace pace_{kTypingPace};
};

}  // namespace

bool offersVirtualDevices(const Connection& connection) {
  return connection.seat() && connection.global(kVirtualPointerManager).version > 0 &&
         connection.global(kVirtualKeyboardManager).version > 0;
}

std::expected<std::unique_ptr<Injector>, std::string> openWlroots(const std::string& path) {
  auto connection = Connection::open(path);
  if (!connection) return std::unexpected(connection.error());
  Connection& c = **connection;
  if (!offersVirtualDevices(c)) {
    return std::unexpected("the compositor offers no virtual pointer and keyboard");
  }
  void* pointers = c.bind(zwlr_virtual_pointer_manager_v1_interface, 1);
  void* keyboards = c.bind(zwp_virtual_keyboard_manager_v1_interface, 1);
  auto injector = std::make_unique<Wlroots>(std::move(*connection), pointers, keyboards);
  if (!injector->start()) {
    return std::unexpected("the compositor refused a virtual pointer or keyboard");
  }
  return injector;
}

}  // namespace tovana::input::wayland
