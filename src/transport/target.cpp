#include "transport/target.h"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <charconv>

namespace tovana::ws {

namespace urls = boost::urls;

unsigned short portNumber(std::string_view text) {
  unsigned n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() && n <= 65535
             ? static_cast<unsigned short>(n)
             : 0;
}

std::expected<Target, Error> parseTarget(std::string_view url) {
  auto parsed = urls::parse_uri(url);
  if (!parsed) return fail(fmt::format("invalid address “{}”", url));
  const urls::url_view& u = *parsed;
  Target t;
  if (u.scheme_id() == urls::scheme::ws) {
    t.tls = false;
  } else if (u.scheme_id() == urls::scheme::wss) {
    t.tls = true;
  } else {
    return fail(fmt::format("invalid address “{}”", url));
  }
  const std::string_view path = u.encoded_path();
  if (!u.has_authority() || u.encoded_host().empty() ||
      (!path.empty() && !path.starts_with('/'))) {
    return fail(fmt::format("invalid address “{}”", url));
  }
  if (u.host_type() == urls::host_type::ipv6) {
    std::string_view h = u.encoded_host();
    t.host = std::string(h.substr(1, h.size() - 2));
  } else {
    t.host = u.host();
  }
  t.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : (t.tls ? "443" : "80");
  if (portNumber(t.port) == 0) return fail(fmt::format("invalid address “{}”", url));
  t.authority = u.encoded_host_and_port();
  if (t.authority.ends_with(':')) t.authority.pop_back();
  t.resource = path.empty() ? "/" : std::string(path);
  if (u.has_query()) {
    t.resource += '?';
    t.resource += u.encoded_query();
  }
  return t;
}

std::string hostAndPort(const std::string& host, const std::string& port) {
  return host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
}

}  // namespace tovana::ws
