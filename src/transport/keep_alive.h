#pragma once

// How a TCP connection whose path has died is noticed. A person is looking
// at the screen (remote control) or waiting for a TV to be installed (the
// site helper): a dead path is to end the connection within a minute, so
// that the session's ordinary reconnecting starts; the probes cost a few
// bytes a minute.

#include <chrono>

#include "base/error.h"

namespace tovana::ws {

// Probes start after this long without a byte from the peer…
inline constexpr std::chrono::seconds kKeepAliveIdle{20};
// …follow each other at this interval…
inline constexpr std::chrono::seconds kKeepAliveInterval{10};
// …and this many unanswered ones end the connection (about 50 s in all).
inline constexpr int kKeepAliveProbes = 3;
// Data written into a dead path (a pong, an installation report) ends the
// connection once it has gone unacknowledged this long.
inline constexpr std::chrono::seconds kUnacknowledgedLimit{45};

// Turns on keep-alive with the values above and bounds unacknowledged data
// on the TCP socket fd; the system's reason when it refuses one of them.
Status keepAlive(int fd);

}  // namespace tovana::ws
