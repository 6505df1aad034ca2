#pragma once

// Helper mode against the loopback WebSocket server, through the real
// dialer, with the settings file in a temporary folder; and the lines the
// helper prints.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transport/dial.h"
#include "helper/fake_connection.h"
#include "helper/helper_session.h"
#include "helper/messages.h"
#include "helper/sender.h"
#include "settings/config.h"
#include "support/temp_dir.h"
#include "support/ws_server.h"

namespace tovana::helper {

inline const std::string kGreeting =
    "✓ Site helper “Lobby Mac” (Main Street) is online. Keep this window open; TVs added in the "
    "dashboard will be installed from here.";
inline const std::string kRemoved = "This computer was removed as a site helper in the dashboard.";
inline const std::string kBadCode =
    "That helper code isn't valid (codes last 30 minutes). Make a new one in the dashboard.";
inline const std::string kLost = "Connection lost — reconnecting in 5 seconds… ";

// Against the loopback WebSocket server, through the real dialer.
class HelperOverWebSocket : public ::testing::Test {
 protected:
  HelperOverWebSocket() {
    deps_.dialer = ws::networkDialer(fixedEnv({}));  // no proxy variables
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

  void serve(std::vector<test::WsScript> scripts) {
    server_ = std::make_unique<test::WsServer>(std::move(scripts));
    deps_.servers = {server_->base()};
  }

  Config saved() const { return loadConfig(deps_.env); }
  void save(const Config& c) { saveConfig(c, deps_.env); }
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
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !senders_.empty(); });
    return senders_.empty() ? nullptr : senders_.front();
  }

  // Polls until pred holds, up to 10 seconds.
  template <class P>
  static bool eventually(P pred) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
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

}  // namespace tovana::helper
