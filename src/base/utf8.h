#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovana::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t ch;   // kReplacement for a byte that starts no valid sequence
  size_t size;   // bytes consumed: 1 to 4; 1 for an invalid byte
  bool valid;    // false when the byte began no complete, valid sequence
};

// Decodes the character at the start of s (s must not be empty). Stray
// continuation bytes, truncated and overlong sequences, encoded surrogates and
// values above U+10FFFF are invalid and consume one byte.
Decoded decode(std::string_view s);

// Appends ch in UTF-8.
void append(std::string& out, char32_t ch);

// True when s is valid UTF-8 throughout.
bool valid(std::string_view s);

// True when s is valid UTF-8 or the start of it: its last character may be
// cut short, as long as the bytes of it that are there can begin one.
bool validStart(std::string_view s);

// s with every invalid byte replaced by U+FFFD.
std::string sanitize(std::string_view s);

}  // namespace tovana::utf8
