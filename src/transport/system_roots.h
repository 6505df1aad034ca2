#pragma once

#include <functional>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace tovana {

// What one entry of a certificate's trust settings says (macOS's
// SecTrustSettingsResult).
enum class TrustResult {
  trustRoot,    // trusted, for a root (self-signed) certificate only
  trustAsRoot,  // trusted as if it were a root, for any other certificate only
  deny,         // never trusted
  unspecified,  // no word: the next entry decides
  invalid,      // not a result: passed over
};

// Whom an entry concerns.
enum class TrustScope {
  tls,     // every TLS connection: no policy or the SSL policy, nothing narrower
  narrow,  // one host name or one key usage: left out of the general decision
  other,   // another policy, or one application
};

struct TrustEntry {
  TrustScope scope = TrustScope::tls;
  TrustResult result = TrustResult::trustRoot;  // an entry without a result means trustRoot
};

// A certificate (DER) and its trust settings in one domain, in their order.
// No entries at all means trusted for everything, as a root.
struct TrustSetting {
  std::string der;
  std::vector<TrustEntry> entries;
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
// denied ones. A domain's word on a certificate is its first entry for all of
// TLS that decides (trustRoot on a root, trustAsRoot on another certificate,
// deny on any). A chain that holds a denied certificate anywhere is refused,
// whatever anchors it (a root the person denied may also sit in a bundle).
void trustSystem(SSL_CTX* ctx, const SystemTrust& system);

}  // namespace tovana
