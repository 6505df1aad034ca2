#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovana::local {

// text as it may be stored, shown on a page and printed on the service's
// terminal: every control character (C0, DEL, C1), every bidi control
// (U+202A-U+202E, U+2066-U+2069) and every byte that is not part of valid
// UTF-8 is replaced by U+FFFD, and the result is cut at a
// character boundary to at most max bytes.
std::string cleanText(std::string_view text, std::size_t max);

}  // namespace tovana::local
