#pragma once

// The system tools that the packaging checks run.

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "support/program.h"

namespace tovana::test {

// How long one slow tool (an install, lintian, systemd-analyze) may take.
inline constexpr auto kSlow = std::chrono::seconds(300);

// The full path of a program on PATH, or "" when there is none.
inline std::string findTool(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The source file at path, relative to the checkout.
inline std::string sourcePath(std::string_view path) {
  return std::string(TOVANA_SOURCE_DIR) + "/" + std::string(path);
}

// Splits text into its lines, without the line feeds.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace tovana::test

// Skips the test when a tool is missing; `./dev test` installs them all.
#define TOVANA_REQUIRE_TOOL(var, name)                                         \
  const std::string var = ::tovana::test::findTool(name);                      \
  if (var.empty()) GTEST_SKIP() << (name) << " is not installed"
