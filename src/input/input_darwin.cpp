// What the input layer asks macOS itself, beside the event calls.

#include <CoreFoundation/CoreFoundation.h>

#include <cmath>

#include "input/clicks.h"

namespace tovana::input {

// The user's double-click interval (System Settings stores a number; a value
// written with `defaults write` without a type is a string).
Seconds doubleClickInterval() {
  CFPropertyListRef value = CFPreferencesCopyAppValue(
      CFSTR("com.apple.mouse.doubleClickThreshold"), kCFPreferencesAnyApplication);
  double seconds = 0;
  if (value) {
    if (CFGetTypeID(value) == CFNumberGetTypeID()) {
      CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &seconds);
    } else if (CFGetTypeID(value) == CFStringGetTypeID()) {
      seconds = CFStringGetDoubleValue(static_cast<CFStringRef>(value));
    }
    CFRelease(value);
  }
  return std::isfinite(seconds) && seconds > 0 ? Seconds{seconds} : kDefaultDoubleClick;
}

}  // namespace tovana::input
