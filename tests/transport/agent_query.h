#pragma once

// The query of a remote-control agent's connection, as the sessions send it.

#include "transport/dial.h"

namespace tovana::test {

inline const ws::Query kAgent{{"role", "agent"}, {"code", "AB12CD"}, {"os", "Mac"}};

}  // namespace tovana::test
