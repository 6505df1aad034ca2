// Prints where the X pointer is on the root window of $DISPLAY: "X Y".
#include <X11/Xlib.h>

#include <cstdio>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fputs("x-pointer: cannot open the display\n", stderr);
    return 1;
  }
  Window root, child;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned int mask = 0;
  const bool on = XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY,
                                &x, &y, &mask);
  XCloseDisplay(display);
  if (!on) return 1;
  std::printf("%d %d\n", rootX, rootY);
  return 0;
}
