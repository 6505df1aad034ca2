#include "input/dryrun.h"

#include <algorithm>
#include <charconv>

#include "base/utf8.h"
#include "base/terminal_text.h"
#include "input/unicode_printable.h"

namespace tovana::input {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, char prefix, uint32_t value, int digits) {
  out.push_back('\\');
  out.push_back(prefix);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

}  // namespace

void appendFixed3(std::string& out, double value) {
  // Enough for the largest double: 309 integer digits, sign, point, decimals.
  char buf[320];
  // to_chars with a precision rounds the exact value, ties to even.
  auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
  out.append(buf, result.ptr);
}

void appendShortest(std::string& out, double value) {
  char buf[32];
  auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(result.ptr - buf));
  // sci is [-]d[.ddd]e±xx, the shortest digits that read back as value.
  const size_t e = sci.find('e');
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  if (exponent < -4 || exponent > 5) {
    out.append(sci);
    return;
  }
  std::string_view mantissa = sci.substr(0, e);
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  char digits[20];
  size_t n = 0;
  for (char c : mantissa) {
    if (c != '.') digits[n++] = c;
  }
  if (exponent < 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits, n);
    return;
  }
  const size_t whole = static_cast<size_t>(exponent) + 1;  // digits before the point
  if (n <= whole) {
    out.append(digits, n);
    out.append(whole - n, '0');
  } else {
    out.append(digits, whole);
    out.push_back('.');
    out.append(digits + whole, n - whole);
  }
}

bool isPrintable(char32_t ch) {
  if (ch < 0x80) return ch >= 0x20 && ch < 0x7F;
  const CodeRange* end = kPrintableRanges + kPrintableRangeCount;
  // The first range that starts after ch; the one before it may hold ch.
  const CodeRange* it = std::upper_bound(kPrintableRanges, end, ch,
                                         [](char32_t c, const CodeRange& r) { return c < r.lo; });
  return it != kPrintableRanges && ch <= (it - 1)->hi;
}

void appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.front());
    if (byte >= 0x20 && byte < 0x7F) {
      if (byte == '"' || byte == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(byte));
      text.remove_prefix(1);
      continue;
    }
    if (byte < 0x80) {
      switch (byte) {
        case '\a': out.append("\\a"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\v': out.append("\\v"); break;
        default: appendHex(out, 'x', byte, 2); break;
      }
      text.remove_prefix(1);
      continue;
    }
    const utf8::Decoded d = utf8::decode(text);
    if (!d.valid) {
      appendHex(out, 'x', byte, 2);
    } else if (isPrintable(d.ch)) {
      out.append(text.substr(0, d.size));
    } else if (d.ch < 0x10000) {
      appendHex(out, 'u', d.ch, 4);
    } else {
      appendHex(out, 'U', d.ch, 8);
    }
    text.remove_prefix(d.size);
  }
  out.push_back('"');
}

void appendInputLine(std::string& out, const Event& msg) {
  out.append("input ");
  out.append(msg.Ev);
  out.append(" x=");
  appendFixed3(out, msg.X);
  out.append(" y=");
  appendFixed3(out, msg.Y);
  out.append(" dy=");
  appendShortest(out, msg.Dy);
  out.append(" text=");
  appendQuoted(out, msg.Text);
  out.append(" key=");
  // The key's name comes from the TV: nothing of it may drive the terminal.
  out.append(terminalText(msg.Key));
}

}  // namespace tovana::input
