// The Tovana Screens checks in-process: every candidate at once, and the
// proxy addresses that cannot be used.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <sys/stat.h>

#include "check/screens_check.h"
#include "settings/config.h"
#include "support/temp_dir.h"
#include "support/ws_server.h"
#include "transport/dial.h"

namespace tovana::check {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ScreensCheck, CandidatesAreCheckedSideBySide) {
  test::WsServer first({test::WsScript().hang()});
  test::WsServer second({test::WsScript().hang()});
  const Env env = fixedEnv({});
  const std::expected<ws::Dialer, Error> dialer = ws::networkDialer(env);
  const auto started = std::chrono::steady_clock::now();
  const auto groups = screensGroups({first.base(), second.base()}, dialer, env);
  const auto took = std::chrono::steady_clock::now() - started;
  // One opening time-out, not two.
  EXPECT_LT(took, std::chrono::seconds(15));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].heading, "Tovana Screens at " + first.base());
  EXPECT_EQ(groups[1].heading, "Tovana Screens at " + second.base());
  for (const Group& g : groups) {
    ASSERT_FALSE(g.findings.empty());
    const Finding& last = g.findings.back();
    EXPECT_EQ(last.outcome, Outcome::fail);
    EXPECT_EQ(last.text, "opening the connection timed out after 10 s");
    EXPECT_THAT(last.remedy, HasSubstr("No answer within the opening time-out"));
  }
}

TEST(ScreensCheck, ProxyAddressesThatCannotBeUsed) {
  struct Case {
    const char* value;
    std::string text;
  };
  const Case cases[] = {
      {"http://[::1", "Proxy: the address in https_proxy cannot be read"},
      {"ftp://user:hidden@proxy.example:21", "Proxy: the scheme “ftp” in https_proxy is not supported"},
  };
  for (const Case& c : cases) {
    const Env env = fixedEnv({{"https_proxy", c.value}});
    const ProxyChoice choice = describeProxy("wss", "screens.example", "443", env);
    ASSERT_TRUE(choice.problem) << c.value;
    EXPECT_EQ(choice.problem->text, c.text);
    EXPECT_THAT(choice.problem->remedy, HasSubstr("https_proxy"));
    EXPECT_THAT(choice.problem->text + choice.problem->remedy, Not(HasSubstr("hidden")));
  }
}

TEST(ScreensCheck, ProxySchemesFollowTheEndpoint) {
  const Env env = fixedEnv({{"http_proxy", "socks5h://u:hidden@10.1.2.3"},
                            {"HTTPS_PROXY", "https://[fd00::1]:8443"}});
  EXPECT_EQ(describeProxy("ws", "screens.example", "80", env).text,
            "Proxy: socks5h://10.1.2.3:1080 (from http_proxy)");
  EXPECT_EQ(describeProxy("wss", "screens.example", "443", env).text,
            "Proxy: https://[fd00::1]:8443 (from HTTPS_PROXY)");
}

TEST(ScreensCheck, AddressesLoseTheirUserInformation) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://agent:pa55word@screens.example/base?x=1", "https://screens.example/base?x=1"},
      {"http://agent@127.0.0.1:8787", "http://127.0.0.1:8787"},
      {"http://a:b@c@[::1]:80/p@q", "http://[::1]:80/p@q"},
      {"http://agent:pa55word@[::1", "http://[::1"},
      {"https://screens.example/a@b", "https://screens.example/a@b"},
      {"screens.example", "screens.example"},
      {"", ""},
  };
  for (const auto& [given, shown] : cases) EXPECT_EQ(withoutUserInfo(given), shown) << given;
}

TEST(ScreensCheck, SavedServerIsNamedWithoutItsPassword) {
  // A saved Server counts while the list holds more than one address.
  test::WsServer first({test::WsScript()});
  test::WsServer second({test::WsScript()});
  test::TempDir home;
  const std::string saved = "http://agent:pa55word@127.0.0.1:" + std::to_string(second.port());
  const Env env = fixedEnv({{"HOME", home.path().c_str()}});
  std::filesystem::create_directories(configDir(env));
  test::writeFile(configDir(env) + "/config.json", R"({"server": ")" + saved + R"("})");
  const std::vector<std::string> bases = candidates(env, {first.base(), second.base()});
  ASSERT_EQ(bases.size(), 3u);
  EXPECT_EQ(bases.front(), saved);
  const auto groups = screensGroups(bases, ws::networkDialer(env), env);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].heading, "Tovana Screens at " + second.base());
  for (const Group& g : groups) {
    EXPECT_THAT(g.heading, Not(HasSubstr("pa55word")));
    for (const Finding& f : g.findings) {
      EXPECT_EQ(f.outcome, Outcome::pass) << f.text;
      EXPECT_THAT(f.text + f.remedy, Not(HasSubstr("pa55word")));
    }
  }
}

}  // namespace
}  // namespace tovana::check
