// The WebSocket client against real peers on 127.0.0.1.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "transport/agent_query.h"
#include "transport/dial.h"
#include "support/connect_proxy.h"
#include "support/ports.h"
#include "support/test_ca.h"
#include "support/ws_server.h"

namespace tovana::ws {
namespace {

using test::closedPort;
using test::ConnectProxy;
using test::TestCa;
using test::TrustTestCa;
using test::WsScript;
using test::WsServer;
using ::testing::HasSubstr;
using ::testing::Not;

using test::kAgent;

// The network dialer with the given drive.
ws::Dialer driven(ws::Drive drive, const Env& env = fixedEnv({})) {
  return [network = networkDialer(env), drive](const ws::DialOptions& options) {
    ws::DialOptions o = options;
    o.drive = drive;
    return network(o);
  };
}

const ws::Drive kDrives[] = {ws::Drive::ioThread, ws::Drive::reader};

std::unique_ptr<ws::Connection> mustDial(const std::string& base, const Env& env = fixedEnv({}),
                                         ws::Drive drive = ws::Drive::ioThread) {
  auto conn = dialOne(driven(drive, env), base, kAgent);
  EXPECT_TRUE(conn) << conn.error().text();
  return conn ? std::move(*conn) : nullptr;
}

std::string dialError(const std::string& base, const Env& env = fixedEnv({})) {
  auto conn = dialOne(networkDialer(env), base, kAgent);
  EXPECT_FALSE(conn);
  return conn ? "" : conn.error().text();
}

std::string readOne(ws::Connection& conn) {
  std::string message;
  auto r = conn.read(message);
  EXPECT_TRUE(r) << r.error().text;
  return message;
}

WsServer::Options tls(const test::CertFiles* cert = nullptr) {
  WsServer::Options o;
  o.tls = true;
  if (cert) {
    o.certFile = cert->certFile;
    o.keyFile = cert->keyFile;
  }
  return o;
}

ConnectProxy::Options proxyOptions(std::string user, std::string password, int refuseWith = 0) {
  ConnectProxy::Options o;
  o.user = std::move(user);
  o.password = std::move(password);
  o.refuseWith = refuseWith;
  return o;
}

TEST(WebSocket, HandshakeCarriesThePathQueryAndOnlyTheUserAgent) {
  WsServer server({WsScript().text("hi")});
  auto conn = mustDial(server.base() + "/tenant/");
  ASSERT_TRUE(conn);
  EXPECT_EQ(readOne(*conn), "hi");

  auto hs = server.record(0).handshake;
  EXPECT_EQ(hs.path, "/tenant/ws");
  EXPECT_EQ(hs.query, "code=AB12CD&os=Mac&role=agent");
  EXPECT_EQ(hs.header("User-Agent"), "TovanaControl/1.0");
  EXPECT_EQ(hs.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  std::set<std::string> names;
  for (const auto& [name, value] : hs.headers) {
    std::string lower;
    for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    names.insert(lower);
  }
  // No subprotocol, no extensions (compression), no cookies, nothing else.
  EXPECT_EQ(names, (std::set<std::string>{"host", "upgrade", "connection", "sec-websocket-key",
                                          "sec-websocket-version", "user-agent"}));
}

TEST(WebSocket, ReadsTextAndBinaryMessagesInOrder) {
  const std::string big(3 * 1024 * 1024, 'b');  // read in many steps
  for (ws::Drive drive : kDrives) {
    SCOPED_TRACE(static_cast<int>(drive));
    WsServer server({WsScript()
                         .text(R"({"type":"input"})")
                         .binary(std::string("\x00\xff\xfe", 3))
                         .text("")
                         .binary(big)
                         .text("after")
                         .close(1000)});
    auto conn = mustDial(server.base(), fixedEnv({}), drive);
    ASSERT_TRUE(conn);
    std::string message;
    EXPECT_EQ(readOne(*conn), R"({"type":"input"})");
    EXPECT_EQ(readOne(*conn), std::string("\x00\xff\xfe", 3));
    EXPECT_EQ(readOne(*conn), "");
    EXPECT_EQ(readOne(*conn), big);
    EXPECT_EQ(readOne(*conn), "after");
    auto end = conn->read(message);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().closeCode, 1000);
    // Reading again keeps reporting the end.
    EXPECT_FALSE(conn->read(message));
  }
}

TEST(WebSocket, CloseFrameIsAnsweredWithItsCode) {
  for (int code : {1000, 1001, 4000, 4003, 4029, 4999}) {
    SCOPED_TRACE(code);
    WsServer server({WsScript().text("x").close(code, "bye")});
    auto conn = mustDial(server.base());
    ASSERT_TRUE(conn);
    EXPECT_EQ(readOne(*conn), "x");
    std::string message;
    auto end = conn->read(message);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().closeCode, code);
    EXPECT_EQ(end.error().text, "closed by the service with code " + std::to_string(code));
    ASSERT_TRUE(server.waitForEnd(0));
    EXPECT_EQ(server.record(0).clientCloseCode, code);
  }
}

TEST(WebSocket, DroppedConnectionHasNoCloseCode) {
  WsServer server({WsScript().text("x").drop()});
  auto conn = mustDial(server.base());
  ASSERT_TRUE(conn);
  EXPECT_EQ(readOne(*conn), "x");
  std::string message;
  auto end = conn->read(message);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().closeCode, std::nullopt);
  EXPECT_EQ(end.error().text, "the connection was dropped");
}

