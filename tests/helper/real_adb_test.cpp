// Installation jobs with Debian's own adb (platform-tools 29, the "adb"
// package) against TVs played by the adb device stand-in on loopback: every
// install route adb takes, the claim through a real shell, the TV's prompt,
// a start that fails with status 0, first jobs at once, and an adb on PATH
// too old for wireless debugging.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <zip.h>

#include "base/env.h"
#include "base/process.h"
#include "helper/fake_connection.h"
#include "helper/install.h"
#include "helper/provision.h"
#include "settings/config.h"
#include "support/adb_device.h"
#include "support/http_server.h"
#include "support/noise.h"
#include "support/ports.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace tovana::helper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using test::AdbDevice;
using test::AdbDeviceOptions;

// Debian's adb, or "" when it is not installed.
std::string debianAdb() {
  const std::string found = findInPath("adb", "/usr/lib/android-sdk/platform-tools:/usr/bin");
  return found.empty() ? "" : fs::canonical(found).string();
}

// True once nothing listens on the loopback port any more; false after 10 s.
bool portClosed(unsigned short port) {
  for (auto until = std::chrono::steady_clock::now() + 10s;;) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
    ::close(fd);
    if (refused) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// One adb command the job ran.
struct Call {
  std::string program;
  std::vector<std::string> args;
};

// A computer at a site with Debian's adb: a home of its own (adb keeps its
// key in ~/.android, the settings folder holds the own platform-tools), an
// adb server of its own on a free loopback port, killed when the test ends,
// and the job's surroundings: the recorded connection and terminal, the app
// fetched by a stand-in, and a clock that moves only when the job pauses.
class Site : public ::testing::Test {
 protected:
  Site() : adbPort_(test::closedPort()) {
    if (adb_.empty()) return;
    fs::create_directories(settings());
    fs::create_directories(home_ / "bin");
    fs::create_directories(home_ / "tmp");
    conn_ = std::make_shared<test::FakeConnection>();
    sender_ = std::make_shared<Sender>(std::make_shared<test::FakeConnectionHandle>(conn_));
    deps_.ensureADB = [this](const Progress& progress) {
      return ensureADB(progress, ProvisionOptions{.env = env()});
    };
    deps_.apps = std::make_shared<AppFiles>(
        home_ / "tmp", [this](const std::string&, int, const std::string& path,
                              const Validators&) -> std::expected<Fetched, Error> {
          test::writeFile(path, app_);
          return Fetched{};
        });
    deps_.run = [this](const std::string& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds timeout) {
      {
        std::lock_guard lock(mu_);
        calls_.push_back({program, args});
      }
      return run(program, args, timeout);
    };
    deps_.pause = [this](std::chrono::seconds d) {
      std::function<void(std::chrono::seconds)> hook;
      std::chrono::seconds now;
      {
        std::lock_guard lock(mu_);
        pauses_.push_back(d);
        now = clock_ += d;
        hook = atPause_;
      }
      if (hook) hook(now);
    };
    deps_.out = &output_.out();
  }

  void SetUp() override {
#ifdef __linux__
    ASSERT_FALSE(adb_.empty()) << "these tests need Debian's adb: apt-get install adb";
#else
    if (adb_.empty()) GTEST_SKIP() << "no adb of Debian's here";
#endif
  }

  ~Site() override {
    if (adb_.empty()) return;
    run(adb_, {"kill-server"}, 10s);
    EXPECT_TRUE(portClosed(adbPort_)) << "the adb server still runs";
  }

  // Runs an adb of this site in its environment (only that), as the job's
  // runner does.
  RunResult run(const std::string& program, const std::vector<std::string>& args,
                std::chrono::milliseconds timeout) {
    std::vector<std::string> all{"-i",
                                 "HOME=" + home_.path(),
                                 "TMPDIR=" + home_ / "tmp",
                                 "PATH=/usr/bin:/bin",
                                 "ANDROID_ADB_SERVER_PORT=" + std::to_string(adbPort_),
                                 program};
    all.insert(all.end(), args.begin(), args.end());
    return runCaptured("/usr/bin/env", all, timeout);
  }

  // The environment that ensureADB sees.
  Env env() const {
    std::map<std::string, std::string> vars{{"HOME", home_.path()},
                                            {"XDG_CONFIG_HOME", home_ / ".config"},
                                            {"TMPDIR", home_ / "tmp"},
                                            {"PATH", path_}};
    if (!repository_.empty()) vars["TOVANA_ANDROID_REPOSITORY"] = repository_;
    return [vars](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }

  std::string settings() const { return configDir(fixedEnv({{"HOME", home_.path().c_str()}})); }
  std::string ownAdb() const { return settings() + "/platform-tools/adb"; }

  // Debian's adb as the program's own copy.
  void ownCopyIsDebians() {
    fs::create_directories(settings() + "/platform-tools");
    fs::create_symlink(adb_, ownAdb());
  }

  Job jobFor(const AdbDevice& tv, const std::string& claim = "claim-1") const {
    Job job;
    job.Type = "install";
    job.JobId = "job-" + std::to_string(tv.port());
    job.IP = "127.0.0.1";
    job.ConnectPort = tv.port();
    job.ApkURL = "https://apps.example.test/screens.apk";
    job.Claim = claim;
    return job;
  }

  void install(const Job& job) { helper::install(sender_, job, deps_); }

  std::vector<boost::json::object> reports() {
    std::vector<boost::json::object> out;
    for (const std::string& text : conn_->written()) {
      boost::system::error_code ec;
      boost::json::value v = boost::json::parse(text, ec);
      EXPECT_FALSE(ec) << text;
      if (!ec && v.is_object()) out.push_back(v.as_object());
    }
    return out;
  }

  static std::string str(const boost::json::object& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->value().is_string()) return "<missing>";
    return std::string(it->value().get_string());
  }

  // The progress texts of job, and last "ok" or its failure text.
  std::vector<std::string> reportsOf(const std::string& job) {
    std::vector<std::string> out;
    for (const auto& r : reports()) {
      if (str(r, "job") != job) continue;
      if (str(r, "type") == "install-log") {
        out.push_back(str(r, "msg"));
      } else {
        out.push_back(r.contains("ok") && r.at("ok") == true ? "ok" : str(r, "error"));
      }
    }
    return out;
  }

  // The job's outcome: "ok" or its failure text.
  std::string outcome(const Job& job) {
    auto all = reportsOf(job.JobId);
    return all.empty() ? "<none>" : all.back();
  }

  std::vector<Call> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  std::vector<std::chrono::seconds> pauses() {
    std::lock_guard lock(mu_);
    return pauses_;
  }

  const std::string adb_ = debianAdb();
  test::TempDir home_;
  const unsigned short adbPort_;
  std::string path_ = "/usr/bin:/bin";
  std::string repository_;
  // Larger than one adb message or sync chunk, and it does not compress.
  std::string app_ = test::noise(300000);
  std::shared_ptr<test::FakeConnection> conn_;
  std::shared_ptr<Sender> sender_;
  test::CapturedOutput output_;
  InstallDeps deps_;

  std::mutex mu_;
  std::vector<Call> calls_;
  std::vector<std::chrono::seconds> pauses_;
  std::chrono::seconds clock_{0};  // moved by the job's pauses only
  std::function<void(std::chrono::seconds)> atPause_;
};

std::vector<std::string> startArgs(const std::string& claim) {
  return {"start", "-n", "co.tovana.screens/.MainActivity", "--es", "claim", claim};
}

// The whole job on a TV of each kind: adb installs by abb_exec where the TV
// has it, else by "cmd package" through exec:, else pushes the app by sync
// and runs pm; the TV's shell speaks shell v2 or only the old shell.
TEST_F(Site, WholeJobOnEachInstallRoute) {
  ownCopyIsDebians();
  struct Row {
    std::string name;
    std::vector<std::string> features;
    std::string installService;  // the start of the stream that took the app
    std::string shellService;    // the start of a shell stream
  } rows[] = {
      {"abb_exec, shell v2", {"shell_v2", "cmd", "abb_exec"}, "abb_exec:package\0install"s, "shell,v2,"},
      {"exec:cmd, shell v2", {"shell_v2", "cmd"}, "exec:cmd package 'install'", "shell,v2,"},
      {"push and pm, old shell", {}, "sync:", "shell:"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AdbDevice tv(AdbDeviceOptions{.features = row.features});
    const Job job = jobFor(tv);
    install(job);
    const std::string dev = tv.address();
    EXPECT_EQ(reportsOf(job.JobId),
              (std::vector<std::string>{"Connecting to " + dev + "…",
                                        "Connected to Stand-in TV (Android 11). Downloading the app…",
                                        "Installing…", "Starting Tovana Screens on the TV…", "ok"}));

    // The whole app, twice; started once with the claim; both permissions.
    const std::vector<std::string> installed = tv.installed();
    ASSERT_EQ(installed.size(), 2u);
    EXPECT_TRUE(installed[0] == app_ && installed[1] == app_) << "the app arrived changed";
    EXPECT_EQ(tv.amRuns(), std::vector<std::vector<std::string>>{startArgs("claim-1")});
    EXPECT_EQ(test::readFile(tv.tv() + "/appops.log"),
              "set co.tovana.screens SYSTEM_ALERT_WINDOW allow\n"
              "set co.tovana.screens REQUEST_INSTALL_PACKAGES allow\n");

    const auto services = tv.services();
    auto opened = [&](const std::string& prefix) {
      return std::any_of(services.begin(), services.end(),
                         [&](const std::string& s) { return s.starts_with(prefix); });
    };
    EXPECT_TRUE(opened(row.installService)) << ::testing::PrintToString(services);
    EXPECT_TRUE(opened(row.shellService)) << ::testing::PrintToString(services);
    // The pushed copies are gone from the TV's temporary folder.
    EXPECT_TRUE(fs::is_empty(tv.tv() + "/fs/data/local/tmp"));
  }
  EXPECT_TRUE(pauses().empty());
  for (const Call& c : calls()) EXPECT_EQ(c.program, ownAdb());
}


// Every claim reaches am as the one string the service sent, through the
// TV's real shell, with shell v2 and with the old shell alike; nothing of it
// is run there.
TEST_F(Site, ClaimsReachAmByteForByte) {
  ownCopyIsDebians();
  app_ = "a small app";
  const std::string marker = home_ / "ran";
  const std::vector<std::string> claims = {
      "",
      "it's a \"test\" with  two blanks; touch " + marker,
      "$(touch " + marker + ") `touch " + marker + "` ' ; touch " + marker + " ; '",
      "line one\nline two\n",
      "\\'\\\\ & | > < * ? ~ # % $HOME 📺 Lobby TV — ✓",
  };
  // The old shell's TV installs by "cmd package", which spares it the push.
  for (const auto& features : {std::vector<std::string>{"shell_v2", "cmd", "abb_exec"},
                               std::vector<std::string>{"cmd"}}) {
    SCOPED_TRACE(features.size() == 1 ? "old shell" : "shell v2");
    AdbDevice tv(AdbDeviceOptions{.features = features});
    for (const std::string& claim : claims) {
      const Job job = jobFor(tv, claim);
      install(job);
      EXPECT_EQ(outcome(job), "ok") << claim;
    }
    std::vector<std::vector<std::string>> expected;
    for (const std::string& claim : claims) expected.push_back(startArgs(claim));
    EXPECT_EQ(tv.amRuns(), expected);
    const std::string shell = features.size() == 1 ? "shell:am start " : "shell,v2,raw:am start ";
    const auto services = tv.services();
    EXPECT_EQ(std::count_if(services.begin(), services.end(),
                            [&](const std::string& s) { return s.starts_with(shell); }),
              std::ssize(claims))
        << ::testing::PrintToString(services);
  }
  EXPECT_FALSE(test::exists(marker));
}

// The TV asks whether to allow this computer: adb's key is refused until the
// person there accepts. The job waits on the clock of its pauses.
TEST_F(Site, PromptAcceptedAfterEightSeconds) {
  ownCopyIsDebians();
  AdbDevice tv(AdbDeviceOptions{.prompt = true});
  std::chrono::seconds acceptedAt{0};
  atPause_ = [&](std::chrono::seconds now) {
    if (now >= 8s && acceptedAt == 0s) {
      EXPECT_TRUE(tv.keyOffered()) << "adb never offered its key";
      acceptedAt = now;
      tv.accept();
    }
  };
  const Job job = jobFor(tv);
  const auto started = std::chrono::steady_clock::now();
  install(job);
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(reportsOf(job.JobId),
            (std::vector<std::string>{
                "Connecting to " + tv.address() + "…",
                "On the TV, accept the prompt to allow debugging (waiting up to 60 seconds)…",
                "Connected to Stand-in TV (Android 11). Downloading the app…", "Installing…",
                "Starting Tovana Screens on the TV…", "ok"}));
  EXPECT_EQ(acceptedAt, 8s);
  // Checked every 2 s: on within a check or two of the acceptance.
  const auto all = pauses();
  EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](auto d) { return d == 2s; }));
  EXPECT_GE(clock_, 8s);
  EXPECT_LE(clock_, 12s);
  EXPECT_EQ(tv.installed().size(), 2u);
  EXPECT_LT(took, 20s);
}

