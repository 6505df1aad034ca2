#include "check/screens_check.h"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <future>
#include <string_view>
#include <utility>

#include "settings/config.h"
#include "settings/servers.h"
#include "transport/dial.h"
#include "transport/proxy.h"

namespace tovana::check {

namespace {

// What the check sends: a control session's query without its code, which
// the service refuses; reaching that refusal is enough.
const ws::Query kQuery{{"role", "agent"}, {"os", "Mac"}};

constexpr std::array kSchemes{"http", "https", "socks4", "socks4a", "socks5", "socks5h"};

// The variable selectProxy takes the proxy from for scheme ("ws" or "wss"),
// or "" when none is set.
std::string proxyVariable(std::string_view scheme, const Env& env) {
  static constexpr std::array<const char*, 4> kSecure{"https_proxy", "HTTPS_PROXY", "all_proxy",
                                                      "ALL_PROXY"};
  static constexpr std::array<const char*, 3> kPlain{"http_proxy", "all_proxy", "ALL_PROXY"};
  auto first = [&env](const auto& names) -> std::string {
    for (const char* name : names) {
      if (!envValue(env, name).empty()) return name;
    }
    return "";
  };
  return scheme == "wss" || scheme == "https" ? first(kSecure) : first(kPlain);
}

// The no_proxy entry that exempts host, with the variable it is in.
std::pair<std::string, std::string> noProxyEntry(std::string_view host, const Env& env) {
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const std::string list = envValue(env, name);
    if (list.empty()) continue;
    size_t i = 0;
    while (i < list.size()) {
      const size_t end = std::min(list.find_first_of(", \t", i), list.size());
      const std::string entry = list.substr(i, end - i);
      if (!entry.empty() && noProxyMatches(entry, host)) return {name, entry};
      i = end + 1;
    }
    return {name, ""};  // the first list set is the one read
  }
  return {"", ""};
}

// host:port, an IPv6 address in brackets.
std::string hostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// Built from its parts: the user and password stay out.
std::string proxyAddress(const Proxy& proxy) {
  return fmt::format("{}://{}", proxy.scheme, hostPort(proxy.host, proxy.port));
}

// The scheme, host (no brackets) and port of an endpoint address.
struct Endpoint {
  bool tls = false;
  std::string host;
  std::string port;
};

std::optional<Endpoint> endpointOf(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority() || parsed->host_address().empty()) return std::nullopt;
  Endpoint e;
  e.tls = parsed->scheme() == "wss";
  e.host = parsed->host_address();
  e.port = parsed->has_port() ? std::string(parsed->port()) : (e.tls ? "443" : "80");
  return e;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

std::string untrustedRootRemedy() {
#ifdef __APPLE__
  return "Likely a TLS-inspecting proxy or a private CA: trust its root certificate in Keychain "
         "Access (open the certificate, Trust → When using this certificate: Always Trust)";
#else
  return "Likely a TLS-inspecting proxy or a private CA: save its root certificate as a PEM file "
         "and point SSL_CERT_FILE at it (or SSL_CERT_DIR at a folder of such files)";
#endif
}

bool timedOut(const std::string& text) { return text.starts_with("opening the connection timed out"); }

// An upgrade that the service answered at all: accepted, or refused for the
// missing code (a 4xx other than "not found").
bool reachedService(int status) {
  return status == 101 || (status >= 400 && status < 500 && status != 404);
}

Group checkBase(const std::string& base, const std::expected<ws::Dialer, Error>& dialer,
                const Env& env) {
  const std::string shown = withoutUserInfo(base);
  Group group{"Tovana Screens at " + shown, {}};
  auto url = ws::endpointAddress(base, kQuery);
  std::optional<Endpoint> endpoint;
  if (url) endpoint = endpointOf(*url);
  if (!endpoint) {
    group.findings.push_back(
        failed(fmt::format("{} is not a service address", quoted(shown)),
               "Give -server or TOVANA_SCREENS_URL an address such as https://screens.example.com"));
    return group;
  }

  ProxyChoice proxy = describeProxy(endpoint->tls ? "wss" : "ws", endpoint->host, endpoint->port,
                                    env);
  if (proxy.problem) {
    group.findings.push_back(*proxy.problem);
    return group;
  }
  group.findings.push_back(passed(proxy.text));

  if (!dialer) {
    group.findings.push_back(
        failed(dialer.error().text(),
               "Install Tovana Control again: its network module belongs beside the program"));
    return group;
  }
  ws::OpeningReport report;
  auto conn = ws::dialOne(*dialer, base, kQuery, &report);
  Status opened;
  if (conn) {
    (*conn)->close();
  } else {
    opened = std::unexpected(conn.error());
  }
  auto more = openingFindings(report, opened, endpoint->tls, endpoint->host, endpoint->port,
                              proxy.variable, shown);
  group.findings.insert(group.findings.end(), more.begin(), more.end());
  return group;
}

}  // namespace

std::string withoutUserInfo(std::string_view address) {
  // The authority runs from after "//" to the first "/", "?" or "#"; its
  // user information ends at its last "@".
  const size_t slashes = address.find("//");
  if (slashes == std::string_view::npos) return std::string(address);
  const size_t start = slashes + 2;
  const size_t end = std::min(address.find_first_of("/?#", start), address.size());
  const size_t at = address.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  return std::string(address.substr(0, start)) + std::string(address.substr(start + at + 1));
}

std::vector<std::string> candidates(const Env& env, const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const std::string& base : helperCandidates(loadConfig(env), list)) {
    if (std::ranges::find(out, base) == out.end()) out.push_back(base);
  }
  return out;
}

