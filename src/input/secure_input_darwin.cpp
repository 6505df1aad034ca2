// Secure keyboard entry on macOS: whether it is on (HIToolbox), and which
// process last turned it on (the login session's record,
// kCGSSessionSecureInputPID); that one may since have left it to another.

#include <ApplicationServices/ApplicationServices.h>
#include <Carbon/Carbon.h>
#include <libproc.h>

#include "input/status.h"

namespace tovana::input {

namespace {

// The pid in the session record, or 0.
int holderPid() {
  CFDictionaryRef session = CGSessionCopyCurrentDictionary();
  if (!session) return 0;
  int32_t pid = 0;
  const void* value = CFDictionaryGetValue(session, CFSTR("kCGSSessionSecureInputPID"));
  if (!value || CFGetTypeID(value) != CFNumberGetTypeID() ||
      !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &pid)) {
    pid = 0;
  }
  CFRelease(session);
  return pid > 0 ? pid : 0;
}

}  // namespace

std::optional<std::string> secureInputHolder() {
  if (!IsSecureEventInputEnabled()) return std::nullopt;
  const int pid = holderPid();
  if (pid == 0) return std::string();
  char name[4 * MAXCOMLEN + 1] = {};
  if (proc_name(pid, name, sizeof name) <= 0) return std::string();
  return std::string(name);
}

}  // namespace tovana::input
