#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/input.h"
#include "input/keypool_x11.h"

struct _XDisplay;  // Xlib's Display

namespace tovana::input::x11 {

struct Xlib;
class KeyMarks;
class Layout;

// Typing through keycodes bound for characters the layout has no key for.
struct TypingTimes {
  // From a keyboard-map change to the first press through it: clients read
  // the map again when they handle the change's notice.
  std::chrono::milliseconds settle{10};
};

// One connection to an X server that has the XTEST extension, through which
// the operations of input.h arrive as if from the mouse and the keyboard.
// Every event is flushed when made.
class Injector {
 public:
  // Loads the X libraries and connects to the display as DISPLAY names it.
  // The error says why that display cannot be controlled.
  // Puts back what runs that were killed left bound (see KeyMarks).
  static std::expected<std::unique_ptr<Injector>, std::string> open(const std::string& display,
                                                                   TypingTimes times = {});
  // Puts every bound keycode back, then closes the connection.
  ~Injector();
  Injector(const Injector&) = delete;
  Injector& operator=(const Injector&) = delete;

  // Points are fractions of the main display (see mainDisplay), asked anew
  // for every pointer event.
  void mouseMove(double x, double y);
  // Moves to the point, then presses or releases button 1 (left) or 3.
  void mouseButton(Button button, Press press, double x, double y);
  // See wheelClicks.
  void scroll(int64_t dx, int64_t dy);
  // Press and release of the named key through its own keycode; nothing for
  // an unknown name.
  void pressKey(std::string_view name);
  // Each character as itself, whatever the keyboard layout and the modifiers
  // the computer's keyboard holds; stops before the first character for
  // which stop is true.
  void typeText(std::string_view text, const Stop& stop = {});
  // The control session ended: every bound keycode is put back.
  void endSession();

  // Returns once the server has handled everything sent so far.
  void sync();

  // The XTEST version the server has (for tovana-check).
  struct Version {
    int major = 0;
    int minor = 0;
  };
  Version xtestVersion() const { return xtest_; }

  // The main display as pointer events find it: RandR's primary monitor,
  // else the monitor at the root window's origin, else the first listed,
  // else (no RandR 1.5) the whole root window.
  struct MainDisplay {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;  // RandR's primary monitor
    bool monitor = false;  // one monitor, not the whole screen
  };
  MainDisplay mainDisplay();

 private:
  Injector(const Xlib& x, _XDisplay* display, TypingTimes times);

  void moveTo(double x, double y);
  void tap(int keycode);
  // Whether the modifiers the computer's keyboard holds are cleared around
  // the keys (a text) or left as they are (a named key).
  enum class Modifiers { cleared, asTheyAre };
  void typeKeysyms(const std::vector<uint32_t>& keysyms, const Stop& stop, Modifiers modifiers);
  // Binds the keysyms to pool keycodes in one keyboard-map change; false when
  // the server refused it (every binding is put back then).
  bool bindAll(const std::vector<unsigned long>& keysyms);
  void putBack();
  // Whether the keyboard map changed since the last call (its notices).
  bool mapChanged();
  // The X errors our requests caused since the last call.
  int takeErrors();

  const Xlib& x_;
  _XDisplay* display_;
  const TypingTimes times_;
  bool monitors_ = false;  // RandR 1.5 is there
  Version xtest_;
  int xkbEvent_ = -1;      // the XKB extension's event type
  std::unique_ptr<KeyPool> pool_;
  std::unique_ptr<KeyMarks> marks_;
  std::unique_ptr<Layout> layout_;  // read again when the map changes
};

}  // namespace tovana::input::x11
