// Other headers before Xlib's, whose macros (Status, None, …) would change them.
#include <gtest/gtest.h>

#include "base/process.h"
#include "xserver_x11.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace tovana::test {

Xvfb::Xvfb(std::vector<std::string> extraArgs) {
  const char* path = std::getenv("PATH");
  const std::string xvfb = findInPath("Xvfb", path ? path : "/usr/bin:/bin");
  if (xvfb.empty()) {
    ADD_FAILURE() << "Xvfb is not installed (Debian package xvfb; ./dev test installs it)";
    return;
  }
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::vector<std::string> args = {xvfb,       "-displayfd", std::to_string(fds[1]),
                                   "-screen",  "0",
                                   std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24",
                                   "-nolisten", "tcp", "-noreset"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::setpgid(0, 0);
    // Also when the test is killed, the server goes with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return;
  }
  // Xvfb writes the display number and a line feed once it accepts clients.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number.empty() || number.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[16];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (number.empty() || number.back() != '\n') {
    ADD_FAILURE() << "Xvfb did not start";
    return;
  }
  number.pop_back();
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Bounded: a server that does not end in 10 s is killed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

XRecorder::XRecorder(const std::string& name) {
  display_ = XOpenDisplay(name.c_str());
  if (!display_) {
    ADD_FAILURE() << "cannot open " << name;
    return;
  }
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                          PointerMotionMask | StructureNotifyMask | PropertyChangeMask;
  window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, Xvfb::kWidth,
                          Xvfb::kHeight, 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWEventMask, &attributes);
  XMapRaised(display_, window_);
  XEvent e;
  do XNextEvent(display_, &e);
  while (e.type != MapNotify);
  XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
  // Reading keys through XKB, as applications do: Xlib then follows the
  // keyboard map's changes by their XKB notices.
  int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  XkbQueryExtension(display_, &opcode, &xkbEvent_, &error, &major, &minor);
  XkbKeycodeToKeysym(display_, 8, 0, 0);
  XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbMapNotify, XkbAllMapComponentsMask,
                        XkbAllMapComponentsMask);
  XSync(display_, False);
}

XRecorder::~XRecorder() {
  if (display_) XCloseDisplay(display_);
}

void XRecorder::drain(std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  XSync(display_, False);
  // Only what came before the round trip's reply: while a program types on,
  // reading until nothing is pending could go on until it has done.
  for (int n = XEventsQueued(display_, QueuedAlready); n > 0; --n) {
    XEvent e;
    XNextEvent(display_, &e);
    if (e.type == xkbEvent_ && reinterpret_cast<XkbAnyEvent&>(e).xkb_type == XkbMapNotify) {
      events.push_back({"xkbmap", 0, 0, 0, 0});
      continue;
    }
    switch (e.type) {
      case MappingNotify:
        XRefreshKeyboardMapping(&e.xmapping);
        events.push_back({"mapping", 0, 0, 0, 0});
        break;
      case MotionNotify:
        events.push_back({"motion", 0, e.xmotion.x_root, e.xmotion.y_root, e.xmotion.state});
        break;
      case ButtonPress:
      case ButtonRelease:
        events.push_back({e.type == ButtonPress ? "press" : "release", e.xbutton.button,
                          e.xbutton.x_root, e.xbutton.y_root, e.xbutton.state});
        break;
      case KeyPress:
      case KeyRelease: {
        // (From Xlib's copy of the map: no round trip per key.)
        const KeySym keysym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(e.xkey.keycode), 0, 0);
        char bytes[16];
        KeySym read = NoSymbol;
        XLookupString(&e.xkey, bytes, sizeof bytes, &read, nullptr);
        events.push_back({e.type == KeyPress ? "key" : "keyup", static_cast<unsigned>(keysym),
                          e.xkey.x_root, e.xkey.y_root, e.xkey.state, e.xkey.keycode, read,
                          e.xkey.time});
        break;
      }
      default:
        break;
    }
  }
}

std::u32string XRecorder::text() const {
  std::u32string out;
  for (const XEventSeen& e : events) {
    if (e.kind != "key" || IsModifierKey(e.read)) continue;
    const char32_t ch = e.read == XK_Return ? U'\n' : e.read == XK_Tab ? U'\t' : keysymChar(e.read);
    out.push_back(ch ? ch : U'\uFFFD');
  }
  return out;
}

std::vector<XEventSeen> XRecorder::only(const std::string& kind) const {
  std::vector<XEventSeen> out;
  for (const XEventSeen& e : events) {
    if (e.kind == kind) out.push_back(e);
  }
  return out;
}

unsigned long XRecorder::serverTime() {
  // A property change on our window: its notice carries the time.
  const Atom stamp = XInternAtom(display_, "_TOVANA_TEST_STAMP", False);
  const unsigned char none = 0;
  XChangeProperty(display_, window_, stamp, XA_INTEGER, 8, PropModeReplace, &none, 0);
  XEvent e;
  XIfEvent(
      display_, &e,
      [](Display*, XEvent* event, XPointer atom) -> Bool {
        return event->type == PropertyNotify &&
               event->xproperty.atom == *reinterpret_cast<Atom*>(atom);
      },
      reinterpret_cast<XPointer>(const_cast<Atom*>(&stamp)));
  return e.xproperty.time;
}

std::pair<int, int> XRecorder::pointer() const {
  Window root, child;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return {rx, ry};
}

unsigned XRecorder::buttonsDown() const {
  Window root, child;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

std::vector<KeySym> XRecorder::keymap() const {
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(display_, &min, &max);
  KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(min), max - min + 1, &per);
  std::vector<KeySym> out(syms, syms + (max - min + 1) * per);
  XFree(syms);
  return out;
}

KeySym XRecorder::firstLevel(const std::vector<KeySym>& map, unsigned keycode) const {
  int min = 0, max = 0;
  XDisplayKeycodes(display_, &min, &max);
  const size_t per = map.size() / static_cast<size_t>(max - min + 1);
  return map.at((keycode - static_cast<unsigned>(min)) * per);
}

bool XRecorder::anyKeyDown() const {
  char keys[32];
  XQueryKeymap(display_, keys);
  for (char k : keys) {
    if (k) return true;
  }
  return false;
}

char32_t keysymChar(KeySym keysym) {
  if ((keysym >= 0x20 && keysym < 0x7F) || (keysym >= 0xA0 && keysym <= 0xFF)) {
    return static_cast<char32_t>(keysym);
  }
  if (keysym >= 0x01000100 && keysym <= 0x0110FFFF) return static_cast<char32_t>(keysym - 0x01000000);
  return 0;
}

}  // namespace tovana::test
