#include "base/proxy.h"

#include <gtest/gtest.h>

namespace tovana {
namespace {

struct SelectCase {
  const char* name;
  std::initializer_list<std::pair<const char*, const char*>> env;
  const char* scheme;
  const char* host;
  const char* want;  // proxy host:port, or "" for a direct connection
};

TEST(SelectProxy, ChoosesByTheVariablesCurlReads) {
  const SelectCase cases[] = {
      {"nothing set", {}, "wss", "example.com", ""},
      {"https_proxy for wss", {{"https_proxy", "http://p:3128"}}, "wss", "example.com", "p:3128"},
      {"HTTPS_PROXY for wss", {{"HTTPS_PROXY", "http://P:3128"}}, "wss", "example.com", "P:3128"},
      {"https_proxy for https", {{"https_proxy", "p:1"}}, "https", "example.com", "p:1"},
      {"lower case wins", {{"https_proxy", "lo:1"}, {"HTTPS_PROXY", "up:2"}}, "wss", "x", "lo:1"},
      {"empty lower case means direct",
       {{"https_proxy", ""}, {"HTTPS_PROXY", "up:2"}}, "wss", "x", ""},
      {"http_proxy for ws", {{"http_proxy", "p:8080"}}, "ws", "example.com", "p:8080"},
      {"http_proxy for http", {{"http_proxy", "p:8080"}}, "http", "example.com", "p:8080"},
      {"HTTP_PROXY is not read", {{"HTTP_PROXY", "p:8080"}}, "ws", "example.com", ""},
      {"http_proxy not for wss", {{"http_proxy", "p:8080"}}, "wss", "example.com", ""},
      {"https_proxy not for ws", {{"https_proxy", "p:8080"}}, "ws", "example.com", ""},
      {"scheme in any case", {{"https_proxy", "p:1"}}, "WSS", "example.com", "p:1"},
      {"default port", {{"https_proxy", "http://p"}}, "wss", "example.com", "p:1080"},
      {"default port without scheme", {{"https_proxy", "p"}}, "wss", "example.com", "p:1080"},
      {"https proxy default port", {{"https_proxy", "https://p"}}, "wss", "x", "p:443"},
      {"IPv6 proxy", {{"https_proxy", "http://[::1]:3128"}}, "wss", "x", "::1:3128"},
      {"no_proxy exempts", {{"https_proxy", "p:1"}, {"no_proxy", "example.com"}}, "wss",
       "example.com", ""},
      {"NO_PROXY exempts", {{"https_proxy", "p:1"}, {"NO_PROXY", "example.com"}}, "wss",
       "example.com", ""},
      {"no_proxy wins over NO_PROXY",
       {{"https_proxy", "p:1"}, {"no_proxy", "other.org"}, {"NO_PROXY", "example.com"}}, "wss",
       "example.com", "p:1"},
      {"no_proxy elsewhere", {{"https_proxy", "p:1"}, {"no_proxy", "other.org"}}, "wss",
       "example.com", "p:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto proxy = selectProxy(c.scheme, c.host, "443", fixedEnv(c.env));
    std::string got = proxy ? proxy->host + ":" + proxy->port : "";
    EXPECT_EQ(got, c.want);
  }
}

TEST(SelectProxy, ReadsCredentialsAndKeepsTheAddress) {
  auto proxy = selectProxy("wss", "example.com", "443",
                           fixedEnv({{"https_proxy", "http://us%40er:p%3Ass@proxy.lan:3128/"}}));
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->url, "http://us%40er:p%3Ass@proxy.lan:3128/");
  EXPECT_EQ(proxy->scheme, "http");
  EXPECT_EQ(proxy->host, "proxy.lan");
  EXPECT_EQ(proxy->port, "3128");
  EXPECT_EQ(proxy->user, "us@er");
  EXPECT_EQ(proxy->password, "p:ss");

  auto socks = parseProxy("SOCKS5://user@h:9");
  EXPECT_EQ(socks.scheme, "socks5");
  EXPECT_EQ(socks.user, "user");
  EXPECT_EQ(socks.password, "");
}

TEST(SelectProxy, UnreadableAddressIsNotBypassed) {
  for (const char* bad : {"http://p:notaport", "http://p:0", "http://p:70000", "http://[::1", "http://p q:1"}) {
    SCOPED_TRACE(bad);
    auto proxy = selectProxy("wss", "example.com", "443", fixedEnv({{"https_proxy", bad}}));
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->host, "");
    EXPECT_EQ(proxy->url, bad);
  }
}

TEST(NoProxy, MatchesLikeCurl) {
  struct Case {
    const char* list;
    const char* host;
    bool exempt;
  };
  const Case cases[] = {
      {"*", "anything.example", true},
      {"a.org, *", "anything.example", true},
      {"", "example.com", false},
      {"example.com", "example.com", true},
      {"example.com", "EXAMPLE.com", true},
      {"Example.COM", "example.com", true},
      {"example.com", "www.example.com", true},
      {"example.com", "notexample.com", false},
      {"example.com", "example.com.evil.net", false},
      {".example.com", "www.example.com", true},
      {".example.com", "example.com", true},
      {"example.com.", "www.example.com", true},
      {"example.com", "www.example.com.", true},
      {"www.example.com", "example.com", false},
      {"a.org,example.com", "example.com", true},
      {"a.org example.com", "example.com", true},
      {" a.org , example.com ", "example.com", true},
      {",,", "example.com", false},
      {"localhost", "localhost", true},
      {"localhost", "127.0.0.1", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.0/8", "127.4.5.6", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.0/24", "192.168.1.255", true},
      {"192.168.1.0/24", "192.168.2.1", false},
      {"192.168.1.7/32", "192.168.1.7", true},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"10.0.0.0/33", "10.0.0.1", false},
      {"10.0.0.0/x", "10.0.0.1", false},
      {"::1", "::1", true},
      {"::1", "[::1]", true},
      {"[::1]", "::1", true},
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
      {"127.0.0.0/8", "::1", false},
      {"example.com", "10.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.host);
    EXPECT_EQ(noProxyMatches(c.list, c.host), c.exempt);
  }
}

}  // namespace
}  // namespace tovana
