// The X11 backend: input through the XTEST extension of the X server that
// DISPLAY names.

#include "input/injector_x11.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "input/keys_x11.h"
#include "input/keyboard_x11.h"
#include "input/keymarks_x11.h"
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

std::expected<std::unique_ptr<Injector>, std::string> Injector::open(
    const std::string& name, TypingTimes times) {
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
  // Told of every change of the keyboard map, so that the layout is read
  // again only then.
  int opcode = 0, xkbError = 0;
  major = XkbMajorVersion;
  minor = XkbMinorVersion;
  if (x->kbQueryExtension(display, &opcode, &injector->xkbEvent_, &xkbError, &major, &minor)) {
    x->kbSelectEvents(display, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                      XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
  }
  KeyMarks::sweep(*x, display);
  return injector;
}

Injector::Injector(const Xlib& x, Display* display, TypingTimes times)
    : x_(x), display_(display), times_(times) {
  watchErrors(x_, display_);
}

Injector::~Injector() {
  putBack();
  marks_.reset();
  x_.Sync(display_, True);
  x_.CloseDisplay(display_);
  unwatchErrors(display_);
}

void Injector::endSession() {
  putBack();
  x_.Sync(display_, False);
}

bool Injector::mapChanged() {
  bool changed = false;
  while (x_.Pending(display_) > 0) {
    XEvent e;
    x_.NextEvent(display_, &e);
    changed = changed || e.type == xkbEvent_ || e.type == MappingNotify;
  }
  return changed;
}

void Injector::putBack() {
  if (!pool_) return;
  // Only keycodes that still have our binding: a new layout loaded meanwhile
  // has replaced the whole map.
  std::vector<KeyRow> rows;
  for (const KeyPool::Binding& b : pool_->bindings()) {
    if (isBinding(currentRow(x_, display_, b.keycode), b.keysym)) {
      rows.push_back(*pool_->original(b.keycode));
    }
  }
  if (pool_->release().empty()) return;
  putRowsBack(x_, display_, rows);
  if (marks_) marks_->write({}, *pool_);
  x_.Flush(display_);
}

int Injector::takeErrors() {
  std::lock_guard lock(errorsMutex);
  return std::exchange(errorCounts[display_], 0);
}

// The notices of keyboard-map changes stay queued for mapChanged().
void Injector::sync() { x_.Sync(display_, False); }

Injector::MainDisplay Injector::mainDisplay() {
  const Window root = DefaultRootWindow(display_);
  if (monitors_) {
    int count = 0;
    if (XRRMonitorInfo* monitors = x_.RRGetMonitors(display_, root, True, &count)) {
      // The primary, else the one at the origin (as the main display is on a
      // Mac), else the first.
      int chosen = -1;
      for (int i = 0; i < count && chosen < 0; ++i) {
        if (monitors[i].primary) chosen = i;
      }
      for (int i = 0; i < count && chosen < 0; ++i) {
        if (monitors[i].x == 0 && monitors[i].y == 0) chosen = i;
      }
      if (chosen < 0 && count > 0) chosen = 0;
      std::optional<MainDisplay> found;
      if (chosen >= 0) {
        const XRRMonitorInfo& m = monitors[chosen];
        found = MainDisplay{m.x, m.y, m.width, m.height, m.primary != 0, true};
      }
      x_.RRFreeMonitors(monitors);
      if (found) return *found;
    }
  }
  Window ignored;
  int rx = 0, ry = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  x_.GetGeometry(display_, root, &ignored, &rx, &ry, &width, &height, &border, &depth);
  return {0, 0, int(width), int(height), false, false};
}

void Injector::moveTo(double x, double y) {
  const MainDisplay display = mainDisplay();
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

void Injector::mouseMove(double x, double y) { moveTo(x, y); }

void Injector::mouseButton(Button button, Press press, double x, double y) {
  moveTo(x, y);
  x_.TestFakeButtonEvent(display_, button == Button::left ? 1 : 3,
                         press == Press::down ? True : False, CurrentTime);
  x_.Flush(display_);
}

void Injector::scroll(int64_t dx, int64_t dy) {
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

// A press and its release, sent together.
void Injector::tap(int keycode) {
  x_.TestFakeKeyEvent(display_, static_cast<unsigned>(keycode), True, CurrentTime);
  x_.TestFakeKeyEvent(display_, static_cast<unsigned>(keycode), False, CurrentTime);
  x_.Flush(display_);
}

bool Injector::bindAll(const std::vector<unsigned long>& keysyms) {
  const std::vector<KeyPool::Change> changes = pool_->bind(keysyms);
  if (changes.empty()) return true;
  // Marked first: a run killed from here on leaves nothing unmarked.
  marks_->write(pool_->bindings(), *pool_);
  std::vector<KeySetting> keys;
  for (const KeyPool::Change& c : changes) keys.push_back({c.keycode, c.keysym});
  takeErrors();
  const bool read = setKeys(x_, display_, keys);
  x_.Sync(display_, False);
  if (!read || takeErrors() != 0) {
    // The pool must not count on keycodes the server did not bind.
    putBack();
    return false;
  }
  std::this_thread::sleep_for(times_.settle);
  return true;
}

void Injector::pressKey(std::string_view name) {
  const uint32_t keysym = namedKeysym(name);
  if (keysym == 0) return;
  typeKeysyms({keysym}, {}, Modifiers::asTheyAre);
}

void Injector::typeText(std::string_view text, const Stop& stop) {
  const std::vector<uint32_t> keysyms = textKeysyms(text);
  if (keysyms.empty()) return;
  typeKeysyms(keysyms, stop, Modifiers::cleared);
}

// Each keysym through the keycode that types it in the active group, else
// through a keycode of the pool. The pool's keycodes are bound a stretch of
// the text at a time: as many distinct characters as it has keycodes, in one
// keyboard-map change.
void Injector::typeKeysyms(const std::vector<uint32_t>& keysyms, const Stop& stop,
                           Modifiers modifiers) {
  if (!layout_ || mapChanged()) {
    layout_ = std::make_unique<Layout>(x_, display_);
  } else {
    layout_->readGroup(display_);
  }
  const Layout& layout = *layout_;
  if (!pool_) {
    std::vector<KeyRow> spare = layout.spare(display_);
    // Every keycode has keysyms: borrow the last one.
    if (spare.empty()) spare.push_back(layout.last(display_));
    pool_ = std::make_unique<KeyPool>(std::move(spare));
    marks_ = std::make_unique<KeyMarks>(x_, display_);
  }
  std::optional<ModifiersCleared> cleared;
  if (modifiers == Modifiers::cleared) cleared.emplace(x_, display_);
  const bool throughPool = cleared && cleared->held();
  auto inPool = [&](int k) { return pool_->original(k) != nullptr; };
  std::vector<int> direct(keysyms.size(), 0);
  for (size_t i = 0; i < keysyms.size() && !throughPool; ++i) {
    direct[i] = layout.unshifted(keysyms[i], inPool);
  }
  for (size_t i = 0; i < keysyms.size();) {
    // The stretch from i: its characters without a key fit into the pool.
    std::vector<unsigned long> needed;
    size_t end = i;
    for (; end < keysyms.size(); ++end) {
      if (direct[end] != 0 || std::ranges::find(needed, keysyms[end]) != needed.end()) continue;
      if (needed.size() == pool_->capacity()) break;
      needed.push_back(keysyms[end]);
    }
    // Keycodes typed through a moment ago may be taken now: clients read
    // those presses through the map as it is when they read them.
    if (i > 0 && needed.size() > 0) std::this_thread::sleep_for(times_.settle);
    if (!bindAll(needed)) return;
    for (; i < end; ++i) {
      if (stop && stop()) return;
      const int keycode = direct[i] != 0 ? direct[i] : pool_->find(keysyms[i]);
      if (keycode != 0) tap(keycode);
    }
  }
}

}  // namespace tovana::input::x11
