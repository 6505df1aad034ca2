#include "transport/system_roots.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace tovana {

namespace {

// What one domain's trust settings say of a certificate for TLS.
enum class TlsTrust { unspecified, trusted, denied };

// A root: issued by itself and signed with its own key.
bool selfSigned(const std::string& der) {
  auto p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!cert) return false;
  const bool root = X509_self_signed(cert, 1) == 1;
  X509_free(cert);
  return root;
}

TlsTrust tlsTrust(const TrustSetting& setting) {
  const bool root = selfSigned(setting.der);
  if (setting.entries.empty()) return root ? TlsTrust::trusted : TlsTrust::unspecified;
  for (const TrustEntry& entry : setting.entries) {
    if (entry.scope != TrustScope::tls) continue;
    switch (entry.result) {
      case TrustResult::trustRoot:
        if (root) return TlsTrust::trusted;
        break;  // not valid for this certificate: no word
      case TrustResult::trustAsRoot:
        if (!root) return TlsTrust::trusted;
        break;
      case TrustResult::deny:
        return TlsTrust::denied;
      case TrustResult::unspecified:
      case TrustResult::invalid:
        break;
    }
  }
  return TlsTrust::unspecified;
}

struct Decision {
  std::set<std::string> anchors;
  std::set<std::string> denied;
};

// The user's settings decide where they say something, else the admin's.
Decision decide(const SystemTrust& system) {
  std::map<std::string, TlsTrust> said;
  for (const auto* domain : {&system.admin, &system.user}) {
    for (const TrustSetting& s : *domain) {
      if (const TlsTrust trust = tlsTrust(s); trust != TlsTrust::unspecified) said[s.der] = trust;
    }
  }
  Decision d;
  for (const auto& [der, trust] : said) (trust == TlsTrust::denied ? d.denied : d.anchors).insert(der);
  for (const std::string& der : system.roots) {
    if (!d.denied.contains(der)) d.anchors.insert(der);
  }
  return d;
}

void addDer(X509_STORE* store, const std::string& der) {
  auto p = reinterpret_cast<const unsigned char*>(der.data());
  if (X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()))) {
    X509_STORE_add_cert(store, x);  // a duplicate is refused, harmlessly
    X509_free(x);
  }
}

std::string derOf(X509* cert) {
  unsigned char* out = nullptr;
  const int n = i2d_X509(cert, &out);
  if (n <= 0) return {};
  std::string der(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  return der;
}

// The denied certificates of a context, kept with it.
int deniedIndex() {
  static const int index = SSL_CTX_get_ex_new_index(
      0, nullptr, nullptr, nullptr,
      [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
        delete static_cast<std::set<std::string>*>(ptr);
      });
  return index;
}

// Called for every certificate of the chain being verified: one that is
// denied ends the verification.
int refuseDenied(int preverified, X509_STORE_CTX* store) {
  if (!preverified) return 0;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (!ssl) return preverified;
  const auto* denied =
      static_cast<const std::set<std::string>*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), deniedIndex()));
  X509* cert = X509_STORE_CTX_get_current_cert(store);
  // Without its list (it could not be stored) nothing passes.
  if (!denied || !cert || denied->contains(derOf(cert))) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
  }
  return preverified;
}

}  // namespace

void trustSystem(SSL_CTX* ctx, const SystemTrust& system) {
  Decision d = decide(system);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const std::string& der : d.anchors) addDer(store, der);
  if (d.denied.empty()) return;
  // The verify mode set later keeps this callback.
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), refuseDenied);
  auto denied = std::make_unique<std::set<std::string>>(std::move(d.denied));
  if (SSL_CTX_set_ex_data(ctx, deniedIndex(), denied.get()) == 1) denied.release();  // the context frees it
}

}  // namespace tovana
