// Decoding of the service's messages in both sessions: never crashes.

#include <cstdint>
#include <string_view>

#include "control/message.h"
#include "helper/job.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovana;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  control::Msg msg;
  (void)control::decodeMsg(text, msg);
  helper::Job job;
  (void)helper::decodeJob(text, job);
  return 0;
}
