#include "transport/keep_alive_system.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace tovana::ws {

std::array<SocketOption, 2> systemKeepAliveOptions(int idleSeconds, int limitSeconds) {
  return {{
      {IPPROTO_TCP, TCP_KEEPALIVE, idleSeconds, "TCP_KEEPALIVE"},
      {IPPROTO_TCP, TCP_RXT_CONNDROPTIME, limitSeconds, "TCP_RXT_CONNDROPTIME"},  // seconds
  }};
}

}  // namespace tovana::ws
