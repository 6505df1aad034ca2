#include "support/tcp_options.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>

namespace tovana::test {

int intOption(int fd, int level, int name) {
  int value = 0;
  socklen_t len = sizeof value;
  if (::getsockopt(fd, level, name, &value, &len) != 0) return -1;
  return value;
}

KeepAliveSettings keepAliveOf(int fd) {
  KeepAliveSettings s;
  s.on = intOption(fd, SOL_SOCKET, SO_KEEPALIVE);
  s.intervalSeconds = intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL);
  s.probes = intOption(fd, IPPROTO_TCP, TCP_KEEPCNT);
  readSystemKeepAlive(fd, s);
  return s;
}

std::vector<int> socketsConnectedTo(unsigned short port) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const int last = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536));
  std::vector<int> found;
  for (int fd = 0; fd < last; ++fd) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    if (peer.sin_family != AF_INET || ntohs(peer.sin_port) != port ||
        ntohl(peer.sin_addr.s_addr) != INADDR_LOOPBACK) {
      continue;
    }
    if (intOption(fd, SOL_SOCKET, SO_TYPE) == SOCK_STREAM) found.push_back(fd);
  }
  return found;
}

}  // namespace tovana::test
