#include "base/output.h"
#include "helper/helper.h"

// The real wiring lands with the dial loop.
namespace tovana::helper {

void runHelper(const std::string&) { stdoutOutput().line("The site helper is not built yet."); }

}  // namespace tovana::helper
