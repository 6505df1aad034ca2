// A dry run's Accessibility check where the stand-in takes the Core Graphics
// calls: the stand-in answers (TOVANA_SIM_TRUSTED, read at start).

#include "input/backend.h"
#include "input/input.h"

namespace tovana::input {

bool dryRunReady() { return coreGraphics.ready(); }

}  // namespace tovana::input
