#include <dlfcn.h>

#include "base/symbols.h"
#include "input/xlib_x11.h"

namespace tovana::input::x11 {
namespace {

struct Loaded {
  Xlib lib{};
  bool ok = false;
  std::string why;
};

Loaded load() {
  Loaded out;
  Xlib& x = out.lib;
  // Kept loaded for the life of the process.
  void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!x11) {
    out.why = loaderMessage("cannot load libX11.so.6");
    return out;
  }
  void* xtst = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!xtst) {
    out.why = loaderMessage("cannot load libXtst.so.6");
    return out;
  }
  bool ok =
      bindSymbol(x11, "XOpenDisplay", x.OpenDisplay) &&
      bindSymbol(x11, "XCloseDisplay", x.CloseDisplay) && bindSymbol(x11, "XFlush", x.Flush) &&
      bindSymbol(x11, "XSync", x.Sync) && bindSymbol(x11, "XFree", x.Free) &&
      bindSymbol(x11, "XSetErrorHandler", x.SetErrorHandler) &&
      bindSymbol(x11, "XGetGeometry", x.GetGeometry) &&
      bindSymbol(x11, "XDisplayKeycodes", x.DisplayKeycodes) &&
      bindSymbol(x11, "XGetKeyboardMapping", x.GetKeyboardMapping) &&
      bindSymbol(x11, "XChangeKeyboardMapping", x.ChangeKeyboardMapping) &&
      bindSymbol(x11, "XkbGetState", x.kbGetState) && bindSymbol(x11, "XkbGetMap", x.kbGetMap) &&
      bindSymbol(x11, "XkbFreeKeyboard", x.kbFreeKeyboard) &&
      bindSymbol(x11, "XkbChangeTypesOfKey", x.kbChangeTypesOfKey) &&
      bindSymbol(x11, "XkbChangeMap", x.kbChangeMap) &&
      bindSymbol(x11, "XkbQueryExtension", x.kbQueryExtension) &&
      bindSymbol(x11, "XkbSelectEvents", x.kbSelectEvents) &&
      bindSymbol(x11, "XPending", x.Pending) && bindSymbol(x11, "XNextEvent", x.NextEvent) &&
      bindSymbol(x11, "XkbLockModifiers", x.kbLockModifiers) &&
      bindSymbol(x11, "XkbLatchModifiers", x.kbLatchModifiers) &&
      bindSymbol(x11, "XQueryKeymap", x.QueryKeymap) &&
      bindSymbol(x11, "XGetModifierMapping", x.GetModifierMapping) &&
      bindSymbol(x11, "XFreeModifiermap", x.FreeModifiermap) &&
      bindSymbol(x11, "XInternAtom", x.InternAtom) &&
      bindSymbol(x11, "XGetAtomName", x.GetAtomName) &&
      bindSymbol(x11, "XListProperties", x.ListProperties) &&
      bindSymbol(x11, "XChangeProperty", x.ChangeProperty) &&
      bindSymbol(x11, "XGetWindowProperty", x.GetWindowProperty) &&
      bindSymbol(x11, "XDeleteProperty", x.DeleteProperty) &&
      bindSymbol(x11, "XCreateWindow", x.CreateWindow) &&
      bindSymbol(x11, "XSetSelectionOwner", x.SetSelectionOwner) &&
      bindSymbol(x11, "XGetSelectionOwner", x.GetSelectionOwner) &&
      bindSymbol(xtst, "XTestQueryExtension", x.TestQueryExtension) &&
      bindSymbol(xtst, "XTestFakeMotionEvent", x.TestFakeMotionEvent) &&
      bindSymbol(xtst, "XTestFakeButtonEvent", x.TestFakeButtonEvent) &&
      bindSymbol(xtst, "XTestFakeKeyEvent", x.TestFakeKeyEvent);
  if (!ok) {
    out.why = loaderMessage("a function is missing from libX11 or libXtst");
    return out;
  }
  if (void* xrandr = ::dlopen("libXrandr.so.2", RTLD_NOW | RTLD_LOCAL)) {
    const bool randr = bindSymbol(xrandr, "XRRQueryExtension", x.RRQueryExtension) &&
                       bindSymbol(xrandr, "XRRQueryVersion", x.RRQueryVersion) &&
                       bindSymbol(xrandr, "XRRGetMonitors", x.RRGetMonitors) &&
                       bindSymbol(xrandr, "XRRFreeMonitors", x.RRFreeMonitors);
    if (!randr) x.RRQueryExtension = nullptr;
  }
  out.ok = true;
  return out;
}

}  // namespace

const Xlib* loadXlib(std::string& why) {
  static const Loaded loaded = load();
  if (!loaded.ok) {
    why = loaded.why;
    return nullptr;
  }
  return &loaded.lib;
}

}  // namespace tovana::input::x11
