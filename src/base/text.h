#pragma once

#include <string>
#include <string_view>

namespace tovana {

// s without white space at both ends (ASCII and Unicode white space alike).
std::string_view trimSpace(std::string_view s);

// s with the ASCII letters a-z upper-cased.
std::string toUpperAscii(std::string_view s);

// s with the ASCII letters A-Z lower-cased.
std::string toLowerAscii(std::string_view s);

// a and b are equal but for the letter case of ASCII letters.
bool equalFoldAscii(std::string_view a, std::string_view b);

}  // namespace tovana
