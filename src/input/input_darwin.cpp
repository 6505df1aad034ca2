#include "input/input.h"

// The input layer; filled in with the input issue.
namespace tovana::input {

bool inputReady() { return true; }

}  // namespace tovana::input