TEST(WebSocket, OpeningFailures) {
  WsServer refusing({WsScript().refuse(403)});
  EXPECT_EQ(dialError(refusing.base()),
            "the service refused the WebSocket upgrade: HTTP 403 Forbidden");
  EXPECT_EQ(refusing.record(0).handshake.path, "/ws");

  const unsigned short port = closedPort();
  EXPECT_THAT(dialError("http://127.0.0.1:" + std::to_string(port)),
              HasSubstr("cannot connect to 127.0.0.1:" + std::to_string(port) + ": "));

  // Addresses the dialer cannot use come back as errors.
  auto dialer = networkDialer(fixedEnv({}));
  for (const char* url : {"ws://", "wss://[x", "http://127.0.0.1/", "ws://h:port/", ""}) {
    SCOPED_TRACE(url);
    auto conn = dialer({url, {}, std::chrono::seconds(1)});
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().text(), std::string("invalid address “") + url + "”");
  }
}

TEST(WebSocket, OpeningTimesOut) {
  WsServer silent({WsScript().hang()});
  auto dialer = networkDialer(fixedEnv({}));
  const auto start = std::chrono::steady_clock::now();
  auto conn = dialer({"ws://127.0.0.1:" + std::to_string(silent.port()) + "/ws", {},
                      std::chrono::milliseconds(300)});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().text(), "opening the connection timed out after 300 ms");
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(WebSocket, TlsWithATrustedCertificate) {
  TrustTestCa trust;
  WsServer server({WsScript().text("secure")}, tls());
  auto conn = mustDial(server.base());
  ASSERT_TRUE(conn);
  EXPECT_EQ(readOne(*conn), "secure");

  // By name: SNI and the name in the certificate.
  auto byName = mustDial("https://localhost:" + std::to_string(server.port()));
  ASSERT_TRUE(byName);
  EXPECT_EQ(readOne(*byName), "secure");
}

TEST(WebSocket, TlsRefusesUntrustedAndMismatchedCertificates) {
  {
    // Without the test authority nothing vouches for the server.
    WsServer server({WsScript().text("x")}, tls());
    EXPECT_THAT(dialError(server.base()), HasSubstr("certificate is not trusted"));
  }
  TrustTestCa trust;
  {
    WsServer server({WsScript().text("x")}, tls(&TestCa::instance().untrusted()));
    EXPECT_THAT(dialError(server.base()), HasSubstr("certificate is not trusted"));
  }
  {
    WsServer server({WsScript().text("x")}, tls(&TestCa::instance().otherName()));
    EXPECT_THAT(dialError(server.base()), HasSubstr("IP address mismatch"));
    EXPECT_THAT(dialError("https://localhost:" + std::to_string(server.port())),
                HasSubstr("hostname mismatch"));
  }
}

TEST(WebSocket, ThroughAProxyTunnel) {
  WsServer server({WsScript().text("via proxy")});
  ConnectProxy proxy;
  auto conn = mustDial(server.base(), fixedEnv({{"http_proxy", proxy.url().c_str()}}));
  ASSERT_TRUE(conn);
  EXPECT_EQ(readOne(*conn), "via proxy");
  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "CONNECT");
  EXPECT_EQ(requests[0].target, "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(requests[0].header("Host"), requests[0].target);
  EXPECT_EQ(requests[0].header("Proxy-Authorization"), std::nullopt);
  EXPECT_EQ(server.record(0).handshake.query, "code=AB12CD&os=Mac&role=agent");
}

