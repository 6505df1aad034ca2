#include "base/output.h"
#include "helper/helper.h"

// The helper session; filled in with the helper-session issue.
namespace tovana::helper {

void runHelper(const std::string&) { stdoutOutput().line("The site helper is not built yet."); }

}  // namespace tovana::helper
