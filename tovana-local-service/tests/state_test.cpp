#include "state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tovana::local {
namespace {

class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tovana-state-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    path = dir + "/service-state.json";
  }
  void TearDown() override {
    std::remove(path.c_str());
    rmdir(dir.c_str());
  }
  void write(const std::string& text) { std::ofstream(path) << text; }

  std::string dir;
  std::string path;
};

TEST_F(StateTest, KeyAndHelperComeBackAsSavedForTheOwnerOnly) {
  EXPECT_FALSE(loadState(path));
  const std::string key = "abcdefghijklmnopqrstuvwxyz";
  // A file-creation mask that would leave it readable to all.
  const mode_t mask = umask(0);
  const auto saved = saveState(path, {key, HelperRecord{"Lobby “Mac”", "Main Street", "TOKEN1"}});
  umask(mask);
  ASSERT_TRUE(saved) << saved.error();
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto loaded = loadState(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->key, key);
  ASSERT_TRUE(loaded->helper);
  EXPECT_EQ(loaded->helper->name, "Lobby “Mac”");
  EXPECT_EQ(loaded->helper->site, "Main Street");
  EXPECT_EQ(loaded->helper->token, "TOKEN1");

  ASSERT_TRUE(saveState(path, {key, std::nullopt}));
  ASSERT_TRUE(loadState(path));
  EXPECT_FALSE(loadState(path)->helper);
}

TEST_F(StateTest, WhatDoesNotReadAsAStateIsNone) {
  const std::string key = "abcdefghijklmnopqrstuvwxyz";
  for (const std::string& text : {
           std::string("not json"),
           std::string("[]"),
           std::string(R"({"key":"short"})"),
           // Letters a key never has (0, 1, 8, 9, capitals), a key that is not a string.
           std::string(R"({"key":"abcdefghijklmnopqrstuvwxy1"})"),
           std::string(R"({"key":"ABCDEFGHIJKLMNOPQRSTUVWXYZ"})"),
           std::string(R"({"key":12})"),
       }) {
    write(text);
    EXPECT_FALSE(loadState(path)) << text;
  }
  // A helper without a token is no helper.
  write(R"({"key":")" + key + R"(","helper":{"name":"x","site":"y","token":""}})");
  ASSERT_TRUE(loadState(path));
  EXPECT_FALSE(loadState(path)->helper);
}

}  // namespace
}  // namespace tovana::local
