#pragma once

namespace tovana::test {

// A loopback port that nothing listens on: bound by the system, then let go.
unsigned short closedPort();

}  // namespace tovana::test
