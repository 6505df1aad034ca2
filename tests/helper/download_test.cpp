#include "helper/download.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "base/pipe.h"
#include "support/connect_proxy.h"
#include "support/http_server.h"
#include "support/sanitized.h"
#include "support/tcp_options.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "transport/keep_alive.h"

namespace tovana::helper {
namespace {

using test::HttpResponse;
using test::HttpServer;
using test::modeOf;
using test::readFile;
using test::TempDir;
using test::writeFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

HttpResponse ok(std::string body) {
  HttpResponse res;
  res.body = std::move(body);
  return res;
}

HttpResponse status(int code, std::string body = "") {
  HttpResponse res;
  res.status = code;
  res.body = std::move(body);
  return res;
}

DownloadOptions quiet(std::chrono::milliseconds stall = std::chrono::seconds(60)) {
  DownloadOptions options;
  options.env = fixedEnv({});  // no proxy or certificate variables
  options.stallTimeout = stall;
  return options;
}

// Sets the umask for one test and puts the old one back.
struct Umask {
  mode_t old;
  explicit Umask(mode_t mask) : old(::umask(mask)) {}
  ~Umask() { ::umask(old); }
};

TEST(Download, StoresTheWholeBodyAndSendsNoHeaderOfItsOwn) {
  const std::string big = randomBytes(3 << 20, 1);
  HttpResponse chunked = ok(big);
  chunked.chunkSize = 64 * 1024;
  HttpServer server(test::routes({{"/small", ok("hello")}, {"/big", chunked}}));
  TempDir dir;

  ASSERT_TRUE(download(server.url("/small"), dir / "small", quiet()));
  ASSERT_TRUE(download(server.url("/big"), dir / "big", quiet()));
  EXPECT_EQ(readFile(dir / "small"), "hello");
  EXPECT_TRUE(readFile(dir / "big") == big);

  for (const auto& req : server.requests()) {
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.headers.count("user-agent"), 0u) << req.target;
  }
}

// While the answer is being made, the download's own end of the connection
// is found by its peer address and asked for its settings: those of the
// sessions' connections, on every system.
TEST(Download, TheConnectionHasTheSessionsKeepAlive) {
  std::atomic<unsigned short> port{0};
  std::mutex mu;
  size_t found = 0;
  test::KeepAliveSettings seen;
  HttpServer server([&](const test::HttpRequest&) {
    const auto sockets = test::socketsConnectedTo(port.load());
    std::lock_guard lock(mu);
    found = sockets.size();
    if (found == 1) seen = test::keepAliveOf(sockets[0]);
    return ok("body");
  });
  port = static_cast<unsigned short>(server.port());
  TempDir dir;
  ASSERT_TRUE(download(server.url("/f"), dir / "f", quiet()));
  std::lock_guard lock(mu);
  ASSERT_EQ(found, 1u);
  EXPECT_NE(seen.on, 0);
  EXPECT_EQ(seen.idleSeconds, ws::kKeepAliveIdle.count());
  EXPECT_EQ(seen.intervalSeconds, ws::kKeepAliveInterval.count());
  EXPECT_EQ(seen.probes, ws::kKeepAliveProbes);
  EXPECT_EQ(seen.unackedMillis, std::chrono::milliseconds(ws::kUnacknowledgedLimit).count());
}

TEST(Download, FollowsRedirectsAndStoresTheFinalBody) {
  HttpServer server(test::routes({
      {"/start", test::redirectTo("/middle", 301)},
      {"/final", ok("final body")},
  }));
  // The middle hop names the final one by its absolute address.
  HttpServer other(test::routes({{"/middle", test::redirectTo(server.url("/final"), 307)}}));
  HttpServer front(test::routes({{"/start", test::redirectTo(other.url("/middle"), 302)}}));
  TempDir dir;

  ASSERT_TRUE(download(front.url("/start"), dir / "f", quiet()));
  EXPECT_EQ(readFile(dir / "f"), "final body");
  EXPECT_EQ(other.count("/middle"), 1u);
  EXPECT_EQ(server.count("/final"), 1u);
}

// The validators come from the final answer after redirects, a question is
// asked on every hop, and a 304 to it leaves the file as it is.
TEST(Download, IfChangedAsksWithTheValidatorsAndKeepsTheFileOn304) {
  HttpServer server([](const test::HttpRequest& req) {
    if (req.target == "/moved") return test::redirectTo("/app");
    HttpResponse res = ok("app v2");
    res.headers = {{"ETag", "\"2\""}, {"Last-Modified", "Thu, 17 Dec 2026 05:00:00 GMT"}};
    auto asked = req.headers.find("if-none-match");
    if (asked != req.headers.end() && asked->second == "\"2\"") res = status(304);
    return res;
  });
  TempDir dir;
  const std::string path = dir / "app";
  writeFile(path, "app v1");
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  const Validators old{.etag = "\"1\"", .lastModified = ""};
  auto changed = downloadIfChanged(server.url("/moved"), fd, path, old, quiet());
  ASSERT_TRUE(changed) << changed.error().text();
  EXPECT_EQ(changed->freshness, Freshness::changed);
  EXPECT_EQ(changed->validators.etag, "\"2\"");
  EXPECT_EQ(changed->validators.lastModified, "Thu, 17 Dec 2026 05:00:00 GMT");
  EXPECT_EQ(readFile(path), "app v2");

  auto same = downloadIfChanged(server.url("/moved"), fd, path, changed->validators, quiet());
  ASSERT_TRUE(same) << same.error().text();
  EXPECT_EQ(same->freshness, Freshness::unchanged);
  EXPECT_EQ(readFile(path), "app v2");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i : {2, 3}) {
    EXPECT_EQ(requests[i].headers["if-none-match"], "\"2\"") << requests[i].target;
    EXPECT_EQ(requests[i].headers.count("if-modified-since"), 0u);
  }

