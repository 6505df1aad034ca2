// The Keychain's trust for TLS, read as plain data; system_roots.cpp decides.
//
// What this cannot carry: per-application, per-host and per-key-usage
// settings (left out of the general decision) and allowed errors.

#include <Security/Security.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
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

// Whom an entry concerns: all of TLS when it names no policy or the SSL
// policy, no single application, and neither a host name (the SSL policy's
// string) nor a key usage.
TrustScope scopeOf(CFDictionaryRef entry) {
  if (CFDictionaryGetValue(entry, kSecTrustSettingsApplication)) return TrustScope::other;
  if (CFTypeRef policy = CFDictionaryGetValue(entry, kSecTrustSettingsPolicy)) {
    if (CFGetTypeID(policy) != SecPolicyGetTypeID()) return TrustScope::other;
    CFDictionaryRef properties = SecPolicyCopyProperties(static_cast<SecPolicyRef>(const_cast<void*>(policy)));
    if (!properties) return TrustScope::other;
    CFTypeRef oid = CFDictionaryGetValue(properties, kSecPolicyOid);
    const bool ssl = oid && CFEqual(oid, kSecPolicyAppleSSL);
    CFRelease(properties);
    if (!ssl) return TrustScope::other;
  }
  if (CFDictionaryGetValue(entry, kSecTrustSettingsPolicyString) ||
      CFDictionaryGetValue(entry, kSecTrustSettingsKeyUsage)) {
    return TrustScope::narrow;
  }
  return TrustScope::tls;
}

TrustResult resultOf(CFDictionaryRef entry) {
  CFTypeRef number = CFDictionaryGetValue(entry, kSecTrustSettingsResult);
  if (!number) return TrustResult::trustRoot;  // what an entry without a result means
  SInt32 value = 0;
  if (CFGetTypeID(number) != CFNumberGetTypeID() ||
      !CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberSInt32Type, &value)) {
    return TrustResult::invalid;
  }
  switch (value) {
    case kSecTrustSettingsResultTrustRoot: return TrustResult::trustRoot;
    case kSecTrustSettingsResultTrustAsRoot: return TrustResult::trustAsRoot;
    case kSecTrustSettingsResultDeny: return TrustResult::deny;
    case kSecTrustSettingsResultUnspecified: return TrustResult::unspecified;
    default: return TrustResult::invalid;
  }
}

// cert's trust settings in domain, or nullopt when it has none there.
std::optional<std::vector<TrustEntry>> entriesOf(SecCertificateRef cert, SecTrustSettingsDomain domain) {
  CFArrayRef settings = nullptr;
  if (SecTrustSettingsCopyTrustSettings(cert, domain, &settings) != errSecSuccess || !settings) {
    return std::nullopt;
  }
  std::vector<TrustEntry> entries;
  for (CFIndex i = 0, n = CFArrayGetCount(settings); i < n; ++i) {
    auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(settings, i));
    if (!entry || CFGetTypeID(entry) != CFDictionaryGetTypeID()) {
      // Kept in its place, so that an array of nothing else is not read as "trust always".
      entries.push_back({TrustScope::other, TrustResult::invalid});
      continue;
    }
    entries.push_back({scopeOf(entry), resultOf(entry)});
  }
  CFRelease(settings);
  return entries;
}

std::vector<TrustSetting> settingsOf(SecTrustSettingsDomain domain) {
  std::vector<TrustSetting> out;
  CFArrayRef certs = nullptr;
  // errSecNoTrustSettings: nobody set any in this domain.
  if (SecTrustSettingsCopyCertificates(domain, &certs) != errSecSuccess || !certs) return out;
  for (CFIndex i = 0, n = CFArrayGetCount(certs); i < n; ++i) {
    auto cert = static_cast<SecCertificateRef>(const_cast<void*>(CFArrayGetValueAtIndex(certs, i)));
    std::string der = derOf(cert);
    if (der.empty()) continue;
    if (auto entries = entriesOf(cert, domain)) out.push_back({std::move(der), std::move(*entries)});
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
  // The trust-settings calls are not safe from several threads at once, and
  // tovana-check dials its addresses side by side.
  static std::mutex reading;
  std::lock_guard lock(reading);
  return {systemRoots(), settingsOf(kSecTrustSettingsDomainAdmin), settingsOf(kSecTrustSettingsDomainUser)};
}

}  // namespace tovana
