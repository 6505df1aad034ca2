// The X11 backend: input through the XTEST extension of the X server that
// DISPLAY names.

#include "input/injector_x11.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "input/keys_x11.h"
#include "input/xlib_x11.h"

namespace tovana::input::x11 {
namespace {

// Xlib's error handler is one for the process. Errors on our connections are
// counted (the default handler would end the program); others go on to the
// handler that was there before.
std::mutex errorsMutex;
std::map<Display*, int> errorCounts;
XErrorHandler previousHandler = nullptr;

int onError(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(errorsMutex);
    auto it = errorCounts.find(display);
    if (it != errorCounts.end()) {
      ++it->second;
      return 0;
    }
  }
  return previousHandler ? previousHandler(display, event) : 0;
}

void watchErrors(const Xlib& x, Display* display) {
  std::lock_guard lock(errorsMutex);
  if (errorCounts.empty()) {
    XErrorHandler before = x.SetErrorHandler(onError);
    if (before != onError) previousHandler = before;
  }
  errorCounts[display] = 0;
}

void unwatchErrors(Display* display) {
  std::lock_guard lock(errorsMutex);
  errorCounts.erase(display);
}

struct Rect {
  double x, y, width, height;
};

}  // namespace

// The core keyboard map as the server has it now, with the XKB group in use.
struct Injector::Keymap {
  const Xlib& x;
  int min = 0;
  int max = 0;
  int perKeycode = 0;
  KeySym* syms = nullptr;
  int group = 0;

  Keymap(const Xlib& lib, Display* display) : x(lib) {
    x.DisplayKeycodes(display, &min, &max);
    syms = x.GetKeyboardMapping(display, static_cast<::KeyCode>(min), max - min + 1, &perKeycode);
    XkbStateRec state{};
    if (x.kbGetState(display, XkbUseCoreKbd, &state) == Success) group = state.group;
  }
  ~Keymap() {
    if (syms) x.Free(syms);
  }
  Keymap(const Keymap&) = delete;
  Keymap& operator=(const Keymap&) = delete;

  KeySym at(int keycode, int column) const {
    return syms[(keycode - min) * perKeycode + column];
  }

  std::vector<KeySym> of(int keycode) const {
    const KeySym* first = syms + (keycode - min) * perKeycode;
    return {first, first + perKeycode};
  }

  // The keycode that types keysym with no modifier held, else 0. Only the
  // first group is read: in another group every character is bound.
  template <typename Skip>
  int unshifted(KeySym keysym, Skip skip) const {
    if (!syms || group != 0) return 0;
    for (int k = min; k <= max; ++k) {
      if (at(k, 0) == keysym && !skip(k)) return k;
    }
    return 0;
  }

  // A keycode with no keysym at all, else 0.
  template <typename Skip>
  int spare(Skip skip) const {
    for (int k = max; k >= min && syms; --k) {
      bool empty = !skip(k);
      for (int c = 0; c < perKeycode && empty; ++c) empty = at(k, c) == NoSymbol;
      if (empty) return k;
    }
    return 0;
  }
};

std::expected<std::unique_ptr<Injector>, std::string> Injector::open(
    const std::string& name, BindingTimes times) {
  std::string why;
  const Xlib* x = loadXlib(why);
  if (!x) return std::unexpected(why);
  Display* display = x->OpenDisplay(name.c_str());
  if (!display) return std::unexpected("cannot open display " + name);
  int event = 0, error = 0, major = 0, minor = 0;
  if (!x->TestQueryExtension(display, &event, &error, &major, &minor)) {
    x->CloseDisplay(display);
    return std::unexpected("display " + name + " has no XTEST extension");
  }
  std::unique_ptr<Injector> injector(new Injector(*x, display, times));
  injector->xtest_ = {major, minor};
  if (x->RRQueryExtension && x->RRQueryExtension(display, &event, &error) &&
      x->RRQueryVersion(display, &major, &minor)) {
    injector->monitors_ = major > 1 || (major == 1 && minor >= 5);
  }
  return injector;
}

Injector::Injector(const Xlib& x, Display* display, BindingTimes times)
    : x_(x), display_(display), times_(times) {
  watchErrors(x_, display_);
  unbinder_ = std::thread([this] { unbindLater(); });
}

Injector::~Injector() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  unbinder_.join();
  unbind(Clock::time_point::max());
  x_.Sync(display_, True);
  x_.CloseDisplay(display_);
  unwatchErrors(display_);
}

void Injector::unbindLater() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (bindings_.empty()) {
      changed_.wait(lock);
      continue;
    }
    Clock::time_point due = Clock::time_point::max();
    for (const Binding& b : bindings_) due = std::min(due, b.lastPress + times_.keep);
    if (changed_.wait_until(lock, due) == std::cv_status::timeout) {
      unbind(Clock::now() - times_.keep);
    }
  }
}

void Injector::unbind(Clock::time_point limit) {
  std::erase_if(bindings_, [&](Binding& b) {
    if (b.lastPress >= limit) return false;
    x_.ChangeKeyboardMapping(display_, b.keycode, static_cast<int>(b.saved.size()),
                             b.saved.data(), 1);
    return true;
  });
  x_.Flush(display_);
}

bool Injector::bound(int keycode) const {
  return std::ranges::any_of(bindings_, [&](const Binding& b) { return b.keycode == keycode; });
}

int Injector::takeErrors() {
  std::lock_guard lock(errorsMutex);
  return std::exchange(errorCounts[display_], 0);
}

