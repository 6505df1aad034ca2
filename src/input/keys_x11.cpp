#include "input/keys_x11.h"

#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "base/utf8.h"

namespace tovana::input::x11 {
namespace {

constexpr std::array<std::pair<std::string_view, uint32_t>, 14> kNamedKeysyms{{
    {"enter", XK_Return},
    {"backspace", XK_BackSpace},
    {"tab", XK_Tab},
    {"escape", XK_Escape},
    {"delete", XK_Delete},
    {"left", XK_Left},
    {"right", XK_Right},
    {"down", XK_Down},
    {"up", XK_Up},
    {"home", XK_Home},
    {"end", XK_End},
    {"pageup", XK_Page_Up},
    {"pagedown", XK_Page_Down},
    {"space", XK_space},
}};

int64_t lines(int64_t amount) {
  const int64_t size = amount < 0 ? (amount == INT64_MIN ? INT64_MAX : -amount) : amount;
  return std::min(size, kMaxScrollLines);
}

}  // namespace

uint32_t namedKeysym(std::string_view name) {
  for (const auto& [known, keysym] : kNamedKeysyms) {
    if (known == name) return keysym;
  }
  return 0;
}

uint32_t characterKeysym(char32_t ch) {
  switch (ch) {
    case U'\n':
    case U'\r':
      return XK_Return;
    case U'\t':
      return XK_Tab;
    case U'\b':
      return XK_BackSpace;
    case 0x1B:
      return XK_Escape;
    case 0x7F:
      return XK_Delete;
    default:
      break;
  }
  if ((ch >= 0x20 && ch < 0x7F) || (ch >= 0xA0 && ch <= 0xFF)) return ch;
  return 0x01000000 + ch;
}

std::vector<uint32_t> textKeysyms(std::string_view text) {
  std::vector<uint32_t> out;
  char32_t previous = 0;
  while (!text.empty()) {
    const utf8::Decoded d = utf8::decode(text);
    text.remove_prefix(d.size);
    if (!(d.ch == U'\n' && previous == U'\r')) out.push_back(characterKeysym(d.ch));
    previous = d.ch;
  }
  return out;
}

int pixel(double coordinate) {
  if (std::isnan(coordinate)) return 0;
  return static_cast<int>(std::clamp(std::floor(coordinate), -32768.0, 32767.0));
}

WheelClicks wheelClicks(int64_t dx, int64_t dy) {
  return {dy > 0 ? 4 : 5, lines(dy), dx > 0 ? 6 : 7, lines(dx)};
}

}  // namespace tovana::input::x11
