#include "helper/sender.h"

#include "settings/json_text.h"

namespace tovana::helper {

std::string encodeReport(const Report& report) {
  std::string out = "{";
  for (const auto& [key, value] : report) {
    if (out.size() > 1) out += ',';
    appendJsonString(out, key);
    out += ':';
    if (const bool* b = std::get_if<bool>(&value)) {
      out += *b ? "true" : "false";
    } else {
      appendJsonString(out, std::get<std::string>(value));
    }
  }
  out += "}\n";
  return out;
}

void Sender::send(const Report& report) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  (void)conn_->writeText(encodeReport(report));
}

void Sender::close() {
  // Not under the lock: closing is what ends a write that is stuck.
  closed_ = true;
  conn_->close();
}

}  // namespace tovana::helper
