// The Tovana Screens checks in-process: every candidate at once, and the
// proxy addresses that cannot be used.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "check/screens_check.h"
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

}  // namespace
}  // namespace tovana::check