  // A 304 to a request that asked nothing is a failure like any status but 200.
  auto unasked = downloadIfChanged(server.url("/app"), fd, path, {}, quiet());
  ASSERT_TRUE(unasked);
  EXPECT_EQ(unasked->freshness, Freshness::changed);
  HttpServer odd(test::routes({{"/app", status(304)}}));
  auto failed = downloadIfChanged(odd.url("/app"), fd, path, {}, quiet());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "HTTP 304");
  ::close(fd);
}

TEST(Download, RedirectLoopEnds) {
  HttpServer server(test::routes({{"/loop", test::redirectTo("/loop")}}));
  TempDir dir;
  auto st = download(server.url("/loop"), dir / "f", quiet());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "stopped after 10 redirects");
  EXPECT_FALSE(test::exists(dir / "f"));
}

// Any final status but 200 fails and leaves the file alone, whether it
// exists or not.
TEST(Download, StatusOtherThan200TouchesNoFile) {
  HttpResponse partial = status(206, "part");
  partial.headers.emplace_back("Content-Range", "bytes 0-3/10");
  HttpResponse noLocation = status(302, "nowhere to go");
  const std::map<std::string, std::pair<HttpResponse, std::string>> cases = {
      {"/404", {status(404, "missing"), "HTTP 404"}},
      {"/204", {status(204), "HTTP 204"}},
      {"/206", {partial, "HTTP 206"}},
      {"/500", {status(500, std::string(200000, 'e')), "HTTP 500"}},
      {"/302", {noLocation, "HTTP 302"}},
      {"/redirected-404", {test::redirectTo("/404"), "HTTP 404"}},
  };
  std::map<std::string, HttpResponse> table;
  for (const auto& [target, c] : cases) table[target] = c.first;
  HttpServer server(test::routes(table));
  TempDir dir;

  for (const auto& [target, c] : cases) {
    SCOPED_TRACE(target);
    const std::string existing = dir / "existing";
    writeFile(existing, "keep me");
    ::chmod(existing.c_str(), 0640);
    const auto before = std::filesystem::last_write_time(existing);

    auto st = download(server.url(target), existing, quiet());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.second);
    EXPECT_EQ(readFile(existing), "keep me");
    EXPECT_EQ(std::filesystem::last_write_time(existing), before);

    auto st2 = download(server.url(target), dir / "missing", quiet());
    ASSERT_FALSE(st2);
    EXPECT_EQ(st2.error().text(), c.second);
    EXPECT_FALSE(test::exists(dir / "missing"));
  }
}

TEST(Download, ReplacesAnExistingFileAndCreatesWithMode0666LessUmask) {
  HttpServer server(test::routes({{"/short", ok("new")}, {"/empty", ok("")}}));
  TempDir dir;

  writeFile(dir / "a", std::string(10000, 'x'));
  ASSERT_TRUE(download(server.url("/short"), dir / "a", quiet()));
  EXPECT_EQ(readFile(dir / "a"), "new");

  writeFile(dir / "b", "old content");
  ASSERT_TRUE(download(server.url("/empty"), dir / "b", quiet()));
  EXPECT_TRUE(test::exists(dir / "b"));
  EXPECT_EQ(readFile(dir / "b"), "");

  {
    Umask mask(0);
    ASSERT_TRUE(download(server.url("/short"), dir / "c", quiet()));
    ASSERT_TRUE(download(server.url("/empty"), dir / "d", quiet()));
  }
  EXPECT_EQ(modeOf(dir / "c"), 0666u);
  EXPECT_EQ(modeOf(dir / "d"), 0666u);
  {
    Umask mask(027);
    ASSERT_TRUE(download(server.url("/short"), dir / "e", quiet()));
  }
  EXPECT_EQ(modeOf(dir / "e"), 0640u);
}

