// Secure keyboard entry in the stand-in: TOVANA_SIM_SECURE_INPUT names the
// application that holds it.

#include <cstdlib>

#include "input/status.h"

namespace tovana::input {

std::optional<std::string> secureInputHolder() {
  const char* holder = std::getenv("TOVANA_SIM_SECURE_INPUT");
  if (!holder || !*holder) return std::nullopt;
  return std::string(holder);
}

}  // namespace tovana::input
