// The UTF-8 walk of typeText on arbitrary bytes: one key-down and one key-up
// per character, each carrying one unit or a valid surrogate pair, every
// event released, nothing posted that was not created.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "input/input.h"
#include "input/standin.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovana;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t characters = 0;
  for (std::string_view rest = text; !rest.empty(); ++characters) rest.remove_prefix(utf8::decode(rest).size);

  standin::Recorder recorder;
  input::typeText(text);

  check(recorder.faults.empty());
  check(recorder.liveEvents() == 0);
  size_t fills = 0;
  for (const standin::Call& call : recorder.calls) {
    if (call.op != standin::Op::setUnicode) continue;
    ++fills;
    const std::u16string& u = call.units;
    if (u.size() == 1) {
      check(u[0] < 0xD800 || u[0] > 0xDFFF);
    } else {
      check(u.size() == 2 && u[0] >= 0xD800 && u[0] <= 0xDBFF && u[1] >= 0xDC00 && u[1] <= 0xDFFF);
    }
  }
  check(fills == 2 * characters);
  return 0;
}
