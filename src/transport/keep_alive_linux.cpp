#include "transport/keep_alive_system.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace tovana::ws {

std::array<SocketOption, 2> systemKeepAliveOptions(int idleSeconds, int limitSeconds) {
  return {{
      {IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds, "TCP_KEEPIDLE"},
      {IPPROTO_TCP, TCP_USER_TIMEOUT, limitSeconds * 1000, "TCP_USER_TIMEOUT"},  // milliseconds
  }};
}

}  // namespace tovana::ws
