#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "input/input.h"

struct _XDisplay;  // Xlib's Display

namespace tovana::input::x11 {

struct Xlib;

// How a spare keycode is bound to a character. Clients read the keyboard map
// again when they handle its change, which takes them a moment, and read it
// for the key event when they handle that, which may be well after it was
// made. Pressing at once after binding, or unbinding at once after the
// release, makes them see the key's old meaning, or none (seen with Xlib
// clients under Xvfb).
struct BindingTimes {
  // From binding a keycode to pressing it.
  std::chrono::milliseconds settle{50};
  // From the last press of a bound keycode to putting it back.
  std::chrono::milliseconds keep{500};
};

// One connection to an X server that has the XTEST extension, through which
// the operations of input.h arrive as if from the mouse and the keyboard.
// Every event is flushed when made.
class Injector {
 public:
  // Loads the X libraries and connects to the display as DISPLAY names it.
  // The error says why that display cannot be controlled.
  static std::expected<std::unique_ptr<Injector>, std::string> open(const std::string& display,
                                                                   BindingTimes times = {});
  // Puts every bound keycode back, then closes the connection.
  ~Injector();
  Injector(const Injector&) = delete;
  Injector& operator=(const Injector&) = delete;

  // Points are fractions of the main display: RandR's primary monitor, else
  // the whole root window, asked anew for every pointer event.
  void mouseMove(double x, double y);
  // Moves to the point, then presses or releases button 1 (left) or 3.
  void mouseButton(Button button, Press press, double x, double y);
  // See wheelClicks.
  void scroll(int64_t dx, int64_t dy);
  // Press and release of the named key; nothing for an unknown name.
  void pressKey(std::string_view name);
  // Each character as itself, whatever the keyboard layout (see typeKeysym).
  void typeText(std::string_view text);

  // Returns once the server has handled everything sent so far.
  void sync();

  // The XTEST version the server has (for tovana-check).
  struct Version {
    int major = 0;
    int minor = 0;
  };
  Version xtestVersion() const { return xtest_; }

  // The main display as pointer events find it.
  struct MainDisplay {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;  // RandR's primary monitor; else the whole screen
  };
  MainDisplay mainDisplay();

 private:
  using Clock = std::chrono::steady_clock;
  struct Keymap;
  // A spare keycode bound to a keysym, with what it had before.
  struct Binding {
    int keycode;
    unsigned long keysym;
    std::vector<unsigned long> saved;
    Clock::time_point lastPress;
  };

  Injector(const Xlib& x, _XDisplay* display, BindingTimes times);

  void moveTo(double x, double y);
  MainDisplay mainDisplayLocked();
  void typeKeysym(Keymap& map, unsigned long keysym);
  void tap(int keycode);
  bool bound(int keycode) const;
  // Puts back the bindings last pressed before limit.
  void unbind(Clock::time_point limit);
  // Unbinds what is due until the destructor stops it.
  void unbindLater();
  // The X errors our requests caused since the last call.
  int takeErrors();

  const Xlib& x_;
  _XDisplay* display_;
  const BindingTimes times_;
  bool monitors_ = false;  // RandR 1.5 is there
  Version xtest_;

  // Held for every use of the connection: the operations' thread and the
  // unbinding thread share it.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Binding> bindings_;
  bool stopping_ = false;
  std::thread unbinder_;
};

}  // namespace tovana::input::x11
