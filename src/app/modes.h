#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovana::app {

// Keeps the ASCII letters and digits of text, upper-cased.
std::string cleanCode(std::string_view text);

enum class Mode { Helper, Share, Menu, Remote };

// The mode the words ask for and its text: the cleaned helper code, the
// codes text for quick share, or the first share code (not yet cleaned).
struct Choice {
  Mode mode;
  std::string text;
};

Choice chooseMode(const std::vector<std::string>& words);

}  // namespace tovana::app
