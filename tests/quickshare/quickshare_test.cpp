#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "quickshare/quickshare.h"
#include "settings/servers.h"
#include "support/temp_dir.h"

namespace tovana::quickshare {
namespace {

using ::testing::HasSubstr;

TEST(RoomCodes, SplitsAcceptsAndUpperCases) {
  const std::string c64(64, 'a');
  const std::string c65(65, 'b');
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"a1b2c3", "A1B2C3"},
      {"a1b2c3 d4e5f6", "A1B2C3,D4E5F6"},
      {"a1b2c3;d4e5f6", "A1B2C3,D4E5F6"},
      {" ,; a1b2c3,,,d4e5f6. ", "A1B2C3,D4E5F6"},
      {"tv-1_a", "TV-1_A"},
      {"caf\xC3\xA9" "2", "CAF,2"},
      {"a\xFF" "b\xE2\x82" "c", "A,B,C"},
      {"x/y\\z", "X,Y,Z"},
      {" , ;;  ", ""},
      {"a b c d e f g h i j k l", "A,B,C,D,E,F,G,H,I,J"},
      {c65 + " a " + c64 + " b", "A," + std::string(64, 'A') + ",B"},
      {c65 + " 1 2 3 4 5 6 7 8 9 10 11", "1,2,3,4,5,6,7,8,9,10"},
      {"a a a", "A,A,A"},
  };
  for (const Case& c : cases) EXPECT_EQ(roomCodes(c.in), c.want) << c.in;
}

TEST(QuickShareURL, TrimsTrailingSlashesOnly) {
  EXPECT_EQ(quickShareURL("https://s.example", "A1B2C3,D4E5F6"), "https://s.example/go/A1B2C3,D4E5F6");
  EXPECT_EQ(quickShareURL("https://s.example///", "A"), "https://s.example/go/A");
  EXPECT_EQ(quickShareURL("https://s.example/x//", "A"), "https://s.example/x/go/A");
  EXPECT_EQ(quickShareURL("https://s.example/a//b", "A"), "https://s.example/a//b/go/A");
}

// quickShare with its settings, browser and output captured.
struct Harness {
  test::TempDir dir;
  Config stored;
  int saves = 0;
  std::vector<std::string> opened;
  std::optional<Error> openFailure;
  std::vector<std::string> list = builtInServers();

  std::string run(const std::string& codes, const std::string& input) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    LineReader reader(fds[0]);
    const std::string outPath = dir / "out";
    int outFd = ::open(outPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    Output out(outFd);
    Deps deps{
        .out = out,
        .servers = list,
        .loadConfig = [&] { return stored; },
        .saveConfig =
            [&](Config c) {
              stored = std::move(c);
              ++saves;
            },
        .openBrowser = [&](const std::string& address) -> Status {
          opened.push_back(address);
          if (openFailure) return std::unexpected(*openFailure);
          return {};
        },
    };
    quickShare(reader, codes, deps);
    ::close(fds[0]);
    ::close(outFd);
    return test::readFile(outPath);
  }
};

const std::string kTip =
    "Sign in if asked, then click “Share my screen”. Tip: on the Share page Ctrl+Shift+S (⌘⇧S on Mac) shares "
    "to this room again.\n";

TEST(QuickShare, CodesFromTheCommandLineAreSavedAndOpened) {
  Harness h;
  std::string out = h.run("a1b2c3,d4e5f6", "");
  const std::string url = builtInServers()[0] + "/go/A1B2C3,D4E5F6";
  EXPECT_EQ(out, "Opening " + url + "\n" + kTip);
  EXPECT_EQ(h.opened, std::vector<std::string>{url});
  EXPECT_EQ(h.saves, 1);
  EXPECT_EQ(h.stored.QuickRoom, "A1B2C3,D4E5F6");
}

TEST(QuickShare, UsualRoomIsOfferedAndUsedWithoutSaving) {
  for (const std::string input : {"\n", "", " ,; \n"}) {
    Harness h;
    h.stored.QuickRoom = "A1B2C3";
    std::string out = h.run("", input);
    EXPECT_TRUE(out.starts_with(
        "Your usual room: A1B2C3. Press Enter to use it, or type other TV code(s): Opening "))
        << out;
    EXPECT_EQ(h.saves, 0);
    EXPECT_EQ(h.opened.size(), 1u);
  }
}

TEST(QuickShare, SameListAgainIsNotSavedButADifferentOneIs) {
  Harness same;
  same.stored.QuickRoom = "A1B2C3,D4E5F6";
  same.run("", "a1b2c3 ; d4e5f6\n");
  EXPECT_EQ(same.saves, 0);

  Harness other;
  other.stored = {"https://saved.example", "tok", "n", "s", "A1B2C3"};
  other.run("", "zz9\n");
  EXPECT_EQ(other.saves, 1);
  EXPECT_EQ(other.stored, (Config{"https://saved.example", "tok", "n", "s", "ZZ9"}));
}

TEST(QuickShare, NoCodeAnywhere) {
  for (const std::string input : {"\n", ""}) {
    Harness h;
    std::string out = h.run("", input);
    EXPECT_EQ(out,
              "Type the TV code (6 letters/numbers, shown in the dashboard or with “Identify”; several: "
              "A1B2C3,D4E5F6): No TV code given.\n");
    EXPECT_EQ(h.saves, 0);
    EXPECT_TRUE(h.opened.empty());
  }
}

TEST(QuickShare, BaseAddressPrefersSavedServerOnlyWithoutOverride) {
  Harness builtIn;
  builtIn.stored.Server = "https://saved.example/";
  builtIn.run("A1", "");
  EXPECT_EQ(builtIn.opened, std::vector<std::string>{"https://saved.example/go/A1"});

  Harness overridden;
  overridden.list = {"http://127.0.0.1:8/x//"};
  overridden.stored.Server = "https://saved.example";
  overridden.run("A1", "");
  EXPECT_EQ(overridden.opened, std::vector<std::string>{"http://127.0.0.1:8/x/go/A1"});
}

TEST(QuickShare, BrowserFailureIsReportedAfterSaving) {
  Harness h;
  // The failure as this system's opener would give it.
  const std::string failure = "exec: \"" + std::string(browserOpener()) + "\": executable file not found in $PATH";
  h.openFailure = Error(failure);
  std::string out = h.run("A1", "");
  EXPECT_THAT(out, ::testing::EndsWith("Couldn't open the browser: " + failure + " — open the link above yourself.\n"));
  EXPECT_EQ(h.saves, 1);
}

}  // namespace
}  // namespace tovana::quickshare
