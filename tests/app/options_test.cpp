#include <gtest/gtest.h>

#include "app/modes.h"
#include "app/options.h"

namespace tovana::app {
namespace {

using Words = std::vector<std::string>;

TEST(Options, ParsesServerAndStopsAtTheFirstWord) {
  struct Case {
    Words args;
    ParseResult result;
    std::string server;
    Words words;
    std::string message;
  } cases[] = {
      {{}, ParseResult::Run, "env", {}, ""},
      {{"-server", "http://a"}, ParseResult::Run, "http://a", {}, ""},
      {{"--server", "http://a", "helper"}, ParseResult::Run, "http://a", {"helper"}, ""},
      {{"-server=http://a", "x"}, ParseResult::Run, "http://a", {"x"}, ""},
      {{"--server=http://a=b"}, ParseResult::Run, "http://a=b", {}, ""},
      {{"-server="}, ParseResult::Run, "", {}, ""},
      {{"-server", "-x"}, ParseResult::Run, "-x", {}, ""},
      {{"-server", "a", "-server", "b"}, ParseResult::Run, "b", {}, ""},
      {{"share", "-server", "x"}, ParseResult::Run, "env", {"share", "-server", "x"}, ""},
      {{"--", "-server", "x"}, ParseResult::Run, "env", {"-server", "x"}, ""},
      {{"-", "a"}, ParseResult::Run, "env", {"-", "a"}, ""},
      {{""}, ParseResult::Run, "env", {""}, ""},
      {{"-h"}, ParseResult::Help, "", {}, ""},
      {{"--help"}, ParseResult::Help, "", {}, ""},
      {{"-help", "x"}, ParseResult::Help, "", {}, ""},
      {{"-server"}, ParseResult::Error, "", {}, "flag needs an argument: -server"},
      {{"-x"}, ParseResult::Error, "", {}, "flag provided but not defined: -x"},
      {{"--Server=a"}, ParseResult::Error, "", {}, "flag provided but not defined: -Server"},
      {{"---server"}, ParseResult::Error, "", {}, "bad flag syntax: ---server"},
      {{"-=a"}, ParseResult::Error, "", {}, "bad flag syntax: -=a"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    Parsed p = parseOptions(c.args, "env");
    ASSERT_EQ(p.result, c.result) << label;
    if (c.result == ParseResult::Run) {
      EXPECT_EQ(p.options.server, c.server) << label;
      EXPECT_EQ(p.options.words, c.words) << label;
    }
    if (c.result == ParseResult::Error) {
      EXPECT_EQ(p.message, c.message) << label;
    }
  }
}

TEST(Options, UsageNamesServer) {
  EXPECT_NE(usageText("").find("-server"), std::string::npos);
  EXPECT_NE(usageText("").find("Tovana Screens address"), std::string::npos);
}

TEST(CleanCode, KeepsAsciiLettersAndDigitsUpperCased) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"ab12cd", "AB12CD"},
      {"ab 12 cd\n", "AB12CD"},
      {"abcd-1234", "ABCD1234"},
      {"caf\xC3\xA9 \xE2\x80\x94 9", "CAF9"},
      {std::string("\xFF\0z", 3), "Z"},
      {"!@#$%^&*()_+=[]{};:'\",.<>/?\\|`~", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanCode(c.in), c.out) << c.in;
}

TEST(ChooseMode, FirstMatchingRowWins) {
  struct Case {
    Words words;
    Mode mode;
    std::string text;
  } cases[] = {
      {{}, Mode::Menu, ""},
      {{"helper"}, Mode::Helper, ""},
      {{"HELPER", "ab12", "cd34"}, Mode::Helper, "AB12CD34"},
      {{"Helper", "x-y"}, Mode::Helper, "XY"},
      {{"share"}, Mode::Share, ""},
      {{"Share", "a1b2c3", "d4e5f6"}, Mode::Share, "a1b2c3,d4e5f6"},
      {{"sHaRe", ""}, Mode::Share, ""},
      {{"abcd-1234"}, Mode::Helper, "ABCD1234"},
      {{"abcd", "1234"}, Mode::Helper, "ABCD1234"},
      {{"ab-12", "cd"}, Mode::Remote, "ab-12cd"},
      {{"12345"}, Mode::Remote, "12345"},
      {{""}, Mode::Remote, ""},
      {{"helpers"}, Mode::Remote, "helpers"},
      {{"sharing", "x"}, Mode::Helper, "SHARINGX"},
      {{"sharing"}, Mode::Remote, "sharing"},
  };
  for (const Case& c : cases) {
    Choice choice = chooseMode(c.words);
    EXPECT_EQ(choice.mode, c.mode) << ::testing::PrintToString(c.words);
    EXPECT_EQ(choice.text, c.text) << ::testing::PrintToString(c.words);
  }
}

}  // namespace
}  // namespace tovana::app
