#include "control/message.h"

// Decoding; filled in with the control-session issue.
namespace tovana::control {

bool decodeMsg(std::string_view, Msg&) { return false; }

}  // namespace tovana::control
