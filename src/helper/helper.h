#pragma once

#include <string>

namespace tovana::helper {

// Runs helper mode until the service rejects the code or the token; prints
// its own messages. code is cleaned already and may be empty.
void runHelper(const std::string& code);

}  // namespace tovana::helper
