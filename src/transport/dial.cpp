#include "transport/dial.h"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <algorithm>

#include "settings/servers.h"

namespace tovana::ws {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_' || c == '.' || c == '~';
}

// application/x-www-form-urlencoded: a space as "+", the rest escaped.
void formEscape(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

std::string formEncode(const Query& query) {
  Query sorted = query;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : sorted) {
    if (!out.empty()) out.push_back('&');
    formEscape(out, key);
    out.push_back('=');
    formEscape(out, value);
  }
  return out;
}

}  // namespace

std::expected<std::string, Error> endpointAddress(std::string_view base, const Query& query) {
  auto parsed = boost::urls::parse_uri_reference(base);
  // A port with letters would end up in the path instead of failing.
  if (!parsed || (parsed->has_authority() && !parsed->encoded_path().empty() &&
                  !parsed->encoded_path().starts_with('/'))) {
    return fail(fmt::format("invalid service address “{}”", base));
  }
  const boost::urls::url_view& u = *parsed;
  std::string out = u.scheme_id() == boost::urls::scheme::http ? "ws://" : "wss://";
  if (u.has_authority()) out += u.encoded_host_and_port();
  out += trimTrailingSlashes(u.encoded_path());
  out += "/ws?";
  out += formEncode(query);
  return out;
}

std::expected<std::unique_ptr<ws::Connection>, Error> dialOne(const ws::Dialer& dialer,
                                                              std::string_view base,
                                                              const Query& query,
                                                              OpeningReport* report) {
  auto url = endpointAddress(base, query);
  if (!url) return std::unexpected(url.error());
  ws::DialOptions options;
  options.url = std::move(*url);
  options.headers = {{"User-Agent", userAgent()}};
  options.timeout = std::chrono::seconds(10);
  options.report = report;
  return dialer(options);
}

std::expected<Dialed, Error> dialLoop(const ws::Dialer& dialer,
                                      const std::vector<std::string>& bases,
                                      const Query& query) {
  std::string last = "no service address";
  for (const std::string& base : bases) {
    auto conn = dialOne(dialer, base, query);
    if (conn) return Dialed{std::move(*conn), base};
    last = conn.error().text();
  }
  return fail(fmt::format("can't reach Tovana Screens ({})", last));
}

}  // namespace tovana::ws
