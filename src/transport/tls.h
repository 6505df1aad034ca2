#pragma once

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <string_view>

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

// Why the handshake with who ("server" or "proxy") failed.
std::string tlsFailure(SSL* ssl, const boost::system::error_code& ec, std::string_view who);

}  // namespace tovana::ws
