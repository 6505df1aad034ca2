// The notice of secure keyboard entry: once while it stays on, again after it
// was off, only for keys and text, never on standard output.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "input/secure_notice.h"
#include "input/status.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/ws_server.h"

namespace tovana {
namespace {

using ::testing::ElementsAre;

input::Event event(std::string ev) {
  input::Event e;
  e.Ev = std::move(ev);
  return e;
}

TEST(SecureInputNotice, OnceWhileOnAgainAfterOff) {
  std::optional<std::string> holder;
  int asked = 0;
  std::vector<std::string> lines;
  input::SecureInputNotice notice(
      [&] {
        ++asked;
        return holder;
      },
      [&](const std::string& line) { lines.push_back(line); });

  notice.before(event("key"));  // off: nothing
  holder = "loginwindow";
  notice.before(event("click"));  // not typing: not asked
  notice.before(event("move"));
  EXPECT_EQ(asked, 1);
  notice.before(event("text"));
  notice.before(event("key"));
  notice.before(event("text"));
  holder.reset();
  notice.before(event("key"));
  holder = "";  // on again, holder unknown
  notice.before(event("key"));
  EXPECT_THAT(lines, ElementsAre(input::secureInputLine("loginwindow"), input::secureInputLine("")));
  EXPECT_EQ(lines[0],
            "⚠  Secure keyboard entry is on, last turned on by “loginwindow”: macOS drops the "
            "keys and text from the TV until it is off.");
  EXPECT_EQ(lines[1],
            "⚠  Secure keyboard entry is on: macOS drops the keys and text from the TV until it "
            "is off.");
}

TEST(SecureInputNotice, DryRunTellsNothing) {
  ::setenv("TOVANA_CONTROL_DRYRUN", "1", 1);
  int asked = 0;
  std::vector<std::string> lines;
  input::SecureInputNotice notice(
      [&] {
        ++asked;
        return std::optional<std::string>("Terminal");
      },
      [&](const std::string& line) { lines.push_back(line); });
  notice.before(event("key"));
  ::unsetenv("TOVANA_CONTROL_DRYRUN");
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(lines.empty());
}

TEST(SecureInputNotice, StandInAnswersItsVariable) {
  ::unsetenv("TOVANA_SIM_SECURE_INPUT");
  EXPECT_EQ(input::secureInputHolder(), std::nullopt);
  ::setenv("TOVANA_SIM_SECURE_INPUT", "Terminal", 1);
  EXPECT_EQ(input::secureInputHolder(), "Terminal");
  ::unsetenv("TOVANA_SIM_SECURE_INPUT");
}

TEST(SecureInputNotice, ProgramTellsOnStandardErrorOnly) {
  test::WsScript script;
  script.text(R"({"type":"control-hello","name":"Dana"})")
      .text(R"({"type":"input","ev":"click","x":0.5,"y":0.25})")
      .text(R"({"type":"input","ev":"key","key":"enter"})")
      .text(R"({"type":"input","ev":"text","text":"pw"})")
      .text(R"({"type":"control-off","reason":"sharing stopped"})");
  test::TempDir home;
  std::map<std::string, std::string> env{{"HOME", home.path()},
                                         {"TMPDIR", home.path()},
                                         {"TOVANA_SIM_EVENTS", home / "events.txt"}};
  test::WsServer plain({script});
  const auto without = test::runTovana({"-server", plain.base(), "abc123"}, env, "");
  env["TOVANA_SIM_SECURE_INPUT"] = "Keychain Access";
  test::WsServer secure({script});
  auto with = test::runTovana({"-server", secure.base(), "abc123"}, env, "");
  EXPECT_EQ(with.exitCode, 0) << with.out << with.err;
  EXPECT_EQ(with.err, input::secureInputLine("Keychain Access") + "\n");
  // The addresses differ by the port only.
  const auto port = [](std::string text, const std::string& base) {
    for (size_t at; (at = text.find(base)) != std::string::npos;) text.replace(at, base.size(), "B");
    return text;
  };
  EXPECT_EQ(port(with.out, secure.base()), port(without.out, plain.base()));
  EXPECT_EQ(without.err, "");
}

}  // namespace
}  // namespace tovana
