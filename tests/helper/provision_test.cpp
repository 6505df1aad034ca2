#include "helper/provision.h"
#include "settings/config.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "support/http_server.h"
#include "support/noise.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/ws_server.h"

namespace tovana::helper {
namespace {

namespace fs = std::filesystem;
using test::modeOf;
using test::HttpResponse;
using test::HttpServer;
using test::readFile;
using test::TempDir;
using test::writeFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The archive for the system the program runs on, as the program names it.
const std::string kArchiveTarget = platformToolsPath();
constexpr const char* kDownloading =
    "First time on this computer: downloading Android platform-tools from Google…";

// One archive entry; mode holds the file type bits too.
struct Entry {
  std::string name;
  std::string data;
  mode_t mode = S_IFREG | 0644;
};

// The bytes of a zip archive holding entries, in this order.
std::string makeZip(const std::vector<Entry>& entries, bool store = false) {
  TempDir scratch;
  const std::string path = scratch / "a.zip";
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open");
  for (const Entry& e : entries) {
    zip_int64_t index;
    if (S_ISDIR(e.mode)) {
      std::string name = e.name;
      if (!name.empty() && name.back() == '/') name.pop_back();
      index = zip_dir_add(za, name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      if (index >= 0 && store) zip_set_file_compression(za, index, ZIP_CM_STORE, 0);
    }
    if (index < 0) throw std::runtime_error("zip add " + e.name + ": " + zip_strerror(za));
    zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(e.mode) << 16);
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close");
  return readFile(path);
}

HttpResponse serve(std::string body) {
  HttpResponse res;
  res.body = std::move(body);
  return res;
}

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename());
  return names;
}

// A home of its own: settings folder, temporary folder, PATH and repository.
class Provision : public ::testing::Test {
 protected:
  Provision() : oldMask_(::umask(022)) {
    fs::create_directories(fs::path(settings()).parent_path());
    fs::create_directories(tmp());
    fs::create_directories(bin());
  }
  ~Provision() override { ::umask(oldMask_); }

  // As the program finds it with this home (on macOS in Library/Application
  // Support, elsewhere in XDG_CONFIG_HOME).
  std::string settings() const {
    const std::string config = root_ / "config";
    return configDir(fixedEnv({{"HOME", root_.path().c_str()}, {"XDG_CONFIG_HOME", config.c_str()}}));
  }
  std::string ownAdb() const { return settings() + "/platform-tools/adb"; }
  std::string tmp() const { return root_ / "tmp"; }
  std::string bin() const { return root_ / "bin"; }

