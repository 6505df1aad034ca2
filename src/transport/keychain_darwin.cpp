// The Keychain's trust for TLS, read as plain data; system_roots.cpp decides.
//
// What this cannot carry: per-application settings (ignored) and allowed
// errors.

#include <Security/Security.h>

#include <string>
#include <vector>

#include "transport/system_roots.h"

namespace tovana {

namespace {

std::string derOf(SecCertificateRef cert) {
  CFDataRef data = SecCertificateCopyData(cert);
  if (!data) return {};
  std::string der(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                  static_cast<size_t>(CFDataGetLength(data)));
  CFRelease(data);
  return der;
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

std::vector<TrustSetting> settingsOf(SecTrustSettingsDomain domain) {
  std::vector<TrustSetting> out;
  CFArrayRef certs = nullptr;
  // errSecNoTrustSettings: nobody set any in this domain.
  if (SecTrustSettingsCopyCertificates(domain, &certs) != errSecSuccess || !certs) return out;
  for (CFIndex i = 0, n = CFArrayGetCount(certs); i < n; ++i) {
    auto cert = static_cast<SecCertificateRef>(const_cast<void*>(CFArrayGetValueAtIndex(certs, i)));
    std::string der = derOf(cert);
    if (!der.empty()) out.push_back({std::move(der), tlsTrust(cert, domain)});
  }
  CFRelease(certs);
  return out;
}

std::vector<std::string> systemRoots() {
  std::vector<std::string> out;
  CFArrayRef anchors = nullptr;
  if (SecTrustCopyAnchorCertificates(&anchors) != errSecSuccess || !anchors) return out;
  for (CFIndex i = 0, n = CFArrayGetCount(anchors); i < n; ++i) {
    auto cert = static_cast<SecCertificateRef>(const_cast<void*>(CFArrayGetValueAtIndex(anchors, i)));
    if (std::string der = derOf(cert); !der.empty()) out.push_back(std::move(der));
  }
  CFRelease(anchors);
  return out;
}

}  // namespace

SystemTrust keychainTrust() {
  return {systemRoots(), settingsOf(kSecTrustSettingsDomainAdmin), settingsOf(kSecTrustSettingsDomainUser)};
}

}  // namespace tovana
