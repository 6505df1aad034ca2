#include <gtest/gtest.h>

#include "settings/servers.h"

namespace tovana {
namespace {

using List = std::vector<std::string>;

TEST(Servers, OverrideReplacesTheBuiltInList) {
  const List builtIn = builtInServers();
  ASSERT_EQ(builtIn.size(), 2u);
  for (const std::string& s : builtIn) {
    EXPECT_TRUE(s.starts_with("https://")) << s;
    EXPECT_FALSE(s.ends_with("/")) << s;
  }
  struct Case {
    std::string override;
    List want;
  } cases[] = {
      {"", builtIn},
      {"http://127.0.0.1:8080", {"http://127.0.0.1:8080"}},
      {"https://x.example/", {"https://x.example"}},
      {"https://x.example/base///", {"https://x.example/base"}},
      {"https://x.example/a//b/", {"https://x.example/a//b"}},
      {"not an address", {"not an address"}},
      {"///", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(serverList(c.override), c.want) << c.override;
}

TEST(Servers, SavedServerIsPreferredOnlyWithoutOverride) {
  const List builtIn = builtInServers();
  const List single{"http://127.0.0.1:9"};
  Config saved;
  saved.Server = builtIn[1];

  EXPECT_EQ(helperCandidates(saved, builtIn), (List{builtIn[1], builtIn[0], builtIn[1]}));
  EXPECT_EQ(shareBase(saved, builtIn), builtIn[1]);

  EXPECT_EQ(helperCandidates(saved, single), single);
  EXPECT_EQ(shareBase(saved, single), single[0]);

  Config none;
  EXPECT_EQ(helperCandidates(none, builtIn), builtIn);
  EXPECT_EQ(shareBase(none, builtIn), builtIn[0]);
}

TEST(Servers, VersionAndUserAgent) {
  EXPECT_EQ(kVersion, "1.0");
  EXPECT_EQ(userAgent(), "TovanaControl/1.0");
}

}  // namespace
}  // namespace tovana