TEST(WebSocket, ProxyCredentialsAndTls) {
  TrustTestCa trust;
  WsServer server({WsScript().text("secure via proxy")}, tls());
  ConnectProxy proxy(proxyOptions("us@er", "p:w d"));
  const std::string url = proxy.url("us%40er", "p%3Aw%20d");
  auto conn = mustDial(server.base(), fixedEnv({{"https_proxy", url.c_str()}}));
  ASSERT_TRUE(conn);
  EXPECT_EQ(readOne(*conn), "secure via proxy");
  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].status, 200);
  EXPECT_EQ(requests[0].header("Proxy-Authorization"), "Basic dXNAZXI6cDp3IGQ=");

  const std::string wrong = proxy.url("us%40er", "nope");
  EXPECT_EQ(dialError(server.base(), fixedEnv({{"https_proxy", wrong.c_str()}})),
            "the proxy refused the tunnel: HTTP 407 Refused");
  EXPECT_EQ(dialError(server.base(), fixedEnv({{"https_proxy", proxy.url().c_str()}})),
            "the proxy refused the tunnel: HTTP 407 Refused");
}

TEST(WebSocket, ProxyRefusesOrIsExempted) {
  WsServer server({WsScript().text("direct")});
  ConnectProxy refusing(proxyOptions("", "", 403));
  const std::string url = refusing.url();
  EXPECT_EQ(dialError(server.base(), fixedEnv({{"http_proxy", url.c_str()}})),
            "the proxy refused the tunnel: HTTP 403 Refused");
  EXPECT_EQ(refusing.requests().size(), 1u);

  for (const char* exempt : {"127.0.0.1", "127.0.0.0/8", "*", "localhost,127.0.0.1"}) {
    SCOPED_TRACE(exempt);
    auto conn =
        mustDial(server.base(), fixedEnv({{"http_proxy", url.c_str()}, {"NO_PROXY", exempt}}));
    ASSERT_TRUE(conn);
    EXPECT_EQ(readOne(*conn), "direct");
  }
  EXPECT_EQ(refusing.requests().size(), 1u);

  // A proxy address that cannot be read is an error, not a way around it.
  EXPECT_EQ(dialError(server.base(), fixedEnv({{"http_proxy", "http://proxy:port"}})),
            "the proxy address cannot be read");
  EXPECT_EQ(dialError(server.base(), fixedEnv({{"http_proxy", "ftp://127.0.0.1:1"}})),
            "proxy scheme “ftp” is not supported");
}

// Sets one variable of the process environment for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

const Hosts kSvc{{"svc.test", {"127.0.0.1"}}};

std::expected<std::unique_ptr<ws::Connection>, Error> dialSvc(const std::string& base,
                                                             const Env& env) {
  return dialOne(networkDialer(env, kSvc), base, kAgent);
}

TEST(WebSocket, ThroughEverySocksKind) {
  struct Case {
    const char* scheme;
    const char* user;      // as the proxy wants it
    const char* password;
    const char* userInUrl;  // escaped
    const char* passwordInUrl;
    const char* method;
    bool byName;  // the proxy resolves
  };
  const Case cases[] = {
      {"socks4", "", "", "", "", "SOCKS4", false},
      {"socks4a", "", "", "", "", "SOCKS4a", true},
      {"socks4a", "agent", "", "agent", "", "SOCKS4a", true},
      {"socks5", "", "", "", "", "SOCKS5", false},
      {"socks5h", "", "", "", "", "SOCKS5", true},
      {"socks5", "us@er", "p:w d", "us%40er", "p%3Aw%20d", "SOCKS5", false},
      {"socks5h", "us@er", "p:w d", "us%40er", "p%3Aw%20d", "SOCKS5", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + " " + c.user);
    WsServer server({WsScript().text("via socks")});
    ConnectProxy proxy(proxyOptions(c.user, c.password));
    const std::string url = proxy.schemeUrl(c.scheme, c.userInUrl, c.passwordInUrl);
    const std::string base = "http://svc.test:" + std::to_string(server.port());
    auto conn = dialSvc(base, fixedEnv({{"http_proxy", url.c_str()}}));
    ASSERT_TRUE(conn) << conn.error().text();
    EXPECT_EQ(readOne(**conn), "via socks");
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].byName, c.byName);
    EXPECT_EQ(requests[0].target,
              (c.byName ? "svc.test:" : "127.0.0.1:") + std::to_string(server.port()));
    EXPECT_EQ(requests[0].user, c.user);
    EXPECT_EQ(requests[0].password, c.password);
    EXPECT_EQ(server.record(0).handshake.query, "code=AB12CD&os=Mac&role=agent");
  }
}

