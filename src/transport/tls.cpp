#include "transport/tls.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdlib>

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
