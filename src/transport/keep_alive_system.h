#pragma once

#include <array>

namespace tovana::ws {

struct SocketOption {
  int level;
  int name;
  int value;
  const char* label;
};

// The options by which this system sets the idle time before the first probe
// and the bound on data that goes unacknowledged, which each system names and
// counts in its own way.
std::array<SocketOption, 2> systemKeepAliveOptions(int idleSeconds, int limitSeconds);

}  // namespace tovana::ws
