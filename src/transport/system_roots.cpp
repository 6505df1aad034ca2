#include "transport/system_roots.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#ifdef __APPLE__
#include <Security/Security.h>

#include <set>
#include <string>
#endif

namespace tovana {

#ifdef __APPLE__

// The Keychain's roots become OpenSSL's: the system's anchors, plus the
// certificates that an administrator or the user marked trusted for TLS (a
// company's TLS-inspecting proxy, a private authority), less those marked
// denied. Copying them keeps one verification road, OpenSSL's, on every
// system (with SSL_CERT_FILE and SSL_CERT_DIR honoured the same way); the
// alternative, asking the system's trust evaluation about each chain, would
// split verification in two. User settings take precedence over admin ones.
//
// What a copy cannot carry: per-application settings (ignored), allowed
// errors, and a certificate trusted "as root" that is not self-signed, which
// OpenSSL takes as an anchor only with partial chains (not enabled).

namespace {

enum class TlsTrust { unspecified, trusted, denied };

std::string derOf(SecCertificateRef cert) {
  CFDataRef data = SecCertificateCopyData(cert);
  if (!data) return {};
  std::string der(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                  static_cast<size_t>(CFDataGetLength(data)));
  CFRelease(data);
  return der;
}

void addDer(X509_STORE* store, const std::string& der) {
  auto p = reinterpret_cast<const unsigned char*>(der.data());
  if (X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()))) {
    X509_STORE_add_cert(store, x);  // a duplicate is refused, harmlessly
    X509_free(x);
  }
}

// An entry of trust settings concerns TLS: it names no policy or the SSL
// policy, and no single application.
bool concernsTls(CFDictionaryRef entry) {
  if (CFDictionaryGetValue(entry, kSecTrustSettingsApplication)) return false;
  CFTypeRef policy = CFDictionaryGetValue(entry, kSecTrustSettingsPolicy);
  if (!policy) return true;
  if (CFGetTypeID(policy) != SecPolicyGetTypeID()) return false;
  CFDictionaryRef properties = SecPolicyCopyProperties(static_cast<SecPolicyRef>(const_cast<void*>(policy)));
  if (!properties) return false;
  CFTypeRef oid = CFDictionaryGetValue(properties, kSecPolicyOid);
  const bool ssl = oid && CFEqual(oid, kSecPolicyAppleSSL);
  CFRelease(properties);
  return ssl;
}

// What cert's trust settings in domain say for TLS: the first entry that
// concerns TLS and decides. No entries at all means trusted for everything.
TlsTrust tlsTrust(SecCertificateRef cert, SecTrustSettingsDomain domain) {
  CFArrayRef settings = nullptr;
  if (SecTrustSettingsCopyTrustSettings(cert, domain, &settings) != errSecSuccess || !settings) {
    return TlsTrust::unspecified;
  }
  TlsTrust trust = CFArrayGetCount(settings) == 0 ? TlsTrust::trusted : TlsTrust::unspecified;
  for (CFIndex i = 0, n = CFArrayGetCount(settings); i < n; ++i) {
    auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(settings, i));
    if (!entry || CFGetTypeID(entry) != CFDictionaryGetTypeID() || !concernsTls(entry)) continue;
    SInt32 value = kSecTrustSettingsResultTrustRoot;  // what an entry without a result means
    if (CFTypeRef number = CFDictionaryGetValue(entry, kSecTrustSettingsResult)) {
      if (CFGetTypeID(number) != CFNumberGetTypeID() ||
          !CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberSInt32Type, &value)) {
        continue;
      }
    }
    const auto result = static_cast<SecTrustSettingsResult>(value);
    if (result == kSecTrustSettingsResultTrustRoot || result == kSecTrustSettingsResultTrustAsRoot) {
      trust = TlsTrust::trusted;
      break;
    }
    if (result == kSecTrustSettingsResultDeny) {
      trust = TlsTrust::denied;
      break;
    }
  }
  CFRelease(settings);
  return trust;
}

}  // namespace

void addSystemRoots(SSL_CTX* ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  std::set<std::string> decided, denied;
  for (SecTrustSettingsDomain domain : {kSecTrustSettingsDomainUser, kSecTrustSettingsDomainAdmin}) {
    CFArrayRef certs = nullptr;
    // errSecNoTrustSettings: nobody set any in this domain.
    if (SecTrustSettingsCopyCertificates(domain, &certs) != errSecSuccess || !certs) continue;
    for (CFIndex i = 0, n = CFArrayGetCount(certs); i < n; ++i) {
      auto cert = static_cast<SecCertificateRef>(const_cast<void*>(CFArrayGetValueAtIndex(certs, i)));
      const std::string der = derOf(cert);
      if (der.empty() || decided.contains(der)) continue;
      const TlsTrust trust = tlsTrust(cert, domain);
      if (trust == TlsTrust::unspecified) continue;
      decided.insert(der);
      if (trust == TlsTrust::trusted) {
        addDer(store, der);
      } else {
        denied.insert(der);
      }
    }
    CFRelease(certs);
  }

  CFArrayRef anchors = nullptr;
  if (SecTrustCopyAnchorCertificates(&anchors) != errSecSuccess || !anchors) return;
  for (CFIndex i = 0, n = CFArrayGetCount(anchors); i < n; ++i) {
    auto cert = static_cast<SecCertificateRef>(const_cast<void*>(CFArrayGetValueAtIndex(anchors, i)));
    const std::string der = derOf(cert);
    if (!der.empty() && !denied.contains(der)) addDer(store, der);
  }
  CFRelease(anchors);
}

#else

void addSystemRoots(SSL_CTX*) {}

#endif

}  // namespace tovana