TEST(Download, StalledTransferFailsAtTheStallTimeOut) {
  HttpResponse stall = ok(std::string(100000, 's'));
  stall.stallAfter = 1000;
  HttpServer server(test::routes({{"/stall", stall}}));
  TempDir dir;

  auto start = std::chrono::steady_clock::now();
  auto st = download(server.url("/stall"), dir / "f", quiet(std::chrono::seconds(1)));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "no data received for 1 second");
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(readFile(dir / "f"), std::string(1000, 's'));  // the partial file stays

  // A server that takes the connection and never answers.
  int silent = closeOnExec(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  start = std::chrono::steady_clock::now();
  st = download("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", dir / "g",
                quiet(std::chrono::seconds(1)));
  took = std::chrono::steady_clock::now() - start;
  ::close(silent);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "no data received for 1 second");
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_FALSE(test::exists(dir / "g"));
}

TEST(Download, SlowButMovingTransferCompletes) {
  // 14 pieces 150 ms apart: longer than the stall time-out in all, but never
  // silent for that long.
  HttpResponse slow = ok(randomBytes(1400, 2));
  slow.chunkSize = 100;
  slow.chunkDelay = std::chrono::milliseconds(150);
  HttpServer server(test::routes({{"/slow", slow}}));
  TempDir dir;

  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(download(server.url("/slow"), dir / "f", quiet(std::chrono::seconds(1))));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  EXPECT_TRUE(readFile(dir / "f") == slow.body);
}

TEST(Download, FailuresOfTheTransferAndTheFile) {
  HttpResponse cut = ok(std::string(4000, 'c'));
  cut.closeAfter = 1500;
  HttpServer server(test::routes({{"/cut", cut}, {"/body", ok("body")}}));
  TempDir dir;

  // A transfer that breaks off fails with the client's text; the partial
  // file stays for the caller.
  auto st = download(server.url("/cut"), dir / "cut", quiet());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text(), HasSubstr("transfer closed"));
  EXPECT_EQ(readFile(dir / "cut"), std::string(1500, 'c'));

  // Nobody listening.
  int port = server.port();
  server.stop();
  st = download("http://127.0.0.1:" + std::to_string(port) + "/body", dir / "refused", quiet());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text(), HasSubstr("onnect"));
  EXPECT_FALSE(test::exists(dir / "refused"));

  // Only http and https are fetched.
  writeFile(dir / "secret", "secret");
  st = download("file://" + (dir / "secret"), dir / "copy", quiet());
  ASSERT_FALSE(st);
  EXPECT_FALSE(test::exists(dir / "copy"));
}

TEST(Download, FileThatCannotBeCreatedOrWrittenFails) {
  HttpServer server(test::routes({{"/body", ok(std::string(100000, 'b'))}}));
  TempDir dir;

  auto st = download(server.url("/body"), dir / "no/such/folder/f", quiet());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "open " + (dir / "no/such/folder/f") + ": No such file or directory");

  if (test::exists("/dev/full")) {
    st = download(server.url("/body"), "/dev/full", quiet());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "write /dev/full: No space left on device");
  }
}

test::TlsIdentity identity(const test::CertFiles& cert) { return {cert.certPem, cert.keyPem}; }

// A folder in OpenSSL's hashed layout holding the test authority.
void hashedCaDir(const std::string& dir) {
  const std::string& pem = test::TestCa::instance().caPem();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(cert, nullptr);
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
  X509_free(cert);
  writeFile(dir + "/" + name, pem);
}

// Whether loading libcurl opens a file: not on macOS, where the system's
// libcurl lives in the dyld shared cache, so there the first failure for want
// of a descriptor is the socket's.
#ifdef __APPLE__
constexpr bool kLoadingOpensAFile = false;
#else
constexpr bool kLoadingOpensAFile = true;
#endif