  ProvisionOptions options(const HttpServer& server) const {
    std::map<std::string, std::string> vars = {
        {"HOME", root_.path()},
        {"XDG_CONFIG_HOME", root_ / "config"},
        {"TMPDIR", tmp()},
        {"PATH", bin()},
        {"TOVANA_ANDROID_REPOSITORY", server.url()},
    };
    ProvisionOptions o;
    o.env = [vars](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    o.stallTimeout = std::chrono::seconds(1);
    return o;
  }

  // Runs ensureADB and collects its progress lines.
  std::expected<std::string, Error> run(const HttpServer& server) {
    return ensureADB(
        [this](const std::string& text) {
          std::lock_guard lock(mu_);
          progress_.push_back(text);
        },
        options(server));
  }

  TempDir root_;
  std::mutex mu_;
  std::vector<std::string> progress_;
  mode_t oldMask_;
};

TEST_F(Provision, OwnAdbBeatsAdbOnPath) {
  HttpServer server(test::routes({}));
  fs::create_directories(settings() + "/platform-tools");
  writeFile(ownAdb(), "own");
  writeFile(bin() + "/adb", "#!/bin/sh\n");
  ::chmod((bin() + "/adb").c_str(), 0755);

  auto path = run(server);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, ownAdb());
  EXPECT_THAT(progress_, IsEmpty());
  EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(Provision, AdbOnPathIsUsedWithoutTheNetwork) {
  HttpServer server(test::routes({}));
  writeFile(bin() + "/adb", "#!/bin/sh\n");
  ::chmod((bin() + "/adb").c_str(), 0755);

  auto path = run(server);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, bin() + "/adb");
  EXPECT_THAT(progress_, IsEmpty());
  EXPECT_THAT(server.requests(), IsEmpty());
  EXPECT_FALSE(test::exists(settings()));
}

// An adb on PATH older than platform-tools 30 cannot do wireless debugging:
// it is passed over, in one line, for a copy of the program's own. One whose
// version cannot be read serves as it is.
TEST_F(Provision, AdbOnPathTooOldForWirelessDebuggingIsPassedOver) {
  const std::string zip = makeZip({{"platform-tools/adb", "adb binary", S_IFREG | 0755}});
  struct Row {
    std::string name;
    std::string version;  // the script's answer to `adb version`
    bool passedOver;
  } rows[] = {
      {"Debian's 29", "echo 'Android Debug Bridge version 1.0.41'\necho 'Version 29.0.6-debian'\n"
                      "echo 'Installed as /usr/lib/android-sdk/platform-tools/adb'\n", true},
      {"28, with a CR", "printf 'Android Debug Bridge version 1.0.40\\r\\nVersion 28.0.2-debian\\r\\n'\n", true},
      {"30", "echo 'Android Debug Bridge version 1.0.41'\necho 'Version 30.0.0-6374843'\n", false},
      {"35", "echo 'Android Debug Bridge version 1.0.41'\necho 'Version 35.0.2-12147458'\n", false},
      {"no version line", "echo 'Android Debug Bridge version 1.0.36'\n", false},
      {"a version that is no number", "echo 'Version unknown'\n", false},
      {"adb version fails", "echo 'Version 29.0.6'; exit 1\n", true},
      {"adb version fails silently", "exit 1\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(settings());
    progress_.clear();
    HttpServer server(test::routes({{kArchiveTarget, serve(zip)}}));
    test::writeScript(bin() + "/adb", "[ \"$1\" = version ] || exit 9\n" + row.version);

    auto path = run(server);
    ASSERT_TRUE(path) << path.error().text();
    if (!row.passedOver) {
      EXPECT_EQ(*path, bin() + "/adb");
      EXPECT_THAT(progress_, IsEmpty());
      EXPECT_THAT(server.requests(), IsEmpty());
      continue;
    }
    EXPECT_EQ(*path, ownAdb());
    ASSERT_EQ(progress_.size(), 2u);
    EXPECT_TRUE(progress_[0].starts_with("Passing over the adb at " + bin() + "/adb (Version 2"))
        << progress_[0];
    EXPECT_TRUE(progress_[0].ends_with("): wireless debugging needs platform-tools 30 or later"))
        << progress_[0];
    EXPECT_EQ(progress_[1], kDownloading);
    EXPECT_EQ(server.count(kArchiveTarget), 1u);

    // The own copy is used from then on as it is, without asking its version.
    progress_.clear();
    auto again = run(server);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, ownAdb());
    EXPECT_THAT(progress_, IsEmpty());
    EXPECT_EQ(server.count(kArchiveTarget), 1u);
  }
}

TEST(PlatformToolsVersion, ReadFromAdbVersion) {
  EXPECT_EQ(platformToolsVersion("Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\n"
                                 "Installed as /usr/lib/android-sdk/platform-tools/adb\n"),
            "29.0.6-debian");
  EXPECT_EQ(platformToolsVersion("Android Debug Bridge version 1.0.41\r\nVersion 34.0.5-10900879\r\n"),
            "34.0.5-10900879");
  EXPECT_EQ(platformToolsVersion("Android Debug Bridge version 1.0.39\n"), "");
  EXPECT_EQ(platformToolsVersion(""), "");
  EXPECT_EQ(platformToolsMajor("29.0.6-debian"), 29);
  EXPECT_EQ(platformToolsMajor("35.0.2-12147458"), 35);
  EXPECT_EQ(platformToolsMajor("rc1"), std::nullopt);
  EXPECT_EQ(platformToolsMajor(""), std::nullopt);
  EXPECT_EQ(platformToolsMajor("99999999999999"), std::nullopt);
}

TEST_F(Provision, DownloadsAndUnpacksIntoTheSettingsFolder) {
  const std::string outside = fs::path(settings()).parent_path();  // the settings folder's parent
  const std::string absoluteName = outside + "/abs.txt";
  const std::string zip = makeZip({
      {"platform-tools/", "", S_IFDIR | 0755},
      {"platform-tools/adb", "adb binary", S_IFREG | 0755},
      {"platform-tools/NOTICE.txt", "notice", S_IFREG | 0400},
      {"platform-tools/setuid", "suid", S_IFREG | 04755},
      {"platform-tools/lib64/deep/libc++.so", "lib", S_IFREG | 0644},
      {"platform-tools/link", "/etc/passwd", S_IFLNK | 0777},
      {"../escape.txt", "escaped", S_IFREG | 0644},
      {"platform-tools/../../sneaky.txt", "escaped", S_IFREG | 0644},
      {absoluteName, "absolute", S_IFREG | 0644},
      {"./", "", S_IFDIR | 0755},
  });
  HttpServer server(test::routes({{kArchiveTarget, serve(zip)}}));

  auto path = run(server);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, ownAdb());
  EXPECT_THAT(progress_, ElementsAre(kDownloading));
  EXPECT_EQ(server.count(kArchiveTarget), 1u);