TEST(WebSocket, TlsThroughSocks5hFromAllProxy) {
  TrustTestCa trust;
  const auto cert = TestCa::instance().issue({"svc.test"}, {});
  WsServer server({WsScript().text("secure via socks")}, tls(&cert));
  ConnectProxy proxy;
  const std::string url = proxy.schemeUrl("socks5h");
  auto conn = dialOne(networkDialer(fixedEnv({{"all_proxy", url.c_str()}})),
                      "https://svc.test:" + std::to_string(server.port()), kAgent);
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_EQ(readOne(**conn), "secure via socks");
  EXPECT_EQ(proxy.requests().at(0).target, "svc.test:" + std::to_string(server.port()));
}

TEST(WebSocket, SocksRefusalsAndADownProxyNeverGoDirect) {
  WsServer server({WsScript().text("direct")});
  const std::string base = "http://svc.test:" + std::to_string(server.port());
  struct Case {
    const char* scheme;
    ConnectProxy::Options options;
    const char* userInUrl;
    const char* passwordInUrl;
    const char* want;
  };
  const Case cases[] = {
      {"socks5", proxyOptions("user", "secret"), "user", "wrong-secret",
       "the SOCKS5 proxy refused the user name or password"},
      {"socks5h", proxyOptions("user", "secret"), "", "",
       "the SOCKS5 proxy wants a user name and password"},
      {"socks5h", proxyOptions("", "", 1), "", "",
       "the SOCKS5 proxy refused the connection: not allowed by its rules"},
      {"socks4", proxyOptions("", "", 1), "", "", "the SOCKS4 proxy refused the connection (code 91)"},
      {"socks4a", proxyOptions("agent", ""), "stranger", "",
       "the SOCKS4 proxy refused the user id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    ConnectProxy proxy(c.options);
    const std::string url = proxy.schemeUrl(c.scheme, c.userInUrl, c.passwordInUrl);
    auto conn = dialSvc(base, fixedEnv({{"http_proxy", url.c_str()}}));
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().text(), c.want);
    EXPECT_EQ(proxy.requests().size(), 1u);
  }

  // A proxy that is down: an error naming it, never its password.
  const unsigned short port = closedPort();
  for (const char* scheme : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"}) {
    SCOPED_TRACE(scheme);
    const std::string url =
        std::string(scheme) + "://user:hunter2@127.0.0.1:" + std::to_string(port);
    auto conn = dialSvc(base, fixedEnv({{"all_proxy", url.c_str()}}));
    ASSERT_FALSE(conn);
    EXPECT_THAT(conn.error().text(),
                HasSubstr("cannot connect to the proxy 127.0.0.1:" + std::to_string(port) + ": "));
    EXPECT_THAT(conn.error().text(), Not(HasSubstr("hunter2")));
  }
  EXPECT_EQ(server.connections(), 0u);
}

TEST(WebSocket, ThroughAnHttpsProxy) {
  TrustTestCa trust;
  WsServer secure({WsScript().text("secure via https proxy")}, tls());
  WsServer plain({WsScript().text("plain via https proxy")});
  ConnectProxy::Options options = proxyOptions("us@er", "pw");
  options.tls = true;
  ConnectProxy proxy(options);
  const std::string url = proxy.url("us%40er", "pw");
  ASSERT_TRUE(url.starts_with("https://us%40er:pw@localhost:")) << url;

  auto conn = mustDial(secure.base(), fixedEnv({{"https_proxy", url.c_str()}}));
  ASSERT_TRUE(conn);
  EXPECT_EQ(readOne(*conn), "secure via https proxy");
  auto viaPlain = mustDial(plain.base(), fixedEnv({{"http_proxy", url.c_str()}}));
  ASSERT_TRUE(viaPlain);
  EXPECT_EQ(readOne(*viaPlain), "plain via https proxy");
  ASSERT_TRUE(viaPlain->writeText("back through"));
  ASSERT_TRUE(plain.waitForMessages(0, 1));
  EXPECT_EQ(plain.record(0).received.at(0), "back through");

  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "CONNECT");
  EXPECT_EQ(requests[0].header("Proxy-Authorization"), "Basic dXNAZXI6cHc=");
}

