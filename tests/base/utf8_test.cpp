#include <gtest/gtest.h>

#include "base/utf8.h"

namespace tovana {
namespace {

TEST(Utf8, DecodesValidAndRejectsInvalidOneByteAtATime) {
  struct Case {
    std::string in;
    char32_t ch;
    size_t size;
    bool valid;
  } cases[] = {
      {"a", U'a', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xE2\x82\xAC", 0x20AC, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xFF", 0xFFFD, 1, false},
      {"\x80", 0xFFFD, 1, false},             // stray continuation byte
      {"\xE2\x82", 0xFFFD, 1, false},         // truncated
      {"\xC0\xAF", 0xFFFD, 1, false},         // overlong
      {"\xE0\x80\xAF", 0xFFFD, 1, false},     // overlong
      {"\xED\xA0\x80", 0xFFFD, 1, false},     // encoded surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false}, // above U+10FFFF
  };
  for (const Case& c : cases) {
    utf8::Decoded d = utf8::decode(c.in);
    EXPECT_EQ(d.ch, c.ch) << c.in;
    EXPECT_EQ(d.size, c.size) << c.in;
    EXPECT_EQ(d.valid, c.valid) << c.in;
  }
}

TEST(Utf8, SanitizeReplacesEachInvalidByte) {
  EXPECT_EQ(utf8::sanitize("a\xE2\x82z"), "a\xEF\xBF\xBD\xEF\xBF\xBDz");
  EXPECT_EQ(utf8::sanitize("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(Utf8, ValidChecksEveryByteAlsoPastLongAsciiRuns) {
  const std::string ascii = "0123456789abcdefXY";  // longer than the eight-byte steps
  struct Case {
    std::string in;
    bool valid;
  } cases[] = {
      {"", true},
      {ascii, true},
      {ascii + "caf\xC3\xA9" + ascii, true},
      {"\xF0\x9F\x98\x80" + ascii, true},
      {ascii + "\xFF", false},
      {ascii.substr(0, 8) + "\x80" + ascii, false},
      {ascii + "\xE2\x82", false},            // truncated at the end
      {"\xED\xA0\x80" + ascii, false},       // encoded surrogate
      {ascii + "\xC0\xAF" + ascii, false},    // overlong
      {ascii + "\xF4\x90\x80\x80", false},  // above U+10FFFF
      // Shorter than sixteen: a bad byte before an ASCII tail of eight.
      {"ab\xFF" "cdefghij", false},
      {"abc\xC3\xA9" "defghij", true},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8::valid(c.in), c.valid) << c.in;
}

TEST(Utf8, ValidStartAllowsOnlyTheLastCharacterCutShort) {
  struct Case {
    std::string in;
    bool validStart;
  } cases[] = {
      {"", true},
      {"caf\xC3\xA9", true},
      {"caf\xC3", true},                 // the first byte of é
      {"\xE2\x82", true},                // two of €'s three
      {"x\xF0\x9F\x98", true},           // three of an emoji's four
      {"\xE0\x80", false},               // can only be overlong
      {"\xED\xA0", false},               // can only be a surrogate
      {"\xF0\x80", false},               // overlong
      {"\xF4\x90", false},               // above U+10FFFF
      {"\xF5", false},                   // no character starts so
      {"\xC0", false},
      {"a\x80", false},                  // stray continuation byte
      {"\xFF\xC3", false},               // invalid before the cut
      {"\xE2\x82" "a", false},           // cut short, but not at the end
      {"\xF0\x9F\x98\x80\x80", false},  // one continuation byte too many
  };
  for (const Case& c : cases) EXPECT_EQ(utf8::validStart(c.in), c.validStart) << c.in;
}

}  // namespace
}  // namespace tovana
