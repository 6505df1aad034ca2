#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "settings/config.h"
#include "settings/json_text.h"
#include "support/temp_dir.h"

namespace tovana {
namespace {

using test::TempDir;

TEST(ConfigEncode, WritesFourKeysAlwaysAndQuickRoomOnlyWhenSet) {
  EXPECT_EQ(encodeConfig({}),
            "{\n"
            "  \"server\": \"\",\n"
            "  \"helperToken\": \"\",\n"
            "  \"helperName\": \"\",\n"
            "  \"helperSite\": \"\"\n"
            "}");
  Config c{"https://a.example", "tok", "Lobby Mac", "Main Street", "A1B2C3,D4E5F6"};
  EXPECT_EQ(encodeConfig(c),
            "{\n"
            "  \"server\": \"https://a.example\",\n"
            "  \"helperToken\": \"tok\",\n"
            "  \"helperName\": \"Lobby Mac\",\n"
            "  \"helperSite\": \"Main Street\",\n"
            "  \"quickRoom\": \"A1B2C3,D4E5F6\"\n"
            "}");
}

TEST(JsonString, EscapesForHtmlAndReplacesInvalidUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"<a href='x'>&</a>", "\"\\u003ca href='x'\\u003e\\u0026\\u003c/a\\u003e\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"\x7f", "\"\x7f\""},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", "\"line\\u2028para\\u2029\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"bad\xFF\xE2\x82", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    std::string out;
    appendJsonString(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(ConfigDecode, TakesWhatFitsAndIgnoresTheRest) {
  struct Case {
    const char* name;
    std::string json;
    Config want;
  } cases[] = {
      {"all fields", R"({"server":"s","helperToken":"t","helperName":"n","helperSite":"x","quickRoom":"q"})",
       {"s", "t", "n", "x", "q"}},
      {"any key case and order", R"({"QUICKROOM":"q","Server":"s","helpertoken":"t"})", {"s", "t", "", "", "q"}},
      {"wrong type leaves only that field empty", R"({"server":42,"quickRoom":"A1B2C3"})",
       {"", "", "", "", "A1B2C3"}},
      {"null, bool, object and array values", R"({"server":null,"helperToken":true,"helperName":{},"helperSite":[]})", {}},
      {"unknown keys ignored", R"({"other":"x","server":"s","nested":{"server":"no"}})", {"s", "", "", "", ""}},
      {"duplicate keys: the last that fits wins", R"({"server":"a","SERVER":"b","Server":3})", {"b", "", "", "", ""}},
      {"not JSON", "{\"server\": \"s\"", {}},
      {"truncated", "{\n  \"server\": \"https://x\",\n  \"helperTo", {}},
      {"not an object", R"(["server","s"])", {}},
      {"empty file", "", {}},
      {"escapes decoded", R"({"helperSite":"\u003cMain\u003e \u0026 Co"})", {"", "", "", "<Main> & Co", ""}},
      {"invalid UTF-8 becomes U+FFFD", "{\"helperName\":\"a\xFFz\"}", {"", "", "a\xEF\xBF\xBDz", "", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeConfig(c.json), c.want) << c.name;
}

TEST(ConfigDecode, ReadsWhatEncodeWrites) {
  Config c{"https://x/y", "t<>&\"\\", "Lobby\nMac", "Caf\xC3\xA9 \xE2\x80\xA8", "A,B"};
  EXPECT_EQ(decodeConfig(encodeConfig(c)), c);
}

TEST(ConfigDir, FollowsTheUserConfigurationFolder) {
  struct Case {
    Env env;
    std::string want;
  } cases[] = {
#ifdef __APPLE__
      {fixedEnv({{"HOME", "/Users/ann"}}), "/Users/ann/Library/Application Support/TovanaControl"},
#else
      {fixedEnv({{"HOME", "/home/ann"}}), "/home/ann/.config/TovanaControl"},
      {fixedEnv({{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/xdg"}}), "/xdg/TovanaControl"},
      {fixedEnv({{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "relative"}}), "/home/ann/.config/TovanaControl"},
      {fixedEnv({{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", ""}}), "/home/ann/.config/TovanaControl"},
#endif
      {fixedEnv({{"TMPDIR", "/var/tmp"}}), "/var/tmp/TovanaControl"},
      {fixedEnv({{"TMPDIR", ""}}), "/tmp/TovanaControl"},
      {fixedEnv({}), "/tmp/TovanaControl"},
  };
  for (const Case& c : cases) EXPECT_EQ(configDir(c.env), c.want);
}

class ConfigFile : public ::testing::Test {
 protected:
  TempDir home;
  Env env = fixedEnv({{"HOME", home.path().c_str()}, {"XDG_CONFIG_HOME", ""}});
  std::string dir() const { return configDir(env); }
  std::string file() const { return dir() + "/config.json"; }
};

TEST_F(ConfigFile, MissingFileGivesEmptySettingsAndSaveCreatesPrivateFile) {
  EXPECT_EQ(loadConfig(env), Config{});
  saveConfig({}, env);
  EXPECT_EQ(test::readFile(file()), encodeConfig({}));
  struct stat st;
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u & ~0022u & 0777u);
}

TEST_F(ConfigFile, SaveReplacesTheWholeRecordAndKeepsPermissions) {
  saveConfig({"s", "t", "n", "x", "q"}, env);
  ASSERT_EQ(::chmod(file().c_str(), 0640), 0);
  saveConfig({"s2", "", "n", "x", ""}, env);
  EXPECT_EQ(loadConfig(env), (Config{"s2", "", "n", "x", ""}));
  struct stat st;
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Only config.json is left in the folder: no temporary file.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(ConfigFile, FailedSaveKeepsTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  saveConfig({"s", "token", "n", "x", ""}, env);
  const std::string before = test::readFile(file());
  ASSERT_EQ(::chmod(dir().c_str(), 0500), 0);
  saveConfig({"other", "", "", "", ""}, env);
  ::chmod(dir().c_str(), 0700);
  EXPECT_EQ(test::readFile(file()), before);
}

TEST_F(ConfigFile, AnythingButAModestRegularFileLoadsAsEmptySettings) {
  const std::string settings = R"({"helperToken":"tok"})";
  const size_t cap = 1 << 20;
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    Config want;
  } cases[] = {
      {"FIFO without a writer", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, {}},
      {"endless file", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }, {}},
      {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }, {}},
      {"larger than 1 MiB",
       [&](const std::string& p) { test::writeFile(p, settings + std::string(cap + 1 - settings.size(), ' ')); },
       {}},
      {"exactly 1 MiB",
       [&](const std::string& p) { test::writeFile(p, settings + std::string(cap - settings.size(), ' ')); },
       {"", "tok", "", "", ""}},
      {"link to a settings file",
       [&](const std::string& p) {
         test::writeFile(home / "real.json", settings);
         std::filesystem::create_symlink(home / "real.json", p);
       },
       {"", "tok", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir());
    std::filesystem::create_directories(dir());
    c.make(file());
    // In a child with an alarm: a load that blocks ends the child, not the test.
    const int status = [&] {
      pid_t child = ::fork();
      if (child == 0) {
        ::alarm(10);
        ::_exit(loadConfig(env) == c.want ? 0 : 1);
      }
      int s = 0;
      ::waitpid(child, &s, 0);
      return WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
    }();
    EXPECT_EQ(status, 0);
  }
}

TEST_F(ConfigFile, FailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  // A full disk, for root too: a file-size limit makes the write fail.
  saveConfig({"https://s.example", "token", "n", "x", ""}, env);
  const std::string before = test::readFile(file());
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    saveConfig({"https://other.example", "", "", "", ""}, env);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(test::readFile(file()), before);
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(ConfigFile, UnusableFileGivesEmptySettingsAndIsNotRewritten) {
  std::filesystem::create_directories(dir());
  test::writeFile(file(), "{\"server\": tru");
  EXPECT_EQ(loadConfig(env), Config{});
  EXPECT_EQ(test::readFile(file()), "{\"server\": tru");
}

}  // namespace
}  // namespace tovana
