#pragma once

#include <string>
#include <string_view>

namespace tovana::local {

// A fresh random key: 26 characters a-z and 2-7 (130 bits), safe in an
// address, a header and a shell word.
std::string newKey();

// Whether given is key. Takes the same time wherever the two differ, so the
// time of an answer tells nothing about how much of a guess was right.
bool sameKey(std::string_view given, std::string_view key);

}  // namespace tovana::local
