// Trust taken from the system's trust settings (the Keychain on macOS), here
// from a fake source: real TLS handshakes on 127.0.0.1 with the test
// authority's certificates.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/ws_server.h"
#include "transport/system_roots.h"
#include "transport/tls.h"

namespace tovana::ws {
namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
using test::CertFiles;
using test::TestCa;
using test::WsScript;
using test::WsServer;

// The DER of the first certificate in pem.
std::string der(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EXPECT_NE(cert, nullptr);
  if (!cert) return {};
  unsigned char* out = nullptr;
  const int n = i2d_X509(cert, &out);
  std::string bytes(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  X509_free(cert);
  return bytes;
}

// SSL_CERT_FILE and SSL_CERT_DIR as a case sets them (unset when empty),
// put back afterwards.
class CertEnv {
 public:
  CertEnv(const std::string& file, const std::string& dir) {
    set("SSL_CERT_FILE", file, savedFile_);
    set("SSL_CERT_DIR", dir, savedDir_);
  }
  ~CertEnv() {
    restore("SSL_CERT_FILE", savedFile_);
    restore("SSL_CERT_DIR", savedDir_);
  }
  CertEnv(const CertEnv&) = delete;
  CertEnv& operator=(const CertEnv&) = delete;

 private:
  static void set(const char* name, const std::string& value, std::optional<std::string>& saved) {
    if (const char* old = std::getenv(name)) saved = old;
    if (value.empty()) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value.c_str(), 1);
    }
  }
  static void restore(const char* name, const std::optional<std::string>& saved) {
    if (saved) {
      ::setenv(name, saved->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::optional<std::string> savedFile_, savedDir_;
};

// A TLS handshake with a server that presents served, verified by a context
// that trusts what system trusts: "" when the chain is trusted, else the
// failure as the person would read it.
std::string handshake(const SystemTrust& system, const CertFiles& served) {
  WsServer::Options options;
  options.tls = true;
  options.certFile = served.certFile;
  options.keyFile = served.keyFile;
  WsServer server({WsScript()}, options);

  auto ctx = trustingContext([system] { return system; });
  net::io_context io;
  ssl::stream<net::ip::tcp::socket> stream(io, *ctx);
  boost::system::error_code ec;
  stream.next_layer().connect({net::ip::address_v4::loopback(), server.port()}, ec);
  if (ec) return "connect: " + ec.message();
  expectPeer(stream.native_handle(), "127.0.0.1");
  stream.handshake(ssl::stream_base::client, ec);
  return ec ? tlsFailure(stream.native_handle(), ec, "server") : "";
}

TEST(SystemTrust, DecidesWhichChainsAreTrusted) {
  const TestCa& ca = TestCa::instance();
  const std::string root = der(ca.caPem());
  const std::string middle = der(ca.intermediate().certPem);
  const std::string leaf = der(ca.server().certPem);
  // A folder of certificates as SSL_CERT_DIR reads it: named by subject hash.
  test::TempDir certDir;
  {
    BIO* bio = BIO_new_mem_buf(ca.caPem().data(), static_cast<int>(ca.caPem().size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(cert, nullptr);
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
    X509_free(cert);
    test::writeFile(certDir / name, ca.caPem());
  }

  const std::string trusted = "";
  const std::string unknown = "TLS: the server's certificate is not trusted (unable to get local issuer certificate)";
  const std::string rejected = "TLS: the server's certificate is not trusted (certificate rejected)";
  struct Case {
    const char* what;
    SystemTrust system;
    std::string certFile, certDir;  // SSL_CERT_FILE, SSL_CERT_DIR
    const CertFiles* served;
    std::string expected;
  };
  // One entry for all of TLS, or for narrower uses.
  using R = TrustResult;
  const auto tls = [](R result) { return std::vector<TrustEntry>{{TrustScope::tls, result}}; };
  const std::vector<TrustEntry> always;  // no entries: trusted for everything, as a root
  const std::vector<TrustEntry> withoutResult = {TrustEntry{}};
  const Case cases[] = {
      {"the system's roots", {{root}, {}, {}}, "", "", &ca.server(), trusted},
      {"nothing trusted", {}, "", "", &ca.server(), unknown},
      {"SSL_CERT_FILE as set", {}, ca.caFile(), "", &ca.server(), trusted},
      {"SSL_CERT_DIR as set", {}, "", certDir.path(), &ca.server(), trusted},
      {"a root an administrator trusts", {{}, {{root, tls(R::trustRoot)}}, {}}, "", "", &ca.server(), trusted},
      {"a denied root in the bundle", {{}, {}, {{root, tls(R::deny)}}}, ca.caFile(), "", &ca.server(), rejected},
      {"a denied root in the folder", {{}, {{root, tls(R::deny)}}, {}}, "", certDir.path(), &ca.server(),
       rejected},
      {"a denied root among the system's", {{root}, {{root, tls(R::deny)}}, {}}, "", "", &ca.server(), unknown},
      {"a denied intermediate under a trusted root", {{root}, {}, {{middle, tls(R::deny)}}}, "", "",
       &ca.chained(), rejected},
      {"the same root for a chain without it", {{root}, {}, {{middle, tls(R::deny)}}}, "", "", &ca.server(),
       trusted},
      {"a denied server certificate", {{root}, {}, {{leaf, tls(R::deny)}}}, "", "", &ca.server(), rejected},
      {"an intermediate trusted as a root anchors", {{}, {}, {{middle, tls(R::trustAsRoot)}}}, "", "",
       &ca.chained(), trusted},
      {"user trust over admin deny", {{root}, {{root, tls(R::deny)}}, {{root, tls(R::trustRoot)}}}, ca.caFile(),
       "", &ca.server(), trusted},
      {"user deny over admin trust", {{}, {{root, tls(R::trustRoot)}}, {{root, tls(R::deny)}}}, ca.caFile(), "",
       &ca.server(), rejected},
      {"no word from the user leaves the admin's", {{root}, {{root, tls(R::deny)}}, {{root, tls(R::unspecified)}}},
       ca.caFile(), "", &ca.server(), rejected},
      // trustRoot, an entry without a result and no entries at all are for
      // roots; trustAsRoot is for the other certificates.
      {"a root with no entries", {{}, {}, {{root, always}}}, "", "", &ca.server(), trusted},
      {"a root's entry without a result", {{}, {{root, withoutResult}}, {}}, "", "", &ca.server(), trusted},
      {"a root trusted as a non-root", {{}, {}, {{root, tls(R::trustAsRoot)}}}, "", "", &ca.server(), unknown},
      {"an intermediate trusted as a root certificate", {{}, {}, {{middle, tls(R::trustRoot)}}}, "", "",
       &ca.chained(), unknown},
      {"an intermediate's entry without a result", {{}, {}, {{middle, withoutResult}}}, "", "", &ca.chained(),
       unknown},
      {"an intermediate with no entries", {{}, {}, {{middle, always}}}, "", "", &ca.chained(), unknown},
      // Entries for one host or one key usage, another policy or one
      // application say nothing for every connection.
      {"a root denied for one host", {{root}, {}, {{root, {{TrustScope::narrow, R::deny}}}}}, "", "",
       &ca.server(), trusted},
      {"a root trusted for one host", {{}, {}, {{root, {{TrustScope::narrow, R::trustRoot}}}}}, "", "",
       &ca.server(), unknown},
      {"an intermediate denied for another use", {{root}, {{middle, {{TrustScope::other, R::deny}}}}, {}}, "",
       "", &ca.chained(), trusted},
      {"the first entry for all of TLS decides",
       {{}, {}, {{root, {{TrustScope::narrow, R::deny}, {TrustScope::tls, R::unspecified},
                        {TrustScope::tls, R::trustRoot}, {TrustScope::tls, R::deny}}}}},
       "", "", &ca.server(), trusted},
      {"an invalid result is passed over", {{}, {}, {{root, {{TrustScope::tls, R::invalid}}}}}, "", "",
       &ca.server(), unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CertEnv env(c.certFile, c.certDir);
    EXPECT_EQ(handshake(c.system, *c.served), c.expected);
  }
}

}  // namespace
}  // namespace tovana::ws
