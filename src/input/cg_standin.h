#pragma once

// Stand-in for the Core Graphics, Core Foundation and Accessibility calls that
// the input layer makes, for builds on systems without them: the same names
// and call shapes, written for this program. Behind them is a simulated main
// display that records every call (see input/standin.h).

#include <cstdint>

extern "C" {

typedef double CGFloat;
struct CGPoint {
  CGFloat x;
  CGFloat y;
};
struct CGSize {
  CGFloat width;
  CGFloat height;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};

typedef uint32_t CGDirectDisplayID;
typedef uint16_t CGKeyCode;
typedef uint16_t UniChar;
typedef unsigned long UniCharCount;
typedef long CFIndex;
typedef unsigned char Boolean;

typedef const void* CFTypeRef;
typedef const struct SimCFAllocator* CFAllocatorRef;
typedef const struct SimCFBoolean* CFBooleanRef;
typedef const struct SimCFString* CFStringRef;
typedef const struct SimCFDictionary* CFDictionaryRef;
typedef struct SimCGEvent* CGEventRef;
typedef struct SimCGEventSource* CGEventSourceRef;

struct CFDictionaryKeyCallBacks {
  CFIndex version;
};
struct CFDictionaryValueCallBacks {
  CFIndex version;
};

typedef uint32_t CGEventType;
enum : CGEventType {
  kCGEventLeftMouseDown = 1,
  kCGEventLeftMouseUp = 2,
  kCGEventRightMouseDown = 3,
  kCGEventRightMouseUp = 4,
  kCGEventMouseMoved = 5,
  kCGEventLeftMouseDragged = 6,
};

typedef uint32_t CGMouseButton;
enum : CGMouseButton {
  kCGMouseButtonLeft = 0,
  kCGMouseButtonRight = 1,
};

typedef uint32_t CGEventTapLocation;
enum : CGEventTapLocation { kCGHIDEventTap = 0 };

typedef uint32_t CGEventField;
enum : CGEventField { kCGMouseEventClickState = 1 };

typedef uint32_t CGScrollEventUnit;
enum : CGScrollEventUnit { kCGScrollEventUnitLine = 1 };

CGDirectDisplayID CGMainDisplayID(void);
CGRect CGDisplayBounds(CGDirectDisplayID display);

CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType mouseType,
                                   CGPoint mouseCursorPosition, CGMouseButton mouseButton);
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey,
                                      bool keyDown);
void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount stringLength,
                                     const UniChar* unicodeString);
// wheelCount int32_t wheel amounts follow wheel1.
CGEventRef CGEventCreateScrollWheelEvent(CGEventSourceRef source, CGScrollEventUnit units,
                                         uint32_t wheelCount, int32_t wheel1, ...);
void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value);
void CGEventPost(CGEventTapLocation tap, CGEventRef event);

void CFRelease(CFTypeRef cf);
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys,
                                   const void** values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks);
extern const CFBooleanRef kCFBooleanTrue;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

extern const CFStringRef kAXTrustedCheckOptionPrompt;
Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options);

}  // extern "C"
