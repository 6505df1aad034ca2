// A dry run's Accessibility check on macOS: TOVANA_SIM_TRUSTED answers it when
// set (0 no, anything else yes), as the stand-in would; else macOS is asked,
// with its prompt. Nothing is injected in a dry run, so the answer decides
// only whether the warning is shown.

#include <cstdlib>
#include <string_view>

#include "input/backend.h"
#include "input/input.h"

namespace tovana::input {

bool dryRunReady() {
  const char* simulated = std::getenv("TOVANA_SIM_TRUSTED");
  if (simulated && *simulated) return std::string_view(simulated) != "0";
  return coreGraphics.ready();
}

}  // namespace tovana::input
