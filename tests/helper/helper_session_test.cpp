#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "base/limits.h"
#include "transport/dial.h"
#include "helper/fake_connection.h"
#include "helper/helper_session.h"
#include "helper/sender.h"
#include "settings/config.h"
#include "support/http_server.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/ws_server.h"
#include "over_websocket.h"

namespace tovana::helper {
namespace {

using namespace std::chrono_literals;
using test::FakeConnection;

ws::ReadFailure closed(int code) {
  return {"websocket: close " + std::to_string(code), code};
}

// helper mode over fake connections, with the settings file in a temporary
// folder.
class HelperSessionTest : public ::testing::Test {
 protected:
  HelperSessionTest() {
    deps_.dialer = dialer_.dialer();
    deps_.servers = {"https://one.example.test", "https://two.example.test"};
    deps_.env = fixedEnv({{"HOME", dir_.path().c_str()}, {"XDG_CONFIG_HOME", dir_.path().c_str()}});
    deps_.pause = [this](std::chrono::seconds d) {
      std::lock_guard lock(mu_);
      pauses_.push_back(d);
    };
    deps_.out = &output_.out();
    deps_.startJob = [this](std::shared_ptr<Sender> sender, Job job) {
      std::lock_guard lock(mu_);
      jobs_.push_back(job);
      senders_.push_back(sender);
    };
  }

  std::string configPath() const { return configDir(deps_.env) + "/config.json"; }
  std::string configText() const { return test::readFile(configPath()); }
  Config saved() const { return loadConfig(deps_.env); }
  void save(const Config& c) { saveConfig(c, deps_.env); }

  // The query of each dial, in order.
  std::vector<std::string> queries() {
    std::vector<std::string> out;
    for (const auto& d : dialer_.dialled()) out.push_back(d.url.substr(d.url.find('?') + 1));
    return out;
  }
  std::vector<std::string> hosts() {
    std::vector<std::string> out;
    for (const auto& d : dialer_.dialled()) {
      std::string rest = d.url.substr(d.url.find("://") + 3);
      out.push_back(rest.substr(0, rest.find('/')));
    }
    return out;
  }

  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::string text = output_.text();
    for (size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
      out.push_back(text.substr(pos, end - pos));
    }
    return out;
  }

  // A connection that plays messages and then closes with code.
  std::shared_ptr<FakeConnection> session(std::vector<std::string> messages, ws::ReadFailure end) {
    auto c = dialer_.addConnection();
    for (auto& m : messages) c->push(m);
    c->end(std::move(end));
    return c;
  }

  test::TempDir dir_;
  test::CapturedOutput output_;
  test::FakeDialer dialer_;
  HelperDeps deps_;
  std::mutex mu_;
  std::vector<std::chrono::seconds> pauses_;
  std::vector<Job> jobs_;
  std::vector<std::shared_ptr<Sender>> senders_;
};

TEST(HelperQuery, TokenWinsOverCode) {
  struct Row {
    std::string token, code;
    ws::Query query;
  } rows[] = {
      {"", "AB12CD34", {{"role", "helper"}, {"os", "Mac"}, {"code", "AB12CD34"}}},
      {"", "", {{"role", "helper"}, {"os", "Mac"}, {"code", ""}}},
      {"tok", "AB12CD34", {{"role", "helper"}, {"os", "Mac"}, {"token", "tok"}}},
      {"tok", "", {{"role", "helper"}, {"os", "Mac"}, {"token", "tok"}}},
  };
  for (const Row& row : rows) {
    Config c;
    c.HelperToken = row.token;
    EXPECT_EQ(helperQuery(c, row.code), row.query) << row.token << "/" << row.code;
  }
}

TEST_F(HelperSessionTest, CodeGoesOnlyToTheFirstAttempt) {
  dialer_.add("connection refused");
  dialer_.add("connection refused");
  session({}, closed(4003));
  runHelper("AB12CD34", deps_);
  EXPECT_EQ(queries(), (std::vector<std::string>{"code=AB12CD34&os=Mac&role=helper",
                                                 "code=AB12CD34&os=Mac&role=helper",
                                                 "code=&os=Mac&role=helper"}));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         kLost + "can't reach Tovana Screens (connection refused)", kBadCode}));
  EXPECT_EQ(pauses_, std::vector<std::chrono::seconds>{5s});
}

