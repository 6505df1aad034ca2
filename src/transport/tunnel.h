#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "transport/proxy.h"
#include "transport/target.h"

// The HTTP CONNECT tunnel through an http:// or https:// proxy.
namespace tovana::ws {

using Headers = std::vector<std::pair<std::string, std::string>>;

// "HTTP <code> <reason>" for a failure text; the reason is left out when it
// is empty or holds a control character.
std::string statusText(unsigned code, std::string_view reason);

// The CONNECT request for target: Basic login (base64 by OpenSSL) when the
// proxy has a user or a password, and the User-Agent of headers.
std::string connectRequest(const Target& target, const Proxy& proxy, const Headers& headers);

// Opens the tunnel to target through the proxy on stream.
template <class Stream>
boost::asio::awaitable<Status> httpTunnel(Stream& stream, const Target& target,
                                          const Proxy& proxy, const Headers& headers) {
  namespace net = boost::asio;
  namespace http = boost::beast::http;
  boost::system::error_code ec;
  auto token = net::redirect_error(net::use_awaitable, ec);
  const std::string request = connectRequest(target, proxy, headers);
  co_await net::async_write(stream, net::buffer(request), token);
  if (ec) co_return fail("proxy: " + ec.message());

  // The answer carries no body; everything after its head belongs to the
  // tunnel, and the service speaks only after us.
  boost::beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);
  co_await http::async_read_header(stream, buffer, parser, token);
  if (ec) co_return fail("proxy: " + ec.message());
  const auto& response = parser.get();
  if (response.result_int() / 100 != 2) {
    co_return fail("the proxy refused the tunnel: " +
                   statusText(response.result_int(), response.reason()));
  }
  if (buffer.size() != 0) co_return fail("proxy: unexpected data after its answer");
  co_return Status{};
}

}  // namespace tovana::ws
