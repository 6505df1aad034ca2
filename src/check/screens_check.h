#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "check/report.h"
#include "transport/websocket.h"

namespace tovana::check {

// address as the report shows it: without the user name and password that
// an address may hold (scheme://user:password@host/…), as for proxies. Also
// for an address that cannot be read otherwise.
std::string withoutUserInfo(std::string_view address);

// The base addresses in the order the sessions dial them: a saved Server
// (when it is preferred) first, then the list, each once.
std::vector<std::string> candidates(const Env& env, const std::vector<std::string>& list);

// How the proxy rules treat one endpoint: a proxy or a direct connection, and
// why, in words that never hold a user or a password.
struct ProxyChoice {
  std::optional<Finding> problem;  // the proxy address cannot be used
  std::string text;                // the finding's text otherwise
  std::string variable;            // the variable the proxy came from
};
ProxyChoice describeProxy(std::string_view scheme, std::string_view host, std::string_view port,
                          const Env& env);

// The findings for one opening of the endpoint: the addresses, the
// connection, the proxy's tunnel, TLS and the upgrade, up to the first that
// failed. proxyVariable is set when a proxy was used.
std::vector<Finding> openingFindings(const ws::OpeningReport& report, const Status& opened,
                                     bool tls, const std::string& host, const std::string& port,
                                     const std::string& proxyVariable, const std::string& base);

// One group for each base address, checked side by side, each within the
// opening time-out. dialer is the network module's; when it could not be
// loaded, moduleError says why.
std::vector<Group> screensGroups(const std::vector<std::string>& bases,
                                 const std::expected<ws::Dialer, Error>& dialer, const Env& env);

}  // namespace tovana::check
