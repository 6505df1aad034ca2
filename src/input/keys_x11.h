#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// What the X11 backend sends for the operations of input.h, apart from the
// X calls themselves.
namespace tovana::input::x11 {

// The X keysym of the named key (one of keyCodes' names), else 0.
uint32_t namedKeysym(std::string_view name);

// The keysym that types the character: the Latin-1 characters are their own
// keysyms; the line feed and the carriage return are Return, and the tab, the
// backspace, the escape and the delete character their keys; every other is
// its Unicode keysym, 0x01000000 + the code point.
uint32_t characterKeysym(char32_t ch);

// The keysyms that type the UTF-8 text, one per character (see
// characterKeysym) but one Return for a "\r\n"; every byte that starts no
// valid sequence types U+FFFD.
std::vector<uint32_t> textKeysyms(std::string_view text);

// The pixel that a coordinate in pixels falls on, kept within the 16 bits of
// the X protocol's coordinates.
int pixel(double coordinate);

// The most lines one scroll makes on either axis.
inline constexpr int64_t kMaxScrollLines = 100;

// The buttons of one scroll, in the direction macOS gives the wheels: lines
// up (dy > 0, button 4) or down (5), then left (dx > 0, button 6) or right
// (7), each at most kMaxScrollLines times.
struct WheelClicks {
  int verticalButton;
  int64_t vertical;
  int horizontalButton;
  int64_t horizontal;
};
WheelClicks wheelClicks(int64_t dx, int64_t dy);

}  // namespace tovana::input::x11
