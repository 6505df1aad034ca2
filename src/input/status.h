#pragma once

#include <optional>
#include <string>

// What tovana-check and the remote-control notices ask about the computer's
// input, beside the events themselves: macOS (the stand-in elsewhere).
namespace tovana::input {

// True when macOS lets this process post input events; asked without
// offering the Accessibility setting.
bool accessibilityGranted();

// Secure keyboard entry: while an application holds it (a password field, a
// terminal's "Secure Keyboard Entry"), macOS drops typed input from others.
// nullopt when it is off; else the name of the application that last turned
// it on ("" when unknown), which may have left it to another since. The
// stand-in answers TOVANA_SIM_SECURE_INPUT, read on each call.
std::optional<std::string> secureInputHolder();

// The main display's size in points.
struct DisplaySize {
  double width = 0;
  double height = 0;
};
DisplaySize mainDisplaySize();

}  // namespace tovana::input
