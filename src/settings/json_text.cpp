#include "settings/json_text.h"

#include "base/utf8.h"

namespace tovana {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out.push_back(kHex[(code >> 12) & 0xF]);
  out.push_back(kHex[(code >> 8) & 0xF]);
  out.push_back(kHex[(code >> 4) & 0xF]);
  out.push_back(kHex[code & 0xF]);
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  while (!text.empty()) {
    const unsigned char b = static_cast<unsigned char>(text[0]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&': appendUnicodeEscape(out, b); break;
        default:
          if (b < 0x20) appendUnicodeEscape(out, b);
          else out.push_back(static_cast<char>(b));
      }
      text.remove_prefix(1);
      continue;
    }
    utf8::Decoded d = utf8::decode(text);
    if (!d.valid) {
      out += "\xEF\xBF\xBD";
    } else if (d.ch == 0x2028 || d.ch == 0x2029) {
      appendUnicodeEscape(out, d.ch);
    } else {
      out.append(text.substr(0, d.size));
    }
    text.remove_prefix(d.size);
  }
  out.push_back('"');
}

}  // namespace tovana