TEST(WebSocket, AnHttpsProxyIsVerifiedLikeAnyServer) {
  TrustTestCa trust;
  WsServer server({WsScript().text("x")}, tls());
  for (const auto* cert : {&TestCa::instance().untrusted(), &TestCa::instance().otherName()}) {
    ConnectProxy::Options options;
    options.tls = true;
    options.certFile = cert->certFile;
    options.keyFile = cert->keyFile;
    ConnectProxy proxy(options);
    const std::string url = proxy.url();
    auto conn = dialOne(networkDialer(fixedEnv({{"https_proxy", url.c_str()}})), server.base(),
                        kAgent);
    ASSERT_FALSE(conn);
    EXPECT_THAT(conn.error().text(),
                HasSubstr("TLS with the proxy: the proxy's certificate is not trusted ("));
    EXPECT_TRUE(proxy.requests().empty());
  }
  EXPECT_EQ(server.connections(), 0u);
}

TEST(WebSocket, TrailingDotResolvesAsWrittenAndIsDroppedForTheName) {
  TrustTestCa trust;
  const auto cert = TestCa::instance().issue({"svc.test"}, {});
  WsServer server({WsScript().text("dotted")}, tls(&cert));
  const std::string base = "https://svc.test.:" + std::to_string(server.port());
  auto conn = dialOne(networkDialer(fixedEnv({}), {{"svc.test.", {"127.0.0.1"}}}), base, kAgent);
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_EQ(readOne(**conn), "dotted");

  // The dot stays for resolving: only the name without it is known here.
  auto unknown = dialOne(networkDialer(fixedEnv({}), {{"svc.test", {"127.0.0.1"}}}), base, kAgent);
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().text(), HasSubstr("cannot find svc.test."));
}

TEST(WebSocket, AnIntermediateAuthorityAnchorsTheChain) {
  const auto& ca = TestCa::instance();
  ScopedEnv onlyIntermediate("SSL_CERT_FILE", ca.intermediate().certFile);
  WsServer chained({WsScript().text("anchored")}, tls(&ca.chained()));
  auto conn = mustDial(chained.base());
  ASSERT_TRUE(conn);
  EXPECT_EQ(readOne(*conn), "anchored");

  // What the intermediate does not vouch for stays refused.
  WsServer fromRoot({WsScript().text("x")}, tls(&ca.server()));
  EXPECT_THAT(dialError(fromRoot.base()), HasSubstr("certificate is not trusted"));
  WsServer stranger({WsScript().text("x")}, tls(&ca.untrusted()));
  EXPECT_THAT(dialError(stranger.base()), HasSubstr("certificate is not trusted"));
}

TEST(WebSocket, WritesFromManyThreadsWhileReadingAndBeingPinged) {
  constexpr int kThreads = 4, kEach = 200;
  WsServer server({WsScript().pingEvery(std::chrono::milliseconds(1)).waitFor(kThreads * kEach)});
  auto conn = mustDial(server.base());
  ASSERT_TRUE(conn);

  std::atomic<bool> readEnded{false};
  std::thread reader([&] {
    std::string message;
    while (conn->read(message)) {
    }
    readEnded = true;
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string m = std::to_string(t) + ":" + std::to_string(i) + ":" + std::string(300, 'w');
        EXPECT_TRUE(conn->writeText(m));
      }
    });
  }
  for (auto& w : writers) w.join();
  ASSERT_TRUE(server.waitForMessages(0, kThreads * kEach));
  auto record = server.record(0);
  EXPECT_GT(record.pongs, 0u);
  // Every message whole, and each thread's in its order.
  std::vector<int> next(kThreads, 0);
  for (const auto& m : record.received) {
    int t = std::stoi(m.substr(0, m.find(':')));
    int i = std::stoi(m.substr(m.find(':') + 1));
    EXPECT_EQ(i, next[t]++);
    EXPECT_EQ(m, std::to_string(t) + ":" + std::to_string(i) + ":" + std::string(300, 'w'));
  }
  EXPECT_FALSE(readEnded);

  // close() from here ends the blocked read; later writes fail without hanging.
  conn->close();
  reader.join();
  EXPECT_TRUE(readEnded);
  EXPECT_FALSE(conn->writeText("too late"));
}

