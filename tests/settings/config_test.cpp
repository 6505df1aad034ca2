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
      // macOS has no XDG folders.
      {fixedEnv({{"HOME", "/Users/ann"}, {"XDG_CONFIG_HOME", "/xdg"}}),
       "/Users/ann/Library/Application Support/TovanaControl"},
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
  EXPECT_TRUE(saveConfig({}, env));
  EXPECT_EQ(test::readFile(file()), encodeConfig({}));
  struct stat st;
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u & ~0022u & 0777u);
}

TEST_F(ConfigFile, SaveReplacesTheWholeRecordAndKeepsPermissions) {
  ASSERT_TRUE(saveConfig({"s", "t", "n", "x", "q"}, env));
  ASSERT_EQ(::chmod(file().c_str(), 0640), 0);
  EXPECT_TRUE(saveConfig({"s2", "", "n", "x", ""}, env));
  EXPECT_EQ(loadConfig(env), (Config{"s2", "", "n", "x", ""}));
  struct stat st;
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Only config.json is left in the folder: no temporary file.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir())) ++entries;
  EXPECT_EQ(entries, 1);
}

// Runs fn in a child process, as an unprivileged user when the test runs as
// root (root writes into read-only folders), ended by an alarm should it
// block. Returns the child's exit status: 0 when fn returned true, 77 when the
// unprivileged user cannot reach root's folder.
int inChild(const std::string& folder, const std::function<bool()>& fn) {
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::alarm(10);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) ::_exit(77);
    ::_exit(fn() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Hands the folder tree to the unprivileged user inChild runs as.
void giveAway(const std::string& folder) {
  if (::geteuid() != 0) return;
  ::chown(folder.c_str(), 65534, 65534);
  for (auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    ::lchown(e.path().c_str(), 65534, 65534);
  }
}

ino_t inode(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

TEST_F(ConfigFile, ReadOnlyFolderIsWrittenInPlaceWhileTheFileTakesIt) {
  const Config old{"s", "token", "n", "x", ""};
  const Config next{"s2", "new-token", "n", "x", "Q1"};
  struct Case {
    const char* name;
    bool file;         // config.json exists
    mode_t fileMode;
    bool saved;        // the save succeeds
  } cases[] = {
      {"writable file", true, 0640, true},
      {"read-only file", true, 0400, false},
      {"no file", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir());
    ASSERT_TRUE(saveConfig(old, env));
    if (!c.file) std::filesystem::remove(file());
    if (c.file) {
      ASSERT_EQ(::chmod(file().c_str(), c.fileMode), 0);
    }
    const ino_t before = inode(file());
    giveAway(home.path());
    ASSERT_EQ(::chmod(dir().c_str(), 0500), 0);
    const int status = inChild(home.path(), [&] { return saveConfig(next, env).has_value(); });
    ::chmod(dir().c_str(), 0700);
    if (status == 77) GTEST_SKIP() << "the unprivileged user cannot reach " << home.path();
    EXPECT_EQ(status, c.saved ? 0 : 1);
    if (!c.file) {
      EXPECT_FALSE(test::exists(file()));
      continue;
    }
    EXPECT_EQ(test::readFile(file()), encodeConfig(c.saved ? next : old));
    EXPECT_EQ(inode(file()), before);
    struct stat st;
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.fileMode);
  }
}

TEST_F(ConfigFile, InPlaceWriteOfAShorterRecordLeavesNoOldTail) {
  ASSERT_TRUE(saveConfig({"https://a-long-address.example/with/a/path", "a-long-token", "n", "x", "Q1,Q2"}, env));
  giveAway(home.path());
  ASSERT_EQ(::chmod(dir().c_str(), 0500), 0);
  const int status = inChild(home.path(), [&] { return saveConfig({"s", "", "", "", ""}, env).has_value(); });
  ::chmod(dir().c_str(), 0700);
  if (status == 77) GTEST_SKIP() << "the unprivileged user cannot reach " << home.path();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(test::readFile(file()), encodeConfig({"s", "", "", "", ""}));
}

TEST_F(ConfigFile, SaveThroughALinkReplacesTheFileItPointsTo) {
  struct Case {
    const char* name;
    std::string link;     // what config.json points to
    std::string target;   // the file that holds the settings
    bool targetExists;
  };
  const std::string elsewhere = home / "elsewhere";
  const Case cases[] = {
      {"absolute", elsewhere + "/settings.json", elsewhere + "/settings.json", true},
      {"relative", std::filesystem::relative(elsewhere + "/settings.json", dir()).string(),
       elsewhere + "/settings.json", true},
      {"link to a link", elsewhere + "/second-link", elsewhere + "/settings.json", true},
      {"dangling", elsewhere + "/new.json", elsewhere + "/new.json", false},
  };
  const Config next{"s2", "new-token", "", "", ""};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir());
    std::filesystem::remove_all(elsewhere);
    std::filesystem::create_directories(dir());
    std::filesystem::create_directories(elsewhere);
    if (c.targetExists) {
      test::writeFile(elsewhere + "/settings.json", encodeConfig({"s", "old-token", "", "", ""}));
      ASSERT_EQ(::chmod((elsewhere + "/settings.json").c_str(), 0640), 0);
    }
    std::filesystem::create_symlink("settings.json", elsewhere + "/second-link");
    std::filesystem::create_symlink(c.link, file());

    ASSERT_TRUE(saveConfig(next, env));
    EXPECT_TRUE(std::filesystem::is_symlink(file()));
    EXPECT_EQ(std::filesystem::read_symlink(file()), c.link);
    EXPECT_EQ(test::readFile(c.target), encodeConfig(next));
    EXPECT_EQ(loadConfig(env), next);
    struct stat st;
    ASSERT_EQ(::stat(c.target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.targetExists ? 0640u : 0600u);
    // No temporary file left beside the target, nothing new beside the link.
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(elsewhere)) ++entries;
    EXPECT_EQ(entries, 2);  // the target and second-link
    entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir())) ++entries;
    EXPECT_EQ(entries, 1);
  }
}

TEST_F(ConfigFile, LinkToSomethingOtherThanAFileIsReplacedNotFollowed) {
  // A save never writes into a FIFO, a device or a folder that config.json
  // points to: the link itself gives way to the settings file.
  std::filesystem::create_directories(dir());
  const std::string fifo = home / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(fifo, file());
  ASSERT_TRUE(saveConfig({"s", "t", "", "", ""}, env));
  EXPECT_FALSE(std::filesystem::is_symlink(file()));
  EXPECT_EQ(test::readFile(file()), encodeConfig({"s", "t", "", "", ""}));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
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
  ASSERT_TRUE(saveConfig({"https://s.example", "token", "n", "x", ""}, env));
  const std::string before = test::readFile(file());
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The failure is reported, not taken for a save.
    ::_exit(saveConfig({"https://other.example", "", "", "", ""}, env) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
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
