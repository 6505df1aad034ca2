// The built program, run as a person would: arguments, a pipe for standard
// input, a fresh home folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "quickshare/quickshare.h"
#include "settings/config.h"
#include "settings/servers.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace tovana {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kBanner = "Tovana Control 1.0 — for Tovana Screens TVs\n\n";
const std::string kCodePrompt = "Type the code shown on the Share page: ";

// Remote control runs as a dry run: nothing here injects input, and the
// stand-in answers the Accessibility check that a dry run asks as well, so
// neither macOS's prompt nor the warning depends on this computer.
class Program : public ::testing::Test {
 protected:
  test::TempDir home;
  std::map<std::string, std::string> env{
      {"HOME", home.path()}, {"TMPDIR", home.path()}, {"TOVANA_CONTROL_DRYRUN", "1"},
      {"TOVANA_SIM_TRUSTED", "1"}};
  // As the program finds it with this home folder.
  std::string settingsDir() const { return configDir(fixedEnv({{"HOME", home.path().c_str()}})); }
  std::string configFile() const { return settingsDir() + "/config.json"; }

  test::ProgramResult run(const std::vector<std::string>& args, const std::string& input) {
    return test::runTovana(args, env, input);
  }
};

TEST_F(Program, NoArgumentsShowsTheMenuAndEndsAtTheSharePrompt) {
  auto r = run({}, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kBanner +
                       "What would you like to do?\n"
                       "  1) Let a TV control this computer while I share my screen\n"
                       "  2) Make this computer a site helper (installs Tovana Screens on new Android TVs here)\n"
                       "  3) Quick share — open the Share page with my usual TV picked\n"
                       "Type 1, 2 or 3: \n" + kCodePrompt);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(test::exists(configFile())) << "nothing saved without a reason";
}

TEST_F(Program, WrongLengthCodesAreAskedAgain) {
  auto r = run({"12345"}, "ab12cd3\n\xFF\xFE\x01 long line " + std::string(10000, 'x') + "\nab1");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kBanner + "The code has 6 letters and numbers.\n" + kCodePrompt +
                       "The code has 6 letters and numbers.\n" + kCodePrompt +
                       "The code has 6 letters and numbers.\n" + kCodePrompt);
}

// A dry run asks the Accessibility check once per run, as any remote control
// does, and warns when it says no (the stand-in answers it here).
TEST_F(Program, ADryRunWarnsOnceWhenTheCheckSaysNo) {
  env["TOVANA_SIM_TRUSTED"] = "0";
  auto r = run({"12345"}, "ab12cd3\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kBanner +
                       "⚠  Allow this app to control the computer first:\n"
                       "   System Settings → Privacy & Security → Accessibility → turn on Terminal (or "
                       "Tovana Control).\n"
                       "   Then quit and open Tovana Control again.\n\n"
                       "The code has 6 letters and numbers.\n" + kCodePrompt +
                       "The code has 6 letters and numbers.\n" + kCodePrompt);
  EXPECT_EQ(r.err, "");
}

TEST_F(Program, OptionErrorsGoToStandardErrorWithStatusTwo) {
  auto bad = run({"--bogus"}, "");
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_THAT(bad.err, StartsWith("flag provided but not defined: -bogus\n"));
  EXPECT_THAT(bad.err, HasSubstr("Tovana Screens address"));

  auto missing = run({"-server"}, "");
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_THAT(missing.err, StartsWith("flag needs an argument: -server\n"));

  auto help = run({"-help"}, "");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out, "");
  EXPECT_THAT(help.err, HasSubstr("-server"));
}

TEST_F(Program, ShareWordsOpenThePageThroughTheDesktopOpener) {
  // A stand-in opener first on PATH records its arguments; no dry run.
  env.erase("TOVANA_CONTROL_DRYRUN");
  std::filesystem::create_directories(home / "bin");
  const std::string opener =
      "printf '%s|' \"$#\" \"$@\" > " + home / "opened.tmp && mv " + home / "opened.tmp " + home / "opened\n";
  test::writeScript(home / "bin/" + quickshare::browserOpener(), opener);
  env["PATH"] = home / "bin" + ":/usr/bin:/bin";
  env["TOVANA_SCREENS_URL"] = "http://env.example/";

  auto r = run({"-server", "https://opt.example/base//", "share", "a1b2c3", "d4e5f6"}, "");
  EXPECT_EQ(r.exitCode, 0);
  const std::string url = "https://opt.example/base/go/A1B2C3,D4E5F6";
  EXPECT_EQ(r.out, kBanner + "Opening " + url +
                       "\nSign in if asked, then click “Share my screen”. Tip: on the Share page Ctrl+Shift+S "
                       "(⌘⇧S on Mac) shares to this room again.\n");
  for (int i = 0; i < 200 && !test::exists(home / "opened"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(test::readFile(home / "opened"), "1|" + url + "|");
  EXPECT_EQ(loadConfig(fixedEnv({{"HOME", home.path().c_str()}})).QuickRoom, "A1B2C3,D4E5F6");
}

TEST_F(Program, MenuChoiceThreeUsesTheUsualRoomTypedAhead) {
  env["TOVANA_SCREENS_URL"] = "http://127.0.0.1:9";
  // Both answers arrive at once: the second line must not be lost in the
  // menu's buffer.
  auto r = run({}, "3\nzz-1 yy_2\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.out, HasSubstr("Type 1, 2 or 3: Type the TV code (6 letters/numbers, shown in the dashboard or "
                               "with “Identify”; several: A1B2C3,D4E5F6): Opening http://127.0.0.1:9/go/ZZ-1,YY_2\n"));
  EXPECT_THAT(r.out, EndsWith("(dry run) would open http://127.0.0.1:9/go/ZZ-1,YY_2\n"));

  // Next run: the menu names the usual room, Enter uses it, nothing is rewritten.
  const std::string saved = test::readFile(configFile());
  ASSERT_THAT(saved, HasSubstr("\"quickRoom\": \"ZZ-1,YY_2\""));
  auto again = run({}, "3\n\n");
  EXPECT_THAT(again.out, HasSubstr("  3) Quick share — open the Share page for my usual room (ZZ-1,YY_2)\n"));
  EXPECT_THAT(again.out, HasSubstr("Your usual room: ZZ-1,YY_2. Press Enter to use it, or type other TV code(s): "));
  EXPECT_THAT(again.out, EndsWith("(dry run) would open http://127.0.0.1:9/go/ZZ-1,YY_2\n"));
  EXPECT_EQ(test::readFile(configFile()), saved);
}

TEST_F(Program, ShareWithNothingGivenOpensNothing) {
  auto r = run({"share"}, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.out, EndsWith("A1B2C3,D4E5F6): No TV code given.\n"));
  EXPECT_FALSE(test::exists(configFile()));
}

TEST_F(Program, UnusableSettingsFileIsNeitherFatalNorRewritten) {
  std::filesystem::create_directories(settingsDir());
  const std::string junk = "{\"helperToken\": 7, \"quickRoom\": \"Q1\", \"x\": [";
  test::writeFile(configFile(), junk);
  auto r = run({}, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.out, HasSubstr("2) Make this computer a site helper"));
  EXPECT_THAT(r.out, HasSubstr("3) Quick share — open the Share page with my usual TV picked"));
  EXPECT_EQ(test::readFile(configFile()), junk);
}

}  // namespace
}  // namespace tovana