TEST(WebSocket, WriteAfterTheServiceClosedFails) {
  WsServer server({WsScript().close(1000)});
  auto conn = mustDial(server.base());
  ASSERT_TRUE(conn);
  std::string message;
  ASSERT_FALSE(conn->read(message));
  EXPECT_FALSE(conn->writeText("late"));
}

TEST(WebSocket, StreamsManyMessagesInOrder) {
  constexpr size_t kCount = 200000;
  for (ws::Drive drive : kDrives) {
    SCOPED_TRACE(static_cast<int>(drive));
    WsServer server({WsScript()
                         .stream(R"({"type":"input","ev":"move","x":0.5,"y":0.5})", kCount)
                         .close(4000)});
    auto conn = mustDial(server.base(), fixedEnv({}), drive);
    ASSERT_TRUE(conn);
    std::string message;
    size_t n = 0;
    std::expected<void, ws::ReadFailure> r;
    while ((r = conn->read(message))) {
      if (message != R"({"type":"input","ev":"move","x":0.5,"y":0.5})") break;
      ++n;
      // A slow start lets the socket buffers fill up and the server wait.
      if (n == 10) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(n, kCount);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().closeCode, 4000);
  }
}

// Without an I/O thread, plain and over TLS: pending() is false whenever
// read() would wait, pings are answered while the reader waits, and a write
// goes out from the reader.
TEST(WebSocket, TheReaderDrivesTheConnection) {
  TrustTestCa trust;
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "TLS" : "plain");
    WsServer server({WsScript()
                         .text("one")
                         .text("two")
                         .waitFor(1)
                         .pingEvery(std::chrono::milliseconds(5))
                         .sleep(std::chrono::milliseconds(200))
                         .text("three")
                         .close(4003)},
                    secure ? tls() : WsServer::Options());
    auto conn = mustDial(server.base(), fixedEnv({}), ws::Drive::reader);
    ASSERT_TRUE(conn);
    EXPECT_EQ(readOne(*conn), "one");
    EXPECT_EQ(readOne(*conn), "two");
    EXPECT_FALSE(conn->pending());  // nothing more until the server hears from us
    EXPECT_TRUE(conn->writeText("hi"));
    EXPECT_EQ(readOne(*conn), "three");
    std::string message;
    auto end = conn->read(message);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().closeCode, 4003);
    EXPECT_TRUE(conn->pending());  // the end is known
    ASSERT_TRUE(server.waitForEnd(0));
    const auto record = server.record(0);
    EXPECT_EQ(record.received, std::vector<std::string>{"hi"});
    EXPECT_GT(record.pongs, 0u);
    EXPECT_EQ(record.clientCloseCode, 4003);
    EXPECT_FALSE(conn->writeText("late"));
  }
}

