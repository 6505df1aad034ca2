#include "transport/proxy.h"

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>

#include "base/text.h"

namespace tovana {

namespace {

namespace urls = boost::urls;

std::string_view stripBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return host;
}

std::string_view stripTrailingDot(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

// An address as 16 bytes (IPv4 in the first 4) with its family.
struct Address {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};
};

std::optional<Address> parseAddress(std::string_view text) {
  Address a;
  if (auto v4 = urls::parse_ipv4_address(text)) {
    auto b = v4->to_bytes();
    std::copy(b.begin(), b.end(), a.bytes.begin());
    return a;
  }
  if (auto v6 = urls::parse_ipv6_address(text)) {
    a.v6 = true;
    a.bytes = v6->to_bytes();
    return a;
  }
  return std::nullopt;
}

// entry is an address or "address/bits". As curl does, "/0" compares the
// whole address: 0.0.0.0/0 exempts 0.0.0.0 only, not every host.
bool addressMatches(std::string_view entry, const Address& host) {
  int bits = host.v6 ? 128 : 32;
  if (auto slash = entry.find('/'); slash != std::string_view::npos) {
    std::string_view digits = entry.substr(slash + 1);
    int n = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size() || n < 0 || n > bits) {
      return false;
    }
    if (n != 0) bits = n;
    entry = entry.substr(0, slash);
  }
  auto net = parseAddress(stripBrackets(entry));
  if (!net || net->v6 != host.v6) return false;
  for (int i = 0; i < bits; ++i) {
    const int byte = i / 8, mask = 0x80 >> (i % 8);
    if ((net->bytes[byte] & mask) != (host.bytes[byte] & mask)) return false;
  }
  return true;
}

bool nameMatches(std::string_view entry, std::string_view host) {
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  entry = stripTrailingDot(entry);
  if (entry.empty()) return false;
  if (equalFoldAscii(entry, host)) return true;
  return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
         equalFoldAscii(host.substr(host.size() - entry.size()), entry);
}

bool isSeparator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool validPort(std::string_view port) {
  unsigned n = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  return ec == std::errc() && end == port.data() + port.size() && n > 0 && n <= 65535;
}

std::string_view defaultPort(std::string_view scheme) {
  return scheme == "https" ? "443" : "1080";
}

// A variable as curl reads it: set but empty counts as unset.
std::optional<std::string> variable(const Env& env, std::string_view name) {
  std::optional<std::string> v = env(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

// The first of names that is set and not empty.
std::optional<std::string> firstVariable(const Env& env,
                                         std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (auto v = variable(env, name)) return v;
  }
  return std::nullopt;
}

// The proxy address for scheme: the scheme's own variable, then all_proxy.
std::optional<std::string> proxyVariable(std::string_view scheme, const Env& env) {
  std::optional<std::string> v;
  if (scheme == "https" || scheme == "wss") {
    v = firstVariable(env, {"https_proxy", "HTTPS_PROXY"});
  } else if (scheme == "http" || scheme == "ws") {
    v = variable(env, "http_proxy");  // never HTTP_PROXY: a web server's CGI sets that
  }
  if (!v) v = firstVariable(env, {"all_proxy", "ALL_PROXY"});
  return v;
}

}  // namespace

bool noProxyMatches(std::string_view list, std::string_view host) {
  if (list == "*") return true;  // only as the whole value; "a.org,*" does not exempt all
  host = stripTrailingDot(stripBrackets(host));
  const std::optional<Address> address = parseAddress(host);
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && isSeparator(list[i])) ++i;
    size_t start = i;
    while (i < list.size() && !isSeparator(list[i])) ++i;
    std::string_view entry = list.substr(start, i - start);
    if (entry.empty()) continue;
    if (address ? addressMatches(entry, *address) : nameMatches(entry, host)) return true;
  }
  return false;
}

Proxy parseProxy(std::string_view url) {
  Proxy p;
  p.url = std::string(url);
  std::string full(url);
  if (full.find("://") == std::string::npos) full = "http://" + full;
  auto parsed = urls::parse_uri(full);
  // A port with letters ends up in the path instead of failing the parse.
  if (!parsed || (!parsed->encoded_path().empty() && !parsed->encoded_path().starts_with('/'))) {
    p.scheme = "http";
    return p;
  }
  const urls::url_view& u = *parsed;
  p.scheme = toLowerAscii(u.scheme());
  if (u.host_type() == urls::host_type::ipv6) {
    p.host = stripBrackets(u.encoded_host());
  } else {
    p.host = u.host();
  }
  p.port = u.has_port() && !u.port().empty() ? std::string(u.port())
                                             : std::string(defaultPort(p.scheme));
  if (!validPort(p.port)) {
    p.host.clear();
    return p;
  }
  if (u.has_userinfo()) {
    p.user = u.user();
    p.password = u.password();
  }
  return p;
}

std::optional<Proxy> selectProxy(std::string_view scheme, std::string_view host,
                                 std::string_view /*port*/, const Env& env) {
  std::optional<std::string> value = proxyVariable(toLowerAscii(scheme), env);
  if (!value || trimSpace(*value).empty()) return std::nullopt;
  std::optional<std::string> exceptions = firstVariable(env, {"no_proxy", "NO_PROXY"});
  if (exceptions && noProxyMatches(*exceptions, host)) return std::nullopt;
  return parseProxy(trimSpace(*value));
}

}  // namespace tovana
