// Bytes that do not compress (xorshift from a fixed seed): the same for every
// run, and as large on the wire as in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tovana::test {

inline std::string noise(std::size_t n) {
  std::string out(n, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

}  // namespace tovana::test
