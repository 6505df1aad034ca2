#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tovana::test {

// A certificate with its private key, in PEM and as files.
struct CertFiles {
  std::string certPem;
  std::string keyPem;
  std::string certFile;
  std::string keyFile;
};

// A certificate authority made when a test first asks for it and kept for the
// rest of the process, with its files in a temporary folder.
class TestCa {
 public:
  // The process's test authority.
  static const TestCa& instance();

  // The authority's certificate file, for SSL_CERT_FILE or CURLOPT_CAINFO.
  const std::string& caFile() const { return ca_.certFile; }
  const std::string& caPem() const { return ca_.certPem; }

  // Issued by the authority for localhost, 127.0.0.1 and ::1.
  const CertFiles& server() const { return server_; }
  // Issued by the authority for other.invalid only: a name mismatch on loopback.
  const CertFiles& otherName() const { return otherName_; }
  // For localhost, 127.0.0.1 and ::1, but signed by an authority nobody trusts.
  const CertFiles& untrusted() const { return untrusted_; }

  // An intermediate authority issued by the test authority.
  const CertFiles& intermediate() const { return intermediate_; }
  // For localhost, 127.0.0.1 and ::1, issued by intermediate(); the files
  // hold the chain (this certificate, then the intermediate's).
  const CertFiles& chained() const { return chained_; }

  // Issues a further server certificate for the given DNS names and IP addresses.
  CertFiles issue(const std::vector<std::string>& dnsNames,
                  const std::vector<std::string>& ipAddresses) const;

 private:
  TestCa();
  std::string dir_;
  CertFiles ca_, server_, otherName_, untrusted_, intermediate_, chained_;
};

// Makes OpenSSL trust the test authority (SSL_CERT_FILE) while it lives;
// the previous value comes back afterwards.
class TrustTestCa {
 public:
  TrustTestCa();
  ~TrustTestCa();
  TrustTestCa(const TrustTestCa&) = delete;
  TrustTestCa& operator=(const TrustTestCa&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace tovana::test
