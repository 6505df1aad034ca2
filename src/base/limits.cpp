#include "base/limits.h"

#include <limits>
#include <sys/resource.h>
#ifdef __APPLE__
#include <sys/syslimits.h>  // OPEN_MAX
#endif

namespace tovana {

namespace {

uint64_t toCount(rlim_t value) {
  return value == RLIM_INFINITY ? std::numeric_limits<uint64_t>::max() : uint64_t(value);
}

}  // namespace

uint64_t raiseOpenFileLimit() {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return openFileLimit();
  rlim_t want = lim.rlim_max;
#ifdef __APPLE__
  // setrlimit refuses more than OPEN_MAX here, an unlimited hard limit too.
  if (want == RLIM_INFINITY || want > rlim_t(OPEN_MAX)) want = rlim_t(OPEN_MAX);
#endif
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < want) {
    lim.rlim_cur = want;
    ::setrlimit(RLIMIT_NOFILE, &lim);  // refused: the old limit holds, as returned
  }
  return openFileLimit();
}

uint64_t openFileLimit() {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  return toCount(lim.rlim_cur);
}

}  // namespace tovana
