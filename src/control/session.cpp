#include "control/session.h"

// The control session; filled in with the control-session issue.
namespace tovana::control {

Status runWithRetry(const std::string&) { return fail("the control session is not built yet"); }

}  // namespace tovana::control