// Asked between messages, without reading: a live connection, silent or with
// a message waiting, is not lost; one the service dropped or reset is, plain
// and over TLS.
TEST(WebSocket, TheReaderKnowsALostConnectionWithoutReading) {
  TrustTestCa trust;
  for (bool secure : {false, true}) {
    for (bool reset : {false, true}) {
      SCOPED_TRACE(std::string(secure ? "TLS" : "plain") + (reset ? ", reset" : ", dropped"));
      WsScript script;
      script.text("one").waitFor(1).text("two").waitFor(2);
      reset ? script.reset() : script.drop();
      WsServer server({script}, secure ? tls() : WsServer::Options());
      auto conn = mustDial(server.base(), fixedEnv({}), ws::Drive::reader);
      ASSERT_TRUE(conn);
      EXPECT_EQ(readOne(*conn), "one");
      EXPECT_FALSE(conn->lost());  // silent
      EXPECT_TRUE(conn->writeText("a"));
      ASSERT_TRUE(server.waitForMessages(0, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(conn->lost());  // "two" is waiting
      EXPECT_EQ(readOne(*conn), "two");
      EXPECT_TRUE(conn->writeText("b"));
      ASSERT_TRUE(server.waitForEnd(0));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!conn->lost() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_TRUE(conn->lost());
    }
  }
}

// Without an I/O thread, frames that arrive in one piece: whole messages are
// taken between a ping, a fragmented message and a binary one in the order
// sent, and a text frame with invalid UTF-8 behind them still fails the
// connection (1007) once they are read, never counting as a message that
// waits.
TEST(WebSocket, TheReaderTakesWholeFramesBesideControlFramesAndFragments) {
  const std::string frames = test::wsFrame("a") + test::wsFrame("", 9) + test::wsFrame("b", 2) +
                             test::wsFrame("c", 1, false) + test::wsFrame("d", 0, true) +
                             test::wsFrame("é") + test::wsFrame("x\xffy");
  WsServer server({WsScript().raw(frames).sleep(std::chrono::milliseconds(500))});
  auto conn = mustDial(server.base(), fixedEnv({}), ws::Drive::reader);
  ASSERT_TRUE(conn);
  EXPECT_EQ(readOne(*conn), "a");
  EXPECT_EQ(readOne(*conn), "b");
  EXPECT_EQ(readOne(*conn), "cd");
  EXPECT_TRUE(conn->pending());  // it came with the rest
  EXPECT_EQ(readOne(*conn), "é");
  EXPECT_FALSE(conn->pending());
  EXPECT_FALSE(conn->pending());  // asked again: still checked, still not a message
  std::string message;
  auto end = conn->read(message);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().text, "network error: The WebSocket frame payload was not valid utf8");
  ASSERT_TRUE(server.waitForEnd(0));
  EXPECT_EQ(server.record(0).pongs, 1u);
  EXPECT_EQ(server.record(0).clientCloseCode, 1007);
}

// Without an I/O thread, frames that arrive in pieces of every size (heads
// and payloads cut anywhere): each message is read whole and in order,
// whether the reader waits for the rest itself or leaves the frame to Beast
// (a ping, fragments, a frame larger than the read-ahead), and a connection
// dropped in the middle of a frame ends with no close code.
TEST(WebSocket, TheReaderPutsTogetherFramesThatArriveInPieces) {
  using std::chrono::microseconds;
  const std::string mid(300, 'm'), big(100 * 1024, 'z');
  const std::string small = test::wsFrame("a") + test::wsFrame(mid) + test::wsFrame("", 9) +
                            test::wsFrame("c", 1, false) + test::wsFrame("d", 0, true);
  const std::string last = test::wsFrame("é") + test::wsFrame("half-way");
  WsServer server({WsScript()
                       .raw(small, 7, microseconds(300))
                       .raw(test::wsFrame(big, 2))
                       .raw(last.substr(0, last.size() - 1), 5, microseconds(300))
                       .drop()});
  auto conn = mustDial(server.base(), fixedEnv({}), ws::Drive::reader);
  ASSERT_TRUE(conn);
  EXPECT_EQ(readOne(*conn), "a");
  EXPECT_EQ(readOne(*conn), mid);
  EXPECT_EQ(readOne(*conn), "cd");
  EXPECT_EQ(readOne(*conn), big);
  EXPECT_EQ(readOne(*conn), "é");
  std::string message;
  auto end = conn->read(message);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().closeCode, std::nullopt);
  EXPECT_EQ(end.error().text, "the connection was dropped");
  ASSERT_TRUE(server.waitForEnd(0));
  EXPECT_EQ(server.record(0).pongs, 1u);
}

// A text frame whose first bytes cannot be UTF-8 fails the connection at
// once, with either drive: nothing waits for the rest of the frame.
TEST(WebSocket, ATextFrameFailsAtItsFirstInvalidByte) {
  const std::string head = test::wsFrame(std::string(45, 'x')).substr(0, 2);
  for (const ws::Drive drive : kDrives) {
    SCOPED_TRACE(drive == ws::Drive::reader ? "reader" : "I/O thread");
    // Dropped later: waiting for the rest would end as a dropped connection.
    WsServer server({WsScript().raw(head + "ab\x81").sleep(std::chrono::seconds(3)).drop()});
    auto conn = mustDial(server.base(), fixedEnv({}), drive);
    ASSERT_TRUE(conn);
    std::string message;
    auto end = conn->read(message);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().text, "network error: The WebSocket frame payload was not valid utf8");
    ASSERT_TRUE(server.waitForEnd(0));
    EXPECT_EQ(server.record(0).clientCloseCode, 1007);
  }
}

}  // namespace
}  // namespace tovana::ws
