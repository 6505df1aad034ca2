#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace tovana::utf8 {

Decoded decode(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};
  constexpr Decoded bad{kReplacement, 1, false};

  size_t len;
  char32_t ch;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, ch = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, ch = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;          // overlong
    if (b0 == 0xED) hi = 0x9F;          // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, ch = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;          // overlong
    if (b0 == 0xF4) hi = 0x8F;          // above U+10FFFF
  } else {
    return bad;
  }
  if (n < len) return bad;
  if (p[1] < lo || p[1] > hi) return bad;
  ch = (ch << 6) | (p[1] & 0x3F);
  for (size_t i = 2; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return bad;
    ch = (ch << 6) | (p[i] & 0x3F);
  }
  return {ch, len, true};
}

void append(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out.push_back(static_cast<char>(ch));
  } else if (ch < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  } else if (ch < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  }
}

bool validStart(std::string_view s) {
  // The last lead byte, among the last four bytes.
  size_t lead = s.size();
  for (size_t back = 1; back <= 4 && back <= s.size(); ++back) {
    if ((static_cast<unsigned char>(s[s.size() - back]) & 0xC0) != 0x80) {
      lead = s.size() - back;
      break;
    }
  }
  if (lead == s.size()) return valid(s);
  const auto b0 = static_cast<unsigned char>(s[lead]);
  const size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  const size_t have = s.size() - lead;
  if (have >= len) return valid(s);
  // Completed with the smallest bytes that may follow, the character must
  // decode.
  char whole[4] = {s[lead], static_cast<char>(b0 == 0xE0 ? 0xA0 : b0 == 0xF0 ? 0x90 : 0x80),
                   static_cast<char>(0x80), static_cast<char>(0x80)};
  for (size_t i = 1; i < have; ++i) whole[i] = s[lead + i];
  return decode(std::string_view(whole, len)).valid && valid(s.substr(0, lead));
}

bool valid(std::string_view s) {
  const char* p = s.data();
  const char* const end = p + s.size();
  constexpr uint64_t kHigh = 0x8080808080808080u;
  if (s.size() >= 8) {
    // Most texts are plain ASCII: first one pass over whole words, the last
    // eight bytes standing for the few that end it.
    uint64_t any, w[4];
    std::memcpy(&any, end - 8, 8);
    const char* q = p;
    for (; end - q >= 32; q += 32) {
      std::memcpy(w, q, 32);
      any |= (w[0] | w[1]) | (w[2] | w[3]);
    }
    for (; end - q >= 8; q += 8) {
      std::memcpy(w, q, 8);
      any |= w[0];
    }
    if ((any & kHigh) == 0) return true;
  }
  for (;;) {
    // Plain ASCII sixteen bytes at a time; the last few of a text at least
    // eight long as the eight that end it; else byte by byte up to the next
    // byte that is not ASCII.
    uint64_t a, b;
    for (; end - p >= 16; p += 16) {
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + 8, 8);
      if (((a | b) & kHigh) != 0) break;
    }
    if (end - p < 16 && s.size() >= 8) {
      std::memcpy(&a, end - 8, 8);
      if ((a & kHigh) == 0) {
        if (end - p <= 8) return true;
        std::memcpy(&b, p, 8);
        if ((b & kHigh) == 0) return true;
      }
    }
    while (p != end && static_cast<unsigned char>(*p) < 0x80) ++p;
    if (p == end) return true;
    const Decoded d = decode(std::string_view(p, static_cast<size_t>(end - p)));
    if (!d.valid) return false;
    p += d.size;
  }
}

std::string sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    Decoded d = decode(s);
    if (d.valid) {
      out.append(s.substr(0, d.size));
    } else {
      append(out, kReplacement);
    }
    s.remove_prefix(d.size);
  }
  return out;
}

}  // namespace tovana::utf8
