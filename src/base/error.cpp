#include "base/error.h"

namespace tovana {

const Error& errBadCode() {
  static const Error err("bad code");
  return err;
}

}  // namespace tovana
