#include "support/test_ca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "support/temp_dir.h"

namespace tovana::test {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for key, signed by issuerKey (itself when issuer is null).
CertPtr makeCert(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                 EVP_PKEY* issuerKey, bool isCa, const std::string& altNames) {
  static std::atomic<long> serial{1};
  CertPtr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Tovana test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (isCa) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), signer, NID_subject_alt_name, altNames);
    addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing");
  return cert;
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string certPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  return bioText(bio.get());
}

std::string keyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio.get());
}

CertPtr readCert(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "reading a certificate");
  return cert;
}

KeyPtr readKey(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "reading a key");
  return key;
}

std::string altNames(const std::vector<std::string>& dns, const std::vector<std::string>& ips) {
  std::string out;
  for (const auto& d : dns) out += (out.empty() ? "" : ",") + std::string("DNS:") + d;
  for (const auto& ip : ips) out += (out.empty() ? "" : ",") + std::string("IP:") + ip;
  return out;
}

CertFiles save(const std::string& dir, const std::string& name, X509* cert, EVP_PKEY* key) {
  CertFiles f{certPem(cert), keyPem(key), dir + "/" + name + ".crt", dir + "/" + name + ".key"};
  writeFile(f.certFile, f.certPem);
  writeFile(f.keyFile, f.keyPem);
  return f;
}

std::atomic<int> issued{0};

}  // namespace

const TestCa& TestCa::instance() {
  static const TestCa ca;
  return ca;
}

TestCa::TestCa() {
  static TempDir dir;
  dir_ = dir.path();

  KeyPtr caKey = newKey();
  CertPtr caCert = makeCert(caKey.get(), "Tovana Test CA", nullptr, nullptr, true, "");
  ca_ = save(dir_, "ca", caCert.get(), caKey.get());

  server_ = issue({"localhost"}, {"127.0.0.1", "::1"});
  otherName_ = issue({"other.invalid"}, {});

  KeyPtr strangerKey = newKey();
  CertPtr strangerCert =
      makeCert(strangerKey.get(), "Stranger CA", nullptr, nullptr, true, "");
  KeyPtr key = newKey();
  CertPtr cert = makeCert(key.get(), "localhost", strangerCert.get(), strangerKey.get(), false,
                          altNames({"localhost"}, {"127.0.0.1", "::1"}));
  untrusted_ = save(dir_, "untrusted", cert.get(), key.get());

  KeyPtr middleKey = newKey();
  CertPtr middleCert =
      makeCert(middleKey.get(), "Tovana Test Intermediate CA", caCert.get(), caKey.get(), true, "");
  intermediate_ = save(dir_, "intermediate", middleCert.get(), middleKey.get());
  KeyPtr leafKey = newKey();
  CertPtr leaf = makeCert(leafKey.get(), "localhost", middleCert.get(), middleKey.get(), false,
                          altNames({"localhost"}, {"127.0.0.1", "::1"}));
  chained_ = save(dir_, "chained", leaf.get(), leafKey.get());
  chained_.certPem += intermediate_.certPem;  // the server sends its intermediate along
  writeFile(chained_.certFile, chained_.certPem);
}

CertFiles TestCa::issue(const std::vector<std::string>& dnsNames,
                        const std::vector<std::string>& ipAddresses) const {
  CertPtr caCert = readCert(ca_.certPem);
  KeyPtr caKey = readKey(ca_.keyPem);
  KeyPtr key = newKey();
  const std::string cn = dnsNames.empty() ? ipAddresses.at(0) : dnsNames[0];
  CertPtr cert = makeCert(key.get(), cn, caCert.get(), caKey.get(), false,
                          altNames(dnsNames, ipAddresses));
  return save(dir_, "server" + std::to_string(issued++), cert.get(), key.get());
}

TrustTestCa::TrustTestCa() {
  if (const char* old = std::getenv("SSL_CERT_FILE")) saved_ = old;
  ::setenv("SSL_CERT_FILE", TestCa::instance().caFile().c_str(), 1);
}

TrustTestCa::~TrustTestCa() {
  if (saved_) {
    ::setenv("SSL_CERT_FILE", saved_->c_str(), 1);
  } else {
    ::unsetenv("SSL_CERT_FILE");
  }
}

}  // namespace tovana::test