// Every round trip also drops the events queued for this connection: it asks
// for none, but is told of every keyboard map change.
void Injector::sync() {
  std::lock_guard lock(mutex_);
  x_.Sync(display_, True);
}

Injector::MainDisplay Injector::mainDisplay() {
  std::lock_guard lock(mutex_);
  return mainDisplayLocked();
}

Injector::MainDisplay Injector::mainDisplayLocked() {
  const Window root = DefaultRootWindow(display_);
  if (monitors_) {
    int count = 0;
    if (XRRMonitorInfo* monitors = x_.RRGetMonitors(display_, root, True, &count)) {
      std::optional<MainDisplay> found;
      for (int i = 0; i < count && !found; ++i) {
        if (!monitors[i].primary) continue;
        found = MainDisplay{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height,
                            true};
      }
      x_.RRFreeMonitors(monitors);
      if (found) return *found;
    }
  }
  Window ignored;
  int rx = 0, ry = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  x_.GetGeometry(display_, root, &ignored, &rx, &ry, &width, &height, &border, &depth);
  return {0, 0, int(width), int(height), false};
}

void Injector::moveTo(double x, double y) {
  const MainDisplay display = mainDisplayLocked();
  const Rect main{double(display.x), double(display.y), double(display.width),
                  double(display.height)};
  // A product, then a sum, as on macOS.
  double px = x * main.width;
  px += main.x;
  double py = y * main.height;
  py += main.y;
  x_.TestFakeMotionEvent(display_, DefaultScreen(display_), pixel(px), pixel(py), CurrentTime);
  x_.Flush(display_);
}

void Injector::mouseMove(double x, double y) {
  std::lock_guard lock(mutex_);
  moveTo(x, y);
}

void Injector::mouseButton(Button button, Press press, double x, double y) {
  std::lock_guard lock(mutex_);
  moveTo(x, y);
  x_.TestFakeButtonEvent(display_, button == Button::left ? 1 : 3,
                         press == Press::down ? True : False, CurrentTime);
  x_.Flush(display_);
}

void Injector::scroll(int64_t dx, int64_t dy) {
  std::lock_guard lock(mutex_);
  const WheelClicks clicks = wheelClicks(dx, dy);
  auto click = [&](int button, int64_t times) {
    for (int64_t i = 0; i < times; ++i) {
      x_.TestFakeButtonEvent(display_, static_cast<unsigned>(button), True, CurrentTime);
      x_.Flush(display_);
      x_.TestFakeButtonEvent(display_, static_cast<unsigned>(button), False, CurrentTime);
      x_.Flush(display_);
    }
  };
  click(clicks.verticalButton, clicks.vertical);
  click(clicks.horizontalButton, clicks.horizontal);
}

void Injector::tap(int keycode) {
  x_.TestFakeKeyEvent(display_, static_cast<unsigned>(keycode), True, CurrentTime);
  x_.Flush(display_);
  x_.TestFakeKeyEvent(display_, static_cast<unsigned>(keycode), False, CurrentTime);
  x_.Flush(display_);
}

// A keysym the layout types without modifiers goes through its keycode. Any
// other is bound to a spare keycode (at both shift levels, so neither Shift
// nor Caps Lock changes it) and pressed and released there; the binding is
// kept a while after its last press, then put back (see BindingTimes). With
// no spare keycode left, the binding pressed longest ago is taken over.
void Injector::typeKeysym(Keymap& map, unsigned long keysym) {
  auto isBound = [&](int k) { return bound(k); };
  if (const int keycode = map.unshifted(keysym, isBound)) {
    tap(keycode);
    return;
  }
  auto same = std::ranges::find(bindings_, keysym, &Binding::keysym);
  if (same != bindings_.end()) {
    same->lastPress = Clock::now();
    tap(same->keycode);
    return;
  }
  if (!map.syms) return;
  Binding binding{map.spare(isBound), keysym, {}, Clock::now()};
  if (binding.keycode != 0) {
    binding.saved = map.of(binding.keycode);
  } else if (!bindings_.empty()) {
    auto oldest = std::ranges::min_element(bindings_, {}, &Binding::lastPress);
    binding.keycode = oldest->keycode;
    binding.saved = std::move(oldest->saved);
    bindings_.erase(oldest);
  } else {
    // Every keycode has keysyms: borrow the last one.
    binding.keycode = map.max;
    binding.saved = map.of(binding.keycode);
  }
  KeySym both[2] = {keysym, keysym};
  takeErrors();
  x_.ChangeKeyboardMapping(display_, binding.keycode, 2, both, 1);
  x_.Sync(display_, True);
  if (takeErrors() != 0) {
    x_.ChangeKeyboardMapping(display_, binding.keycode, static_cast<int>(binding.saved.size()),
                             binding.saved.data(), 1);
    x_.Flush(display_);
    return;
  }
  bindings_.push_back(std::move(binding));
  changed_.notify_all();
  std::this_thread::sleep_for(times_.settle);
  tap(bindings_.back().keycode);
}

void Injector::pressKey(std::string_view name) {
  const uint32_t keysym = namedKeysym(name);
  if (keysym == 0) return;
  std::lock_guard lock(mutex_);
  Keymap map(x_, display_);
  typeKeysym(map, keysym);
}

void Injector::typeText(std::string_view text) {
  if (text.empty()) return;
  std::lock_guard lock(mutex_);
  Keymap map(x_, display_);
  while (!text.empty()) {
    const utf8::Decoded d = utf8::decode(text);
    text.remove_prefix(d.size);
    typeKeysym(map, characterKeysym(d.ch));
  }
}

}  // namespace tovana::input::x11
