// Keep-alive and the bound on unacknowledged data, as the system reports
// them, on a socket of our own and on every connection the dialer opens.

#include "transport/keep_alive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/connect_proxy.h"
#include "support/tcp_options.h"
#include "support/test_ca.h"
#include "support/ws_server.h"
#include "transport/agent_query.h"
#include "transport/dial.h"

namespace tovana::ws {
namespace {

using test::ConnectProxy;
using test::WsScript;
using test::WsServer;
using ::testing::HasSubstr;

using test::kAgent;

void expectKeptAlive(int fd) {
  const test::KeepAliveSettings s = test::keepAliveOf(fd);
  EXPECT_NE(s.on, 0);
  EXPECT_EQ(s.idleSeconds, 20);
  EXPECT_EQ(s.intervalSeconds, 10);
  EXPECT_EQ(s.probes, 3);
  EXPECT_EQ(s.unackedMillis, 45000);
}

// A connected pair on loopback; the client end is returned, the listening
// and accepted ends are closed with it.
struct LoopbackPair {
  int listener = -1, client = -1, server = -1;
  LoopbackPair() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&addr), len) != 0) return;
    server = ::accept(listener, nullptr, nullptr);
  }
  ~LoopbackPair() {
    for (int fd : {listener, client, server}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

TEST(KeepAlive, SetsEveryValueOnATcpSocket) {
  LoopbackPair pair;
  ASSERT_GE(pair.server, 0);
  const test::KeepAliveSettings before = test::keepAliveOf(pair.client);
  EXPECT_EQ(before.on, 0) << "off until asked";
  ASSERT_TRUE(keepAlive(pair.client));
  expectKeptAlive(pair.client);
}

TEST(KeepAlive, AFileThatIsNoSocketFailsWithTheReason) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const Status st = keepAlive(fds[0]);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text(), HasSubstr("could not set SO_KEEPALIVE on the connection: "));
}

// Direct, and to every kind of proxy: the connection this program opens
// (to the service, or to the proxy) has keep-alive while it is open.
TEST(KeepAlive, EveryConnectionTheDialerOpensHasIt) {
  test::TrustTestCa trust;
  struct Case {
    const char* name;
    const char* scheme;  // of the proxy; nullptr: direct
    bool tlsProxy;
  };
  const Case cases[] = {
      {"direct", nullptr, false},
      {"http proxy", "http", false},
      {"https proxy", "https", true},
      {"socks4a proxy", "socks4a", false},
      {"socks5 proxy", "socks5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WsServer server({WsScript().text("hello")});
    ConnectProxy::Options options;
    options.tls = c.tlsProxy;
    ConnectProxy proxy(options);
    Env env = fixedEnv({});
    unsigned short port = server.port();
    if (c.scheme) {
      env = fixedEnv({{"http_proxy", proxy.schemeUrl(c.scheme).c_str()}});
      port = proxy.port();
    }
    auto conn = dialOne(networkDialer(env), server.base(), kAgent);
    ASSERT_TRUE(conn) << conn.error().text();
    std::string message;
    ASSERT_TRUE((*conn)->read(message));
    const auto sockets = test::socketsConnectedTo(port);
    ASSERT_EQ(sockets.size(), 1u);
    expectKeptAlive(sockets[0]);
    if (c.scheme) {
      EXPECT_EQ(proxy.requests().size(), 1u) << "went through the proxy";
    }
  }
}

}  // namespace
}  // namespace tovana::ws
