// The WebSocket and the downloads through real proxy servers from Debian
// (tinyproxy for CONNECT, dante for SOCKS5), each started on loopback with a
// configuration written here and stopped at the end of its test.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "transport/agent_query.h"
#include "transport/dial.h"
#include "helper/download.h"
#include "support/http_server.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/ws_server.h"

extern char** environ;

namespace tovana::ws {
namespace {

using test::TempDir;
using test::WsScript;
using test::WsServer;
using ::testing::HasSubstr;
using ::testing::Not;

using test::kAgent;

bool accepts(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A server program in a process group of its own, stopped with the whole
// group when this goes.
class Daemon {
 public:
  Daemon(const std::vector<std::string>& argv, const std::string& log, unsigned short port) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (::posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // Up to 10 s for it to listen.
    for (int i = 0; pid_ > 0 && i < 500 && !(up_ = accepts(port)); ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Daemon() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 250; ++i) {  // 5 s, then for good
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ::kill(-pid_, SIGKILL);  // any child left in the group
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  bool up() const { return up_; }

 private:
  pid_t pid_ = -1;
  bool up_ = false;
};

bool installed(const char* path) { return ::access(path, X_OK) == 0; }

// tinyproxy on 127.0.0.1 asking for user:secret.
struct Tinyproxy {
  TempDir dir;
  unsigned short port = test::closedPort();
  std::unique_ptr<Daemon> daemon;

  Tinyproxy() {
    const std::string conf = dir / "tinyproxy.conf";
    test::writeFile(conf, "Port " + std::to_string(port) +
                              "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                              "BasicAuth user secret\nLogLevel Info\n");
    daemon = std::make_unique<Daemon>(
        std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", conf}, dir / "log", port);
  }
  std::string url(const std::string& password) const {
    return "http://user:" + password + "@127.0.0.1:" + std::to_string(port);
  }
};

// dante on 127.0.0.1 without a login.
struct Dante {
  TempDir dir;
  unsigned short port = test::closedPort();
  std::unique_ptr<Daemon> daemon;

  Dante() {
    const std::string conf = dir / "danted.conf";
    test::writeFile(conf, "logoutput: stderr\ninternal: 127.0.0.1 port = " +
                              std::to_string(port) +
                              "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                              "user.privileged: root\nuser.unprivileged: nobody\n"
                              "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                              "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n");
    daemon = std::make_unique<Daemon>(
        std::vector<std::string>{"/usr/sbin/danted", "-f", conf, "-p", dir / "danted.pid"},
        dir / "log", port);
  }
  std::string url(const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
  }
};

TEST(RealProxy, TinyproxyTunnelsTheWebSocketAndDownloads) {
  if (!installed("/usr/bin/tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed";
  Tinyproxy proxy;
  ASSERT_TRUE(proxy.daemon->up()) << "tinyproxy did not start";
  test::TrustTestCa trust;
  WsServer server({WsScript().text("via tinyproxy")}, {.tls = true});
  const std::string good = proxy.url("secret");
  auto conn = dialOne(networkDialer(fixedEnv({{"https_proxy", good.c_str()}})), server.base(),
                      kAgent);
  ASSERT_TRUE(conn) << conn.error().text();
  std::string message;
  ASSERT_TRUE((*conn)->read(message));
  EXPECT_EQ(message, "via tinyproxy");

  const std::string wrong = proxy.url("hunter2");
  auto refused = dialOne(networkDialer(fixedEnv({{"https_proxy", wrong.c_str()}})),
                         server.base(), kAgent);
  ASSERT_FALSE(refused);
  // tinyproxy answers a CONNECT with a wrong login with 401.
  EXPECT_THAT(refused.error().text(), HasSubstr("the proxy refused the tunnel: HTTP 401"));
  EXPECT_THAT(refused.error().text(), Not(HasSubstr("hunter2")));

  const auto& ca = test::TestCa::instance();
  test::HttpServer origin(
      [](const test::HttpRequest&) {
        test::HttpResponse r;
        r.body = "file via tinyproxy";
        return r;
      },
      test::TlsIdentity{ca.server().certPem, ca.server().keyPem});
  TempDir dir;
  helper::DownloadOptions options;
  options.env = fixedEnv({{"all_proxy", good.c_str()}, {"SSL_CERT_FILE", ca.caFile().c_str()}});
  auto st = helper::download(origin.url("/f"), dir / "f", options);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(test::readFile(dir / "f"), "file via tinyproxy");
}

TEST(RealProxy, DanteTunnelsTheWebSocketAndDownloads) {
  if (!installed("/usr/sbin/danted")) GTEST_SKIP() << "dante-server is not installed";
  Dante proxy;
  ASSERT_TRUE(proxy.daemon->up()) << "danted did not start";
  for (const char* scheme : {"socks5", "socks5h"}) {
    SCOPED_TRACE(scheme);
    WsServer server({WsScript().text("via dante")});
    const std::string url = proxy.url(scheme);
    // By name: socks5h has dante resolve localhost.
    auto conn = dialOne(networkDialer(fixedEnv({{"http_proxy", url.c_str()}})),
                        "http://localhost:" + std::to_string(server.port()), kAgent);
    ASSERT_TRUE(conn) << conn.error().text();
    std::string message;
    ASSERT_TRUE((*conn)->read(message));
    EXPECT_EQ(message, "via dante");
    ASSERT_TRUE((*conn)->writeText("back"));
    ASSERT_TRUE(server.waitForMessages(0, 1));
  }

  test::HttpServer origin([](const test::HttpRequest&) {
    test::HttpResponse r;
    r.body = "file via dante";
    return r;
  });
  TempDir dir;
  helper::DownloadOptions options;
  const std::string url = proxy.url("socks5h");
  options.env = fixedEnv({{"http_proxy", url.c_str()}});
  auto st = helper::download(origin.url("/f"), dir / "f", options);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(test::readFile(dir / "f"), "file via dante");
}

}  // namespace
}  // namespace tovana::ws
