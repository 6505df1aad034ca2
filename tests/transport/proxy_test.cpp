#include "transport/proxy.h"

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
      {"empty lower case counts as unset",
       {{"https_proxy", ""}, {"HTTPS_PROXY", "up:2"}}, "wss", "x", "up:2"},
      {"all empty means direct", {{"https_proxy", ""}, {"HTTPS_PROXY", ""}}, "wss", "x", ""},
      {"http_proxy for ws", {{"http_proxy", "p:8080"}}, "ws", "example.com", "p:8080"},
      {"http_proxy for http", {{"http_proxy", "p:8080"}}, "http", "example.com", "p:8080"},
      {"HTTP_PROXY is not read", {{"HTTP_PROXY", "p:8080"}}, "ws", "example.com", ""},
      {"http_proxy not for wss", {{"http_proxy", "p:8080"}}, "wss", "example.com", ""},
      {"https_proxy not for ws", {{"https_proxy", "p:8080"}}, "ws", "example.com", ""},
      {"all_proxy for wss", {{"all_proxy", "a:1"}}, "wss", "x", "a:1"},
      {"all_proxy for ws", {{"all_proxy", "a:1"}}, "ws", "x", "a:1"},
      {"all_proxy for https", {{"all_proxy", "a:1"}}, "https", "x", "a:1"},
      {"ALL_PROXY", {{"ALL_PROXY", "A:2"}}, "http", "x", "A:2"},
      {"all_proxy before ALL_PROXY", {{"all_proxy", "a:1"}, {"ALL_PROXY", "A:2"}}, "wss", "x",
       "a:1"},
      {"empty all_proxy counts as unset", {{"all_proxy", ""}, {"ALL_PROXY", "A:2"}}, "wss", "x",
       "A:2"},
      {"scheme variable before all_proxy", {{"https_proxy", "s:1"}, {"all_proxy", "a:1"}}, "wss",
       "x", "s:1"},
      {"HTTPS_PROXY before all_proxy", {{"HTTPS_PROXY", "S:1"}, {"all_proxy", "a:1"}}, "wss", "x",
       "S:1"},
      {"empty http_proxy falls to all_proxy", {{"http_proxy", ""}, {"all_proxy", "a:1"}}, "ws",
       "x", "a:1"},
      {"HTTP_PROXY is not read before all_proxy", {{"HTTP_PROXY", "H:1"}, {"all_proxy", "a:1"}},
       "ws", "x", "a:1"},
      {"no_proxy exempts from all_proxy", {{"all_proxy", "a:1"}, {"no_proxy", "x"}}, "wss", "x",
       ""},
      {"socks in all_proxy", {{"all_proxy", "socks5h://s"}}, "wss", "x", "s:1080"},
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
      {"empty no_proxy counts as unset",
       {{"https_proxy", "p:1"}, {"no_proxy", ""}, {"NO_PROXY", "example.com"}}, "wss",
       "example.com", ""},
      {"no_proxy star", {{"https_proxy", "p:1"}, {"no_proxy", "*"}}, "wss", "example.com", ""},
      {"no_proxy star in a list",
       {{"https_proxy", "p:1"}, {"no_proxy", "other.test,*"}}, "wss", "example.com", "p:1"},
      {"no_proxy whole range /0", {{"https_proxy", "p:1"}, {"no_proxy", "0.0.0.0/0"}}, "wss",
       "127.0.0.1", "p:1"},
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
      {"*", "127.0.0.1", true},
      {"a.org, *", "anything.example", false},
      {"other.test,*", "svc.test", false},
      {" *", "anything.example", false},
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
      {"0.0.0.0/0", "8.8.8.8", false},
      {"0.0.0.0/0", "0.0.0.0", true},
      {"127.0.0.1/0", "127.0.0.1", true},
      {"127.0.0.1/0", "127.0.0.2", false},
      {"::/0", "::1", false},
      {"::1/0", "::1", true},
      {"127.0.0.1/32", "127.0.0.1", true},
      {"10.0.0.0/33", "10.0.0.1", false},
      {"10.0.0.0/x", "10.0.0.1", false},
      {"svc.test", "SVC.TEST.", true},
      {".svc.test.", "a.svc.test", true},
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
