// The stand-in for the macOS input calls on other systems: the Core Graphics,
// Core Foundation and Accessibility calls of cg_standin.h, each handed to the
// simulated platform (standin.h). Without a recorder or trace file every call
// costs a few loads and stores: no I/O, no allocation.

#include <cstdarg>
#include <cstdint>

#include "input/cg_standin.h"
#include "input/standin.h"

struct SimCFBoolean {
  bool value;
};
struct SimCFString {
  const char* text;
};
struct SimCFDictionary {
  const void* key;
  const void* value;
  CFIndex count;
};

using tovana::standin::Call;
using tovana::standin::Op;
using tovana::standin::createEvent;
using tovana::standin::emit;
using tovana::standin::recording;
using tovana::standin::recordOnly;
using tovana::standin::watched;

namespace {

// Events are handed out as odd tagged values carrying their id; dictionaries
// are real (aligned) pointers.
CGEventRef eventRef(uint32_t id) {
  return reinterpret_cast<CGEventRef>((static_cast<uintptr_t>(id) << 1) | 1);
}
bool isEvent(CFTypeRef ref) { return (reinterpret_cast<uintptr_t>(ref) & 1) != 0; }
uint32_t eventId(CFTypeRef ref) {
  return isEvent(ref) ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ref) >> 1) : 0;
}

const SimCFBoolean trueValue{true};
const SimCFString promptKey{"AXTrustedCheckOptionPrompt"};

}  // namespace

extern "C" {

const CFBooleanRef kCFBooleanTrue = &trueValue;
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{0};
const CFStringRef kAXTrustedCheckOptionPrompt = &promptKey;

CGDirectDisplayID CGMainDisplayID(void) {
  if (recording()) recordOnly({.op = Op::mainDisplay});
  return 1;
}

CGRect CGDisplayBounds(CGDirectDisplayID) {
  if (recording()) recordOnly({.op = Op::displayBounds});
  const tovana::standin::Display d = tovana::standin::display();
  return CGRect{{d.x, d.y}, {d.width, d.height}};
}

CGEventRef CGEventCreateMouseEvent(CGEventSourceRef, CGEventType mouseType,
                                   CGPoint mouseCursorPosition, CGMouseButton mouseButton) {
  const uint32_t id = createEvent();
  if (watched()) {
    emit({.op = Op::createMouse, .id = id, .type = mouseType, .button = mouseButton,
          .x = mouseCursorPosition.x, .y = mouseCursorPosition.y});
  }
  return id ? eventRef(id) : nullptr;
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef, CGKeyCode virtualKey, bool keyDown) {
  const uint32_t id = createEvent();
  if (watched()) emit({.op = Op::createKey, .id = id, .code = virtualKey, .down = keyDown});
  return id ? eventRef(id) : nullptr;
}

void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount stringLength,
                                     const UniChar* unicodeString) {
  if (!watched()) return;
  Call call{.op = Op::setUnicode, .id = eventId(event)};
  call.units.assign(reinterpret_cast<const char16_t*>(unicodeString), stringLength);
  emit(std::move(call));
}

CGEventRef CGEventCreateScrollWheelEvent(CGEventSourceRef, CGScrollEventUnit units,
                                         uint32_t wheelCount, int32_t wheel1, ...) {
  int32_t wheel2 = 0;
  if (wheelCount >= 2) {
    va_list more;
    va_start(more, wheel1);
    wheel2 = va_arg(more, int32_t);
    va_end(more);
  }
  const uint32_t id = createEvent();
  if (watched()) {
    emit({.op = Op::createScroll, .id = id, .unit = units, .count = wheelCount, .wheel1 = wheel1,
          .wheel2 = wheel2});
  }
  return id ? eventRef(id) : nullptr;
}

void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value) {
  if (watched()) emit({.op = Op::setField, .id = eventId(event), .field = field, .value = value});
}

void CGEventPost(CGEventTapLocation tap, CGEventRef event) {
  if (watched()) emit({.op = Op::post, .id = eventId(event), .tap = tap});
}

void CFRelease(CFTypeRef cf) {
  if (isEvent(cf) || !cf) {
    if (watched()) emit({.op = Op::release, .id = eventId(cf)});
    return;
  }
  if (recording()) recordOnly({.op = Op::releaseOptions});
  delete static_cast<const SimCFDictionary*>(cf);
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks*,
                                   const CFDictionaryValueCallBacks*) {
  auto* dict = new SimCFDictionary{numValues > 0 ? keys[0] : nullptr,
                                   numValues > 0 ? values[0] : nullptr, numValues};
  if (recording()) {
    recordOnly({.op = Op::createOptions,
                .prompt = dict->count == 1 && dict->key == kAXTrustedCheckOptionPrompt &&
                          dict->value == kCFBooleanTrue});
  }
  return dict;
}

Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options) {
  const bool prompt = options && options->count == 1 &&
                      options->key == kAXTrustedCheckOptionPrompt &&
                      options->value == kCFBooleanTrue;
  const bool answer = tovana::standin::isTrusted();
  if (watched()) emit({.op = Op::askTrusted, .prompt = prompt, .answer = answer});
  return answer ? 1 : 0;
}

}  // extern "C"
