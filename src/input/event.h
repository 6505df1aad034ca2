#pragma once

#include <string>

namespace tovana::input {

// The event one "input" message of the control session carries (the session's
// message holds it).
struct Event {
  std::string Ev;      // event kind
  double X = 0;        // fraction of the main display's width
  double Y = 0;        // fraction of the main display's height
  double Dx = 0;       // horizontal scroll, lines
  double Dy = 0;       // vertical scroll, lines
  std::string Text;    // text to type
  std::string Key;     // name of a key to press
};

}  // namespace tovana::input
