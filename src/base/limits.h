#pragma once

#include <cstdint>
#include <sys/resource.h>

namespace tovana {

// Raises the soft limit of open files to the hard limit (on macOS to at most
// OPEN_MAX, above which the system refuses it) and returns the soft limit
// that holds afterwards; where the system refuses, the old one holds.
uint64_t raiseOpenFileLimit();

// The soft limit of open files that raiseOpenFileLimit sets under the hard
// limit hard (RLIM_INFINITY: none): hard itself, on macOS at most OPEN_MAX.
rlim_t highestOpenFileLimit(rlim_t hard);

// The soft limit of open files; UINT64_MAX when there is none.
uint64_t openFileLimit();

}  // namespace tovana
