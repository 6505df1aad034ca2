#pragma once

// A Wayland client of the tests' own that records the input it receives on
// one fullscreen window per output, as an application would see it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tovana::test {

// One recorded event.
struct WlEventSeen {
  std::string kind;     // "motion", "press", "release", "axis", "key", "keyup"
  int output = -1;      // index (order of the wl_output globals) of the window it arrived on
  double x = 0, y = 0;  // global compositor coordinates: the output's position + surface-local
  uint32_t detail =
      0;  // evdev button (BTN_LEFT 0x110 …), axis (0 vertical, 1 horizontal), or evdev key
  int32_t discrete = 0;  // axis: the steps (axis_discrete, or value120 / 120); others 0
  double value = 0;      // axis: the value
  uint32_t keysym = 0;   // keys: as xkbcommon reads the key with the state then
  std::string utf8;      // keys: xkb_state_key_get_utf8 then
  bool operator==(const WlEventSeen&) const = default;
};

// Connects to the compositor at an absolute socket path and maps one
// fullscreen xdg toplevel, an shm buffer, on each output, in their order.
// Which window has the keyboard focus is the compositor's choice (sway: the
// one on its focused output, at first the first); keyboardOutput says.
// A pointer's enter counts as a "motion" to where it entered (a move onto
// another output's window arrives as an enter). The seat's pointer and
// keyboard are taken whenever the seat offers them; events of a device come
// only once it is taken, hence Sway's own devices. Keys are read through the
// compositor's keymap, a new keymap taken in at once. events starts empty:
// what came while the windows were mapped (an enter where the pointer already
// was) is not kept. Failing to connect or to map is a test failure.
class WaylandRecorder {
 public:
  explicit WaylandRecorder(const std::string& socketPath);
  ~WaylandRecorder();
  WaylandRecorder(const WaylandRecorder&) = delete;
  WaylandRecorder& operator=(const WaylandRecorder&) = delete;

  // Everything the compositor has sent so far (after a round trip), added to events.
  void drain();
  // Drains until done is true or timeout passed; returns done's last answer.
  bool waitFor(const std::function<bool(const WaylandRecorder&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::vector<WlEventSeen> events;

  // The text of the key presses (their utf8), Return as '\n', Tab as '\t'.
  std::u32string text() const;
  // The events of one kind only.
  std::vector<WlEventSeen> only(const std::string& kind) const;
  // Buttons and keys down now, as the events so far say (keys already down
  // when the keyboard entered a window are not counted).
  std::set<uint32_t> buttonsDown() const;
  std::set<uint32_t> keysDown() const;

  // The outputs as the client sees them: logical position and size.
  struct OutputSeen {
    int x = 0, y = 0, width = 0, height = 0;
    std::string name;
  };
  std::vector<OutputSeen> outputs() const;
  // The seat offers a pointer and a keyboard now.
  bool hasPointer() const;
  bool hasKeyboard() const;
  // The output whose window has the keyboard focus now, or -1.
  int keyboardOutput() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The button events so far, each "press 272 320,540": kind, evdev button, where.
std::vector<std::string> buttonEvents(const WaylandRecorder& recorder);

}  // namespace tovana::test
