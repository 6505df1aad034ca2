#include "transport/tls.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <ctime>

#include "transport/system_roots.h"

namespace tovana::ws {

namespace net = boost::asio;
namespace ssl = net::ssl;

namespace {

// The variable's value when set and not empty, else null.
const char* setByPerson(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

std::unique_ptr<ssl::context> trustingContext() {
#ifdef __APPLE__
  return trustingContext(keychainTrust);
#else
  return trustingContext(SystemTrustSource());
#endif
}

std::unique_ptr<ssl::context> trustingContext(const SystemTrustSource& system) {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  SSL_CTX* handle = ctx->native_handle();
  if (system) {
    // A file or folder that cannot be read adds nothing, as with the defaults.
    if (const char* file = setByPerson(X509_get_default_cert_file_env())) {
      SSL_CTX_load_verify_locations(handle, file, nullptr);
    }
    if (const char* dir = setByPerson(X509_get_default_cert_dir_env())) {
      SSL_CTX_load_verify_locations(handle, nullptr, dir);
    }
    trustSystem(handle, system());
    ERR_clear_error();  // what could not be read must not show in a later failure
  } else {
    boost::system::error_code ec;
    ctx->set_default_verify_paths(ec);
  }
  X509_STORE_set_flags(SSL_CTX_get_cert_store(handle), X509_V_FLAG_PARTIAL_CHAIN);
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

void expectPeer(SSL* ssl, std::string_view host) {
  boost::system::error_code bad;
  net::ip::make_address(host, bad);
  if (bad) {
    std::string name(host);
    if (name.ends_with('.')) name.pop_back();
    SSL_set_tlsext_host_name(ssl, name.c_str());
    SSL_set1_host(ssl, name.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), std::string(host).c_str());
  }
}

namespace {

// A certificate name as RFC 2253 writes it, e.g. "CN=example.org,O=Example".
std::string nameText(const X509_NAME* name) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return "";
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text = size > 0 ? std::string(data, static_cast<size_t>(size)) : "";
  BIO_free(bio);
  return text;
}

std::string timeText(const ASN1_TIME* time) {
  std::tm tm{};
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return "";
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min);
}

// The verification failures that mean no trusted root signs the chain.
bool unknownRoot(long verify) {
  return verify == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
         verify == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
         verify == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
         verify == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
}

}  // namespace

void describePeer(SSL* ssl, std::optional<OpeningReport::Tls>& out) {
  // The chain as the server sent it, the server's own certificate first; it
  // is kept also when verifying it failed.
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
  X509* leaf = chain && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
  if (!leaf) return;
  OpeningReport::Tls tls;
  tls.protocol = SSL_get_version(ssl);
  tls.subject = nameText(X509_get_subject_name(leaf));
  tls.issuer = nameText(X509_get_issuer_name(leaf));
  tls.expires = timeText(X509_get0_notAfter(leaf));
  const long verify = SSL_get_verify_result(ssl);
  tls.verified = verify == X509_V_OK;
  if (!tls.verified) tls.verifyText = X509_verify_cert_error_string(verify);
  tls.unknownRoot = unknownRoot(verify);
  out = std::move(tls);
}

std::string tlsFailure(SSL* ssl, const boost::system::error_code& ec, std::string_view who) {
  const std::string_view prefix = who == "proxy" ? "TLS with the proxy: " : "TLS: ";
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    return fmt::format("{}the {}'s certificate is not trusted ({})", prefix, who,
                       X509_verify_cert_error_string(verify));
  }
  return fmt::format("{}{}", prefix, ec.message());
}

}  // namespace tovana::ws
