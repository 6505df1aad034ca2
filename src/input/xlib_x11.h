#pragma once

// The X11 calls the X11 backend makes. libX11, libXtst and libXrandr are
// loaded when remote control starts, not linked: the helper and quick share
// run where no X library is installed. The headers only give the types.
//
// Xlib's headers define macros (Status, Bool, None, True, …): include this
// header only in the X11 backend's own sources, after every other header.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <string>

namespace tovana::input::x11 {

struct Xlib {
  // libX11
  decltype(&::XOpenDisplay) OpenDisplay;
  decltype(&::XCloseDisplay) CloseDisplay;
  decltype(&::XFlush) Flush;
  decltype(&::XSync) Sync;
  decltype(&::XFree) Free;
  decltype(&::XSetErrorHandler) SetErrorHandler;
  decltype(&::XGetGeometry) GetGeometry;
  decltype(&::XDisplayKeycodes) DisplayKeycodes;
  decltype(&::XGetKeyboardMapping) GetKeyboardMapping;
  decltype(&::XChangeKeyboardMapping) ChangeKeyboardMapping;
  decltype(&::XkbGetState) kbGetState;
  decltype(&::XkbGetMap) kbGetMap;
  decltype(&::XkbFreeKeyboard) kbFreeKeyboard;
  decltype(&::XkbChangeTypesOfKey) kbChangeTypesOfKey;
  decltype(&::XkbChangeMap) kbChangeMap;
  decltype(&::XkbQueryExtension) kbQueryExtension;
  decltype(&::XkbSelectEvents) kbSelectEvents;
  decltype(&::XPending) Pending;
  decltype(&::XNextEvent) NextEvent;
  decltype(&::XkbLockModifiers) kbLockModifiers;
  decltype(&::XkbLatchModifiers) kbLatchModifiers;
  decltype(&::XQueryKeymap) QueryKeymap;
  decltype(&::XGetModifierMapping) GetModifierMapping;
  decltype(&::XFreeModifiermap) FreeModifiermap;
  decltype(&::XInternAtom) InternAtom;
  decltype(&::XGetAtomName) GetAtomName;
  decltype(&::XListProperties) ListProperties;
  decltype(&::XChangeProperty) ChangeProperty;
  decltype(&::XGetWindowProperty) GetWindowProperty;
  decltype(&::XDeleteProperty) DeleteProperty;
  decltype(&::XCreateWindow) CreateWindow;
  decltype(&::XSetSelectionOwner) SetSelectionOwner;
  decltype(&::XGetSelectionOwner) GetSelectionOwner;
  // libXtst
  decltype(&::XTestQueryExtension) TestQueryExtension;
  decltype(&::XTestFakeMotionEvent) TestFakeMotionEvent;
  decltype(&::XTestFakeButtonEvent) TestFakeButtonEvent;
  decltype(&::XTestFakeKeyEvent) TestFakeKeyEvent;
  // libXrandr; all null when it is not installed (then the whole root
  // window is the main display).
  decltype(&::XRRQueryExtension) RRQueryExtension;
  decltype(&::XRRQueryVersion) RRQueryVersion;
  decltype(&::XRRGetMonitors) RRGetMonitors;
  decltype(&::XRRFreeMonitors) RRFreeMonitors;
};

// Loads the libraries the first time; the same table afterwards. Null, with
// why set to the loader's message, when libX11 or libXtst cannot be loaded.
const Xlib* loadXlib(std::string& why);

}  // namespace tovana::input::x11
