// Endpoint addresses from arbitrary base addresses and query values: never
// crashes, and every address made is ws:// or wss:// with the query after
// "/ws?".

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "transport/dial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovana;
  // The input is the base address, a NUL, then the code value.
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t nul = all.find('\0');
  const std::string_view base = all.substr(0, nul);
  const std::string code(nul == std::string_view::npos ? std::string_view() : all.substr(nul + 1));
  auto address = ws::endpointAddress(base, {{"role", "agent"}, {"code", code}, {"os", "Mac"}});
  if (!address) return 0;
  if (!address->starts_with("ws://") && !address->starts_with("wss://")) std::abort();
  if (address->find("/ws?code=") == std::string::npos) std::abort();
  return 0;
}
