#include <dlfcn.h>

#include "input/xlib_x11.h"

namespace tovana::input::x11 {
namespace {

struct Loaded {
  Xlib lib{};
  bool ok = false;
  std::string why;
};

// The symbol's address into slot; false when it is missing.
template <typename F>
bool bind(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(::dlsym(library, name));
  return slot != nullptr;
}

std::string loaderMessage(const char* fallback) {
  const char* message = ::dlerror();
  return message ? message : fallback;
}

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
  bool ok = bind(x11, "XOpenDisplay", x.OpenDisplay) && bind(x11, "XCloseDisplay", x.CloseDisplay) &&
            bind(x11, "XFlush", x.Flush) && bind(x11, "XSync", x.Sync) &&
            bind(x11, "XFree", x.Free) && bind(x11, "XSetErrorHandler", x.SetErrorHandler) &&
            bind(x11, "XGetGeometry", x.GetGeometry) &&
            bind(x11, "XDisplayKeycodes", x.DisplayKeycodes) &&
            bind(x11, "XGetKeyboardMapping", x.GetKeyboardMapping) &&
            bind(x11, "XChangeKeyboardMapping", x.ChangeKeyboardMapping) &&
            bind(x11, "XkbGetState", x.kbGetState) && bind(x11, "XkbGetMap", x.kbGetMap) &&
            bind(x11, "XkbFreeKeyboard", x.kbFreeKeyboard) &&
            bind(x11, "XkbChangeTypesOfKey", x.kbChangeTypesOfKey) &&
            bind(x11, "XkbChangeMap", x.kbChangeMap) &&
            bind(x11, "XkbQueryExtension", x.kbQueryExtension) &&
            bind(x11, "XkbSelectEvents", x.kbSelectEvents) && bind(x11, "XPending", x.Pending) &&
            bind(x11, "XNextEvent", x.NextEvent) &&
            bind(x11, "XkbLockModifiers", x.kbLockModifiers) &&
            bind(x11, "XkbLatchModifiers", x.kbLatchModifiers) &&
            bind(x11, "XQueryKeymap", x.QueryKeymap) &&
            bind(x11, "XGetModifierMapping", x.GetModifierMapping) &&
            bind(x11, "XFreeModifiermap", x.FreeModifiermap) &&
            bind(x11, "XInternAtom", x.InternAtom) && bind(x11, "XGetAtomName", x.GetAtomName) &&
            bind(x11, "XListProperties", x.ListProperties) &&
            bind(x11, "XChangeProperty", x.ChangeProperty) &&
            bind(x11, "XGetWindowProperty", x.GetWindowProperty) &&
            bind(x11, "XDeleteProperty", x.DeleteProperty) &&
            bind(x11, "XCreateWindow", x.CreateWindow) &&
            bind(x11, "XSetSelectionOwner", x.SetSelectionOwner) &&
            bind(x11, "XGetSelectionOwner", x.GetSelectionOwner) &&
            bind(xtst, "XTestQueryExtension", x.TestQueryExtension) &&
            bind(xtst, "XTestFakeMotionEvent", x.TestFakeMotionEvent) &&
            bind(xtst, "XTestFakeButtonEvent", x.TestFakeButtonEvent) &&
            bind(xtst, "XTestFakeKeyEvent", x.TestFakeKeyEvent);
  if (!ok) {
    out.why = loaderMessage("a function is missing from libX11 or libXtst");
    return out;
  }
  if (void* xrandr = ::dlopen("libXrandr.so.2", RTLD_NOW | RTLD_LOCAL)) {
    const bool randr = bind(xrandr, "XRRQueryExtension", x.RRQueryExtension) &&
                       bind(xrandr, "XRRQueryVersion", x.RRQueryVersion) &&
                       bind(xrandr, "XRRGetMonitors", x.RRGetMonitors) &&
                       bind(xrandr, "XRRFreeMonitors", x.RRFreeMonitors);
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