  const std::string tools = settings() + "/platform-tools";
  EXPECT_EQ(readFile(ownAdb()), "adb binary");
  EXPECT_EQ(modeOf(ownAdb()), 0755u);
  EXPECT_EQ(modeOf(tools), 0755u);
  EXPECT_EQ(modeOf(tools + "/NOTICE.txt"), 0600u);
  EXPECT_EQ(modeOf(tools + "/setuid"), 0755u);
  EXPECT_EQ(readFile(tools + "/lib64/deep/libc++.so"), "lib");
  EXPECT_EQ(modeOf(tools + "/lib64"), 0755u);
  EXPECT_EQ(modeOf(tools + "/lib64/deep"), 0755u);
  EXPECT_EQ(modeOf(tools + "/link"), 0u) << "a link entry is not made";

  // Climbing names are skipped; an absolute name lands below the folder.
  EXPECT_FALSE(test::exists(outside + "/escape.txt"));
  EXPECT_FALSE(test::exists(outside + "/sneaky.txt"));
  EXPECT_FALSE(test::exists(absoluteName));
  EXPECT_EQ(readFile(settings() + absoluteName), "absolute");
  EXPECT_THAT(listDir(outside), ElementsAre("TovanaControl"));

  EXPECT_THAT(listDir(tmp()), IsEmpty()) << "the temporary archive is deleted";

  // From now on the own copy is found at once.
  auto again = run(server);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, ownAdb());
  EXPECT_EQ(progress_.size(), 1u);
  EXPECT_EQ(server.count(kArchiveTarget), 1u);
}