TEST_F(HelperSessionTest, SavedTokenWinsAndIsClearedWhenTheHelperIsRemoved) {
  Config c;
  c.HelperToken = "saved-token";
  c.HelperName = "Old name";
  c.QuickRoom = "ROOM1";
  save(c);
  session({}, closed(4005));
  runHelper("AB12CD34", deps_);
  EXPECT_EQ(queries(), std::vector<std::string>{"os=Mac&role=helper&token=saved-token"});
  EXPECT_EQ(lines(), std::vector<std::string>{kRemoved});
  Config after = saved();
  EXPECT_EQ(after.HelperToken, "");
  EXPECT_EQ(after.HelperName, "Old name");
  EXPECT_EQ(after.QuickRoom, "ROOM1");
  // The address that connected reaches the file with this save.
  EXPECT_EQ(after.Server, "https://one.example.test");
}

TEST_F(HelperSessionTest, HelloAndTokenAreSavedAtOnceAndTheTokenServesTheNextSession) {
  auto first = dialer_.addConnection();
  session({}, closed(4005));

  std::thread helper([&] { runHelper("AB12CD34", deps_); });
  first->push(kHello);
  // Wait for the greeting: the file is written before it is printed.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (lines().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(configText(),
            "{\n  \"server\": \"https://one.example.test\",\n  \"helperToken\": \"\",\n"
            "  \"helperName\": \"Lobby Mac\",\n  \"helperSite\": \"Main Street\"\n}");

  first->push(R"({"type":"helper-token","token":"new-token"})");
  first->push(R"({"type":"helper-hello"})");  // empty names are stored too
  first->end(closed(1000));
  helper.join();

  EXPECT_EQ(lines(), (std::vector<std::string>{
                         kGreeting,
                         "✓ Site helper “” () is online. Keep this window open; TVs added in the "
                         "dashboard will be installed from here.",
                         kLost + "websocket: close 1000", kRemoved}));
  EXPECT_EQ(queries(), (std::vector<std::string>{"code=AB12CD34&os=Mac&role=helper",
                                                 "os=Mac&role=helper&token=new-token"}));
  Config after = saved();
  EXPECT_EQ(after.HelperToken, "");
  EXPECT_EQ(after.HelperName, "");
  EXPECT_EQ(after.Server, "https://one.example.test");
}

TEST_F(HelperSessionTest, TokenMessageWritesTheFile) {
  auto conn = dialer_.addConnection();
  std::thread helper([&] { runHelper("", deps_); });
  conn->push(R"({"type":"helper-token","token":"t-1"})");
  conn->push(R"({"type":"helper-token","token":"t-2"})");
  auto until = std::chrono::steady_clock::now() + 10s;
  while (saved().HelperToken != "t-2" && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(saved().HelperToken, "t-2");
  EXPECT_TRUE(lines().empty());  // nothing printed for a token
  conn->end(closed(4003));
  helper.join();
  EXPECT_EQ(lines(), std::vector<std::string>{kRemoved});
}

TEST_F(HelperSessionTest, RejectedCodeWithoutTokenWritesNothing) {
  Config c;
  c.QuickRoom = "ROOM1";
  c.Server = "https://two.example.test";
  save(c);
  const std::string before = configText();
  session({R"({"type":"helper-token"})"}, closed(4005));  // an empty token is no token
  runHelper("AB12CD34", deps_);
  EXPECT_EQ(lines(), std::vector<std::string>{kBadCode});
  EXPECT_EQ(configText(), before);
}

TEST_F(HelperSessionTest, NoFileIsWrittenWithoutHelloTokenOrRemoval) {
  session({}, closed(1000));
  session({}, {"read tcp 127.0.0.1:5000: connection reset by peer", {}});
  session({}, closed(4003));
  runHelper("AB12CD34", deps_);
  EXPECT_FALSE(test::exists(configPath()));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         kLost + "websocket: close 1000",
                         kLost + "read tcp 127.0.0.1:5000: connection reset by peer", kBadCode}));
  EXPECT_EQ(pauses_, (std::vector<std::chrono::seconds>{5s, 5s}));
}

