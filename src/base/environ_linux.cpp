#include <unistd.h>

#include "base/env_watch.h"

extern char** environ;

namespace tovana {

char** processEnviron() { return environ; }

}  // namespace tovana
