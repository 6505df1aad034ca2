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

rlim_t highestOpenFileLimit(rlim_t hard) {
#ifdef __APPLE__
  // setrlimit refuses more than OPEN_MAX here, an unlimited hard limit too.
  if (hard == RLIM_INFINITY || hard > rlim_t(OPEN_MAX)) return rlim_t(OPEN_MAX);
#endif
  return hard;
}

uint64_t raiseOpenFileLimit() {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return openFileLimit();
  const rlim_t want = highestOpenFileLimit(lim.rlim_max);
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