TEST_F(HelperSessionTest, OtherCloseCodesAndLossesReconnectWithoutLimit) {
  for (int code : {1000, 1001, 1006, 4000, 4029, 4004, 4500}) session({}, closed(code));
  // Then 7 sessions reach nothing: three candidates each, as the address
  // that connected before now goes first.
  for (int i = 0; i < 21; ++i) dialer_.add("connection refused");
  session({}, closed(4003));
  runHelper("", deps_);
  EXPECT_EQ(pauses_, std::vector<std::chrono::seconds>(14, 5s));
  std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 15u) << output_.text();
  EXPECT_EQ(got[6], kLost + "websocket: close 4500");
  EXPECT_EQ(got[13], kLost + "can't reach Tovana Screens (connection refused)");
  EXPECT_EQ(got[14], kBadCode);
}

TEST_F(HelperSessionTest, SavedServerGoesFirstAndMayBeTriedTwice) {
  Config c;
  c.Server = "https://two.example.test";
  save(c);
  dialer_.add("refused 1");
  dialer_.add("refused 2");
  dialer_.add("refused 3");
  session({}, closed(4003));
  runHelper("", deps_);
  EXPECT_EQ(hosts(), (std::vector<std::string>{"two.example.test", "one.example.test",
                                               "two.example.test", "two.example.test"}));
  EXPECT_EQ(lines().front(), kLost + "can't reach Tovana Screens (refused 3)");
}

TEST_F(HelperSessionTest, SingleServerIgnoresTheSavedOneAndBecomesIt) {
  Config c;
  c.Server = "https://saved.example.test";
  save(c);
  deps_.servers = {"http://127.0.0.1:9"};
  session({kHello}, closed(4003));
  runHelper("", deps_);
  EXPECT_EQ(hosts(), std::vector<std::string>{"127.0.0.1:9"});
  EXPECT_EQ(saved().Server, "http://127.0.0.1:9");
}

TEST_F(HelperSessionTest, InstallMessagesStartJobsWithTheirRecord) {
  session({R"({"type":"Install","job":"capital"})",
           R"({"type":"install","job":"string-port","pairPort":"5555"})",
           R"({"type":"install","job":"fraction","connectPort":5555.5})",
           "not json",
           R"({"type":"install","job":"a","ip":"10.0.0.1","pairPort":37000,"pairCode":"123456",
               "connectPort":5555,"apkUrl":"https://x.test/a.apk","claim":"c"})",
           R"({"type":"something-else"})",
           R"({"type":"install","job":"b","ip":"10.0.0.2"})"},
          closed(4003));
  runHelper("", deps_);
  ASSERT_EQ(jobs_.size(), 2u);
  EXPECT_EQ(jobs_[0].JobId, "a");
  EXPECT_EQ(jobs_[0].IP, "10.0.0.1");
  EXPECT_EQ(jobs_[0].PairPort, 37000);
  EXPECT_EQ(jobs_[0].PairCode, "123456");
  EXPECT_EQ(jobs_[0].ConnectPort, 5555);
  EXPECT_EQ(jobs_[0].ApkURL, "https://x.test/a.apk");
  EXPECT_EQ(jobs_[0].Claim, "c");
  EXPECT_EQ(jobs_[1].JobId, "b");
  EXPECT_EQ(jobs_[1].PairPort, 0);
  EXPECT_EQ(senders_[0], senders_[1]);  // one sender per connection
  EXPECT_EQ(lines(), std::vector<std::string>{kBadCode});
}

