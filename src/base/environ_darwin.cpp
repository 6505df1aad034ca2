#include <crt_externs.h>

#include "base/env_watch.h"

namespace tovana {

// A library has no direct access to environ on macOS.
char** processEnviron() { return *_NSGetEnviron(); }

}  // namespace tovana
