#include "transport/socks.h"

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include <array>
#include <string_view>

namespace tovana::ws {

namespace {

namespace net = boost::asio;
using boost::system::error_code;

net::awaitable<error_code> send(Socket& socket, const std::string& bytes) {
  error_code ec;
  co_await net::async_write(socket, net::buffer(bytes),
                            net::redirect_error(net::use_awaitable, ec));
  co_return ec;
}

net::awaitable<error_code> receive(Socket& socket, unsigned char* into, std::size_t size) {
  error_code ec;
  co_await net::async_read(socket, net::buffer(into, size),
                           net::redirect_error(net::use_awaitable, ec));
  co_return ec;
}

std::unexpected<Error> lost(std::string_view kind, const error_code& ec) {
  return fail(fmt::format("{} proxy: {}", kind, ec.message()));
}

void putPort(std::string& out, std::uint16_t port) {
  out.push_back(static_cast<char>(port >> 8));
  out.push_back(static_cast<char>(port & 0xff));
}

net::awaitable<Status> socks4(Socket& socket, const Proxy& proxy, const SocksTarget& target,
                                   bool names) {
  std::string request{4, 1};  // version, CONNECT
  putPort(request, target.port);
  if (target.address && target.address->is_v4()) {
    const auto bytes = target.address->to_v4().to_bytes();
    request.append(bytes.begin(), bytes.end());
  } else if (names && !target.address) {
    request.append({0, 0, 0, 1});  // 0.0.0.x: the name follows the user
  } else {
    co_return fail("a SOCKS4 proxy reaches IPv4 addresses only");
  }
  request += proxy.user;
  request.push_back('\0');
  if (names && !target.address) {
    request += target.host;
    request.push_back('\0');
  }
  if (auto ec = co_await send(socket, request)) co_return lost("SOCKS4", ec);

  std::array<unsigned char, 8> answer{};
  if (auto ec = co_await receive(socket, answer.data(), answer.size())) {
    co_return lost("SOCKS4", ec);
  }
  if (answer[0] != 0) co_return fail("SOCKS4 proxy: not a SOCKS4 answer");
  switch (answer[1]) {
    case 90:
      co_return Status{};
    case 92:
      co_return fail("the SOCKS4 proxy refused the connection: it could not check the user");
    case 93:
      co_return fail("the SOCKS4 proxy refused the user id");
    default:
      co_return fail(fmt::format("the SOCKS4 proxy refused the connection (code {})", answer[1]));
  }
}

std::string_view socks5Reason(unsigned code) {
  switch (code) {
    case 1: return "general failure";
    case 2: return "not allowed by its rules";
    case 3: return "network unreachable";
    case 4: return "host unreachable";
    case 5: return "connection refused";
    case 6: return "TTL expired";
    case 7: return "command not supported";
    case 8: return "address type not supported";
    default: return "unknown reply";
  }
}

net::awaitable<Status> socks5(Socket& socket, const Proxy& proxy, const SocksTarget& target) {
  const bool login = !proxy.user.empty() || !proxy.password.empty();
  if (proxy.user.size() > 255 || proxy.password.size() > 255) {
    co_return fail("SOCKS5 proxy: the user name or password is longer than 255 bytes");
  }
  std::string hello = login ? std::string{5, 2, 0, 2} : std::string{5, 1, 0};
  if (auto ec = co_await send(socket, hello)) co_return lost("SOCKS5", ec);
  std::array<unsigned char, 2> chosen{};
  if (auto ec = co_await receive(socket, chosen.data(), chosen.size())) {
    co_return lost("SOCKS5", ec);
  }
  if (chosen[0] != 5) co_return fail("SOCKS5 proxy: not a SOCKS5 answer");
  if (chosen[1] == 2 && login) {
    std::string request{1};
    request.push_back(static_cast<char>(proxy.user.size()));
    request += proxy.user;
    request.push_back(static_cast<char>(proxy.password.size()));
    request += proxy.password;
    if (auto ec = co_await send(socket, request)) co_return lost("SOCKS5", ec);
    std::array<unsigned char, 2> status{};
    if (auto ec = co_await receive(socket, status.data(), status.size())) {
      co_return lost("SOCKS5", ec);
    }
    if (status[1] != 0) co_return fail("the SOCKS5 proxy refused the user name or password");
  } else if (chosen[1] == 2 || chosen[1] == 0xff) {
    co_return fail(login ? "the SOCKS5 proxy accepts none of our login methods"
                                : "the SOCKS5 proxy wants a user name and password");
  } else if (chosen[1] != 0) {
    co_return fail(fmt::format("SOCKS5 proxy: unexpected login method {}", chosen[1]));
  }

  std::string request{5, 1, 0};  // version, CONNECT, reserved
  if (target.address && target.address->is_v4()) {
    request.push_back(1);
    const auto bytes = target.address->to_v4().to_bytes();
    request.append(bytes.begin(), bytes.end());
  } else if (target.address) {
    request.push_back(4);
    const auto bytes = target.address->to_v6().to_bytes();
    request.append(bytes.begin(), bytes.end());
  } else {
    if (target.host.empty() || target.host.size() > 255) {
      co_return fail(fmt::format("a SOCKS5 proxy cannot be given the name “{}”", target.host));
    }
    request.push_back(3);
    request.push_back(static_cast<char>(target.host.size()));
    request += target.host;
  }
  putPort(request, target.port);
  if (auto ec = co_await send(socket, request)) co_return lost("SOCKS5", ec);

  // Version, reply, reserved, address type; then the bound address and port.
  std::array<unsigned char, 4 + 1 + 255 + 2> answer{};
  if (auto ec = co_await receive(socket, answer.data(), 4)) co_return lost("SOCKS5", ec);
  if (answer[0] != 5) co_return fail("SOCKS5 proxy: not a SOCKS5 answer");
  if (answer[1] != 0) {
    co_return fail(
        fmt::format("the SOCKS5 proxy refused the connection: {}", socks5Reason(answer[1])));
  }
  std::size_t rest = 0;
  if (answer[3] == 1) {
    rest = 4 + 2;
  } else if (answer[3] == 4) {
    rest = 16 + 2;
  } else if (answer[3] == 3) {
    if (auto ec = co_await receive(socket, answer.data() + 4, 1)) co_return lost("SOCKS5", ec);
    rest = answer[4] + 2u;
  } else {
    co_return fail("SOCKS5 proxy: not a SOCKS5 answer");
  }
  if (auto ec = co_await receive(socket, answer.data() + 5, rest)) co_return lost("SOCKS5", ec);
  co_return Status{};
}

}  // namespace

net::awaitable<Status> socksConnect(Socket& socket, const Proxy& proxy,
                                         const SocksTarget& target) {
  if (proxy.scheme == "socks4") co_return co_await socks4(socket, proxy, target, false);
  if (proxy.scheme == "socks4a") co_return co_await socks4(socket, proxy, target, true);
  co_return co_await socks5(socket, proxy, target);
}

}  // namespace tovana::ws
