#include "input/wayland/keymap_wayland.h"

#include <fmt/format.h>

namespace tovana::input::wayland {

std::string keymapText(const std::vector<x11::KeyPool::Binding>& bindings) {
  std::string keycodes, symbols;
  for (const x11::KeyPool::Binding& b : bindings) {
    keycodes += fmt::format("    <K{0}> = {0};\n", b.keycode);
    // A keysym by its value: every one the keyboard types is above 9 (0 to 9
    // would read as the digit keys).
    symbols += fmt::format("    key <K{}> {{ [ 0x{:x} ] }};\n", b.keycode, b.keysym);
  }
  return fmt::format(
      "xkb_keymap {{\n"
      "  xkb_keycodes \"tovana\" {{\n"
      "    minimum = {};\n"
      "    maximum = {};\n"
      "{}"
      "  }};\n"
      "  xkb_types \"tovana\" {{\n"
      "    type \"ONE_LEVEL\" {{\n"
      "      modifiers = none;\n"
      "      level_name[Level1] = \"Any\";\n"
      "    }};\n"
      "  }};\n"
      "  xkb_compat \"tovana\" {{\n"
      "  }};\n"
      "  xkb_symbols \"tovana\" {{\n"
      "{}"
      "  }};\n"
      "}};\n",
      kFirstKeycode - 1, kLastKeycode, keycodes, symbols);
}

}  // namespace tovana::input::wayland