ProxyChoice describeProxy(std::string_view scheme, std::string_view host, std::string_view port,
                          const Env& env) {
  ProxyChoice choice;
  const std::optional<Proxy> proxy = selectProxy(scheme, host, port, env);
  const std::string variable = proxyVariable(scheme, env);
  if (!proxy) {
    const auto [list, entry] = noProxyEntry(host, env);
    if (variable.empty()) {
      choice.text = "Proxy: none, a direct connection (no proxy variable set)";
    } else if (!entry.empty()) {
      choice.text = fmt::format("Proxy: none, a direct connection: {} entry {} matches {}", list,
                                quoted(entry), host);
    } else {
      choice.text = "Proxy: none, a direct connection";
    }
    return choice;
  }
  choice.variable = variable;
  if (proxy->host.empty()) {
    choice.problem = failed(
        fmt::format("Proxy: the address in {} cannot be read", variable),
        fmt::format("Correct {} (scheme://host:port, user and password optional) or unset it",
                    variable));
  } else if (std::ranges::find(kSchemes, proxy->scheme) == kSchemes.end()) {
    choice.problem = failed(
        fmt::format("Proxy: the scheme {} in {} is not supported", quoted(proxy->scheme), variable),
        fmt::format("Give {} an http, https, socks4, socks4a, socks5 or socks5h address", variable));
  } else {
    choice.text = fmt::format("Proxy: {} (from {})", proxyAddress(*proxy), variable);
  }
  return choice;
}

std::vector<Finding> openingFindings(const ws::OpeningReport& report, const Status& opened,
                                     bool tls, const std::string& host, const std::string& port,
                                     const std::string& proxyVariable, const std::string& base) {
  std::vector<Finding> out;
  const bool viaProxy = !proxyVariable.empty();
  const std::string error = opened ? "" : opened.error().text();
  const std::string waited =
      timedOut(error) ? "No answer within the opening time-out: check the network and any firewall"
                      : "";

  // The host's addresses (the proxy's, through a proxy).
  if (report.addresses.empty()) {
    out.push_back(failed(error, !waited.empty() ? waited
                                : viaProxy
                                    ? fmt::format("Correct the proxy's host in {}", proxyVariable)
                                    : "Check the address and this computer's name service (DNS)"));
    return out;
  }
  out.push_back(passed(fmt::format("Addresses of {}{}: {}", viaProxy ? "the proxy " : "",
                                   report.looked, joined(report.addresses))));

  // The connection.
  if (report.answered.empty()) {
    out.push_back(failed(
        error, viaProxy ? fmt::format("The proxy in {} doesn’t answer: start it, correct {} or "
                                      "unset it",
                                      proxyVariable, proxyVariable)
                        : fmt::format("Nothing answers at {}: check the address, the network "
                                      "and any firewall (a network that allows only a proxy "
                                      "needs {})",
                                      hostPort(host, port), tls ? "https_proxy" : "http_proxy")));
    return out;
  }
  out.push_back(passed(fmt::format("Connected to {}{} in {} ms", viaProxy ? "the proxy at " : "",
                                   report.answered, report.connectTime.count())));

  // The proxy's tunnel: done once the service's TLS or HTTP answered.
  if (viaProxy) {
    const bool through = opened || report.tls || report.upgradeStatus != 0 ||
                         error.starts_with("TLS: ");
    if (!through) {
      out.push_back(failed(error, !waited.empty()
                                      ? waited
                                      : fmt::format("The proxy refused the tunnel: check its "
                                                    "address, user and password in {}",
                                                    proxyVariable)));
      return out;
    }
    out.push_back(passed(fmt::format("The proxy opened a tunnel to {}",
                                     hostPort(host, port))));
  }

  // TLS with the service.
  if (tls) {
    if (!report.tls) {
      out.push_back(failed(error, !waited.empty() ? waited
                                                  : "TLS with the service fails: a proxy or "
                                                    "firewall that filters TLS may be in the way"));
      return out;
    }
    const ws::OpeningReport::Tls& t = *report.tls;
    out.push_back(passed(fmt::format("TLS: {}, certificate {} issued by {}, valid until {}",
                                     t.protocol, t.subject, t.issuer, t.expires)));
    if (!t.verified) {
      out.push_back(failed(
          fmt::format("The certificate is not trusted: {}", t.verifyText),
          t.unknownRoot ? untrustedRootRemedy()
                        : fmt::format("Check the address (the certificate must name {}) and "
                                      "this computer's date and time",
                                      host)));
      return out;
    }
    out.push_back(passed("The certificate is trusted"));
  }

  // The WebSocket upgrade.
  if (opened) {
    out.push_back(passed(fmt::format("The WebSocket endpoint answers (HTTP {})",
                                     report.upgradeStatus)));
  } else if (reachedService(report.upgradeStatus)) {
    out.push_back(passed(fmt::format(
        "The WebSocket endpoint answers: it refuses a connection without a code (HTTP {})",
        report.upgradeStatus)));
  } else {
    out.push_back(failed(
        error, !waited.empty()
                   ? waited
                   : fmt::format("{} doesn’t serve Tovana Screens: check -server or "
                                 "TOVANA_SCREENS_URL",
                                 base)));
  }
  return out;
}

std::vector<Group> screensGroups(const std::vector<std::string>& bases,
                                 const std::expected<ws::Dialer, Error>& dialer, const Env& env) {
  std::vector<std::future<Group>> running;
  for (const std::string& base : bases) {
    running.push_back(std::async(std::launch::async,
                                 [&dialer, &env, base] { return checkBase(base, dialer, env); }));
  }
  std::vector<Group> groups;
  for (auto& r : running) groups.push_back(r.get());
  return groups;
}

}  // namespace tovana::check
