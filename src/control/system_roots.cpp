#include "control/system_roots.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#ifdef __APPLE__
#include <Security/Security.h>
#endif

namespace tovana {

#ifdef __APPLE__

// The system's anchor certificates from the Keychain, copied into the
// context's store.
void addSystemRoots(SSL_CTX* ctx) {
  CFArrayRef anchors = nullptr;
  if (SecTrustCopyAnchorCertificates(&anchors) != errSecSuccess || !anchors) return;
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (CFIndex i = 0, n = CFArrayGetCount(anchors); i < n; ++i) {
    auto cert = static_cast<SecCertificateRef>(const_cast<void*>(CFArrayGetValueAtIndex(anchors, i)));
    CFDataRef der = SecCertificateCopyData(cert);
    if (!der) continue;
    const unsigned char* p = CFDataGetBytePtr(der);
    if (X509* x = d2i_X509(nullptr, &p, CFDataGetLength(der))) {
      X509_STORE_add_cert(store, x);  // a duplicate is refused, harmlessly
      X509_free(x);
    }
    CFRelease(der);
  }
  CFRelease(anchors);
}

#else

void addSystemRoots(SSL_CTX*) {}

#endif

}  // namespace tovana