// A link planted inside the settings folder never leads a write outside: the
// unpacked folder takes its place.
TEST_F(Provision, LinksInTheSettingsFolderAreReplacedNotFollowed) {
  const std::string zip = makeZip({
      {"platform-tools/adb", "adb binary", S_IFREG | 0755},
  });
  HttpServer server(test::routes({{kArchiveTarget, serve(zip)}}));
  const std::string elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);

  struct Case {
    const char* what;
    std::string link;    // made inside the settings folder
    std::string target;  // outside it
  };
  const std::vector<Case> cases = {
      {"folder along the path", settings() + "/platform-tools", elsewhere},
      {"the file itself", ownAdb(), elsewhere + "/adb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(settings());
    fs::create_directories(fs::path(c.link).parent_path());
    fs::create_symlink(c.target, c.link);

    auto path = run(server);
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_FALSE(fs::is_symlink(settings() + "/platform-tools"));
    EXPECT_FALSE(fs::is_symlink(ownAdb()));
    EXPECT_EQ(readFile(ownAdb()), "adb binary");
    EXPECT_THAT(listDir(elsewhere), IsEmpty());
    EXPECT_THAT(listDir(tmp()), IsEmpty());
  }
}

// Only a whole archive is moved into place, and then it replaces an older
// folder as a whole: nothing of either is mixed.
TEST_F(Provision, OnlyAWholeArchiveReplacesTheOlderFolder) {
  const std::string tools = settings() + "/platform-tools";
  fs::create_directories(tools);
  writeFile(tools + "/stale.txt", "from before");

  // An entry that cannot be created ends the unpacking half-way.
  HttpServer broken(test::routes({{kArchiveTarget, serve(makeZip({
                                       {"platform-tools/adb", "adb binary", S_IFREG | 0755},
                                       {"platform-tools/" + std::string(300, 'n'), "too long"},
                                   }))}}));
  auto path = run(broken);
  ASSERT_FALSE(path);
  EXPECT_THAT(path.error().text(), ::testing::HasSubstr("File name too long"));
  EXPECT_THAT(listDir(tools), ElementsAre("stale.txt"));
  EXPECT_THAT(listDir(settings()), ElementsAre("platform-tools")) << "no staging folder left";

  HttpServer good(test::routes({{kArchiveTarget, serve(makeZip({
                                     {"platform-tools/adb", "adb binary", S_IFREG | 0755},
                                     {"platform-tools/NOTICE.txt", "notice"},
                                 }))}}));
  path = run(good);
  ASSERT_TRUE(path) << path.error().text();
  std::vector<std::string> names = listDir(tools);
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("NOTICE.txt", "adb"));
  EXPECT_THAT(listDir(settings()), ElementsAre("platform-tools"));
}

// Staging folders are cleared only when the process that made them has ended.
TEST_F(Provision, LeftoversOfEndedRunsAreClearedOthersKept) {
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  int status;
  ASSERT_EQ(::waitpid(ended, &status, 0), ended);
  const std::string dead = settings() + "/.platform-tools-" + std::to_string(ended) + "-abc123";
  const std::string live = settings() + "/.platform-tools-" + std::to_string(::getppid()) + "-abc123";
  const std::string other = settings() + "/.platform-tools-notes";
  for (const std::string& d : {dead, live, other}) {
    fs::create_directories(d + "/new/platform-tools");
    writeFile(d + "/new/platform-tools/adb", "trunc");
  }
  HttpServer server(test::routes({{kArchiveTarget, serve(makeZip({{"platform-tools/adb", "adb binary", S_IFREG | 0755}}))}}));
  auto path = run(server);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(readFile(ownAdb()), "adb binary");
  EXPECT_FALSE(test::exists(dead));
  EXPECT_TRUE(test::exists(live)) << "its process may still be unpacking";
  EXPECT_TRUE(test::exists(other)) << "not a staging folder";
}

