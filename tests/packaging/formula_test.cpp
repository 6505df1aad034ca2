// The Homebrew formula: as style-clean as plain RuboCop can tell, and its
// test block holds for the built program.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "packaging/tools.h"
#include "settings/servers.h"
#include "support/temp_dir.h"

namespace tovana::test {
namespace {

const std::string kFormula = sourcePath("packaging/homebrew/tovana-control.rb");

TEST(Formula, IsStyleClean) {
  TOVANA_REQUIRE_TOOL(rubocop, "rubocop");
  auto r = runProgram(rubocop,
                      {"--config", sourcePath("packaging/homebrew/.rubocop.yml"), "--format", "simple",
                       "--cache", "false", kFormula},
                      {{"HOME", TOVANA_BINARY_DIR}}, "", std::chrono::seconds(120));
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST(Formula, FetchesTheArchiveOfThisVersion) {
  const std::string formula = readFile(kFormula);
  EXPECT_NE(formula.find("/tovana-control-" + std::string(kVersion) + ".tar.gz\"\n"), std::string::npos);
}

// macOS only (Linux has the .deb), and the libraries used as headers only are
// needed to build, not installed beside the program.
TEST(Formula, IsForMacOsAndHeaderOnlyLibrariesOnlyBuild) {
  const std::string formula = readFile(kFormula);
  EXPECT_NE(formula.find("\n  depends_on :macos\n"), std::string::npos);
  for (const char* name : {"boost", "fmt", "fast_float"}) {
    EXPECT_NE(formula.find("\n  depends_on \"" + std::string(name) + "\" => :build\n"), std::string::npos)
        << name;
  }
}

// Each assert_match "TEXT", shell_output("#{bin}/tovana-control ARGS 2>&1"[, STATUS])
// of the test block, run against the built program.
TEST(Formula, TestBlockHoldsForTheBuiltProgram) {
  const std::regex check(
      R"re(assert_match "([^"]*)", shell_output\("#\{bin\}/tovana-control([^"]*?)( 2>&1)?"(, (\d+))?\))re");
  const std::string formula = readFile(kFormula);
  int checks = 0;
  for (std::sregex_iterator it(formula.begin(), formula.end(), check), end; it != end; ++it) {
    const auto& m = *it;
    std::vector<std::string> args;
    std::istringstream words(m[2].str());
    for (std::string w; words >> w;) args.push_back(w);
    const int status = m[5].matched ? std::stoi(m[5].str()) : 0;
    TempDir home;
    auto r = runTovana(args, {{"HOME", home.path()}}, "");
    const std::string output = r.out + (m[3].matched ? r.err : "");
    EXPECT_EQ(r.exitCode, status) << m[0];
    EXPECT_NE(output.find(m[1].str()), std::string::npos) << m[0] << "\n" << output;
    ++checks;
  }
  EXPECT_GE(checks, 1) << "no assert_match on the program's output in the formula's test block";
}

}  // namespace
}  // namespace tovana::test
