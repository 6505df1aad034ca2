#include "base/terminal_text.h"

#include "base/utf8.h"

namespace tovana {

namespace {

bool replaced(char32_t ch) {
  return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F) || (ch >= 0x202A && ch <= 0x202E) ||
         (ch >= 0x2066 && ch <= 0x2069);
}

}  // namespace

std::string terminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const utf8::Decoded d = utf8::decode(text);
    if (!d.valid || replaced(d.ch)) {
      utf8::append(out, utf8::kReplacement);
    } else {
      out.append(text.substr(0, d.size));
    }
    text.remove_prefix(d.size);
  }
  return out;
}

}  // namespace tovana
