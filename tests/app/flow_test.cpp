// The entry's flow with stand-ins for the modes: banner, menu, prompts and
// the remote-control loop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "app/app.h"
#include "settings/servers.h"
#include "support/temp_dir.h"

namespace tovana::app {
namespace {

using ::testing::HasSubstr;
using Calls = std::vector<std::string>;

// Runs runMain with input on a pipe and output to files; records mode calls.
struct Outcome {
  int status = -1;
  std::string out, err;
  Calls calls;
};

struct Fake {
  bool trusted = true;
  std::vector<Status> sessionResults;  // returned in turn by runWithRetry
  Config config;
  std::string shareAnswer;             // what quickShare read from the reader
};

Outcome run(const std::vector<std::string>& args, const std::string& input, Fake fake = {},
        Env env = fixedEnv({})) {
  test::TempDir dir;
  int pipeFds[2];
  EXPECT_EQ(::pipe(pipeFds), 0);
  EXPECT_EQ(::write(pipeFds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(pipeFds[1]);
  int outFd = ::open((dir / "out").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  int errFd = ::open((dir / "err").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  LineReader in(pipeFds[0]);
  Output out(outFd), err(errFd);

  Outcome r;
  size_t session = 0;
  Modes modes;
  modes.inputReady = [&] {
    r.calls.push_back("inputReady");
    return fake.trusted;
  };
  modes.runWithRetry = [&](const std::string& code) -> Status {
    r.calls.push_back("remote " + code);
    if (session < fake.sessionResults.size()) return fake.sessionResults[session++];
    return {};
  };
  modes.runHelper = [&](const std::string& code) { r.calls.push_back("helper [" + code + "]"); };
  modes.quickShare = [&](LineReader& reader, const std::string& codes) {
    std::string line;
    reader.readLine(line);
    r.calls.push_back("share [" + codes + "] read [" + line + "]");
  };
  modes.loadConfig = [&] { return fake.config; };

  r.status = runMain(args, env, {in, out, err}, modes);
  out.flush();
  ::close(pipeFds[0]);
  ::close(outFd);
  ::close(errFd);
  r.out = test::readFile(dir / "out");
  r.err = test::readFile(dir / "err");
  applyServerOverride("");
  return r;
}

const std::string kBanner = "Tovana Control 1.0 — for Tovana Screens TVs\n\n";
const std::string kMenuFresh =
    "What would you like to do?\n"
    "  1) Let a TV control this computer while I share my screen\n"
    "  2) Make this computer a site helper (installs Tovana Screens on new Android TVs here)\n"
    "  3) Quick share — open the Share page with my usual TV picked\n"
    "Type 1, 2 or 3: ";
const std::string kCodePrompt = "Type the code shown on the Share page: ";

TEST(Flow, EndOfInputAtTheMenuGoesToRemoteControlAndEndsAtThePrompt) {
  Outcome r = run({}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner + kMenuFresh + "\n" + kCodePrompt);
  EXPECT_EQ(r.calls, (Calls{"inputReady"}));
}

TEST(Flow, MenuShowsSavedHelperAndUsualRoom) {
  Fake fake;
  fake.config.HelperToken = "tok";
  fake.config.HelperName = "Lobby Mac";
  fake.config.HelperSite = "Main Street";
  fake.config.QuickRoom = "A1B2C3";
  Outcome r = run({}, "2\n", fake);
  EXPECT_THAT(r.out, HasSubstr("  2) Run as the site helper for Main Street (installs Tovana Screens on new "
                               "Android TVs here)\n"));
  EXPECT_THAT(r.out, HasSubstr("  3) Quick share — open the Share page for my usual room (A1B2C3)\n"));
  // With a saved token no code is asked for.
  EXPECT_EQ(r.calls, (Calls{"helper []"}));
  EXPECT_THAT(r.out, ::testing::EndsWith("Type 1, 2 or 3: "));
}

TEST(Flow, MenuAnswers) {
  struct Case {
    std::string input;
    Calls calls;
    std::string outTail;
  } cases[] = {
      {"3\n", {"share [] read []"}, "Type 1, 2 or 3: "},
      {"  3 \t\n", {"share [] read []"}, "Type 1, 2 or 3: "},
      // The line typed ahead of the question stays in the shared reader.
      {"3\nA1B2C3\n", {"share [] read [A1B2C3\n]"}, "Type 1, 2 or 3: "},
      {"3", {"share [] read []"}, "Type 1, 2 or 3: "},
      {"\xC2\xA0" "3\xE2\x80\x83\n", {"share [] read []"}, "Type 1, 2 or 3: "},
      {"2\nab-cd 12 34\n", {"helper [ABCD1234]"},
       "Type the helper code from the dashboard (Screens → Add screen → Site helpers): "},
      {"2\n", {"helper []"}, "Site helpers): "},
      {"3.\n", {"inputReady"}, "\n" + kCodePrompt},
      {"three\n", {"inputReady"}, "\n" + kCodePrompt},
      {"1\n", {"inputReady"}, "\n" + kCodePrompt},
      {"\n", {"inputReady"}, "\n" + kCodePrompt},
  };
  for (const Case& c : cases) {
    Outcome r = run({}, c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.calls, c.calls) << c.input;
    EXPECT_THAT(r.out, ::testing::EndsWith(c.outTail)) << c.input;
  }
}

TEST(Flow, WordsChooseTheModeWithoutMenu) {
  struct Case {
    std::vector<std::string> args;
    Calls calls;
  } cases[] = {
      {{"helper"}, {"helper []"}},
      {{"HELPER", "ab12", "cd34"}, {"helper [AB12CD34]"}},
      {{"abcd-1234"}, {"helper [ABCD1234]"}},
      {{"share"}, {"share [] read []"}},
      {{"Share", "a1b2c3", "d4e5f6"}, {"share [a1b2c3,d4e5f6] read []"}},
      {{"ab-12", "cd"}, {"inputReady", "remote AB12CD"}},
      {{"-server", "http://127.0.0.1:1/", "ab12cd"}, {"inputReady", "remote AB12CD"}},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.args, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.calls, c.calls) << ::testing::PrintToString(c.args);
    EXPECT_TRUE(r.out.starts_with(kBanner));
    EXPECT_EQ(r.out.find("What would you like"), std::string::npos);
  }
}

TEST(Flow, RemoteControlLoop) {
  Fake fake;
  fake.trusted = false;
  fake.sessionResults = {std::unexpected(errBadCode()), std::unexpected(Error("can't reach Tovana Screens (x)")),
                         Status{}};
  // Five digits on the command line, then codes typed; the last one is cut
  // off by end of input and never used.
  Outcome r = run({"12345"}, "ab 12 cd\nAB12CD\nzz99zz\nab12c", fake);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.calls, (Calls{"inputReady", "remote AB12CD", "remote AB12CD", "remote ZZ99ZZ"}));
  EXPECT_EQ(r.out,
            kBanner +
                "⚠  Allow this app to control the computer first:\n"
                "   System Settings → Privacy & Security → Accessibility → turn on Terminal (or Tovana Control).\n"
                "   Then quit and open Tovana Control again.\n"
                "\n"
                "The code has 6 letters and numbers.\n" +
                kCodePrompt +
                "That code isn't active. On the Share page, click “Allow control” and type the code it shows.\n" +
                kCodePrompt + "Disconnected: can't reach Tovana Screens (x)\n" + kCodePrompt + kCodePrompt);
}

TEST(Flow, EmptyWordSkipsTheMenuAndAsksForACode) {
  Outcome r = run({""}, "");
  EXPECT_EQ(r.out, kBanner + kCodePrompt);
  EXPECT_EQ(r.calls, (Calls{"inputReady"}));
}

TEST(Flow, OptionErrorsAndHelp) {
  Outcome bad = run({"-nope"}, "");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_THAT(bad.err, HasSubstr("flag provided but not defined: -nope\n"));
  EXPECT_THAT(bad.err, HasSubstr("-server"));

  Outcome missing = run({"--server"}, "");
  EXPECT_EQ(missing.status, 2);
  EXPECT_THAT(missing.err, HasSubstr("flag needs an argument: -server"));

  Outcome help = run({"-h"}, "");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, "");
  EXPECT_THAT(help.err, HasSubstr("Tovana Screens address"));
}

}  // namespace
}  // namespace tovana::app
