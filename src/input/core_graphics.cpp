// The Core Graphics backend: the only code that touches the macOS event
// services. Every event is created without a source, posted at the HID event
// tap and released right after. Elsewhere than on Apple it builds against the
// stand-in's calls of the same names.

#include "input/input.h"

#include <cmath>
#include <limits>

#include "base/utf8.h"
#include "input/backend.h"
#include "input/clicks.h"
#include "input/primitives.h"

#ifdef __APPLE__
#include <ApplicationServices/ApplicationServices.h>
#else
#include "input/cg_standin.h"
#endif

namespace tovana::input {

namespace {

// The normalised point on the main display, in global points.
CGPoint globalPoint(double x, double y) {
  // Asked anew each time: a change of resolution or main display counts at once.
  const CGRect bounds = CGDisplayBounds(CGMainDisplayID());
  // A product, then a sum, in separate statements so nothing fuses them.
  CGPoint point;
  point.x = x * bounds.size.width;
  point.x += bounds.origin.x;
  point.y = y * bounds.size.height;
  point.y += bounds.origin.y;
  return point;
}

// One mouse event at the point; a click state of 2 or more is set on it, a
// single click's 1 is left to the default.
void postMouse(CGPoint point, int32_t type, int32_t button, int64_t clickState) {
  CGEventRef event = CGEventCreateMouseEvent(nullptr, static_cast<CGEventType>(type), point,
                                             static_cast<CGMouseButton>(button));
  if (!event) return;
  if (clickState > 1) CGEventSetIntegerValueField(event, kCGMouseEventClickState, clickState);
  CGEventPost(kCGHIDEventTap, event);
  CFRelease(event);
}

// Presses and releases of both buttons, on the control session's thread.
ClickCounter clicks;

}  // namespace

void mouse(double x, double y, int32_t type, int32_t button) {
  postMouse(globalPoint(x, y), type, button, 1);
}

void key(int32_t code) {
  const auto virtualKey = static_cast<CGKeyCode>(code & 0xFFFF);
  CGEventRef down = CGEventCreateKeyboardEvent(nullptr, virtualKey, true);
  CGEventRef up = CGEventCreateKeyboardEvent(nullptr, virtualKey, false);
  // Only a whole press is posted: a lone key-down would leave the key held.
  if (down && up) {
    CGEventPost(kCGHIDEventTap, down);
    CGEventPost(kCGHIDEventTap, up);
  }
  if (down) CFRelease(down);
  if (up) CFRelease(up);
}

void wheel(int32_t vertical, int32_t horizontal) {
  CGEventRef event =
      CGEventCreateScrollWheelEvent(nullptr, kCGScrollEventUnitLine, 2, vertical, horizontal);
  if (!event) return;
  CGEventPost(kCGHIDEventTap, event);
  CFRelease(event);
}

namespace {

// One keyboard event of virtual key 0 carrying units: created, filled, posted
// and released.
void postUnicode(const UniChar* units, UniCharCount count, bool keyDown) {
  CGEventRef event = CGEventCreateKeyboardEvent(nullptr, 0, keyDown);
  if (!event) return;
  CGEventKeyboardSetUnicodeString(event, count, units);
  CGEventPost(kCGHIDEventTap, event);
  CFRelease(event);
}

}  // namespace

void unichar_type(const uint16_t* units, int32_t count) {
  const auto* chars = reinterpret_cast<const UniChar*>(units);
  const auto length = static_cast<UniCharCount>(count);
  postUnicode(chars, length, true);
  postUnicode(chars, length, false);
}

int32_t trusted() {
  const void* keys[] = {kAXTrustedCheckOptionPrompt};
  const void* values[] = {kCFBooleanTrue};
  CFDictionaryRef options = CFDictionaryCreate(nullptr, keys, values, 1,
                                               &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
  const bool answer = AXIsProcessTrustedWithOptions(options);
  if (options) CFRelease(options);
  return answer ? 1 : 0;
}

std::optional<int32_t> keyCode(std::string_view name) {
  for (const KeyCode& k : keyCodes) {
    if (k.name == name) return k.code;
  }
  return std::nullopt;
}

// The operations of input.h, in Core Graphics terms.
namespace {
namespace cg {

void mouseMove(double x, double y, bool dragging) {
  mouse(x, y, dragging ? kCGEventLeftMouseDragged : kCGEventMouseMoved, kCGMouseButtonLeft);
}

void mouseButton(Button button, Press press, double x, double y) {
  const bool down = press == Press::down;
  const CGPoint point = globalPoint(x, y);
  const int64_t state = down ? clicks.press(button, point.x, point.y, clickNow(),
                                            doubleClickInterval())
                             : clicks.release(button);
  if (button == Button::right) {
    postMouse(point, down ? kCGEventRightMouseDown : kCGEventRightMouseUp, kCGMouseButtonRight,
              state);
  } else {
    postMouse(point, down ? kCGEventLeftMouseDown : kCGEventLeftMouseUp, kCGMouseButtonLeft,
              state);
  }
}

int32_t clampLines(int64_t lines) {
  constexpr int64_t lo = std::numeric_limits<int32_t>::min();
  constexpr int64_t hi = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(lines < lo ? lo : lines > hi ? hi : lines);
}

void scroll(int64_t dx, int64_t dy) { wheel(clampLines(dy), clampLines(dx)); }

void pressKey(std::string_view name) {
  if (auto code = keyCode(name)) key(*code);
}

void typeText(std::string_view text, const Stop&) {
  while (!text.empty()) {
    const utf8::Decoded d = utf8::decode(text);
    text.remove_prefix(d.size);
    uint16_t units[2];
    if (d.ch < 0x10000) {
      units[0] = static_cast<uint16_t>(d.ch);
      unichar_type(units, 1);
    } else {
      const char32_t v = d.ch - 0x10000;
      units[0] = static_cast<uint16_t>(0xD800 + (v >> 10));
      units[1] = static_cast<uint16_t>(0xDC00 + (v & 0x3FF));
      unichar_type(units, 2);
    }
  }
}

bool ready() { return trusted() == 1; }

}  // namespace cg
}  // namespace

const Backend coreGraphics{cg::ready,    cg::mouseMove, cg::mouseButton, cg::scroll,
                           cg::pressKey, cg::typeText,  [] {}};

}  // namespace tovana::input
