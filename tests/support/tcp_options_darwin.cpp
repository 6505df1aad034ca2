#include "support/tcp_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace tovana::test {

void readSystemKeepAlive(int fd, KeepAliveSettings& s) {
  s.idleSeconds = intOption(fd, IPPROTO_TCP, TCP_KEEPALIVE);
  const int seconds = intOption(fd, IPPROTO_TCP, TCP_RXT_CONNDROPTIME);
  s.unackedMillis = seconds < 0 ? -1 : seconds * 1000;
}

}  // namespace tovana::test
