#pragma once

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "transport/system_roots.h"
#include "transport/websocket.h"

// TLS for the WebSocket and for an https:// proxy, trusted as the downloads
// trust.
namespace tovana::ws {

// Trust as this system has it: on macOS the Keychain's (see below), elsewhere
// OpenSSL's default paths (SSL_CERT_FILE, SSL_CERT_DIR, else its bundle). A
// chain that reaches any trusted certificate, an intermediate one included,
// is enough.
std::unique_ptr<boost::asio::ssl::context> trustingContext();

// With a system source, what it trusts (trustSystem) and the files
// SSL_CERT_FILE and SSL_CERT_DIR name when the person set them; OpenSSL's own
// bundle is not read (on macOS it would bring back the public roots the
// person denied). Without one, OpenSSL's default paths.
std::unique_ptr<boost::asio::ssl::context> trustingContext(const SystemTrustSource& system);

// SNI and the name check for host; a trailing dot counts for neither, as
// with curl. An address is checked as an address and sent no SNI.
void expectPeer(SSL* ssl, std::string_view host);

// The peer's certificate and how its verification went, once the handshake
// has received it (also when the handshake then failed); else out stays as is.
void describePeer(SSL* ssl, std::optional<OpeningReport::Tls>& out);

// Why the handshake with who ("server" or "proxy") failed.
std::string tlsFailure(SSL* ssl, const boost::system::error_code& ec, std::string_view who);

}  // namespace tovana::ws
