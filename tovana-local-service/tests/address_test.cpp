#include "address.h"

#include <gtest/gtest.h>

#include "key.h"
#include "text.h"

namespace tovana::local {
namespace {

TEST(PlainHost, OnlyNamesAddressesAndBracketedIpv6WithAPort) {
  for (const char* good : {"127.0.0.1:8787", "127.0.0.1", "localhost", "tv-1.local:80",
                           "[::1]:8787", "[::1]", "[::ffff:127.0.0.1]:80",
                           "[0:0:0:0:0:0:0:1]:65535"}) {
    EXPECT_TRUE(isPlainHost(good)) << good;
  }
  // Brackets anywhere but around an IPv6 address are a pattern to curl.
  for (const char* bad : {"", "a'b", "a b", "a;b", "a$(x)", "a/b", "x[1-9]y:80", "h:[80]", "a]:80",
                          "[::1", "[::1]x", "[::1]:", "[a-z]:80", "[localhost]:80",
                          "[fe80::1%eth0]:80", "[127.0.0.1]:80", "127.0.0.1:", ":80",
                          "127.0.0.1:99999", "127.0.0.1:8a", "a:1:2", "{a,b}:80"}) {
    EXPECT_FALSE(isPlainHost(bad)) << bad;
  }
}

TEST(Loopback, EveryWrittenFormOfALoopbackAddress) {
  for (const char* loopback : {"127.0.0.1", "127.8.9.10", "::1", "0:0:0:0:0:0:0:1",
                               "0000:0000:0000:0000:0000:0000:0000:0001", "::ffff:127.0.0.1",
                               "0:0:0:0:0:ffff:7f00:1"}) {
    EXPECT_TRUE(isLoopback(loopback)) << loopback;
  }
  for (const char* other : {"0.0.0.0", "::", "192.168.1.2", "::ffff:192.168.1.2", "::2",
                            "fe80::1", "localhost", ""}) {
    EXPECT_FALSE(isLoopback(other)) << other;
  }
}

TEST(Listen, AddressAndPortWithIpv6InBrackets) {
  auto v6 = parseListen("[::ffff:127.0.0.1]:0");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->address, "::ffff:127.0.0.1");
  EXPECT_EQ(v6->port, 0);
  auto v4 = parseListen("127.0.0.1:8787");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->address, "127.0.0.1");
  EXPECT_EQ(v4->port, 8787);
  for (const char* bad : {"", "8787", ":8787", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:x",
                          "[]:80"}) {
    EXPECT_FALSE(parseListen(bad)) << bad;
  }
}

TEST(Key, FreshEachTimeAndSafeInAnAddress) {
  const std::string a = newKey();
  const std::string b = newKey();
  EXPECT_EQ(a.size(), 26u);
  EXPECT_NE(a, b);
  for (char c : a) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7')) << a;
  EXPECT_TRUE(sameKey(a, a));
  EXPECT_FALSE(sameKey(b, a));
  EXPECT_FALSE(sameKey(a.substr(0, 25), a));
  EXPECT_FALSE(sameKey(a + "x", a));
  EXPECT_FALSE(sameKey("", a));
  EXPECT_FALSE(sameKey("", ""));
}

TEST(CleanText, ControlCharactersAndBrokenUtf8BecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"Lobby Mac", "Lobby Mac"},
      {"Hé ✓ 🎉", "Hé ✓ 🎉"},
      // A title change, a cleared screen, a bell, and C1's CSI.
      {"\x1b]0;owned\x07", r + "]0;owned" + r},
      {"\x1b[2J\x1b[H", r + "[2J" + r + "[H"},
      {"a\tb\nc\rd\x7f", "a" + r + "b" + r + "c" + r + "d" + r},
      {"\xC2\x9B" "2J", r + "2J"},
      // A lone CSI byte, a cut sequence, an overlong slash, a surrogate.
      {"\x9B" "2J", r + "2J"},
      {"ab\xE2\x9C", "ab" + r + r},
      {"\xC0\xAF", r + r},
      {"\xED\xA0\x80", r + r + r},
      // The bidi controls, which make a name show as another; others stay.
      {"Dana\u202Egnp.exe", "Dana" + r + "gnp.exe"},
      {"\u202A\u202B\u202C\u202D x \u2066\u2067\u2068\u2069", r + r + r + r + " x " + r + r + r + r},
      {"\u2029\u2065\u206A\u200F", "\u2029\u2065\u206A\u200F"},
  };
  for (const auto& [given, want] : cases) EXPECT_EQ(cleanText(given, 100), want) << given;
  // Cut at a character boundary.
  EXPECT_EQ(cleanText("éé", 3), "é");
  EXPECT_EQ(cleanText("ab\x1b", 4), "ab");
  EXPECT_EQ(cleanText("abc", 0), "");
}

}  // namespace
}  // namespace tovana::local