TEST_F(HelperSessionTest, JobsRunWhileTheSessionReadsOnAndOutliveIt) {
  // Jobs block in their first step until released; meanwhile the session
  // must go on reading.
  std::mutex gateMu;
  std::condition_variable gateCv;
  bool open = false;
  std::atomic<int> waiting{0};
  auto installDeps = std::make_shared<InstallDeps>();
  installDeps->ensureADB = [&](const Progress& progress) -> std::expected<std::string, Error> {
    ++waiting;
    std::unique_lock lock(gateMu);
    gateCv.wait(lock, [&] { return open; });
    progress("released");
    return std::unexpected(Error("no adb in this test"));
  };
  test::CapturedOutput jobOut;
  installDeps->out = &jobOut.out();
  deps_.startJob = detachedJobStarter(installDeps, jobsAtOnce(openFileLimit()));

  auto first = dialer_.addConnection();
  auto second = session({}, closed(4003));
  std::thread helper([&] { runHelper("", deps_); });
  first->push(R"({"type":"install","job":"a","ip":"10.0.0.1"})");
  first->push(R"({"type":"install","job":"b","ip":"10.0.0.2"})");
  first->push(kHello);
  auto until = std::chrono::steady_clock::now() + 10s;
  while ((waiting < 2 || lines().empty()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(waiting, 2);                // both jobs are running at once
  EXPECT_EQ(lines().front(), kGreeting);  // and the session read on

  // While the connection is up the jobs' reports go out on it.
  {
    std::lock_guard lock(gateMu);
    open = true;
  }
  gateCv.notify_all();
  auto reportsOf = [](const std::vector<std::string>& w) { return w.size(); };
  ASSERT_TRUE(first->waitWritten([&](const auto& w) { return reportsOf(w) == 4; }));
  for (const std::string& m : first->written()) {
    EXPECT_TRUE(m == "{\"job\":\"a\",\"msg\":\"released\",\"type\":\"install-log\"}\n" ||
                m == "{\"job\":\"b\",\"msg\":\"released\",\"type\":\"install-log\"}\n" ||
                m == "{\"error\":\"no adb in this test\",\"job\":\"a\",\"ok\":false,\"type\":\"install-done\"}\n" ||
                m == "{\"error\":\"no adb in this test\",\"job\":\"b\",\"ok\":false,\"type\":\"install-done\"}\n")
        << m;
  }
  first->end(closed(1006));
  helper.join();
  EXPECT_TRUE(first->closed());
  EXPECT_TRUE(second->closed());
  EXPECT_TRUE(second->written().empty());  // a later connection does not take jobs over
}

TEST_F(HelperSessionTest, SenderAfterTheSessionEndedDropsSilently) {
  auto conn = session({R"({"type":"install","job":"late"})"}, closed(4003));
  runHelper("", deps_);
  ASSERT_EQ(senders_.size(), 1u);
  EXPECT_TRUE(conn->closed());  // closed on the way out of the session
  senders_[0]->send({{"job", "late"}, {"type", "install-log"}, {"msg", "after the end"}});
  EXPECT_TRUE(conn->written().empty());
}


TEST_F(HelperOverWebSocket, CodeOnTheFirstAttemptOnlyThenRefusal) {
  serve({test::WsScript().refuse(503), test::WsScript().close(4003)});
  runHelper("AB12CD34", deps_);
  ASSERT_EQ(server_->connections(), 2u);
  EXPECT_EQ(server_->record(0).handshake.path, "/ws");
  EXPECT_EQ(server_->record(0).handshake.query, "code=AB12CD34&os=Mac&role=helper");
  EXPECT_EQ(server_->record(1).handshake.query, "code=&os=Mac&role=helper");
  std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].starts_with(kLost + "can't reach Tovana Screens (")) << got[0];
  EXPECT_EQ(got[1], kBadCode);
  EXPECT_EQ(pauses_, std::vector<std::chrono::seconds>{5s});
  EXPECT_FALSE(test::exists(configDir(deps_.env) + "/config.json"));
}

