#include "support/tcp_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace tovana::test {

void readSystemKeepAlive(int fd, KeepAliveSettings& s) {
  s.idleSeconds = intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE);
  s.unackedMillis = intOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT);
}

}  // namespace tovana::test
