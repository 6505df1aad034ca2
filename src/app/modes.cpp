#include "app/modes.h"

#include "base/text.h"

namespace tovana::app {

std::string cleanCode(std::string_view text) {
  std::string out;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
      out.push_back(c);
    } else if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    }
  }
  return out;
}

namespace {

std::string join(const std::vector<std::string>& words, size_t from, std::string_view sep) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) {
    if (i > from) out += sep;
    out += words[i];
  }
  return out;
}

}  // namespace

Choice chooseMode(const std::vector<std::string>& words) {
  if (!words.empty() && equalFoldAscii(words[0], "helper")) {
    return {Mode::Helper, cleanCode(join(words, 1, ""))};
  }
  if (!words.empty() && equalFoldAscii(words[0], "share")) {
    return {Mode::Share, join(words, 1, ",")};
  }
  const std::string all = join(words, 0, "");
  if (std::string code = cleanCode(all); code.size() == 8) return {Mode::Helper, code};
  if (words.empty()) return {Mode::Menu, ""};
  return {Mode::Remote, all};
}

}  // namespace tovana::app
