#pragma once

// For the macOS compile check only: the Security framework's certificate,
// policy and trust-settings calls this program uses, declared after Apple's
// documentation with the SDK's types. Not a copy of Apple's header; the real
// one comes with the SDK on a Mac.

#include <stdint.h>

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __SecCertificate* SecCertificateRef;
typedef struct __SecPolicy* SecPolicyRef;

enum : OSStatus {
  errSecSuccess = 0,
  errSecItemNotFound = -25300,
  errSecNoTrustSettings = -25263,
};

OSStatus SecTrustCopyAnchorCertificates(CFArrayRef* anchors);
CFDataRef SecCertificateCopyData(SecCertificateRef certificate);
CFTypeID SecCertificateGetTypeID(void);

CFDictionaryRef SecPolicyCopyProperties(SecPolicyRef policyRef);
CFTypeID SecPolicyGetTypeID(void);
extern const CFStringRef kSecPolicyOid;
extern const CFStringRef kSecPolicyAppleSSL;

typedef enum SecTrustSettingsDomain : uint32_t {
  kSecTrustSettingsDomainUser = 0,
  kSecTrustSettingsDomainAdmin = 1,
  kSecTrustSettingsDomainSystem = 2,
} SecTrustSettingsDomain;

typedef enum SecTrustSettingsResult : uint32_t {
  kSecTrustSettingsResultInvalid = 0,
  kSecTrustSettingsResultTrustRoot = 1,
  kSecTrustSettingsResultTrustAsRoot = 2,
  kSecTrustSettingsResultDeny = 3,
  kSecTrustSettingsResultUnspecified = 4,
} SecTrustSettingsResult;

// The keys of one trust-settings entry.
#define kSecTrustSettingsApplication CFSTR("kSecTrustSettingsApplication")
#define kSecTrustSettingsPolicy CFSTR("kSecTrustSettingsPolicy")
#define kSecTrustSettingsPolicyString CFSTR("kSecTrustSettingsPolicyString")
#define kSecTrustSettingsKeyUsage CFSTR("kSecTrustSettingsKeyUsage")
#define kSecTrustSettingsAllowedError CFSTR("kSecTrustSettingsAllowedError")
#define kSecTrustSettingsResult CFSTR("kSecTrustSettingsResult")

OSStatus SecTrustSettingsCopyCertificates(SecTrustSettingsDomain domain, CFArrayRef* certArray);
OSStatus SecTrustSettingsCopyTrustSettings(SecCertificateRef certRef, SecTrustSettingsDomain domain,
                                           CFArrayRef* trustSettings);

#ifdef __cplusplus
}
#endif
