#pragma once

#include "base/output.h"
#include "input/event.h"

namespace tovana::input {

// Turns one "input" message into input events, in the order they are posted,
// before it returns. While TOVANA_CONTROL_DRYRUN is set and not empty (read on
// every call) it prints the event's line instead, deferred on out: whoever
// waits for the next message flushes first.
void handle(const Event& msg, Output& out);

// What handle() does with an event.
enum class Mode { inject, dryRun };

// dryRun while TOVANA_CONTROL_DRYRUN is set and not empty, read now.
Mode modeNow();

// The same with the mode read once by the caller, not on every call.
void handle(const Event& msg, Output& out, Mode mode);

// A control session has ended, however: the drag is forgotten, a left
// button still held is released (releaseHeldButton) and what typing bound is
// put back (endTyping). The next session's
// moves are plain moves; an "up" the TV sends later only releases again.
void endControl();

}  // namespace tovana::input
