// Every library that the CMake files look for is installed by ./dev (Debian
// packages and Homebrew formulae) and named by the Homebrew formula, so that
// the next one added cannot be forgotten in one of them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "packaging/tools.h"
#include "support/temp_dir.h"

namespace tovana::test {
namespace {

using Names = std::set<std::string>;

// What CMake looks for (find_package names, pkg-config modules) and what
// provides it. Formulae under the names `brew list` shows, which ./dev
// compares against: pkg-config is installed as pkgconf.
struct Provider {
  std::vector<std::string> debian;  // ./dev's packages
  std::string formula;              // Homebrew; "" when macOS has it or it is not used there
  // Looked for by the build the formula makes (-DTOVANA_TESTS=OFF -DTOVANA_BENCH=OFF).
  enum class Build { shipped, testsOnly } build = Build::shipped;
};

using enum Provider::Build;
const std::map<std::string, Provider> kProviders = {
    {"Threads", {{}, ""}},  // the C library
    {"fmt", {{"libfmt-dev"}, "fmt"}},
    {"Boost", {{"libboost1.81-dev"}, "boost"}},
    {"OpenSSL", {{"libssl-dev"}, "openssl@3"}},
    {"CURL", {{"libcurl4-openssl-dev"}, ""}},  // macOS's own libcurl
    {"FastFloat", {{"libfast-float-dev"}, "fast_float"}},
    {"PkgConfig", {{"pkg-config"}, "pkgconf"}},
    {"libzip", {{"libzip-dev"}, "libzip"}},
    {"GTest", {{"libgtest-dev", "libgmock-dev"}, "googletest", testsOnly}},
    {"benchmark", {{"libbenchmark-dev"}, "google-benchmark", testsOnly}},
    {"X11", {{"libx11-dev", "libxtst-dev", "libxrandr-dev"}, ""}},  // Linux only
    // Linux only: the Wayland backends (wayland-scanner makes the protocols' code).
    {"wayland-client", {{"libwayland-dev"}, ""}},
    {"wayland-scanner", {{"libwayland-dev", "libwayland-bin"}, ""}},
    {"wayland-protocols", {{"wayland-protocols"}, ""}},
    {"xkbcommon", {{"libxkbcommon-dev"}, ""}},
    {"libsystemd", {{"libsystemd-dev"}, ""}},
};

// find_package names and pkg_check_modules modules of every CMake file of
// the checkout (build trees and installed node modules left out).
std::vector<std::string> lookedFor() {
  std::vector<std::string> found;
  const std::filesystem::path root = TOVANA_SOURCE_DIR;
  const std::regex findPackage(R"(\bfind_package\(\s*([A-Za-z0-9_]+))");
  const std::regex pkgCheck(R"(\bpkg_check_modules\(\s*([^)]*)\))");
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != decltype(it)(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name.starts_with("build") || name.starts_with(".") || name == "node_modules")) {
      it.disable_recursion_pending();
      continue;
    }
    if (name != "CMakeLists.txt" && !name.ends_with(".cmake")) continue;
    const std::string text = readFile(it->path().string());
    for (std::sregex_iterator m(text.begin(), text.end(), findPackage), end; m != end; ++m) {
      found.push_back((*m)[1]);
    }
    for (std::sregex_iterator m(text.begin(), text.end(), pkgCheck), end; m != end; ++m) {
      // pkg_check_modules(PREFIX [REQUIRED] [QUIET] … module…)
      std::istringstream words((*m)[1].str());
      std::string word;
      words >> word;  // the prefix
      while (words >> word) {
        if (word == "REQUIRED" || word == "QUIET" || word == "IMPORTED_TARGET" || word == "GLOBAL" ||
            word == "NO_CMAKE_PATH" || word == "NO_CMAKE_ENVIRONMENT_PATH") {
          continue;
        }
        found.push_back(word.substr(0, word.find_first_of("<>=")));
      }
    }
  }
  return found;
}

// The words of the bash array `name=( … )` in ./dev, comments left out.
Names devArray(const std::string& name) {
  const std::string dev = readFile(sourcePath("dev"));
  const size_t start = dev.find("\n" + name + "=(");
  EXPECT_NE(start, std::string::npos) << "no " << name << " in ./dev";
  if (start == std::string::npos) return {};
  const size_t end = dev.find("\n)", start);
  Names words;
  std::istringstream text(dev.substr(start + name.size() + 3, end - start - name.size() - 3));
  for (std::string line; std::getline(text, line);) {
    std::istringstream lineWords(line.substr(0, line.find('#')));
    for (std::string w; lineWords >> w;) words.insert(w);
  }
  return words;
}

// The formulae that the Homebrew formula depends on.
Names formulaDependencies() {
  const std::string formula = readFile(sourcePath("packaging/homebrew/tovana-control.rb"));
  const std::regex dependsOn(R"re(\n  depends_on "([^"]+)")re");
  Names names;
  for (std::sregex_iterator m(formula.begin(), formula.end(), dependsOn), end; m != end; ++m) names.insert((*m)[1]);
  return names;
}

TEST(Dependencies, EveryLibraryCMakeLooksForIsInstalledAndDeclared) {
  const std::vector<std::string> found = lookedFor();
  // The parse sees the calls the top-level file is known to make.
  ASSERT_GE(found.size(), 8u);

  const Names packages = devArray("packages");
  const Names formulae = devArray("formulae");
  const Names declared = formulaDependencies();
  const std::string formula = readFile(sourcePath("packaging/homebrew/tovana-control.rb"));
  for (const std::string& name : found) {
    SCOPED_TRACE(name);
    auto provider = kProviders.find(name);
    ASSERT_NE(provider, kProviders.end())
        << "CMake looks for " << name << ": add it to ./dev's lists, the formula and this table";
    // The default tree builds the tests and benchmarks as well: ./dev run and
    // ./dev build install all of these, not only ./dev test.
    for (const std::string& p : provider->second.debian) {
      EXPECT_TRUE(packages.contains(p)) << p << " is not in ./dev's packages";
    }
    const std::string& brew = provider->second.formula;
    if (!brew.empty()) {
      EXPECT_TRUE(formulae.contains(brew)) << brew << " is not in ./dev's formulae";
      if (provider->second.build == shipped) {
        EXPECT_TRUE(declared.contains(brew)) << "the formula does not depend on " << brew;
      }
    }
  }
  EXPECT_NE(formula.find("\n  uses_from_macos \"curl\"\n"), std::string::npos);
  // The build runs CMake and Ninja, which no find_package names.
  EXPECT_TRUE(declared.contains("cmake"));
  EXPECT_TRUE(declared.contains("ninja"));
}

}  // namespace
}  // namespace tovana::test
