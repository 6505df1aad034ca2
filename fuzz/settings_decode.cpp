// Decoding of the settings file: never crashes, and what it decodes encodes
// and decodes back to the same record.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovana;
  const Config config = decodeConfig(std::string_view(reinterpret_cast<const char*>(data), size));
  if (decodeConfig(encodeConfig(config)) != config) std::abort();
  return 0;
}
