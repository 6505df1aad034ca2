#pragma once

#include <functional>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace tovana {

// What one domain's trust settings say of a certificate for TLS.
enum class TlsTrust { unspecified, trusted, denied };

// A certificate (DER) and what a domain's trust settings say of it.
struct TrustSetting {
  std::string der;
  TlsTrust trust = TlsTrust::unspecified;
};

// The system's trust for TLS as plain data (on macOS, the Keychain's).
struct SystemTrust {
  std::vector<std::string> roots;    // the system's roots (DER)
  std::vector<TrustSetting> admin;   // an administrator's trust settings
  std::vector<TrustSetting> user;    // the user's: where they decide, admin's do not count
};

// Reads the system's trust anew for each context that asks.
using SystemTrustSource = std::function<SystemTrust()>;

#ifdef __APPLE__
// The Keychain's roots and the admin and user trust settings for TLS.
SystemTrust keychainTrust();
#endif

// Makes ctx trust what system trusts for TLS, on top of what ctx holds
// already: the roots and the certificates trusted in a domain, less the
// denied ones. A chain that holds a denied certificate anywhere is refused,
// whatever anchors it (a root the person denied may also sit in a bundle).
void trustSystem(SSL_CTX* ctx, const SystemTrust& system);

}  // namespace tovana
