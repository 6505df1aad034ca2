#include "address.h"

#include <boost/asio/ip/address.hpp>

namespace tovana::local {

namespace {

// 1 to 5 digits, at most 65535.
std::optional<std::uint16_t> portOf(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

// An IPv6 address as written between brackets: hex digits, ":" and the "."
// of a trailing IPv4 part, and nothing else (no zone).
bool isIpv6(std::string_view text) {
  for (char c : text) {
    const bool fine = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                      c == ':' || c == '.';
    if (!fine) return false;
  }
  boost::system::error_code ec;
  boost::asio::ip::make_address_v6(std::string(text), ec);
  return !ec;
}

}  // namespace

bool isPlainHost(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  std::string_view rest;
  if (host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos || !isIpv6(host.substr(1, close - 1))) return false;
    rest = host.substr(close + 1);
  } else {
    const auto colon = host.find(':');
    const std::string_view name = host.substr(0, colon);
    if (name.empty()) return false;
    for (char c : name) {
      if (!isNameChar(c)) return false;
    }
    if (colon == std::string_view::npos) return true;
    rest = host.substr(colon);
  }
  if (rest.empty()) return true;
  return rest.front() == ':' && portOf(rest.substr(1)).has_value();
}

bool isLoopback(std::string_view address) {
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(std::string(address), ec);
  if (ec) return false;
  if (ip.is_v4()) return ip.to_v4().is_loopback();
  const auto v6 = ip.to_v6();
  if (v6.is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
  }
  return v6.is_loopback();
}

std::optional<ListenAddress> parseListen(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  const auto port = portOf(text.substr(colon + 1));
  if (!port || host.empty()) return std::nullopt;
  return ListenAddress{std::string(host), *port};
}

}  // namespace tovana::local
