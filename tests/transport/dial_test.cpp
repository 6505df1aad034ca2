#include "transport/dial.h"

#include <gtest/gtest.h>

#include <deque>

#include "support/queued_connection.h"
#include "transport/agent_query.h"

namespace tovana::ws {
namespace {

using test::kAgent;

TEST(EndpointAddress, FormsTheWsAddress) {
  struct Case {
    const char* base;
    const char* want;
  };
  const Case cases[] = {
      {"https://screens.tovana.co", "wss://screens.tovana.co/ws?code=AB12CD&os=Mac&role=agent"},
      {"http://localhost:8080/", "ws://localhost:8080/ws?code=AB12CD&os=Mac&role=agent"},
      {"HTTP://Example.com/base//", "ws://Example.com/base/ws?code=AB12CD&os=Mac&role=agent"},
      {"hTtP://x", "ws://x/ws?code=AB12CD&os=Mac&role=agent"},
      {"https://x:8443/a/b/", "wss://x:8443/a/b/ws?code=AB12CD&os=Mac&role=agent"},
      {"ws://x", "wss://x/ws?code=AB12CD&os=Mac&role=agent"},
      {"ftp://x/", "wss://x/ws?code=AB12CD&os=Mac&role=agent"},
      {"screens.example.com", "wss://screens.example.com/ws?code=AB12CD&os=Mac&role=agent"},
      {"//host:1/p", "wss://host:1/p/ws?code=AB12CD&os=Mac&role=agent"},
      {"http://[::1]:9000", "ws://[::1]:9000/ws?code=AB12CD&os=Mac&role=agent"},
      {"http://user:pw@host/p?q=1#frag", "ws://host/p/ws?code=AB12CD&os=Mac&role=agent"},
      {"http://host/a%20b/", "ws://host/a%20b/ws?code=AB12CD&os=Mac&role=agent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto got = endpointAddress(c.base, kAgent);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(EndpointAddress, FormEncodesTheQueryInKeyOrder) {
  auto got = endpointAddress("http://h", {{"token", "a+b/c"},
                                          {"code", "x y&z=é"},
                                          {"Role", "~._-"},
                                          {"os", ""}});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "ws://h/ws?Role=~._-&code=x+y%26z%3D%C3%A9&os=&token=a%2Bb%2Fc");

  auto helper = endpointAddress("https://h", {{"role", "helper"}, {"os", "Mac"}, {"code", ""}});
  ASSERT_TRUE(helper);
  EXPECT_EQ(*helper, "wss://h/ws?code=&os=Mac&role=helper");
}

TEST(EndpointAddress, UnparsableBaseIsAnError) {
  for (const char* base : {"http://[bad", "http://host:port", "ht tp://x", "http://a b/", "%zz"}) {
    SCOPED_TRACE(base);
    auto got = endpointAddress(base, kAgent);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), std::string("invalid service address “") + base + "”");
  }
}

// A dialer that records what it was asked and opens only the listed addresses.
struct RecordingDialer {
  std::vector<ws::DialOptions> calls;
  std::vector<std::string> open;

  ws::Dialer dialer() {
    return [this](const ws::DialOptions& o) -> std::expected<std::unique_ptr<ws::Connection>, Error> {
      calls.push_back(o);
      for (const auto& url : open) {
        if (o.url.starts_with(url)) {
          return std::make_unique<test::QueuedConnection>(std::deque<std::string>{},
                                                  ws::ReadFailure{"end", {}});
        }
      }
      return fail("refused by " + o.url.substr(0, o.url.find('/', 6)));
    };
  }
};

TEST(DialLoop, TriesTheBasesInOrderUntilOneOpens) {
  RecordingDialer d;
  d.open = {"wss://second"};
  auto dialed = dialLoop(d.dialer(), {"https://first", "https://second/", "https://third"}, kAgent);
  ASSERT_TRUE(dialed);
  EXPECT_EQ(dialed->base, "https://second/");
  EXPECT_NE(dialed->conn, nullptr);
  ASSERT_EQ(d.calls.size(), 2u);
  EXPECT_EQ(d.calls[0].url, "wss://first/ws?code=AB12CD&os=Mac&role=agent");
  EXPECT_EQ(d.calls[1].url, "wss://second/ws?code=AB12CD&os=Mac&role=agent");
  for (const auto& call : d.calls) {
    EXPECT_EQ(call.headers, (std::vector<std::pair<std::string, std::string>>{
                                {"User-Agent", "TovanaControl/1.0"}}));
    EXPECT_EQ(call.timeout, std::chrono::seconds(10));
  }
}

TEST(DialLoop, ReportsTheLastErrorWhenNoneOpens) {
  RecordingDialer d;
  auto dialed = dialLoop(d.dialer(), {"https://first", "http://second:81"}, kAgent);
  ASSERT_FALSE(dialed);
  EXPECT_EQ(dialed.error().text(), "can't reach Tovana Screens (refused by ws://second:81)");
  EXPECT_EQ(d.calls.size(), 2u);
}

TEST(DialLoop, UnparsableBaseDoesNotStopTheLoop) {
  RecordingDialer d;
  d.open = {"wss://good"};
  auto dialed = dialLoop(d.dialer(), {"http://[bad", "https://good"}, kAgent);
  ASSERT_TRUE(dialed);
  EXPECT_EQ(dialed->base, "https://good");

  auto none = dialLoop(d.dialer(), {"https://nope", "http://[bad"}, kAgent);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "can't reach Tovana Screens (invalid service address “http://[bad”)");
}

}  // namespace
}  // namespace tovana::ws
