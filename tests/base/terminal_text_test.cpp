#include <gtest/gtest.h>

#include <string>

#include "base/terminal_text.h"

namespace tovana {
namespace {

TEST(TerminalText, ControlsBidiControlsAndBrokenBytesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string given;
    std::string printed;
  } cases[] = {
      {"", ""},
      {"Ana", "Ana"},
      {"Hé ✓ 日本 🎉 “q”", "Hé ✓ 日本 🎉 “q”"},
      // A window title, a colour, a cleared screen.
      {"\x1b]0;owned\x07", r + "]0;owned" + r},
      {"\x1b[31mred\x1b[0m", r + "[31mred" + r + "[0m"},
      {"a\tb\nc\rd\x7f", "a" + r + "b" + r + "c" + r + "d" + r},
      // C1's CSI as a character, and as a lone byte.
      {"\xC2\x9B" "2J", r + "2J"},
      {"\x9B" "2J", r + "2J"},
      // A name that shows turned around, and each bidi control.
      {"Ana\u202Egnp.exe", "Ana" + r + "gnp.exe"},
      {"\u202A\u202B\u202C\u202D\u202E", r + r + r + r + r},
      {"\u2066\u2067\u2068\u2069", r + r + r + r},
      // Their neighbours stay.
      {"\u2029\u202F\u2065\u206A", "\u2029\u202F\u2065\u206A"},
      {"ab\xE2\x9C", "ab" + r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(terminalText(c.given), c.printed) << c.given;
}

}  // namespace
}  // namespace tovana
