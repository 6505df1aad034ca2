// The manual page: it formats cleanly and names what the README names.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "packaging/tools.h"
#include "settings/servers.h"
#include "support/temp_dir.h"

namespace tovana::test {
namespace {

using Names = std::set<std::string>;

const std::string kManPage = sourcePath("packaging/tovana-control.1");

// The lines of one section ("## name" or "### name" in Markdown, ".SH name" in
// the manual page), up to the next heading of any level.
std::vector<std::string> section(const std::string& text, const std::string& heading,
                                 const std::string& headingPrefix) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& line : lines(text)) {
    if (line.starts_with(headingPrefix)) {
      in = line == heading;
      continue;
    }
    if (in) out.push_back(line);
  }
  return out;
}

std::vector<std::string> readmeSection(const std::string& name) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& line : lines(readFile(sourcePath("README.md")))) {
    if (line.starts_with("#")) {
      in = line == "### " + name;
      continue;
    }
    if (in) out.push_back(line);
  }
  return out;
}

// The names in the first column of a section's first Markdown table: each
// `quoted` text, cut at the first space or "=" (so `-server ADDRESS` is -server).
Names readmeTableNames(const std::string& name) {
  Names names;
  const std::regex quoted("`([^`]+)`");
  bool inTable = false;
  for (const std::string& line : readmeSection(name)) {
    if (!line.starts_with("|")) {
      if (inTable) break;  // the table has ended
      continue;
    }
    inTable = true;
    if (!line.starts_with("| ") || line.starts_with("| ---") || line.starts_with("|---")) continue;
    const std::string first = line.substr(2, line.find(" |", 2) - 2);
    for (std::sregex_iterator it(first.begin(), first.end(), quoted), end; it != end; ++it) {
      std::string text = (*it)[1];
      text = text.substr(0, text.find_first_of(" ="));
      names.insert(text);
    }
  }
  return names;
}

// The names in the tags of a manual page section's .TP paragraphs: the words
// of the tag line outside quotes, "\-" read as "-", cut at "=". Words that are
// not names (an option's value in italics) are dropped by keep.
template <class Keep>
Names manTagNames(const std::string& name, Keep keep) {
  Names names;
  const auto body = section(readFile(kManPage), ".SH " + name, ".SH ");
  for (size_t i = 0; i + 1 < body.size(); ++i) {
    if (body[i] != ".TP") continue;
    std::string tag = std::regex_replace(body[i + 1], std::regex("\"[^\"]*\""), " ");
    tag = std::regex_replace(tag, std::regex(R"(\\-)"), "-");
    std::istringstream words(tag);
    std::string word;
    words >> word;  // the macro
    while (words >> word) {
      word = word.substr(0, word.find('='));
      if (keep(word)) names.insert(word);
    }
  }
  return names;
}

TEST(ManualPage, FormatsWithoutWarnings) {
  TOVANA_REQUIRE_TOOL(groff, "groff");
  auto r = runProgram(groff, {"-man", "-ww", "-z", kManPage}, {}, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
}

TEST(ManualPage, CheckPageFormatsWithoutWarningsAndNamesTheVersion) {
  TOVANA_REQUIRE_TOOL(groff, "groff");
  const std::string page = sourcePath("packaging/tovana-check.1");
  auto r = runProgram(groff, {"-man", "-ww", "-z", page}, {}, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  const std::string header = lines(readFile(page)).at(0);
  EXPECT_EQ(header.find(".TH TOVANA-CHECK 1 "), 0u) << header;
  EXPECT_NE(header.find("\"Tovana Control " + std::string(kVersion) + "\""), std::string::npos) << header;
}

TEST(ManualPage, NamesTheProgramsVersion) {
  const std::string header = lines(readFile(kManPage)).at(0);
  EXPECT_EQ(header.find(".TH TOVANA-CONTROL 1 "), 0u) << header;
  EXPECT_NE(header.find("\"Tovana Control " + std::string(kVersion) + "\""), std::string::npos) << header;
}

TEST(ManualPage, ListsTheReadmesEnvironmentAndOptions) {
  const Names readmeEnv = readmeTableNames("Environment");
  ASSERT_GE(readmeEnv.size(), 5u) << "the README's Environment table was not found";
  EXPECT_EQ(manTagNames("ENVIRONMENT", [](const std::string&) { return true; }), readmeEnv);

  const Names readmeOptions = readmeTableNames("Options");
  ASSERT_TRUE(readmeOptions.contains("-server")) << "the README's Options table was not found";
  EXPECT_EQ(manTagNames("OPTIONS", [](const std::string& w) { return w.starts_with("-"); }),
            readmeOptions);
}

}  // namespace
}  // namespace tovana::test
