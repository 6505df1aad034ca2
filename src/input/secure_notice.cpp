#include "input/secure_notice.h"

#include <unistd.h>

#include <string_view>
#include <utility>

#include "base/output.h"
#include "input/backend.h"
#include "input/dispatch.h"
#include "input/status.h"

namespace tovana::input {

SecureInputNotice::SecureInputNotice()
    : SecureInputNotice(secureInputHolder,
                        [](const std::string& line) { writeAll(STDERR_FILENO, line + "\n"); }) {}

SecureInputNotice::SecureInputNotice(Holder holder, Write write)
    : holder_(std::move(holder)), write_(std::move(write)) {}

void SecureInputNotice::before(const Event& msg) {
  const std::string_view ev = msg.Ev;
  if (ev != "key" && ev != "text") return;
  if (&activeBackend() != &coreGraphics || modeNow() != Mode::inject) return;
  const std::optional<std::string> holder = holder_();
  if (!holder) {
    told_ = false;
    return;
  }
  if (told_) return;
  told_ = true;
  write_(secureInputLine(*holder));
}

std::string secureInputLine(const std::string& holder) {
  // macOS names the application that last turned it on, which is not always
  // the one keeping it on.
  const std::string who = holder.empty() ? "" : ", last turned on by “" + holder + "”";
  return "⚠  Secure keyboard entry is on" + who +
         ": macOS drops the keys and text from the TV until it is off.";
}

}  // namespace tovana::input