// Every way out after the download removes the temporary archive; nothing
// is left behind when the download itself fails either.
TEST_F(Provision, FailuresLeaveNoTemporaryArchive) {
  HttpResponse stall = serve(makeZip({{"platform-tools/adb", std::string(200000, 'a')}}));
  stall.stallAfter = 100;
  HttpResponse cut = serve(stall.body);
  cut.closeAfter = 100;
  HttpResponse missing;
  missing.status = 404;
  missing.body = "no such archive";
  const std::string notice = makeZip({{"platform-tools/NOTICE.txt", "notice"}});

  struct Case {
    const char* what;
    HttpResponse response;
    std::string error;  // whole text, or a prefix when it ends in "*"
  };
  const std::vector<Case> cases = {
      {"404", missing, "could not download Android platform-tools: HTTP 404"},
      {"stalled", stall, "could not download Android platform-tools: no data received for 1 second"},
      {"cut", cut, "could not download Android platform-tools: transfer closed*"},
      {"not a zip", serve("this is not an archive"), "Not a zip archive"},
      {"no adb", serve(notice), "platform-tools download did not contain adb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    progress_.clear();
    HttpServer server(test::routes({{kArchiveTarget, c.response}}));
    auto path = run(server);
    ASSERT_FALSE(path);
    if (c.error.back() == '*') {
      EXPECT_THAT(path.error().text(), ::testing::StartsWith(c.error.substr(0, c.error.size() - 1)));
    } else {
      EXPECT_EQ(path.error().text(), c.error);
    }
    EXPECT_THAT(progress_, ElementsAre(kDownloading));
    EXPECT_THAT(listDir(tmp()), IsEmpty());
    EXPECT_FALSE(test::exists(ownAdb()));
  }
  // What was unpacked stays.
  EXPECT_EQ(readFile(settings() + "/platform-tools/NOTICE.txt"), "notice");
}

// An adb that did not arrive whole is not left in place, where every later
// job would find it and fail to run it.
TEST_F(Provision, AdbThatFailsItsChecksumIsNotKept) {
  const std::string content = "ADB-BINARY-CONTENT-0123456789";
  std::string zip = makeZip({{"platform-tools/adb", content, S_IFREG | 0755},
                             {"platform-tools/NOTICE.txt", "notice"}},
                            /*store=*/true);
  size_t at = zip.find(content);
  ASSERT_NE(at, std::string::npos);
  zip[at + 5] ^= 0x20;
  HttpServer server(test::routes({{kArchiveTarget, serve(zip)}}));

  auto path = run(server);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().text(), "platform-tools download did not contain adb");
  EXPECT_FALSE(test::exists(ownAdb()));
  EXPECT_EQ(readFile(settings() + "/platform-tools/NOTICE.txt"), "notice");
}

TEST_F(Provision, ConcurrentCallsProvisionOnce) {
  HttpResponse slow = serve(makeZip({{"platform-tools/adb", test::noise(40000), S_IFREG | 0755}}));
  slow.chunkSize = 10000;
  slow.chunkDelay = std::chrono::milliseconds(100);
  HttpServer server(test::routes({{kArchiveTarget, slow}}));

  std::vector<std::future<std::expected<std::string, Error>>> calls;
  for (int i = 0; i < 3; ++i) calls.push_back(std::async(std::launch::async, [&] { return run(server); }));
  for (auto& call : calls) {
    auto path = call.get();
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(*path, ownAdb());
  }
  EXPECT_EQ(server.count(kArchiveTarget), 1u);
  EXPECT_THAT(progress_, ElementsAre(kDownloading));
}

