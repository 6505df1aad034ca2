#include "base/proxy.h"

// Filled in with the downloads and the WebSocket client.
namespace tovana {

std::optional<Proxy> selectProxy(std::string_view, std::string_view, std::string_view,
                                 const Env&) {
  return std::nullopt;
}

}  // namespace tovana
