#include "text.h"

namespace tovana::local {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 sequence at the start of text and its code
// point; 0 when the first byte does not start one.
std::size_t sequenceAt(std::string_view text, char32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(0);
  std::size_t n;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  // Overlong forms, UTF-16 surrogates and what lies past U+10FFFF are not UTF-8.
  if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  return n;
}

bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// The controls that turn the direction of the text around them (a name
// that shows as another).
bool isBidiControl(char32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string cleanText(std::string_view text, std::size_t max) {
  std::string out;
  while (!text.empty()) {
    char32_t cp = 0;
    std::size_t n = sequenceAt(text, cp);
    std::string_view piece = text.substr(0, n);
    if (n == 0 || isControl(cp) || isBidiControl(cp)) {
      piece = kReplacement;
      n = n == 0 ? 1 : n;
    }
    if (out.size() + piece.size() > max) break;
    out += piece;
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace tovana::local