TEST_F(Site, PromptNeverAcceptedFailsAfterSixtySeconds) {
  ownCopyIsDebians();
  AdbDevice tv(AdbDeviceOptions{.prompt = true});
  const Job job = jobFor(tv);
  install(job);
  EXPECT_EQ(reportsOf(job.JobId),
            (std::vector<std::string>{
                "Connecting to " + tv.address() + "…",
                "On the TV, accept the prompt to allow debugging (waiting up to 60 seconds)…",
                "the TV did not allow debugging (state: unauthorized) — accept the prompt on the TV "
                "and try again"}));
  EXPECT_EQ(pauses(), std::vector<std::chrono::seconds>(30, 2s));
  EXPECT_TRUE(tv.keyOffered());
  EXPECT_TRUE(tv.installed().empty());
}

// Android's am reports a start it could not make and exits with 0; without
// shell v2 no status reaches adb at all.
TEST_F(Site, StartErrorFailsTheJobWhateverTheStatus) {
  ownCopyIsDebians();
  const std::string error =
      "Error type 3\n"
      "Error: Activity class {co.tovana.screens/co.tovana.screens.MainActivity} does not exist.";
  struct Row {
    std::string name;
    std::vector<std::string> features;
    int status;
  } rows[] = {
      {"shell v2, status 0", {"shell_v2", "cmd", "abb_exec"}, 0},
      {"old shell, status 1 lost", {}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AdbDevice tv(AdbDeviceOptions{.features = row.features});
    test::writeFile(tv.tv() + "/am.sh", "echo 'Starting: Intent { cmp=co.tovana.screens/.MainActivity }'\n"
                                        "printf '%s\\n' '" + error + "'\nexit " +
                                        std::to_string(row.status) + "\n");
    const Job job = jobFor(tv);
    install(job);
    EXPECT_EQ(outcome(job), "could not start the app: Starting: Intent { "
                            "cmp=co.tovana.screens/.MainActivity }\n" + error);
    EXPECT_EQ(tv.installed().size(), 2u);
  }
  EXPECT_EQ(output_.text().find("✓ done"), std::string::npos);
}

// Five first jobs at once with no adb server running: one start of the
// server before any of them connects, and no attempt fails.
TEST_F(Site, FiveTvsAtOnceWithNoServerRunning) {
  ownCopyIsDebians();
  std::vector<std::unique_ptr<AdbDevice>> tvs;
  for (int i = 0; i < 5; ++i) tvs.push_back(std::make_unique<AdbDevice>());
  JobStarter start = detachedJobStarter(std::make_shared<const InstallDeps>(deps_), 5);
  for (const auto& tv : tvs) start(sender_, jobFor(*tv));
  auto done = [](const std::vector<std::string>& written) {
    return std::count_if(written.begin(), written.end(), [](const std::string& m) {
             return m.find("install-done") != std::string::npos;
           }) == 5;
  };
  ASSERT_TRUE(conn_->waitWritten(done, 60s));
  // The jobs' last use of this fixture.
  auto doneLines = [this] {
    const std::string text = output_.text();
    size_t n = 0;
    for (size_t at = 0; (at = text.find("  ✓ done\n", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  for (auto until = std::chrono::steady_clock::now() + 10s;
       doneLines() < 5 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(doneLines(), 5u);

  for (const auto& tv : tvs) {
    const Job job = jobFor(*tv);
    EXPECT_EQ(reportsOf(job.JobId),
              (std::vector<std::string>{"Connecting to " + tv->address() + "…",
                                        "Connected to Stand-in TV (Android 11). Downloading the app…",
                                        "Installing…", "Starting Tovana Screens on the TV…", "ok"}));
    EXPECT_EQ(tv->installed().size(), 2u);
  }
  EXPECT_TRUE(pauses().empty()) << "a connect attempt failed";
  const auto all = calls();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().args, std::vector<std::string>{"start-server"});
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Call& c) {
              return c.args == std::vector<std::string>{"start-server"};
            }),
            1);
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const Call& c) { return !c.args.empty() && c.args[0] == "connect"; }),
            5);
  EXPECT_EQ(output_.text().find("daemon"), std::string::npos) << output_.text();
}

