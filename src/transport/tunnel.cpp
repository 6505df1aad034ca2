#include "transport/tunnel.h"

#include <boost/beast/core/string.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>

namespace tovana::ws {

namespace {

std::string base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool printable(std::string_view s) {
  for (char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string headerValue(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (boost::beast::iequals(k, name)) return v;
  }
  return "";
}

}  // namespace

std::string statusText(unsigned code, std::string_view reason) {
  if (reason.empty() || !printable(reason)) return fmt::format("HTTP {}", code);
  return fmt::format("HTTP {} {}", code, reason);
}

std::string connectRequest(const Target& target, const Proxy& proxy, const Headers& headers) {
  const std::string authority = hostAndPort(target.host, target.port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!proxy.user.empty() || !proxy.password.empty()) {
    request += "Proxy-Authorization: Basic " + base64(proxy.user + ":" + proxy.password) + "\r\n";
  }
  if (std::string agent = headerValue(headers, "User-Agent"); !agent.empty()) {
    request += "User-Agent: " + agent + "\r\n";
  }
  request += "\r\n";
  return request;
}

}  // namespace tovana::ws
