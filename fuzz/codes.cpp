// cleanCode and roomCodes on arbitrary bytes: the results hold only what
// they may hold.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/modes.h"
#include "quickshare/quickshare.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovana;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string code = app::cleanCode(text);
  check(code.size() <= text.size());
  for (char c : code) check((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  check(app::cleanCode(code) == code);

  const std::string list = quickshare::roomCodes(text);
  size_t fields = 0, length = 0;
  for (char c : list) {
    if (c == ',') {
      check(length >= 1 && length <= 64);
      ++fields;
      length = 0;
      continue;
    }
    check((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
    ++length;
  }
  if (!list.empty()) {
    check(length >= 1 && length <= 64);
    ++fields;
  }
  check(fields <= 10);
  check(quickshare::roomCodes(list) == list);
  return 0;
}
