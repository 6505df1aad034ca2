#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "base/env.h"
#include "base/limits.h"
#include "base/process.h"
#include "helper/download.h"
#include "helper/fake_connection.h"
#include "helper/helper_session.h"
#include "helper/install.h"
#include "support/gate.h"
#include "support/http_server.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace tovana::helper {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::filesUnder;
using test::readFile;
using test::writeFile;

// A stand-in for adb: logs its arguments (each followed by \037, each call
// followed by \036) and plays the behaviour file for its command from the
// folder B: "<key>.<n>" for the n-th call of that command, else "<key>".
// Behaviour files are shell snippets sourced with the arguments in $@.
constexpr const char* kFakeAdb = R"(B=@B@
US=$(printf '\037'); RS=$(printf '\036')
rec=
for a in "$@"; do rec="$rec$a$US"; done
printf '%s%s' "$rec" "$RS" >> "$B/log"
case "$1" in
  start-server) key=server ;;
  pair) key=pair ;;
  connect) key=connect ;;
  -s)
    case "$3" in
      get-state) key=state ;;
      install) key=install ;;
      shell)
        case "$4/$5/$7" in
          getprop/ro.product.model/*) key=model ;;
          getprop/ro.build.version.release/*) key=release ;;
          appops/set/SYSTEM_ALERT_WINDOW) key=perm1 ;;
          appops/set/REQUEST_INSTALL_PACKAGES) key=perm2 ;;
          am/start/*) key=start ;;
          *) key=unknown ;;
        esac ;;
      *) key=unknown ;;
    esac ;;
  *) key=unknown ;;
esac
n=1
if [ ! -f "$B/concurrent" ]; then
  n=$(( $(cat "$B/$key.count" 2>/dev/null || echo 0) + 1 ))
  echo $n > "$B/$key.count"
fi
if [ -f "$B/$key.$n" ]; then . "$B/$key.$n"
elif [ -f "$B/$key" ]; then . "$B/$key"
else echo "fake adb: nothing for $key"; exit 9
fi
)";

const std::map<std::string, std::string> kGoodTv{
    {"server", ""},
    {"pair", "echo \"Successfully paired to $2 [guid=adb-XYZ]\"\n"},
    {"connect", "echo \"connected to $2\"\n"},
    {"state", "echo device\n"},
    {"model", "echo 'BRAVIA 4K'\n"},
    {"release", "echo 12\n"},
    {"install", "echo 'Performing Streamed Install'\necho Success\n"},
    {"perm1", ""},
    {"perm2", ""},
    {"start", "echo 'Starting: Intent { cmp=co.tovana.screens/.MainActivity (has extras) }'\n"},
};

// The command a logged call stands for, as the fake names it.
std::string keyOf(const std::vector<std::string>& args) {
  if (args.empty()) return "?";
  if (args[0] == "start-server") return "server";
  if (args[0] == "pair" || args[0] == "connect") return args[0];
  if (args.size() < 3) return "?";
  if (args[2] == "get-state") return "state";
  if (args[2] == "install") return "install";
  if (args.size() >= 5 && args[3] == "getprop") {
    return args[4] == "ro.product.model" ? "model" : "release";
  }
  if (args.size() >= 7 && args[3] == "appops") {
    return args[6] == "SYSTEM_ALERT_WINDOW" ? "perm1" : "perm2";
  }
  if (args.size() >= 4 && args[3] == "am") return "start";
  return "?";
}

boost::json::object parseReport(const std::string& text) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) {
    ADD_FAILURE() << "not a JSON object: " << text;
    return {};
  }
  return v.as_object();
}

std::string str(const boost::json::object& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->value().is_string()) return "<missing>";
  return std::string(it->value().get_string());
}

Job sampleJob() {
  Job job;
  job.Type = "install";
  job.JobId = "job-7";
  job.IP = "10.0.0.5";
  job.PairPort = 37000;
  job.PairCode = "123456";
  job.ConnectPort = 5555;
  job.ApkURL = "https://apps.example.test/screens.apk";
  job.Claim = "claim-1";
  return job;
}

// A job's surroundings: the fake adb with a well-behaved TV, a recorded
// connection, terminal and download, and the time-outs and pauses asked for.
struct FakeTv {
  FakeTv() {
    std::string script = kFakeAdb;
    script.replace(script.find("@B@"), 3, shellQuote(dir_ / "b"));
    test::writeScript(adbPath(), script);
    std::filesystem::create_directory(dir_ / "b");
    std::filesystem::create_directory(tmp());
    for (const auto& [key, body] : kGoodTv) behave(key, body);

    conn_ = std::make_shared<test::FakeConnection>();
    sender_ = std::make_shared<Sender>(std::make_shared<test::FakeConnectionHandle>(conn_));

    deps_.ensureADB = [this](const Progress& progress) -> std::expected<std::string, Error> {
      for (const std::string& line : adbProgress_) progress(line);
      if (!adbFailure_.empty()) return std::unexpected(Error(adbFailure_));
      return adbPath();
    };
    useTempDir(tmp());
    deps_.run = [this](const std::string& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds timeout) {
      {
        std::lock_guard lock(mu_);
        timeouts_[keyOf(args)].insert(timeout);
      }
      return runCaptured(program, args, timeout);
    };
    deps_.pause = [this](std::chrono::seconds d) {
      std::lock_guard lock(mu_);
      pauses_.push_back(d);
      callsAtPause_.push_back(calls().size());
    };
    deps_.out = &output_.out();
  }

  // The jobs' app files go to dir, fetched by a stand-in that records each
  // fetch and writes "APK:" and the address, without validators.
  void useTempDir(const std::string& dir) {
    deps_.apps = std::make_shared<AppFiles>(
        dir, [this](const std::string& address, int, const std::string& path,
                    const Validators&) -> std::expected<Fetched, Error> {
          std::lock_guard lock(mu_);
          downloads_.push_back({address, path});
          if (!downloadFailure_.empty()) return std::unexpected(Error(downloadFailure_));
          writeFile(path, "APK:" + address);
          return Fetched{};
        });
  }

  // The jobs' app files fetched for real.
  void useRealDownloads() {
    deps_.apps = std::make_shared<AppFiles>(
        tmp(), [](const std::string& address, int fd, const std::string& path,
                  const Validators& known) {
          return downloadIfChanged(address, fd, path, known, DownloadOptions{});
        });
  }

  std::string adbPath() const { return dir_ / "adb"; }
  std::string tmp() const { return dir_ / "tmp"; }
  void behave(const std::string& key, const std::string& body) { writeFile(dir_ / ("b/" + key), body); }

  void run(const Job& job) { install(sender_, job, deps_); }

  // Every adb call so far, in order.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::string log = readFile(dir_ / "b/log");
    size_t start = 0;
    for (size_t end; (end = log.find('\036', start)) != std::string::npos; start = end + 1) {
      std::vector<std::string> args;
      std::string rec = log.substr(start, end - start);
      for (size_t a = 0, e; (e = rec.find('\037', a)) != std::string::npos; a = e + 1) {
        args.push_back(rec.substr(a, e - a));
      }
      out.push_back(args);
    }
    return out;
  }

  std::vector<std::string> commandKeys() const {
    std::vector<std::string> keys;
    for (const auto& c : calls()) keys.push_back(keyOf(c));
    return keys;
  }

  std::vector<boost::json::object> reports() {
    std::vector<boost::json::object> out;
    for (const std::string& text : conn_->written()) {
      EXPECT_EQ(text.back(), '\n') << text;
      out.push_back(parseReport(text));
    }
    return out;
  }

  // The "msg" texts of the install-log reports.
  std::vector<std::string> logTexts() {
    std::vector<std::string> out;
    for (const auto& r : reports()) {
      if (str(r, "type") == "install-log") out.push_back(str(r, "msg"));
    }
    return out;
  }

  // The one install-done report, which must be the last.
  boost::json::object done() {
    auto all = reports();
    int count = 0;
    for (const auto& r : all) count += str(r, "type") == "install-done";
    EXPECT_EQ(count, 1);
    if (all.empty()) return {};
    EXPECT_EQ(str(all.back(), "type"), "install-done");
    return all.back();
  }

  // The failure text of a failed job ("<ok>" when it succeeded).
  std::string failure() {
    auto d = done();
    if (d.contains("ok") && d.at("ok") == true) return "<ok>";
    EXPECT_TRUE(d.contains("ok") && d.at("ok") == false);
    return str(d, "error");
  }

  // Waits until the terminal shows n "  ✓ done" lines.
  bool waitDone(size_t n) {
    auto until = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      std::string text = output_.text();
      size_t count = 0;
      for (size_t p = 0; (p = text.find("  ✓ done\n", p)) != std::string::npos; ++p) ++count;
      if (count >= n) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
  }

  test::TempDir dir_;
  std::mutex mu_;
  test::CapturedOutput output_;
  std::shared_ptr<test::FakeConnection> conn_;
  std::shared_ptr<Sender> sender_;
  InstallDeps deps_;
  std::vector<std::string> adbProgress_;
  std::string adbFailure_;
  std::string downloadFailure_;
  std::vector<std::pair<std::string, std::string>> downloads_;
  std::map<std::string, std::set<std::chrono::milliseconds>> timeouts_;
  std::vector<std::chrono::seconds> pauses_;
  std::vector<size_t> callsAtPause_;
};

class InstallTest : public ::testing::Test, public FakeTv {};

TEST_F(InstallTest, SuccessfulJobRunsEveryStepAndReportsIt) {
  run(sampleJob());

  const std::string dev = "10.0.0.5:5555";
  ASSERT_EQ(downloads_.size(), 1u);
  const std::string apk = downloads_[0].second;
  EXPECT_EQ(downloads_[0].first, "https://apps.example.test/screens.apk");

  using Args = std::vector<std::string>;
  std::vector<Args> expected{
      {"start-server"},
      {"pair", "10.0.0.5:37000", "123456"},
      {"connect", dev},
      {"-s", dev, "get-state"},
      {"-s", dev, "shell", "getprop", "ro.product.model"},
      {"-s", dev, "shell", "getprop", "ro.build.version.release"},
      {"-s", dev, "install", "-r", "-i", "co.tovana.screens", apk},
      {"-s", dev, "install", "-r", "-i", "co.tovana.screens", apk},
      {"-s", dev, "shell", "appops", "set", "co.tovana.screens", "SYSTEM_ALERT_WINDOW", "allow"},
      {"-s", dev, "shell", "appops", "set", "co.tovana.screens", "REQUEST_INSTALL_PACKAGES", "allow"},
      {"-s", dev, "shell", "am", "start", "-n", "co.tovana.screens/.MainActivity", "--es", "claim",
       "'claim-1'"},
  };
  EXPECT_EQ(calls(), expected);

  // Time-outs in seconds of the command table.
  std::map<std::string, int> seconds{{"server", 30}, {"pair", 30},  {"connect", 15}, {"state", 10},
                                     {"model", 10}, {"release", 10}, {"install", 180},
                                     {"perm1", 15}, {"perm2", 15},   {"start", 20}};
  for (const auto& [key, s] : seconds) {
    EXPECT_EQ(timeouts_[key], std::set<std::chrono::milliseconds>{1000ms * s}) << key;
  }
  EXPECT_TRUE(pauses_.empty());

  std::vector<std::string> written = conn_->written();
  ASSERT_EQ(written.size(), 6u);
  EXPECT_EQ(written[0],
            "{\"job\":\"job-7\",\"msg\":\"Pairing with the TV (wireless debugging)…\","
            "\"type\":\"install-log\"}\n");
  EXPECT_EQ(written[5], "{\"job\":\"job-7\",\"ok\":true,\"type\":\"install-done\"}\n");
  EXPECT_EQ(logTexts(), (std::vector<std::string>{
                            "Pairing with the TV (wireless debugging)…",
                            "Connecting to 10.0.0.5:5555…",
                            "Connected to BRAVIA 4K (Android 12). Downloading the app…",
                            "Installing…",
                            "Starting Tovana Screens on the TV…",
                        }));

  EXPECT_EQ(output_.text(),
            "\nInstalling Tovana Screens on the TV at 10.0.0.5\n"
            "  [10.0.0.5] Pairing with the TV (wireless debugging)…\n"
            "  [10.0.0.5] Connecting to 10.0.0.5:5555…\n"
            "  [10.0.0.5] Connected to BRAVIA 4K (Android 12). Downloading the app…\n"
            "  [10.0.0.5] Installing…\n"
            "  [10.0.0.5] Starting Tovana Screens on the TV…\n"
            "  ✓ done\n");

  // The app file is in the helper's folder in TMPDIR; fetched without a
  // validator, it cannot serve a later job and goes with this one. The
  // folder goes when the helper ends.
  EXPECT_EQ(std::filesystem::path(apk).parent_path().parent_path(), tmp());
  EXPECT_TRUE(apk.starts_with(tmp() + "/tovana-screens-")) << apk;
  EXPECT_TRUE(apk.ends_with(".apk")) << apk;
  EXPECT_TRUE(filesUnder(tmp()).empty());
  deps_.apps->end();
  EXPECT_TRUE(std::filesystem::is_empty(tmp()));
}

TEST_F(InstallTest, ProvisioningLinesComeFirstAndItsFailureEndsTheJob) {
  adbProgress_ = {"First time on this computer: downloading Android platform-tools from Google…"};
  adbFailure_ = "could not download Android platform-tools: HTTP 404";
  run(sampleJob());
  EXPECT_EQ(logTexts(), std::vector<std::string>{adbProgress_[0]});
  EXPECT_EQ(failure(), "could not download Android platform-tools: HTTP 404");
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(output_.text(),
            "\nInstalling Tovana Screens on the TV at 10.0.0.5\n"
            "  [10.0.0.5] First time on this computer: downloading Android platform-tools from "
            "Google…\n");
}

// One failing step each: the failure text and the commands that ran.
TEST_F(InstallTest, EachFailingStepEndsTheJobWithItsText) {
  const std::string connectMsg =
      "could not connect to 10.0.0.5:5555 — on the TV turn on Wireless debugging (or Network "
      "debugging) and check the IP and port";
  struct Row {
    std::string name;
    std::map<std::string, std::string> behaviour;
    std::string downloadFailure;
    std::string failure;
    std::vector<std::string> commands;
  } rows[] = {
      {"pair refused",
       {{"pair", "echo 'Failed: Wrong password or connection was dropped.'; exit 1"}},
       "",
       "pairing failed: Failed: Wrong password or connection was dropped. — check the pairing "
       "code and port on the TV's Wireless debugging screen",
       {"server", "pair"}},
      {"pair run failed although its output says success",
       {{"pair", "echo 'Successfully paired'; exit 1"}},
       "",
       "pairing failed: Successfully paired — check the pairing code and port on the TV's "
       "Wireless debugging screen",
       {"server", "pair"}},
      {"pair silent failure gives the runner's text",
       {{"pair", "exit 4"}},
       "",
       "pairing failed: exit status 4 — check the pairing code and port on the TV's Wireless "
       "debugging screen",
       {"server", "pair"}},
      {"three connect misses",
       {{"connect", "echo \"failed to connect to '$2': Connection refused\"; exit 1"}},
       "",
       connectMsg,
       {"server", "pair", "connect", "connect", "connect"}},
      {"connect exits 0 without connecting",
       {{"connect", "echo \"cannot connect to $2: No route to host\""}},
       "",
       connectMsg,
       {"server", "pair", "connect", "connect", "connect"}},
      {"state offline: the port did not answer as adb expects",
       {{"state", "echo 'error: device offline'; exit 1"}},
       "",
       "the TV's port did not answer as adb expects (state: offline) — check the port on the TV, "
       "and for Wireless debugging pair first (pairing code and port)",
       {"server", "pair", "connect", "state"}},
      {"state failed silently",
       {{"state", "exit 1"}},
       "",
       "the TV did not allow debugging (state: exit status 1) — accept the prompt on the TV and "
       "try again",
       {"server", "pair", "connect", "state"}},
      {"state of a TV that adb does not know",
       {{"state", "echo \"error: device '$2' not found\"; exit 1"}},
       "",
       "the TV did not allow debugging (state: not found) — accept the prompt on the TV and try "
       "again",
       {"server", "pair", "connect", "state"}},
      {"download fails",
       {},
       "HTTP 404",
       "could not download the app: HTTP 404",
       {"server", "pair", "connect", "state", "model", "release"}},
      {"first install run fails: no second run",
       {{"install", "echo 'Performing Streamed Install'\n"
                    "echo 'adb: failed to install x.apk: Failure [INSTALL_FAILED_VERSION_DOWNGRADE]'\n"
                    "exit 1"}},
       "",
       "install failed: Performing Streamed Install\nadb: failed to install x.apk: Failure "
       "[INSTALL_FAILED_VERSION_DOWNGRADE]",
       {"server", "pair", "connect", "state", "model", "release", "install"}},
      {"second install run fails",
       {{"install.2", "echo 'Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]'; exit 1"}},
       "",
       "install failed: Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]",
       {"server", "pair", "connect", "state", "model", "release", "install", "install"}},
      {"install exits 0 without Success",
       {{"install", "echo 'Performing Streamed Install'; echo success"}},
       "",
       "install failed: Performing Streamed Install\nsuccess",
       {"server", "pair", "connect", "state", "model", "release", "install"}},
      {"install says Success but fails",
       {{"install", "echo Success; exit 1"}},
       "",
       "install failed: Success",
       {"server", "pair", "connect", "state", "model", "release", "install"}},
      {"start fails",
       {{"start", "echo 'Error: Activity class does not exist.'; exit 1"}},
       "",
       "could not start the app: Error: Activity class does not exist.",
       {"server", "pair", "connect", "state", "model", "release", "install", "install", "perm1", "perm2",
        "start"}},
      {"start error with status 0",
       {{"start", "echo 'Starting: Intent { cmp=co.tovana.screens/.MainActivity }'\n"
                  "echo 'Error type 3'\n"
                  "echo 'Error: Activity class {co.tovana.screens/co.tovana.screens.MainActivity} "
                  "does not exist.'\n"}},
       "",
       "could not start the app: Starting: Intent { cmp=co.tovana.screens/.MainActivity }\n"
       "Error type 3\nError: Activity class {co.tovana.screens/co.tovana.screens.MainActivity} "
       "does not exist.",
       {"server", "pair", "connect", "state", "model", "release", "install", "install", "perm1",
        "perm2", "start"}},
      {"start fails silently",
       {{"start", "exit 255"}},
       "",
       "could not start the app: exit status 255",
       {"server", "pair", "connect", "state", "model", "release", "install", "install", "perm1", "perm2",
        "start"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeTv t;
    for (const auto& [key, body] : row.behaviour) t.behave(key, body);
    t.downloadFailure_ = row.downloadFailure;
    t.run(sampleJob());
    EXPECT_EQ(t.failure(), row.failure);
    EXPECT_EQ(t.commandKeys(), row.commands);
    EXPECT_TRUE(filesUnder(t.tmp()).empty()) << "the job's app file is gone";
    // A failed job prints nothing after its last progress line.
    std::string text = t.output_.text();
    EXPECT_EQ(text.find("✓"), std::string::npos);
    std::vector<std::string> logs = t.logTexts();
    ASSERT_FALSE(logs.empty());
    EXPECT_TRUE(text.ends_with("  [10.0.0.5] " + logs.back() + "\n")) << text;
  }
}

TEST_F(InstallTest, OutputTestsThatPass) {
  struct Row {
    std::string name;
    std::map<std::string, std::string> behaviour;
    std::vector<std::string> commands;
    std::vector<std::chrono::seconds> pauses;
  } rows[] = {
      {"pair output in other letter case",
       {{"pair", "echo 'PAIRING SUCCESS'"}},
       {"server", "pair", "connect", "state", "model", "release", "install", "install", "perm1", "perm2",
        "start"},
       {}},
      {"already connected, even from a failed run",
       {{"connect", "echo \"already connected to $2\"; exit 1"}},
       {"server", "pair", "connect", "state", "model", "release", "install", "install", "perm1", "perm2",
        "start"},
       {}},
      {"third connect attempt succeeds",
       {{"connect", "echo 'failed to connect'; exit 1"}, {"connect.3", "echo \"connected to $2\""}},
       {"server", "pair", "connect", "connect", "connect", "state", "model", "release", "install", "install",
        "perm1", "perm2", "start"},
       {2s, 2s}},
      {"state with white space round device",
       {{"state", "printf '  device \\r\\n\\n'"}},
       {"server", "pair", "connect", "state", "model", "release", "install", "install", "perm1", "perm2",
        "start"},
       {}},
      {"failing permission commands change nothing",
       {{"perm1", "echo 'Error: no such op'; exit 1"}, {"perm2", "exit 2"}},
       {"server", "pair", "connect", "state", "model", "release", "install", "install", "perm1", "perm2",
        "start"},
       {}},
      {"start with a warning",
       {{"start", "echo 'Warning: Activity not started, its current task has been brought to the "
                  "front'"}},
       {"server", "pair", "connect", "state", "model", "release", "install", "install", "perm1", "perm2",
        "start"},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeTv t;
    for (const auto& [key, body] : row.behaviour) t.behave(key, body);
    t.run(sampleJob());
    EXPECT_EQ(t.failure(), "<ok>");
    EXPECT_EQ(t.commandKeys(), row.commands);
    EXPECT_EQ(t.pauses_, row.pauses);
    EXPECT_TRUE(t.output_.text().ends_with("  [10.0.0.5] Starting Tovana Screens on the TV…\n  ✓ done\n"));
  }
}

TEST_F(InstallTest, ThreeConnectMissesPauseAfterEachBeforeFailing) {
  behave("connect", "echo 'failed to connect'; exit 1");
  run(sampleJob());
  EXPECT_EQ(pauses_, (std::vector<std::chrono::seconds>{2s, 2s, 2s}));
  // start-server, pair and one connect before the first pause, then one
  // more connect before each.
  EXPECT_EQ(callsAtPause_, (std::vector<size_t>{3, 4, 5}));
  EXPECT_EQ(logTexts(), (std::vector<std::string>{"Pairing with the TV (wireless debugging)…",
                                                  "Connecting to 10.0.0.5:5555…"}));
}

// While the TV asks whether to allow this computer, its state is checked
// every 2 seconds for up to 60; one line sends the person to the TV.
TEST_F(InstallTest, TheTvsPromptIsWaitedFor) {
  const std::string prompt =
      "On the TV, accept the prompt to allow debugging (waiting up to 60 seconds)…";
  const std::string unauthorized =
      "printf 'error: device unauthorized.\\nThis adb server'\\''s $ADB_VENDOR_KEYS is not set\\n"
      "Try '\\''adb kill-server'\\'' if that seems wrong.\\nOtherwise check for a confirmation "
      "dialog on your device.\\n'; exit 1\n";
  const std::string authenticate = "echo \"failed to authenticate to $2\"\n";
  struct Row {
    std::string name;
    std::map<std::string, std::string> behaviour;
    std::string failure;
    size_t stateChecks;
    bool promptLine;
  } rows[] = {
      {"connect asks, the TV allows after 8 s",
       {{"connect", authenticate}, {"state", unauthorized}, {"state.5", "echo device"}},
       "<ok>",
       5,
       true},
      {"the state asks, the TV allows after 2 s",
       {{"state.1", "echo unauthorized"}, {"state.2", "echo device"}},
       "<ok>",
       2,
       true},
      {"still authorizing, then allowed",
       {{"state.1", "echo 'error: device still authorizing'; exit 1"}, {"state.2", "echo device"}},
       "<ok>",
       2,
       true},
      {"connect asks, the TV allowed already",
       {{"connect", authenticate}},
       "<ok>",
       1,
       false},
      {"never allowed",
       {{"connect", authenticate}, {"state", unauthorized}},
       "the TV did not allow debugging (state: unauthorized) — accept the prompt on the TV and "
       "try again",
       31,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeTv t;
    for (const auto& [key, body] : row.behaviour) t.behave(key, body);
    t.run(sampleJob());
    EXPECT_EQ(t.failure(), row.failure);
    const auto keys = t.commandKeys();
    EXPECT_EQ(size_t(std::count(keys.begin(), keys.end(), "state")), row.stateChecks);
    EXPECT_EQ(size_t(std::count(keys.begin(), keys.end(), "connect")), 1u) << "no second connect";
    EXPECT_EQ(t.pauses_, std::vector<std::chrono::seconds>(row.stateChecks - 1, 2s));
    // Each pause comes after a check, the first after the first check.
    for (size_t i = 0; i < t.callsAtPause_.size(); ++i) {
      EXPECT_EQ(t.callsAtPause_[i], 4 + i) << "server, pair, connect, then the checks";
    }
    std::vector<std::string> expected{"Pairing with the TV (wireless debugging)…",
                                      "Connecting to 10.0.0.5:5555…"};
    if (row.promptLine) expected.push_back(prompt);
    if (row.failure == "<ok>") {
      expected.insert(expected.end(), {"Connected to BRAVIA 4K (Android 12). Downloading the app…",
                                       "Installing…", "Starting Tovana Screens on the TV…"});
    }
    EXPECT_EQ(t.logTexts(), expected);
  }
}

TEST_F(InstallTest, PairingOnlyWithPortAndCode) {
  struct Row {
    int64_t port;
    std::string code;
  } rows[] = {{0, "123456"}, {-1, "123456"}, {37000, ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.port);
    FakeTv t;
    Job job = sampleJob();
    job.PairPort = row.port;
    job.PairCode = row.code;
    t.run(job);
    EXPECT_EQ(t.failure(), "<ok>");
    ASSERT_GE(t.commandKeys().size(), 2u);
    EXPECT_EQ(t.commandKeys()[1], "connect") << "right after starting the adb server";
    EXPECT_EQ(t.logTexts().front(), "Connecting to 10.0.0.5:5555…");
  }
}

TEST_F(InstallTest, FailingPropertyCommandsGiveTheRunnersText) {
  behave("model", "exit 1");
  behave("release", "echo '  13  '");
  run(sampleJob());
  EXPECT_EQ(failure(), "<ok>");
  EXPECT_EQ(logTexts().at(2), "Connected to exit status 1 (Android 13). Downloading the app…");
}

TEST_F(InstallTest, JobWithoutIdReportsEmptyJob) {
  Job job;
  ASSERT_TRUE(decodeJob(R"({"type":"install","ip":"10.0.0.9","connectPort":5555})", job));
  behave("connect", "echo 'failed to connect'; exit 1");
  run(job);
  std::vector<std::string> written = conn_->written();
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written[0], "{\"job\":\"\",\"msg\":\"Connecting to 10.0.0.9:5555…\",\"type\":\"install-log\"}\n");
  EXPECT_EQ(written.back(),
            "{\"error\":\"could not connect to 10.0.0.9:5555 — on the TV turn on Wireless debugging "
            "(or Network debugging) and check the IP and port\",\"job\":\"\",\"ok\":false,"
            "\"type\":\"install-done\"}\n");
}

TEST_F(InstallTest, HostileClaimArrivesAsOneUnchangedWord) {
  const std::string marker = dir_ / "pwned";
  const std::string claims[] = {
      "",
      "plain",
      "it's a \"test\"",
      "'",
      "''''",
      "a b\tc\nd",
      "x; touch " + marker,
      "$(touch " + marker + ")",
      "`touch " + marker + "`",
      "' ; touch " + marker + " ; '",
      "\\'\\\\ & | > < * ? ~ # %",
  };
  for (const std::string& claim : claims) {
    SCOPED_TRACE(claim);
    FakeTv t;
    Job job = sampleJob();
    job.Claim = claim;
    t.run(job);
    ASSERT_EQ(t.failure(), "<ok>");
    std::vector<std::string> start = t.calls().back();
    ASSERT_EQ(keyOf(start), "start");

    // What a POSIX shell on the TV makes of the words after "shell", joined
    // with blanks: "am" is stood in for by a function that shows its words.
    std::string line;
    for (size_t i = 3; i < start.size(); ++i) line += (i > 3 ? " " : "") + start[i];
    RunResult r = runCaptured(
        "/bin/sh", {"-c", "am() { for a in \"$@\"; do printf '[%s]' \"$a\"; done; }; " + line}, 10s);
    EXPECT_FALSE(r.failure);
    EXPECT_EQ(r.output, "[start][-n][co.tovana.screens/.MainActivity][--es][claim][" + claim + "]");

    r = runCaptured("/bin/sh", {"-c", "printf %s " + start.back()}, 10s);
    EXPECT_EQ(r.output, claim);
    EXPECT_FALSE(test::exists(marker));
  }
}

TEST_F(InstallTest, HangingCommandIsKilledAtItsTimeOut) {
  // The state command hangs and has started a child that holds the output
  // open as well; 10 s of time-out last 1 s here.
  behave("state", "sleep 30 & echo $! > \"$B/child\"; sleep 30");
  deps_.second = 100ms;
  auto start = std::chrono::steady_clock::now();
  run(sampleJob());
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(failure(),
            "the TV did not allow debugging (state: signal: killed) — accept the prompt on the TV "
            "and try again");
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 6s);
  std::string child = readFile(dir_ / "b/child");
  ASSERT_FALSE(child.empty());
  // The kill is sent; the child dies as soon as the kernel gets to it.
  const pid_t pid = std::stoi(child);
  for (int i = 0; i < 200 && test::running(pid); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(test::running(pid)) << "child still running: " << pid;
}

TEST_F(InstallTest, EachFetchWritesItsOwnAppFileInAPrivateFolder) {
  // A file planted at the old fixed name is left alone.
  writeFile(tmp() + "/tovana-screens.apk", "planted");
  // While it is installed, the file is whole, in a folder only its owner may
  // enter.
  behave("install",
         "case \"$(ls -ld \"$(dirname \"$7\")\")\" in drwx------*) ;; *) echo 'open folder'; exit 1 ;; esac\n"
         "[ \"$(cat \"$7\")\" = 'APK:https://apps.example.test/screens.apk' ] || { echo 'not whole'; exit 1; }\n"
         "echo Success\n");
  run(sampleJob());
  run(sampleJob());
  ASSERT_EQ(downloads_.size(), 2u);
  EXPECT_NE(downloads_[0].second, downloads_[1].second);
  EXPECT_EQ(conn_->written().back(), "{\"job\":\"job-7\",\"ok\":true,\"type\":\"install-done\"}\n");
  EXPECT_EQ(filesUnder(tmp()), std::vector<std::string>{tmp() + "/tovana-screens.apk"});
  EXPECT_EQ(readFile(tmp() + "/tovana-screens.apk"), "planted");
}

TEST_F(InstallTest, AppFileWithoutTmpdirGoesToTmp) {
  useTempDir(tempDir(fixedEnv({})));
  run(sampleJob());
  ASSERT_EQ(downloads_.size(), 1u);
  const std::string apk = downloads_[0].second;
  EXPECT_TRUE(apk.starts_with("/tmp/tovana-screens-") && apk.ends_with(".apk")) << apk;
  EXPECT_EQ(failure(), "<ok>");
  deps_.apps->end();
  EXPECT_FALSE(test::exists(std::filesystem::path(apk).parent_path()));
}

TEST_F(InstallTest, UnusableTempFolderFailsTheDownloadStep) {
  useTempDir("/nonexistent/tovana");
  run(sampleJob());
  EXPECT_TRUE(downloads_.empty());
  EXPECT_TRUE(failure().starts_with("could not download the app: mkdir /nonexistent/tovana/"))
      << failure();
}

TEST_F(InstallTest, RealDownloadFromALoopbackServer) {
  std::string app;
  for (int i = 0; i < 200000; ++i) app.push_back(static_cast<char>(i * 7));
  test::HttpResponse ok;
  ok.body = app;
  test::HttpServer http(test::routes({{"/screens.apk", ok}}));
  useRealDownloads();

  behave("install", "cp \"$7\" \"$B/installed.apk\" && echo Success\n");
  Job job = sampleJob();
  job.ApkURL = http.url("/screens.apk");
  run(job);
  EXPECT_EQ(failure(), "<ok>");
  std::vector<std::string> installs;
  for (const auto& c : calls()) {
    if (keyOf(c) == "install") installs.push_back(c.back());
  }
  ASSERT_EQ(installs.size(), 2u);
  EXPECT_EQ(installs[0], installs[1]);
  EXPECT_TRUE(installs[0].starts_with(tmp() + "/tovana-screens-")) << installs[0];
  EXPECT_TRUE(readFile(dir_ / "b/installed.apk") == app);
  EXPECT_TRUE(filesUnder(tmp()).empty());

  FakeTv missing;
  missing.useRealDownloads();
  job.ApkURL = http.url("/gone.apk");
  missing.run(job);
  EXPECT_EQ(missing.failure(), "could not download the app: HTTP 404");
  EXPECT_EQ(missing.commandKeys(),
            (std::vector<std::string>{"server", "pair", "connect", "state", "model", "release"}));
  EXPECT_TRUE(filesUnder(missing.tmp()).empty()) << "a 404 leaves no file";
}

TEST_F(InstallTest, ConcurrentJobsReportWhole) {
  // Every command takes a little while, so the jobs overlap throughout.
  writeFile(dir_ / "b/concurrent", "");
  for (const auto& [key, body] : kGoodTv) behave(key, "sleep 0.05\n" + body);
  constexpr int kJobs = 16;
  JobStarter start = detachedJobStarter(std::make_shared<const InstallDeps>(deps_),
                                        jobsAtOnce(openFileLimit()));
  for (int i = 0; i < kJobs; ++i) {
    Job job = sampleJob();
    job.JobId = "job-" + std::to_string(i);
    job.IP = "10.0.1." + std::to_string(i);
    job.Claim = "claim \"" + std::to_string(i) + "\" <&>";
    job.ApkURL += "?tv=" + std::to_string(i);  // an address of its own
    start(sender_, job);
  }
  auto doneCount = [](const std::vector<std::string>& w) {
    int n = 0;
    for (const auto& m : w) n += m.find("install-done") != std::string::npos;
    return n;
  };
  ASSERT_TRUE(conn_->waitWritten([&](const auto& w) { return doneCount(w) == kJobs; }, 60s));
  ASSERT_TRUE(waitDone(kJobs));  // the jobs' last use of this fixture

  std::map<std::string, std::vector<std::string>> perJob;
  for (const auto& r : reports()) {
    perJob[str(r, "job")].push_back(str(r, "type") == "install-log" ? str(r, "msg")
                                                                    : str(r, "type"));
    if (str(r, "type") == "install-done") {
      EXPECT_TRUE(r.at("ok") == true) << str(r, "error");
    }
  }
  ASSERT_EQ(perJob.size(), size_t(kJobs));
  for (int i = 0; i < kJobs; ++i) {
    std::string ip = "10.0.1." + std::to_string(i);
    EXPECT_EQ(perJob["job-" + std::to_string(i)],
              (std::vector<std::string>{
                  "Pairing with the TV (wireless debugging)…", "Connecting to " + ip + ":5555…",
                  "Connected to BRAVIA 4K (Android 12). Downloading the app…", "Installing…",
                  "Starting Tovana Screens on the TV…", "install-done"}));
  }

  // The terminal: whole lines only, in each job's order.
  std::map<std::string, std::vector<std::string>> perIp;
  std::string text = output_.text();
  size_t pos = 0, headings = 0, dones = 0;
  for (size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
    std::string line = text.substr(pos, end - pos);
    if (line.empty()) continue;
    if (line.starts_with("Installing Tovana Screens on the TV at 10.0.1.")) {
      ++headings;
    } else if (line == "  ✓ done") {
      ++dones;
    } else {
      ASSERT_TRUE(line.starts_with("  [10.0.1.")) << line;
      size_t close = line.find("] ");
      ASSERT_NE(close, std::string::npos) << line;
      perIp[line.substr(3, close - 3)].push_back(line.substr(close + 2));
    }
  }
  EXPECT_EQ(pos, text.size());
  EXPECT_EQ(headings, size_t(kJobs));
  EXPECT_EQ(dones, size_t(kJobs));
  ASSERT_EQ(perIp.size(), size_t(kJobs));
  for (const auto& [ip, lines] : perIp) EXPECT_EQ(lines.size(), 5u) << ip;

  // Sixteen addresses, sixteen app files, each installed by its own job twice.
  // One adb server started for them all, before any other command.
  std::map<std::string, std::set<std::string>> apkByDevice;
  size_t serverStarts = 0;
  for (const auto& c : calls()) {
    if (keyOf(c) == "install") apkByDevice[c[1]].insert(c.back());
    serverStarts += keyOf(c) == "server";
  }
  EXPECT_EQ(serverStarts, 1u);
  EXPECT_EQ(keyOf(calls().front()), "server");
  std::set<std::string> files;
  for (const auto& [dev, apks] : apkByDevice) {
    EXPECT_EQ(apks.size(), 1u) << dev;
    files.insert(apks.begin(), apks.end());
  }
  EXPECT_EQ(files.size(), size_t(kJobs));
}

TEST_F(InstallTest, JobsBeyondTheLimitWaitTheirTurn) {
  writeFile(dir_ / "b/concurrent", "");
  for (const auto& [key, body] : kGoodTv) behave(key, "sleep 0.02\n" + body);
  constexpr int kJobs = 5;
  JobStarter start = detachedJobStarter(std::make_shared<const InstallDeps>(deps_), 2);
  for (int i = 0; i < kJobs; ++i) {
    Job job = sampleJob();
    job.PairPort = 0;
    job.JobId = "job-" + std::to_string(i);
    job.IP = "10.0.2." + std::to_string(i);
    start(sender_, job);
  }
  ASSERT_TRUE(waitDone(kJobs));

  // Each job's commands span from its connect to its start; at no call are
  // more than two jobs between the two.
  const auto all = calls();
  std::map<std::string, std::pair<size_t, size_t>> span;
  for (size_t i = 0; i < all.size(); ++i) {
    if (keyOf(all[i]) == "server") continue;
    const std::string dev = all[i].at(1);
    if (!span.contains(dev)) span[dev] = {i, i};
    span[dev].second = i;
  }
  ASSERT_EQ(span.size(), size_t(kJobs));
  size_t most = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    size_t open = 0;
    for (const auto& [dev, s] : span) open += s.first <= i && i <= s.second;
    most = std::max(most, open);
  }
  EXPECT_EQ(most, 2u);
}

// Starts jobs jobs at once for the app at address, each for a TV of its own
// (10.0.4.i), and waits until every one of them waits for the one fetch.
void startWaitingJobs(FakeTv& t, int jobs, const std::string& address) {
  writeFile(t.dir_ / "b/concurrent", "");
  JobStarter start = detachedJobStarter(std::make_shared<const InstallDeps>(t.deps_), size_t(jobs));
  for (int i = 0; i < jobs; ++i) {
    Job job = sampleJob();
    job.PairPort = 0;
    job.JobId = "job-" + std::to_string(i);
    job.IP = "10.0.4." + std::to_string(i);
    job.ApkURL = address;
    start(t.sender_, job);
  }
  EXPECT_TRUE(eventually([&] { return t.deps_.apps->waiting(address) == size_t(jobs); }))
      << t.deps_.apps->waiting(address) << " waiting";
}

// Each job's reports: its progress texts and, last, "ok" or its failure.
std::map<std::string, std::vector<std::string>> reportsByJob(FakeTv& t) {
  std::map<std::string, std::vector<std::string>> perJob;
  for (const auto& r : t.reports()) {
    if (str(r, "type") == "install-log") {
      perJob[str(r, "job")].push_back(str(r, "msg"));
    } else {
      perJob[str(r, "job")].push_back(r.contains("ok") && r.at("ok") == true ? "ok" : str(r, "error"));
    }
  }
  return perJob;
}

TEST_F(InstallTest, JobsAtOnceForOneAddressShareOneFetch) {
  constexpr int kJobs = 8;
  std::string app;
  for (int i = 0; i < 300000; ++i) app.push_back(static_cast<char>(i * 13));
  test::Gate gate;
  test::HttpServer http([&](const test::HttpRequest&) {
    gate.wait();  // until every job waits
    test::HttpResponse res;
    res.headers.emplace_back("ETag", "\"1\"");
    res.body = app;
    return res;
  });
  useRealDownloads();
  // Every install run sees the whole file.
  writeFile(dir_ / "b/expected.apk", app);
  behave("install", "cmp -s \"$7\" \"$B/expected.apk\" || { echo 'not whole'; exit 1; }\necho Success\n");

  startWaitingJobs(*this, kJobs, http.url("/screens.apk"));
  gate.open();
  ASSERT_TRUE(waitDone(kJobs));

  EXPECT_EQ(http.requests().size(), 1u);
  auto perJob = reportsByJob(*this);
  ASSERT_EQ(perJob.size(), size_t(kJobs));
  for (int i = 0; i < kJobs; ++i) {
    const std::string ip = "10.0.4." + std::to_string(i);
    EXPECT_EQ(perJob["job-" + std::to_string(i)],
              (std::vector<std::string>{"Connecting to " + ip + ":5555…",
                                        "Connected to BRAVIA 4K (Android 12). Downloading the app…",
                                        "Installing…", "Starting Tovana Screens on the TV…", "ok"}));
  }
  std::set<std::string> files;
  for (const auto& c : calls()) {
    if (keyOf(c) == "install") files.insert(c.back());
  }
  EXPECT_EQ(files.size(), 1u);
  deps_.apps->end();
  EXPECT_TRUE(std::filesystem::is_empty(tmp()));
}

TEST_F(InstallTest, FailedFetchReachesEveryWaitingJob) {
  constexpr int kJobs = 4;
  test::HttpResponse unavailable;
  unavailable.status = 503;
  test::HttpResponse brokenOff;
  brokenOff.body = std::string(100000, 'x');
  brokenOff.closeAfter = 1000;
  struct Row {
    std::string name;
    test::HttpResponse answer;
    std::string failure;  // empty: the HTTP client's own text
  } rows[] = {
      {"status", unavailable, "could not download the app: HTTP 503"},
      {"body broken off", brokenOff, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeTv t;
    t.useRealDownloads();
    test::Gate gate;
    test::HttpServer http([&](const test::HttpRequest&) {
      gate.wait();
      return row.answer;
    });
    startWaitingJobs(t, kJobs, http.url("/screens.apk"));
    gate.open();
    auto doneCount = [](const std::vector<std::string>& w) {
      int n = 0;
      for (const auto& m : w) n += m.find("install-done") != std::string::npos;
      return n;
    };
    ASSERT_TRUE(t.conn_->waitWritten([&](const auto& w) { return doneCount(w) == kJobs; }, 60s));

    EXPECT_EQ(http.requests().size(), 1u);
    auto perJob = reportsByJob(t);
    ASSERT_EQ(perJob.size(), size_t(kJobs));
    const std::string failure = perJob.begin()->second.back();
    EXPECT_TRUE(failure.starts_with("could not download the app: ")) << failure;
    if (!row.failure.empty()) {
      EXPECT_EQ(failure, row.failure);
    }
    for (int i = 0; i < kJobs; ++i) {
      const std::string ip = "10.0.4." + std::to_string(i);
      EXPECT_EQ(perJob["job-" + std::to_string(i)],
                (std::vector<std::string>{"Connecting to " + ip + ":5555…",
                                          "Connected to BRAVIA 4K (Android 12). Downloading the app…",
                                          failure}));
    }
    EXPECT_EQ(t.commandKeys().size(), size_t(kJobs) * 4 + 1)
        << "start-server once, then connect, state, model, release";
    EXPECT_TRUE(filesUnder(t.tmp()).empty());
  }
}

TEST(JobsAtOnce, FollowTheOpenFilesLimit) {
  // Never none; more with more descriptors, in proportion.
  EXPECT_EQ(jobsAtOnce(0), 1u);
  EXPECT_EQ(jobsAtOnce(64), 1u);
  EXPECT_LT(jobsAtOnce(256), jobsAtOnce(1024));
  EXPECT_GE(jobsAtOnce(10240), 200u) << "the usual two hundred TVs at macOS's OPEN_MAX";
  EXPECT_GT(jobsAtOnce(UINT64_MAX), 1000000u);
}

}  // namespace
}  // namespace tovana::helper
