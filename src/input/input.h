#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace tovana::input {

// Points are fractions of the main display (0 = left or top edge, 1 = right or
// bottom edge), not clamped: values outside 0..1 address points beyond it.
// Every event is posted before the call returns; nothing reports a failure.

// True exactly when macOS lets this process post input events. Asking may
// make macOS offer the Accessibility setting to the user. Remote control
// asks first: on Linux that chooses where the events go (X11 or the
// stand-in), once for the whole run.
bool inputReady();

// The same question in a dry run, which injects nothing: macOS is asked as by
// inputReady (its prompt too), but nothing is chosen for the events (on Linux
// no X display is opened and the stand-in answers). TOVANA_SIM_TRUSTED, when
// set, answers it on every system, so that tests ask for no permission.
bool dryRunReady();

// At the end of the program: releases a held button (releaseHeldButton),
// undoes what injecting changed (the X11 backend's keyboard map) and closes
// the connection. Nothing is injected afterwards. Safe from any thread.
void endInput();

// When the last left-button event was a press, releases the button at the
// point of the last pointer event and forgets the press; otherwise nothing.
// Remote control calls it when a control session ends, however it ends: a
// button held for a TV that is gone would turn every later move into a drag.
void releaseHeldButton();

// What typing bound for the session (the X11 backend's keycodes) is put
// back; nothing elsewhere. Remote control calls it when a control session
// ends, with releaseHeldButton.
void endTyping();

// A check before each character of a text: true stops the text there.
using Stop = std::function<bool()>;

// Besides the end of the program (endInput, from any thread), what stops a
// text before its next character: remote control sets a check of its
// connection for each session, and an empty one when the session ends.
// Called on the thread that injects.
void stopTypingWhen(Stop stop);

enum class Button { left, right };
enum class Press { down, up };

// One moved event, or a left-dragged event when dragging.
void mouseMove(double x, double y, bool dragging);
// One press or release of the button at the point.
void mouseButton(Button button, Press press, double x, double y);
// One scroll-wheel event of whole lines where the pointer is. Amounts beyond
// the 32-bit range are clamped to it.
void scroll(int64_t dx, int64_t dy);
// Press and release of the named key; nothing when keyCodes lacks the name.
void pressKey(std::string_view name);
// Types the UTF-8 text one character after the other; every byte that starts
// no valid sequence types U+FFFD. On Linux it stops early as stopTypingWhen
// says.
void typeText(std::string_view text);

// A special key: its name and its macOS virtual key code.
struct KeyCode {
  std::string_view name;
  int32_t code;
};

// The keys pressKey knows, by exact (lower-case) name.
inline constexpr std::array<KeyCode, 14> keyCodes{{
    {"enter", 36},     // Return
    {"backspace", 51}, // Delete (erases backwards)
    {"tab", 48},
    {"escape", 53},
    {"delete", 117},   // Forward Delete
    {"left", 123},
    {"right", 124},
    {"down", 125},
    {"up", 126},
    {"home", 115},
    {"end", 119},
    {"pageup", 116},
    {"pagedown", 121},
    {"space", 49},
}};

// The code of the named key, if keyCodes has it.
std::optional<int32_t> keyCode(std::string_view name);

}  // namespace tovana::input
