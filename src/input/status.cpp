// The questions of status.h that the event services answer.

#include "input/status.h"

#ifdef __APPLE__
#include <ApplicationServices/ApplicationServices.h>
#else
#include "input/cg_standin.h"
#endif

namespace tovana::input {

bool accessibilityGranted() {
  // No options: the prompt stays off.
  return AXIsProcessTrustedWithOptions(nullptr);
}

DisplaySize mainDisplaySize() {
  const CGRect bounds = CGDisplayBounds(CGMainDisplayID());
  return {bounds.size.width, bounds.size.height};
}

}  // namespace tovana::input
