#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/output.h"
#include "control/message.h"
#include "transport/websocket.h"

namespace tovana::control {

// What a control session works with; tests replace any of it.
struct SessionDeps {
  ws::Dialer dialer;                                 // opens the connections
  std::vector<std::string> bases;                    // service base addresses, in order
  std::function<void(std::chrono::seconds)> pause;   // the wait between attempts
  Output* out = nullptr;                             // the person's terminal
  std::function<void(const Msg&)> handle;            // takes each "input" message
  std::function<void()> ended = nullptr;             // after each connected session, however it ended
  // Given a check whether the open connection is known to be lost, for a
  // long text to stop early; given an empty one when the session ends.
  std::function<void(std::function<bool()>)> watchLoss = nullptr;
};

// How one control session ended.
struct SessionEnd {
  bool greeted = false;  // a "control-hello" arrived
  Status status;         // none, errBadCode(), the reading error or the dial loop's error
};

// One control session from dial to end.
SessionEnd run(const std::string& code, const SessionDeps& deps);

// Runs control sessions for one share code by the retry policy: at most 20
// failed attempts in a row that never got a greeting, 3 seconds apart. No
// error when the service ended control, errBadCode() when it refused the
// code, else the last attempt's error.
Status runWithRetry(const std::string& code, const SessionDeps& deps);

}  // namespace tovana::control
