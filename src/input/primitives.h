#pragma once

#include <cstdint>

// The platform primitives under the input operations: each one short, fixed
// sequence of Core Graphics, Core Foundation or Accessibility calls.
namespace tovana::input {

// Key-down and key-up of the virtual key in code's low 16 bits.
void key(int32_t code);
// One mouse event of the given type and button at the normalised point.
void mouse(double x, double y, int32_t type, int32_t button);
// One line-based scroll-wheel event: first wheel vertical, second horizontal.
void wheel(int32_t vertical, int32_t horizontal);
// Key-down and key-up of virtual key 0 carrying the count UTF-16 units.
void unichar_type(const uint16_t* units, int32_t count);
// 1 when the process may control the computer, else 0; asks macOS to offer
// the Accessibility setting when it may not.
int32_t trusted();

}  // namespace tovana::input