// The built program in helper mode, killed while it downloads platform-tools
// and then while it unpacks them: nothing half-written is ever in place, and
// the next provisioning clears what the killed one left and ends whole.
TEST_F(Provision, ProgramKilledMidDownloadOrMidUnpackLeavesNothingInUse) {
  // Many small entries make unpacking take a while; adb comes last.
  std::vector<Entry> entries;
  for (int i = 0; i < 20000; ++i) entries.push_back({"platform-tools/many/f" + std::to_string(i), "x"});
  entries.push_back({"platform-tools/adb", "complete adb", S_IFREG | 0755});
  auto archive = std::make_shared<const std::string>(makeZip(entries));
  HttpResponse stalled;
  stalled.sharedBody = archive;
  stalled.stallAfter = archive->size() / 2;
  HttpResponse whole;
  whole.sharedBody = archive;
  std::atomic<int> answers{0};
  HttpServer server([&](const test::HttpRequest&) { return answers++ == 0 ? stalled : whole; });
  test::WsServer ws({test::WsScript()
                         .text(R"({"type":"helper-hello","name":"Lobby Mac","site":"Main Street"})")
                         .text(R"({"type":"install","job":"j1","ip":"10.0.0.7","connectPort":5555,)"
                               R"("apkUrl":"http://127.0.0.1:9/app.apk","claim":"c"})")});
  const std::map<std::string, std::string> env{
      {"HOME", root_.path()},         {"XDG_CONFIG_HOME", root_ / "config"},
      {"TMPDIR", tmp()},              {"PATH", bin()},
      {"TOVANA_SCREENS_URL", ws.base()}, {"TOVANA_ANDROID_REPOSITORY", server.url()}};

  // Starts the program, waits until ready() holds, then kills it.
  auto killWhen = [&](const std::function<bool()>& ready) {
    const std::string pidFile = root_ / "pid";
    fs::remove(pidFile);
    auto program = std::async(std::launch::async, [&] {
      return test::runProgram("/bin/sh",
                              {"-c", "echo $$ > \"$0\"; exec \"$@\"", pidFile, TOVANA_BINARY, "helper",
                               "AB12CD34"},
                              env, "", std::chrono::seconds(60));
    });
    bool reached = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !reached && std::chrono::steady_clock::now() < until;) {
      reached = !readFile(pidFile).empty() && ready();
      if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(reached);
    const std::string pid = readFile(pidFile);
    if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
    test::ProgramResult result = program.get();
    EXPECT_EQ(result.exitCode, -1) << result.out;
  };
  auto staging = [&]() -> std::string {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(settings(), ec)) {
      if (e.path().filename().string().starts_with(".platform-tools-")) return e.path();
    }
    return "";
  };

  {
    SCOPED_TRACE("mid-download");
    killWhen([&] { return server.requests().size() == 1; });
    EXPECT_THAT(listDir(tmp()), IsEmpty()) << "no archive is left behind";
    EXPECT_FALSE(test::exists(settings() + "/platform-tools"));
    EXPECT_EQ(staging(), "");
  }
  {
    SCOPED_TRACE("mid-unpack");
    killWhen([&] {
      const std::string s = staging();
      return !s.empty() && test::exists(s + "/new/platform-tools/many/f0");
    });
    EXPECT_FALSE(test::exists(ownAdb()));
    EXPECT_FALSE(test::exists(settings() + "/platform-tools"));
    EXPECT_NE(staging(), "") << "what the killed run left";
    EXPECT_THAT(listDir(tmp()), IsEmpty());
  }
  // Provisioning again ends with the whole adb and clears the leftover.
  auto path = run(server);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, ownAdb());
  EXPECT_EQ(readFile(ownAdb()), "complete adb");
  EXPECT_EQ(staging(), "");
  EXPECT_THAT(listDir(tmp()), IsEmpty());
}

TEST(PlatformToolsAddress, RepositoryBaseFromTheEnvironment) {
  const std::string path = kArchiveTarget;
#if defined(__APPLE__)
  EXPECT_EQ(path, "/android/repository/platform-tools-latest-darwin.zip");
#elif defined(__linux__)
  EXPECT_EQ(path, "/android/repository/platform-tools-latest-linux.zip");
#endif
  EXPECT_EQ(platformToolsAddress(fixedEnv({})), "https://dl.google.com" + path);
  EXPECT_EQ(platformToolsAddress(fixedEnv({{"TOVANA_ANDROID_REPOSITORY", ""}})),
            "https://dl.google.com" + path);
  EXPECT_EQ(platformToolsAddress(fixedEnv({{"TOVANA_ANDROID_REPOSITORY", "http://127.0.0.1:8080/"}})),
            "http://127.0.0.1:8080" + path);
}

}  // namespace
}  // namespace tovana::helper
