#include "transport/keep_alive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tovana::ws {

namespace {

struct Option {
  int level;
  int name;
  int value;
  const char* label;
};

}  // namespace

Status keepAlive(int fd) {
  const int idle = static_cast<int>(kKeepAliveIdle.count());
  const int interval = static_cast<int>(kKeepAliveInterval.count());
  const int limit = static_cast<int>(kUnacknowledgedLimit.count());
  const Option options[] = {
      {SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE"},
#ifdef __APPLE__
      {IPPROTO_TCP, TCP_KEEPALIVE, idle, "TCP_KEEPALIVE"},
#else
      {IPPROTO_TCP, TCP_KEEPIDLE, idle, "TCP_KEEPIDLE"},
#endif
      {IPPROTO_TCP, TCP_KEEPINTVL, interval, "TCP_KEEPINTVL"},
      {IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes, "TCP_KEEPCNT"},
#ifdef __APPLE__
      {IPPROTO_TCP, TCP_RXT_CONNDROPTIME, limit, "TCP_RXT_CONNDROPTIME"},  // seconds
#else
      {IPPROTO_TCP, TCP_USER_TIMEOUT, limit * 1000, "TCP_USER_TIMEOUT"},  // milliseconds
#endif
  };
  for (const Option& o : options) {
    if (::setsockopt(fd, o.level, o.name, &o.value, sizeof o.value) != 0) {
      return fail(fmt::format("could not set {} on the connection: {}", o.label,
                              std::strerror(errno)));
    }
  }
  return {};
}

}  // namespace tovana::ws
