#include "helper/job.h"

// Decoding; filled in with the helper-session issue.
namespace tovana::helper {

bool decodeJob(std::string_view, Job&) { return false; }

}  // namespace tovana::helper
