#pragma once

typedef struct ssl_ctx_st SSL_CTX;

namespace tovana {

// Adds the operating system's trusted root certificates where OpenSSL's
// default paths do not reach them (the macOS Keychain); elsewhere nothing.
void addSystemRoots(SSL_CTX* ctx);

}  // namespace tovana
