#pragma once

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "transport/websocket.h"

// TLS for the WebSocket and for an https:// proxy, trusted as the downloads
// trust.
namespace tovana::ws {

// OpenSSL's default paths (SSL_CERT_FILE, SSL_CERT_DIR), the system's roots,
// and a chain that reaches any trusted certificate, an intermediate one
// included.
std::unique_ptr<boost::asio::ssl::context> trustingContext();

// SNI and the name check for host; a trailing dot counts for neither, as
// with curl. An address is checked as an address and sent no SNI.
void expectPeer(SSL* ssl, std::string_view host);

// The peer's certificate and how its verification went, once the handshake
// has received it (also when the handshake then failed); else out stays as is.
void describePeer(SSL* ssl, std::optional<OpeningReport::Tls>& out);

// Why the handshake with who ("server" or "proxy") failed.
std::string tlsFailure(SSL* ssl, const boost::system::error_code& ec, std::string_view who);

}  // namespace tovana::ws