// The bytes of a zip archive that holds platform-tools/adb with this script.
std::string platformToolsZip(const std::string& script) {
  test::TempDir scratch;
  const std::string path = scratch / "a.zip";
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return "";
  zip_source_t* src = zip_source_buffer(za, script.data(), script.size(), 0);
  const zip_int64_t index = zip_file_add(za, "platform-tools/adb", src, ZIP_FL_ENC_UTF_8);
  zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                   static_cast<zip_uint32_t>(S_IFREG | 0755) << 16);
  if (zip_close(za) != 0) return "";
  return test::readFile(path);
}

// With Debian's adb on PATH and no copy of its own, the helper fetches
// platform-tools and runs the whole job, pairing included, with them. The
// fetched adb stands for a current one: it names a current version and
// pairs (which the TV stand-in cannot), and hands the rest to Debian's.
TEST_F(Site, AdbOnPathTooOldIsPassedOverForAFetchedCopy) {
  const RunResult version = runCaptured(adb_, {"version"}, 10s);
  const std::string debianVersion = platformToolsVersion(version.output);
  ASSERT_LT(platformToolsMajor(debianVersion).value_or(99), 30) << version.output;
  fs::create_symlink(adb_, home_ / "bin/adb");
  path_ = home_ / "bin" + ":/usr/bin:/bin";

  const std::string current = "case \"$1\" in\n"
                              "  version) echo 'Android Debug Bridge version 1.0.41'\n"
                              "           echo 'Version 35.0.2-12147458'; exit 0 ;;\n"
                              "  pair) echo \"Successfully paired to $2 [guid=adb-standin]\"; exit 0 ;;\n"
                              "esac\n"
                              "exec '" + adb_ + "' \"$@\"\n";
  const std::string target = platformToolsPath();
  test::HttpServer repository(
      test::routes({{target, test::HttpResponse{.body = platformToolsZip("#!/bin/sh\n" + current)}}}));
  repository_ = repository.url();

  AdbDevice tv;
  Job job = jobFor(tv);
  job.PairPort = 37000;
  job.PairCode = "123456";
  install(job);
  EXPECT_EQ(reportsOf(job.JobId),
            (std::vector<std::string>{
                "Passing over the adb at " + home_ / "bin/adb" + " (Version " + debianVersion +
                    "): wireless debugging needs platform-tools 30 or later",
                "First time on this computer: downloading Android platform-tools from Google…",
                "Pairing with the TV (wireless debugging)…", "Connecting to " + tv.address() + "…",
                "Connected to Stand-in TV (Android 11). Downloading the app…", "Installing…",
                "Starting Tovana Screens on the TV…", "ok"}));
  EXPECT_EQ(repository.count(target), 1u);
  const auto all = calls();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[1].args, (std::vector<std::string>{"pair", "127.0.0.1:37000", "123456"}));
  for (const Call& c : all) EXPECT_EQ(c.program, ownAdb());
  EXPECT_EQ(tv.installed().size(), 2u);

  // A second job uses that copy as it is, without a word.
  AdbDevice second;
  const Job next = jobFor(second);
  install(next);
  EXPECT_EQ(reportsOf(next.JobId).front(), "Connecting to " + second.address() + "…");
  EXPECT_EQ(outcome(next), "ok");
  EXPECT_EQ(repository.count(target), 1u);
}

}  // namespace
}  // namespace tovana::helper
