#pragma once

#include <string_view>

namespace tovana::test {

// A loopback port that nothing listens on: bound by the system, then let go.
unsigned short closedPort();

// Sends all of data on the socket fd (no SIGPIPE); false when the peer is gone.
bool sendAll(int fd, std::string_view data);

}  // namespace tovana::test
