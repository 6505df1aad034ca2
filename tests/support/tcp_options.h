#pragma once

#include <vector>

namespace tovana::test {

// The keep-alive settings of a TCP socket as the system reports them; -1
// where it would not say.
struct KeepAliveSettings {
  int on = -1;              // SO_KEEPALIVE
  int idleSeconds = -1;     // before the first probe
  int intervalSeconds = -1; // between probes
  int probes = -1;          // unanswered probes that end the connection
  int unackedMillis = -1;   // bound on unacknowledged data (0: none)
};

KeepAliveSettings keepAliveOf(int fd);

// An int socket option, -1 where the system would not say.
int intOption(int fd, int level, int name);
// The idle time and the bound on unacknowledged data, which each system names
// and counts in its own way.
void readSystemKeepAlive(int fd, KeepAliveSettings& s);

// This process's TCP sockets whose peer is 127.0.0.1:port: the client ends
// of its connections to a loopback server, whoever opened them.
std::vector<int> socketsConnectedTo(unsigned short port);

}  // namespace tovana::test
