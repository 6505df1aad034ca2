// Helper mode against misbehaving peers on 127.0.0.1: frames cut into tiny
// TCP segments, resets in the middle of a frame, invalid UTF-8 in a text
// frame, an upgrade that is never answered. The settings file changes only
// where a message says so.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "control/dial.h"
#include "helper/fake_connection.h"
#include "helper/helper_session.h"
#include "helper/sender.h"
#include "settings/config.h"
#include "support/temp_dir.h"
#include "support/ws_server.h"

namespace tovana::helper {
namespace {

using namespace std::chrono_literals;
using test::WsScript;
using test::wsFrame;

const std::string kHello = R"({"type":"helper-hello","name":"Lobby Mac","site":"Main Street"})";
const std::string kGreeting =
    "✓ Site helper “Lobby Mac” (Main Street) is online. Keep this window open; TVs added in the "
    "dashboard will be installed from here.";
const std::string kRemoved = "This computer was removed as a site helper in the dashboard.";
const std::string kBadCode =
    "That helper code isn't valid (codes last 30 minutes). Make a new one in the dashboard.";
const std::string kLost = "Connection lost — reconnecting in 5 seconds… ";

// Helper mode over the real dialer (opening time-out cut to 300 ms), with
// the settings file in a temporary folder.
class HelperFault : public ::testing::Test {
 protected:
  HelperFault() {
    deps_.dialer = [network = control::networkDialer(fixedEnv({}))](const ws::DialOptions& o) {
      ws::DialOptions shorter = o;
      shorter.timeout = 300ms;
      return network(shorter);
    };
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
      cv_.notify_all();
    };
  }

  void serve(std::vector<WsScript> scripts) {
    server_ = std::make_unique<test::WsServer>(std::move(scripts));
    deps_.servers = {server_->base()};
  }

  std::string configText() const { return test::readFile(configDir(deps_.env) + "/config.json"); }

  // The lines printed from offset from on.
  std::vector<std::string> lines(size_t from = 0) {
    std::vector<std::string> out;
    std::string text = output_.text().substr(from);
    for (size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
      out.push_back(text.substr(pos, end - pos));
    }
    return out;
  }

  std::shared_ptr<Sender> waitForSender() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return !senders_.empty(); });
    return senders_.empty() ? nullptr : senders_.front();
  }

  test::TempDir dir_;
  test::CapturedOutput output_;
  HelperDeps deps_;
  std::unique_ptr<test::WsServer> server_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::chrono::seconds> pauses_;
  std::vector<Job> jobs_;
  std::vector<std::shared_ptr<Sender>> senders_;
};

TEST_F(HelperFault, FramesCutIntoTinySegmentsStillSaveHelloAndToken) {
  std::string frames = wsFrame(kHello);
  frames += wsFrame(R"({"type":"helper-token","token":"t-42"})", 2);
  frames += wsFrame(R"({"type":"install","job":"j1","ip":"10.0.0.7","connectPort":5555,)"
                    R"("apkUrl":"https://x.test/a.apk","claim":")" + std::string(400, 'c') + "\"}");
  // The test's message through the job's sender lets the server end the
  // connection after the file has been looked at.
  serve({WsScript().raw(frames, 7, 100us).waitFor(1).close(4005)});
  std::thread helper([&] { runHelper("AB12CD34", deps_); });
  std::shared_ptr<Sender> sender = waitForSender();
  ASSERT_TRUE(sender);
  // The install message came last: hello and token are in the file by now.
  EXPECT_EQ(configText(), "{\n  \"server\": \"" + server_->base() +
                              "\",\n  \"helperToken\": \"t-42\",\n  \"helperName\": \"Lobby Mac\",\n"
                              "  \"helperSite\": \"Main Street\"\n}");
  sender->send({{"type", "ack"}});
  helper.join();
  EXPECT_EQ(lines(), (std::vector<std::string>{kGreeting, kRemoved}));
  ASSERT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(jobs_[0].JobId, "j1");
  EXPECT_EQ(jobs_[0].IP, "10.0.0.7");
  EXPECT_EQ(jobs_[0].ConnectPort, 5555);
  EXPECT_EQ(jobs_[0].Claim, std::string(400, 'c'));
  EXPECT_EQ(server_->record(0).received, std::vector<std::string>{"{\"type\":\"ack\"}\n"});
}

TEST_F(HelperFault, BrokenConnectionsReconnectAndLeaveTheFileAlone) {
  // A whole frame that would change the file, cut short.
  const std::string hello = wsFrame(kHello);
  struct Case {
    const char* name;
    WsScript broken;
    std::string line;  // the reconnect line's error text
  };
  const Case cases[] = {
      {"reset inside the header", WsScript().raw(hello.substr(0, 1)).sleep(100ms).reset(),
       "network error: Connection reset by peer"},
      {"reset inside the payload",
       WsScript().raw(hello.substr(0, hello.size() / 2)).sleep(100ms).reset(),
       "network error: Connection reset by peer"},
      {"invalid UTF-8 in a text frame",
       WsScript().raw(wsFrame(R"({"type":"helper-token","token":"t)" "\xff\"}")).text(kHello),
       "network error: The WebSocket frame payload was not valid utf8"},
      {"upgrade never answered", WsScript().hang(),
       "can't reach Tovana Screens (opening the connection timed out after 300 ms)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.Server = "https://elsewhere.example.test";
    config.HelperName = "Old name";
    config.HelperSite = "Old site";
    config.QuickRoom = "ROOM1";
    saveConfig(config, deps_.env);
    const std::string before = configText();
    const size_t mark = output_.text().size();
    pauses_.clear();
    serve({c.broken, WsScript().close(4003)});
    runHelper("AB12CD34", deps_);
    EXPECT_EQ(lines(mark), (std::vector<std::string>{kLost + c.line, kBadCode}));
    EXPECT_EQ(pauses_, std::vector<std::chrono::seconds>{5s});
    ASSERT_EQ(server_->connections(), 2u);
    EXPECT_EQ(server_->record(1).handshake.query, "code=&os=Mac&role=helper");
    EXPECT_EQ(configText(), before);
    EXPECT_TRUE(jobs_.empty());
  }
}

}  // namespace
}  // namespace tovana::helper
