#include "transport/keep_alive.h"

#include "transport/keep_alive_system.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tovana::ws {

Status keepAlive(int fd) {
  const int idle = static_cast<int>(kKeepAliveIdle.count());
  const int interval = static_cast<int>(kKeepAliveInterval.count());
  const int limit = static_cast<int>(kUnacknowledgedLimit.count());
  const auto system = systemKeepAliveOptions(idle, limit);
  const SocketOption options[] = {
      {SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE"},
      system[0],
      {IPPROTO_TCP, TCP_KEEPINTVL, interval, "TCP_KEEPINTVL"},
      {IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes, "TCP_KEEPCNT"},
      system[1],
  };
  for (const SocketOption& o : options) {
    if (::setsockopt(fd, o.level, o.name, &o.value, sizeof o.value) != 0) {
      return fail(fmt::format("could not set {} on the connection: {}", o.label,
                              std::strerror(errno)));
    }
  }
  return {};
}

}  // namespace tovana::ws