// Runs download with every descriptor taken (the soft limit lowered for the
// while) and returns its failure text, "<none>" when it succeeded.
std::string downloadWithoutDescriptors(const std::string& address, const std::string& path) {
  struct rlimit saved {};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  struct rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(256, saved.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &low);
  std::vector<int> taken;
  for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
  Status st = download(address, path, quiet());
  for (int fd : taken) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  return st ? "<none>" : st.error().text();
}

// With no descriptor left a download says so, whether libcurl is still to
// be loaded or a socket is refused; the failure is not kept for the next
// download. In a process of its own, where libcurl is not loaded yet.
TEST(Download, NoDescriptorLeftIsReportedAsSuchAndNotKept) {
  if (test::kSanitized) {
    // The sanitizers' runtime opens files of its own while it checks a call,
    // and fails when every descriptor is taken; the plain build runs this.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HttpServer server(test::routes({{"/f", ok("body")}}));
  TempDir dir;
  EXPECT_EXIT(
      {
        const std::string path = dir / "f";
        std::string first = downloadWithoutDescriptors(server.url("/f"), path);
        Status loaded = download(server.url("/f"), path, quiet());
        std::string socket = downloadWithoutDescriptors(server.url("/f"), path);
        Status again = download(server.url("/f"), path, quiet());
        std::fprintf(stderr, "first: %s\nloaded: %s\nsocket: %s\nagain: %s\n", first.c_str(),
                     loaded ? "ok" : loaded.error().text().c_str(), socket.c_str(),
                     again ? "ok" : again.error().text().c_str());
        const bool firstGood = kLoadingOpensAFile
                                   ? first.starts_with("could not load the HTTP client (libcurl): ") &&
                                         first.find("Too many open files") != std::string::npos
                                   : first == "socket: Too many open files";
        const bool good = firstGood && loaded &&
                          socket == "socket: Too many open files" && again &&
                          readFile(path) == "body";
        std::_Exit(good ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DownloadTls, TrustComesFromSslCertFileOrSslCertDir) {
  const auto& ca = test::TestCa::instance();
  HttpServer server(test::routes({{"/f", ok("secure")}}), identity(ca.server()));
  TempDir dir;
  hashedCaDir(dir.path());

  {
    test::TrustTestCa trust;  // SSL_CERT_FILE in the process environment
    ASSERT_TRUE(download(server.url("/f"), dir / "a", DownloadOptions{.env = processEnv()}));
  }
  EXPECT_EQ(readFile(dir / "a"), "secure");

  DownloadOptions byDir = quiet();
  byDir.env = fixedEnv({{"SSL_CERT_DIR", dir.path().c_str()}});
  ASSERT_TRUE(download(server.url("/f"), dir / "b", byDir));
  EXPECT_EQ(readFile(dir / "b"), "secure");
}

TEST(DownloadTls, UntrustedOrMismatchedCertificateFails) {
  const auto& ca = test::TestCa::instance();
  HttpServer untrusted(test::routes({{"/f", ok("x")}}), identity(ca.untrusted()));
  HttpServer otherName(test::routes({{"/f", ok("x")}}), identity(ca.otherName()));
  HttpServer good(test::routes({{"/f", ok("x")}}), identity(ca.server()));
  TempDir dir;
  DownloadOptions trusting = quiet();
  trusting.env = fixedEnv({{"SSL_CERT_FILE", ca.caFile().c_str()}});

  struct Case {
    const char* what;
    const HttpServer& server;
    DownloadOptions options;
    const char* error;
  };
  for (const Case& c : {Case{"unknown authority", untrusted, trusting, "certificate problem"},
                        Case{"other name", otherName, trusting, "subject name"},
                        Case{"test authority not trusted", good, quiet(), "certificate problem"}}) {
    SCOPED_TRACE(c.what);
    auto st = download(c.server.url("/f"), dir / "f", c.options);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().text(), HasSubstr(c.error));
    EXPECT_FALSE(test::exists(dir / "f"));
  }
}

// Sets a process environment variable for one test.
struct SetEnv {
  std::string name;
  std::optional<std::string> old;
  SetEnv(const char* n, const char* value) : name(n) {
    if (const char* o = std::getenv(n)) old = o;
    ::setenv(n, value, 1);
  }
  ~SetEnv() {
    if (old) {
      ::setenv(name.c_str(), old->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
};

TEST(DownloadProxy, ProxyChosenFromTheEnvironmentCarriesTheRequest) {
  HttpServer proxy([](const test::HttpRequest& req) { return ok("via proxy " + req.target); });
  HttpServer origin(test::routes({{"/f", ok("direct")}}));
  TempDir dir;
  const std::string proxyUrl = "http://user:pa%3Ass@127.0.0.1:" + std::to_string(proxy.port());

  // Plain http goes to the proxy as an absolute-address GET, with the
  // proxy's credentials; the origin's name is never looked up here.
  DownloadOptions via = quiet();
  via.env = fixedEnv({{"http_proxy", proxyUrl.c_str()}});
  ASSERT_TRUE(download("http://files.invalid/app.apk", dir / "a", via));
  EXPECT_EQ(readFile(dir / "a"), "via proxy http://files.invalid/app.apk");
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers["proxy-authorization"], "Basic dXNlcjpwYTpzcw==");  // user:pa:ss

  // no_proxy exempts the origin.
  DownloadOptions exempt = quiet();
  exempt.env = fixedEnv({{"http_proxy", proxyUrl.c_str()}, {"no_proxy", "127.0.0.1"}});
  ASSERT_TRUE(download(origin.url("/f"), dir / "b", exempt));
  EXPECT_EQ(readFile(dir / "b"), "direct");
  EXPECT_EQ(proxy.requests().size(), 1u);

  // Only the chosen proxy counts: libcurl's own reading of the process
  // environment is off.
  SetEnv bogus("http_proxy", "http://127.0.0.1:1");
  SetEnv none("no_proxy", "");
  ASSERT_TRUE(download(origin.url("/f"), dir / "c", quiet()));
  EXPECT_EQ(readFile(dir / "c"), "direct");
}

TEST(DownloadProxy, HttpsGoesThroughConnect) {
  const auto& ca = test::TestCa::instance();
  HttpServer origin(test::routes({{"/f", ok("tunnelled")}}), identity(ca.server()));
  test::ConnectProxy proxy({.user = "user", .password = "p@ss"});
  TempDir dir;
  const std::string proxyUrl = proxy.url("user", "p%40ss");

  DownloadOptions via = quiet();
  via.env = fixedEnv({{"https_proxy", proxyUrl.c_str()}, {"SSL_CERT_FILE", ca.caFile().c_str()}});
  auto st = download(origin.url("/f"), dir / "f", via);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(readFile(dir / "f"), "tunnelled");

  auto seen = proxy.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().method, "CONNECT");
  EXPECT_EQ(seen.back().target, "127.0.0.1:" + std::to_string(origin.port()));
  EXPECT_EQ(seen.back().status, 200);
  EXPECT_EQ(origin.count("/f"), 1u);
}

TEST(DownloadProxy, EveryProxyKindAndAllProxy) {
  const auto& ca = test::TestCa::instance();
  HttpServer origin(test::routes({{"/f", ok("through")}}), identity(ca.server()));
  struct Case {
    const char* variable;
    const char* scheme;
    bool tls;
    const char* method;
  };
  const Case cases[] = {
      {"https_proxy", "socks4", false, "SOCKS4"},  {"https_proxy", "socks4a", false, "SOCKS4a"},
      {"https_proxy", "socks5", false, "SOCKS5"},  {"all_proxy", "socks5h", false, "SOCKS5"},
      {"ALL_PROXY", "http", false, "CONNECT"},     {"https_proxy", "https", true, "CONNECT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + " " + c.scheme);
    test::ConnectProxy proxy({.user = "user", .password = "p@ss", .tls = c.tls});
    const std::string proxyUrl = proxy.schemeUrl(c.scheme, "user", "p%40ss");
    TempDir dir;
    DownloadOptions via = quiet();
    via.env = fixedEnv({{c.variable, proxyUrl.c_str()}, {"SSL_CERT_FILE", ca.caFile().c_str()}});
    auto st = download(origin.url("/f"), dir / "f", via);
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(readFile(dir / "f"), "through");
    auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].target, "127.0.0.1:" + std::to_string(origin.port()));
  }
}

TEST(DownloadTls, AnIntermediateAuthorityAnchorsTheChain) {
  const auto& ca = test::TestCa::instance();
  HttpServer chained(test::routes({{"/f", ok("anchored")}}), identity(ca.chained()));
  HttpServer direct(test::routes({{"/f", ok("x")}}), identity(ca.server()));
  TempDir dir;
  DownloadOptions trusting = quiet();
  trusting.env = fixedEnv({{"SSL_CERT_FILE", ca.intermediate().certFile.c_str()}});
  auto st = download(chained.url("/f"), dir / "f", trusting);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(readFile(dir / "f"), "anchored");
  // A certificate from the root, which is not trusted now, stays refused.
  EXPECT_FALSE(download(direct.url("/f"), dir / "g", trusting));
}

}  // namespace
}  // namespace tovana::helper