TEST_F(HelperOverWebSocket, SavedTokenIsSentInsteadOfTheCodeAndClearedOn4005) {
  Config c;
  c.HelperToken = "tok en/+";
  c.HelperName = "Lobby Mac";
  c.HelperSite = "Main Street";
  c.QuickRoom = "ROOM1";
  save(c);
  serve({test::WsScript().close(4005)});
  runHelper("AB12CD34", deps_);
  EXPECT_EQ(server_->record(0).handshake.query, "os=Mac&role=helper&token=tok+en%2F%2B");
  EXPECT_EQ(lines(), std::vector<std::string>{kRemoved});
  EXPECT_EQ(configText(), "{\n  \"server\": \"" + server_->base() +
                              "\",\n  \"helperToken\": \"\",\n  \"helperName\": \"Lobby Mac\",\n"
                              "  \"helperSite\": \"Main Street\",\n  \"quickRoom\": \"ROOM1\"\n}");
}

TEST_F(HelperOverWebSocket, RejectedCodeLeavesTheFileAlone) {
  Config c;
  c.Server = "https://elsewhere.example.test";
  c.QuickRoom = "ROOM1";
  save(c);
  const std::string before = configText();
  serve({test::WsScript().close(4003)});
  runHelper("AB12CD34", deps_);
  EXPECT_EQ(lines(), std::vector<std::string>{kBadCode});
  EXPECT_EQ(configText(), before);
}

TEST_F(HelperOverWebSocket, HelloAndTokenAreSavedAsTheyArrive) {
  // The client's own messages (sent by the test through the session's
  // sender) let the server wait until the test has looked at the file.
  serve({test::WsScript()
             .text(R"({"type":"install","job":"sync"})")
             .text(kHello)
             .waitFor(1)
             .text(R"({"type":"helper-token","token":"t-42"})")
             .waitFor(2)
             .close(4005)});
  std::thread helper([&] { runHelper("AB12CD34", deps_); });
  std::shared_ptr<Sender> sender = waitForSender();
  ASSERT_TRUE(sender);
  const std::string base = server_->base();
  const std::string afterHello = "{\n  \"server\": \"" + base +
                                 "\",\n  \"helperToken\": \"\",\n  \"helperName\": \"Lobby Mac\",\n"
                                 "  \"helperSite\": \"Main Street\"\n}";
  EXPECT_TRUE(eventually([&] { return configText() == afterHello; })) << configText();
  sender->send({{"type", "ack"}});
  const std::string afterToken = "{\n  \"server\": \"" + base +
                                 "\",\n  \"helperToken\": \"t-42\",\n  \"helperName\": \"Lobby Mac\",\n"
                                 "  \"helperSite\": \"Main Street\"\n}";
  EXPECT_TRUE(eventually([&] { return configText() == afterToken; })) << configText();
  sender->send({{"type", "ack"}});
  helper.join();
  EXPECT_EQ(lines(), (std::vector<std::string>{kGreeting, kRemoved}));
  EXPECT_EQ(configText(), "{\n  \"server\": \"" + base +
                              "\",\n  \"helperToken\": \"\",\n  \"helperName\": \"Lobby Mac\",\n"
                              "  \"helperSite\": \"Main Street\"\n}");
}

TEST_F(HelperOverWebSocket, NormalCloseAndDroppedConnectionReconnect) {
  serve({test::WsScript().close(1000), test::WsScript().drop(), test::WsScript().close(4003)});
  runHelper("AB12CD34", deps_);
  ASSERT_EQ(server_->connections(), 3u);
  EXPECT_EQ(server_->record(1).handshake.query, "code=&os=Mac&role=helper");
  EXPECT_EQ(server_->record(2).handshake.query, "code=&os=Mac&role=helper");
  std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].starts_with(kLost) && got[0].find("1000") != std::string::npos) << got[0];
  EXPECT_TRUE(got[1].starts_with(kLost) && got[1].size() > kLost.size()) << got[1];
  EXPECT_EQ(got[2], kBadCode);
  EXPECT_EQ(pauses_, (std::vector<std::chrono::seconds>{5s, 5s}));
}

