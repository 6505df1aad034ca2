#pragma once

#include <cstddef>

namespace tovana::input {

// An inclusive range of code points.
struct CodeRange {
  char32_t lo;
  char32_t hi;
};

// The printable code points (letters, marks, numbers, punctuation, symbols and
// the ASCII space), sorted and disjoint; generated from the Unicode data.
extern const CodeRange kPrintableRanges[];
extern const size_t kPrintableRangeCount;
// The Unicode version the table was generated from.
extern const char kUnicodeVersion[];

}  // namespace tovana::input
