// Helper mode against misbehaving peers on 127.0.0.1: frames cut into tiny
// TCP segments, resets in the middle of a frame, invalid UTF-8 in a text
// frame, an upgrade that is never answered. The settings file changes only
// where a message says so.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "transport/dial.h"
#include "helper/fake_connection.h"
#include "helper/helper_session.h"
#include "helper/sender.h"
#include "settings/config.h"
#include "support/temp_dir.h"
#include "support/ws_server.h"
#include "over_websocket.h"

namespace tovana::helper {
namespace {

using namespace std::chrono_literals;
using test::WsScript;
using test::wsFrame;

// Helper mode over the real dialer with the opening time-out cut to 300 ms.
class HelperFault : public HelperOverWebSocket {
 protected:
  HelperFault() {
    deps_.dialer = [network = ws::networkDialer(fixedEnv({}))](const ws::DialOptions& o) {
      ws::DialOptions shorter = o;
      shorter.timeout = 300ms;
      return network(shorter);
    };
  }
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