TEST_F(HelperOverWebSocket, OnlyWellFormedInstallMessagesStartJobsAndTheyRunAtOnce) {
  // Each job waits in its first step until both are there: two jobs that
  // did not run at the same time would never both get through.
  std::mutex gateMu;
  std::condition_variable gateCv;
  int arrived = 0;
  auto installDeps = std::make_shared<InstallDeps>();
  installDeps->ensureADB = [&](const Progress& progress) -> std::expected<std::string, Error> {
    std::unique_lock lock(gateMu);
    ++arrived;
    gateCv.notify_all();
    bool both = gateCv.wait_for(lock, 10s, [&] { return arrived == 2; });
    progress(both ? "together" : "alone");
    return std::unexpected(Error("stop here"));
  };
  test::CapturedOutput jobOut;
  installDeps->out = &jobOut.out();
  std::atomic<int> started{0};
  JobStarter real = detachedJobStarter(installDeps, jobsAtOnce(openFileLimit()));
  deps_.startJob = [&](std::shared_ptr<Sender> sender, Job job) {
    ++started;
    real(std::move(sender), std::move(job));
  };
  serve({test::WsScript()
             .text(R"({"type":"Install","job":"capital","ip":"10.0.0.9"})")
             .text(R"({"type":"install","job":"string-port","ip":"10.0.0.9","pairPort":"5555"})")
             .text(R"({"type":"install","job":"a","ip":"10.0.0.1"})")
             .binary(R"({"type":"install","job":"b","ip":"10.0.0.2"})")
             .waitFor(4)
             .close(4003)});
  runHelper("", deps_);
  EXPECT_EQ(started, 2);
  std::vector<std::string> received = server_->record(0).received;
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received,
            (std::vector<std::string>{
                "{\"error\":\"stop here\",\"job\":\"a\",\"ok\":false,\"type\":\"install-done\"}\n",
                "{\"error\":\"stop here\",\"job\":\"b\",\"ok\":false,\"type\":\"install-done\"}\n",
                "{\"job\":\"a\",\"msg\":\"together\",\"type\":\"install-log\"}\n",
                "{\"job\":\"b\",\"msg\":\"together\",\"type\":\"install-log\"}\n",
            }));
  EXPECT_TRUE(eventually([&] {
    std::string t = jobOut.text();
    return t.find("[10.0.0.1] together") != std::string::npos &&
           t.find("[10.0.0.2] together") != std::string::npos;
  }));
}

TEST_F(HelperOverWebSocket, ConcurrentSendsArriveWholeWhileTheServerPings) {
  constexpr int kThreads = 16;
  constexpr int kEach = 150;
  serve({test::WsScript()
             .pingEvery(1ms)
             .text(R"({"type":"install","job":"sync"})")
             .waitFor(kThreads * kEach)
             .close(4003)});
  std::thread helper([&] { runHelper("", deps_); });
  std::shared_ptr<Sender> sender = waitForSender();
  ASSERT_TRUE(sender);

  // Texts of many sizes with characters that need escaping.
  auto message = [](int t, int i) {
    return Report{{"job", "job-" + std::to_string(t)},
                  {"msg", std::to_string(i) + " <&> \"quoted\" ✓ " +
                              std::string(static_cast<size_t>((i * 37) % 3000), "xyz"[t % 3])},
                  {"ok", i % 2 == 0},
                  {"type", "install-log"}};
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) sender->send(message(t, i));
    });
  }
  for (auto& th : threads) th.join();
  helper.join();

  test::WsConnectionRecord record = server_->record(0);
  EXPECT_GT(record.pongs, 0u);
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) expected.push_back(encodeReport(message(t, i)));
  }
  std::vector<std::string> received = record.received;
  ASSERT_EQ(received.size(), expected.size());
  for (const std::string& m : received) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(m, ec);
    ASSERT_FALSE(ec) << m.substr(0, 200);
    ASSERT_TRUE(v.is_object());
  }
  std::sort(received.begin(), received.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_TRUE(received == expected);
  EXPECT_EQ(lines(), std::vector<std::string>{kBadCode});
}

