#pragma once

#include <string>
#include <string_view>

#include "input/event.h"

namespace tovana::control {

// One message of the control session, decoded afresh for every message; an
// "input" message's event is in the input::Event part.
struct Msg : input::Event {
  std::string Type;    // "control-hello", "control-off", "input", …
  std::string Name;    // "control-hello": who shares the screen
  std::string Reason;  // "control-off": why control ended
};

// Empties every field, keeping the strings' storage for the next message.
void reset(Msg& msg);

// Decodes one message into msg (which the caller has reset). Keys match in any
// letter case (ASCII), unknown keys are ignored with whatever they hold, and
// of repeated keys the last wins; null leaves a field as it is. Returns false
// for text that is not one JSON object or holds a value of the wrong type (a
// string for "x", a number for "type", a number beyond the double range).
// Numbers are read correctly rounded. Invalid UTF-8 and lone surrogate escapes
// in strings become U+FFFD.
bool decodeMsg(std::string_view text, Msg& msg);

}  // namespace tovana::control
