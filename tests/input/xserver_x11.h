#pragma once

// A private X server for the X11 backend's tests, and a client of the test's
// own that records what arrives on a window covering the screen.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace tovana::test {

// Xvfb on a free display number (-displayfd), local connections only;
// stopped when this goes. Xvfb missing or not starting is a test failure.
class Xvfb {
 public:
  explicit Xvfb(std::vector<std::string> extraArgs = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool running() const { return pid_ > 0; }
  // ":N"
  const std::string& display() const { return display_; }

  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 800;

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// One recorded event, in root coordinates.
struct XEventSeen {
  std::string kind;  // "motion", "press", "release", "key", "keyup"
  unsigned detail;   // the button, or the keysym at the key's first level
  int x, y;
  unsigned state;    // buttons and modifiers held
  unsigned keycode = 0;
  // For keys: the keysym as an application reads it, with the event's
  // modifiers and group, through the keyboard map as it is when it reads.
  unsigned long read = 0;
  unsigned long time = 0;  // the server's time of a key event, in ms
  bool operator==(const XEventSeen&) const = default;
};

// A window covering the whole screen with the input focus; records pointer,
// button and key events.
class XRecorder {
 public:
  explicit XRecorder(const std::string& display);
  ~XRecorder();
  XRecorder(const XRecorder&) = delete;
  XRecorder& operator=(const XRecorder&) = delete;

  Display* display() const { return display_; }
  // Everything the server has sent so far, after a round trip, added to
  // events, read as an application reads it: late by delay, each key
  // through the keyboard map as it is then (Xlib takes in the map's changes
  // as it reads their notices). The notices of keyboard-map changes are
  // "mapping" (core) and "xkbmap" (XKB) events.
  void drain(std::chrono::milliseconds delay = {});
  std::vector<XEventSeen> events;
  // The text of the key presses but modifiers as an application reads them (Return as a
  // line feed, Tab as a tab), each character without a keysym for it as U+FFFD.
  std::u32string text() const;
  // The events of one kind only.
  std::vector<XEventSeen> only(const std::string& kind) const;

  // The server's time now, in ms (as events carry it), by a round trip.
  unsigned long serverTime();

  // The pointer's position on the root window.
  std::pair<int, int> pointer() const;
  // The pointer's buttons held down now (Button1Mask …).
  unsigned buttonsDown() const;
  // The whole core keyboard map, keycode after keycode.
  std::vector<KeySym> keymap() const;
  // The keysym at the first level of keycode in a map that keymap gave.
  KeySym firstLevel(const std::vector<KeySym>& map, unsigned keycode) const;
  // True when any key is down.
  bool anyKeyDown() const;

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  int xkbEvent_ = -1;  // the XKB extension's event type
};

// The keysym's character, for the keysyms the backend types with: Latin-1
// ones and Unicode ones. 0 for the others.
char32_t keysymChar(KeySym keysym);

}  // namespace tovana::test