// The built program in helper mode, end to end: a fake adb on PATH, the app
// from a loopback HTTP server, the service from the loopback WebSocket server.
TEST(HelperProgram, InstallsThroughTheWholeRoadAndEndsOnRefusal) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  test::writeScript(dir / "bin/adb", R"(case "$1" in
  pair) echo "Successfully paired to $2" ;;
  connect) echo "connected to $2" ;;
  -s) case "$3" in
        get-state) echo device ;;
        install) echo Success ;;
        shell) case "$4" in getprop) echo 11 ;; esac ;;
      esac ;;
esac
)");
  test::HttpResponse ok;
  ok.body = "the app";
  test::HttpServer http(test::routes({{"/app.apk", ok}}));
  test::WsServer ws({test::WsScript()
                         .text(kHello)
                         .text(R"({"type":"helper-token","token":"tok-1"})")
                         .text(R"({"type":"install","job":"j1","ip":"10.0.0.7","pairPort":0,)"
                               R"("connectPort":5555,"apkUrl":")" + http.url("/app.apk") +
                               R"(","claim":"x"})")
                         .waitFor(5)
                         .close(4005)});
  auto result = test::runTovana(
      {"helper", "ab12-cd34"},
      {{"TOVANA_SCREENS_URL", ws.base()},
       {"HOME", dir.path()},
       {"XDG_CONFIG_HOME", dir.path()},
       {"TMPDIR", dir.path()},
       {"PATH", dir / "bin" + ":/usr/bin:/bin"}},
      "");
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(ws.record(0).handshake.query, "code=AB12CD34&os=Mac&role=helper");
  EXPECT_EQ(ws.record(0).handshake.header("User-Agent"), "TovanaControl/1.0");
  EXPECT_EQ(ws.record(0).received,
            (std::vector<std::string>{
                "{\"job\":\"j1\",\"msg\":\"Connecting to 10.0.0.7:5555…\",\"type\":\"install-log\"}\n",
                "{\"job\":\"j1\",\"msg\":\"Connected to 11 (Android 11). Downloading the app…\","
                "\"type\":\"install-log\"}\n",
                "{\"job\":\"j1\",\"msg\":\"Installing…\",\"type\":\"install-log\"}\n",
                "{\"job\":\"j1\",\"msg\":\"Starting Tovana Screens on the TV…\",\"type\":\"install-log\"}\n",
                "{\"job\":\"j1\",\"ok\":true,\"type\":\"install-done\"}\n"}));
  const std::string& out = result.out;
  for (const std::string& line :
       {kGreeting, std::string("Installing Tovana Screens on the TV at 10.0.0.7"),
        std::string("  [10.0.0.7] Connecting to 10.0.0.7:5555…"),
        std::string("  [10.0.0.7] Starting Tovana Screens on the TV…"), kRemoved}) {
    EXPECT_NE(out.find("\n" + line + "\n"), std::string::npos) << line << "\n---\n" << out;
  }
  Config saved = loadConfig(fixedEnv({{"HOME", dir.path().c_str()},
                                      {"XDG_CONFIG_HOME", dir.path().c_str()}}));
  EXPECT_EQ(saved.HelperToken, "");
  EXPECT_EQ(saved.HelperName, "Lobby Mac");
  EXPECT_EQ(saved.Server, ws.base());
}

}  // namespace
}  // namespace tovana::helper
