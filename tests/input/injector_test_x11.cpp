// The X11 backend against a private Xvfb: what a client of the test's own,
// with a window over the whole screen, receives.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "base/process.h"
#include "base/utf8.h"
#include "input/injector_x11.h"
#include "input/input.h"
#include "input/keys_x11.h"
#include "xserver_x11.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

namespace tovana::input::x11 {
namespace {

using test::XEventSeen;

class X11Injection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.running());
    recorder = std::make_unique<test::XRecorder>(server.display());
    ASSERT_NE(recorder->display(), nullptr);
    auto opened = Injector::open(server.display());
    ASSERT_TRUE(opened) << opened.error();
    injector = std::move(*opened);
  }

  // Everything injected so far, as the recorder saw it.
  void settle() {
    injector->sync();
    recorder->drain();
  }

  test::Xvfb server;
  std::unique_ptr<test::XRecorder> recorder;
  std::unique_ptr<Injector> injector;
};

// The characters of the UTF-8 text, with "\r\n" as one line feed: what an
// application should read.
std::u32string wanted(std::string_view text) {
  std::u32string out;
  char32_t previous = 0;
  while (!text.empty()) {
    const utf8::Decoded d = utf8::decode(text);
    text.remove_prefix(d.size);
    if (!(d.ch == U'\n' && previous == U'\r')) out.push_back(d.ch == U'\r' ? U'\n' : d.ch);
    previous = d.ch;
  }
  return out;
}

// Loads the XKB layouts (setxkbmap, which comes with Xvfb) and locks group.
void useLayout(const std::string& display, const std::string& layouts, int group) {
  const char* path = std::getenv("PATH");
  const std::string setxkbmap = findInPath("setxkbmap", path ? path : "/usr/bin:/bin");
  ASSERT_FALSE(setxkbmap.empty()) << "setxkbmap is not installed (Debian package x11-xkb-utils)";
  const RunResult r = runCaptured(setxkbmap, {"-display", display, layouts}, std::chrono::seconds(30));
  ASSERT_FALSE(r.failure) << r.output;
  Display* d = XOpenDisplay(display.c_str());
  ASSERT_NE(d, nullptr);
  XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(group));
  XSync(d, False);
  XCloseDisplay(d);
}

struct KeyboardState {
  unsigned locked = 0, base = 0, latched = 0;
  int group = 0;
  bool operator==(const KeyboardState&) const = default;
};

KeyboardState keyboardState(Display* d) {
  XkbStateRec s{};
  XkbGetState(d, XkbUseCoreKbd, &s);
  return {s.locked_mods, s.base_mods, s.latched_mods, s.group};
}

// What the person at the computer does with its own keyboard meanwhile.
enum class Held { nothing, capsLock, shift, numLockAndShift };

void hold(Display* d, Held held) {
  const unsigned shift = XKeysymToKeycode(d, XK_Shift_L);
  switch (held) {
    case Held::nothing:
      break;
    case Held::capsLock:
      XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
      break;
    case Held::numLockAndShift:
      XkbLockModifiers(d, XkbUseCoreKbd, Mod2Mask, Mod2Mask);
      [[fallthrough]];
    case Held::shift:
      XTestFakeKeyEvent(d, shift, True, CurrentTime);
      break;
  }
  XSync(d, False);
}

void letGo(Display* d) {
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), False, CurrentTime);
  XkbLockModifiers(d, XkbUseCoreKbd, LockMask | Mod2Mask, 0);
  XSync(d, False);
}

TEST_F(X11Injection, PointerLandsOnTheExpectedPixel) {
  struct Case {
    double x, y;
    int px, py;
  } cases[] = {
      {0.5, 0.25, 640, 200},  {0.25, 0.75, 320, 600}, {0, 0, 0, 0},
      {0.9999, 0.0001, 1279, 0}, {0.1234, 0.5678, 157, 454},
      {1.5, -0.2, 1279, 0},  // beyond the screen: the server keeps the pointer on it
      {1e12, -1e12, 1279, 0},
  };
  for (const Case& c : cases) {
    injector->mouseMove(c.x, c.y);
    settle();
    EXPECT_EQ(recorder->pointer(), std::make_pair(c.px, c.py)) << c.x << "," << c.y;
  }
}

TEST_F(X11Injection, ClicksAndDragsArriveAsButtonEventsAtThePoint) {
  injector->mouseMove(0.5, 0.5);                          // click
  injector->mouseButton(Button::left, Press::down, 0.5, 0.5);
  injector->mouseButton(Button::left, Press::up, 0.5, 0.5);
  injector->mouseMove(0.25, 0.25);                        // right click
  injector->mouseButton(Button::right, Press::down, 0.25, 0.25);
  injector->mouseButton(Button::right, Press::up, 0.25, 0.25);
  injector->mouseMove(0.2, 0.3);                          // drag
  injector->mouseButton(Button::left, Press::down, 0.2, 0.3);
  injector->mouseMove(0.4, 0.5);
  injector->mouseButton(Button::left, Press::up, 0.4, 0.5);
  settle();
  std::vector<XEventSeen> buttons;
  for (const XEventSeen& e : recorder->events) {
    if (e.kind == "press" || e.kind == "release") buttons.push_back({e.kind, e.detail, e.x, e.y, 0});
  }
  EXPECT_EQ(buttons, (std::vector<XEventSeen>{{"press", 1, 640, 400, 0},
                                              {"release", 1, 640, 400, 0},
                                              {"press", 3, 320, 200, 0},
                                              {"release", 3, 320, 200, 0},
                                              {"press", 1, 256, 240, 0},
                                              {"release", 1, 512, 400, 0}}));
  // The drag's motion arrives with the left button held.
  const std::vector<XEventSeen> moves = recorder->only("motion");
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back().x, 512);
  EXPECT_EQ(moves.back().y, 400);
  EXPECT_TRUE(moves.back().state & Button1Mask);
}

TEST_F(X11Injection, MainDisplayIsThePrimaryMonitorAskedForEachEvent) {
  Display* d = recorder->display();
  XRRMonitorInfo* monitor = XRRAllocateMonitor(d, 0);
  monitor->name = XInternAtom(d, "TOVANA-TEST", False);
  monitor->primary = True;
  monitor->automatic = False;
  monitor->x = 100;
  monitor->y = 50;
  monitor->width = 800;
  monitor->height = 600;
  monitor->mwidth = 200;
  monitor->mheight = 150;
  XRRSetMonitor(d, DefaultRootWindow(d), monitor);
  XSync(d, False);

  injector->mouseButton(Button::left, Press::down, 0.5, 0.5);
  injector->mouseButton(Button::left, Press::up, 0.5, 0.5);
  settle();
  EXPECT_EQ(recorder->pointer(), std::make_pair(500, 350));
  const std::vector<XEventSeen> presses = recorder->only("press");
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(std::make_pair(presses[0].x, presses[0].y), std::make_pair(500, 350));

  XRRDeleteMonitor(d, DefaultRootWindow(d), monitor->name);
  XRRFreeMonitors(monitor);
  XSync(d, False);
  injector->mouseMove(0.5, 0.5);  // no primary monitor now: Xvfb's own, the whole screen
  settle();
  EXPECT_EQ(recorder->pointer(), std::make_pair(640, 400));
}

// Two monitors, none primary: the one at the origin, though listed second.
TEST_F(X11Injection, WithoutAPrimaryTheMainDisplayIsTheMonitorAtTheOrigin) {
  Display* d = recorder->display();
  const Window root = DefaultRootWindow(d);
  XRRScreenResources* resources = XRRGetScreenResources(d, root);
  ASSERT_TRUE(resources && resources->noutput > 0);
  auto add = [&](const char* name, int x, bool output) {
    XRRMonitorInfo* m = XRRAllocateMonitor(d, output ? 1 : 0);
    m->name = XInternAtom(d, name, False);
    m->primary = False;
    m->automatic = False;
    m->x = x;
    m->y = 0;
    m->width = 640;
    m->height = 800;
    m->mwidth = 160;
    m->mheight = 200;
    // The one with Xvfb's output replaces Xvfb's own monitor.
    if (output) m->outputs[0] = resources->outputs[0];
    XRRSetMonitor(d, root, m);
    XRRFreeMonitors(m);
  };
  add("TOVANA-RIGHT", 640, true);
  add("TOVANA-LEFT", 0, false);
  XRRFreeScreenResources(resources);
  XSync(d, False);
  const Injector::MainDisplay main = injector->mainDisplay();
  EXPECT_EQ(std::make_tuple(main.x, main.y, main.width, main.height, main.primary),
            std::make_tuple(0, 0, 640, 800, false));
  injector->mouseMove(0.5, 0.5);
  settle();
  EXPECT_EQ(recorder->pointer(), std::make_pair(320, 400));
  injector->mouseMove(1.5, 0.5);  // beyond it: on the monitor to its right
  settle();
  EXPECT_EQ(recorder->pointer(), std::make_pair(960, 400));
}

TEST_F(X11Injection, NamedKeysArriveAsTheirKeysymsThroughTheirOwnKeys) {
  for (const auto& [layouts, group] : {std::pair{"us", 0}, std::pair{"us,de", 1}}) {
    useLayout(server.display(), layouts, group);
    const std::vector<KeySym> map = recorder->keymap();
    injector->pressKey("space");  // the first key through XTEST: see below
    settle();
    recorder->events.clear();
    injector->pressKey("enter");
    injector->pressKey("left");
    injector->pressKey("space");
    settle();
    const std::vector<XEventSeen> keys = recorder->only("key");
    ASSERT_EQ(keys.size(), 3u) << layouts;
    for (const XEventSeen& k : keys) {
      EXPECT_EQ(recorder->firstLevel(map, k.keycode), k.detail) << layouts << " " << k.detail;
    }
    EXPECT_EQ(recorder->text(), U"\n\uFFFD ") << layouts;  // Left types nothing
    EXPECT_EQ(recorder->only("mapping").size(), 0u) << layouts;
  }
}

TEST_F(X11Injection, NamedKeysArriveAsTheirKeysyms) {
  const std::pair<const char*, KeySym> keys[] = {
      {"enter", XK_Return}, {"backspace", XK_BackSpace}, {"tab", XK_Tab},
      {"escape", XK_Escape}, {"delete", XK_Delete},      {"left", XK_Left},
      {"right", XK_Right},  {"down", XK_Down},           {"up", XK_Up},
      {"home", XK_Home},    {"end", XK_End},             {"pageup", XK_Page_Up},
      {"pagedown", XK_Page_Down}, {"space", XK_space}};
  ASSERT_EQ(std::size(keys), keyCodes.size());
  for (const auto& [name, keysym] : keys) {
    recorder->events.clear();
    injector->pressKey(name);
    settle();
    std::vector<XEventSeen> keyEvents;
    for (const XEventSeen& e : recorder->events) {
      if (e.kind == "key" || e.kind == "keyup") keyEvents.push_back(e);
    }
    ASSERT_EQ(keyEvents.size(), 2u) << name;
    EXPECT_EQ(keyEvents[0].kind, "key") << name;
    EXPECT_EQ(keyEvents[0].detail, keysym) << name;
    EXPECT_EQ(keyEvents[1].kind, "keyup") << name;
    EXPECT_EQ(keyEvents[1].detail, keysym) << name;
  }
  recorder->events.clear();
  for (const char* unknown : {"Enter", "a", "", "f1"}) injector->pressKey(unknown);
  settle();
  EXPECT_TRUE(recorder->events.empty());
  EXPECT_FALSE(recorder->anyKeyDown());
}

// Under every layout, whatever the computer's keyboard holds: the text an
// application reads is the text sent; the keyboard's state is as before
// afterwards, and the map once the session ends.
TEST(X11Typing, TextArrivesWholeUnderEveryLayoutAndKeyboardState) {
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F" "e hello \xC3\xA4\xC3\x96 \xC3\x9F 1 \xCE\xA9 abc \xC3\xA9 "
      "z@y#[]{}|~ \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\r\nQ\tok";
  struct Layout {
    const char* names;
    int group;
  } layouts[] = {{"us", 0}, {"de", 0}, {"us,de", 1}};
  for (const Layout& layout : layouts) {
    test::Xvfb server;
    ASSERT_TRUE(server.running());
    useLayout(server.display(), layout.names, layout.group);
    test::XRecorder recorder(server.display());
    Display* d = recorder.display();
    const std::vector<KeySym> map = recorder.keymap();
    auto opened = Injector::open(server.display());
    ASSERT_TRUE(opened) << opened.error();
    std::unique_ptr<Injector> injector = std::move(*opened);
    for (Held held : {Held::nothing, Held::capsLock, Held::shift, Held::numLockAndShift}) {
      const std::string what = std::string(layout.names) + " held " + std::to_string(int(held));
      hold(d, held);
      const KeyboardState before = keyboardState(d);
      recorder.events.clear();
      injector->typeText(text);
      injector->sync();
      recorder.drain();
      EXPECT_EQ(recorder.text(), wanted(text)) << what;
      EXPECT_EQ(keyboardState(d), before) << what;
      letGo(d);
    }
    EXPECT_EQ(keyboardState(d).group, layout.group) << layout.names;
    injector->endSession();
    EXPECT_EQ(recorder.keymap(), map) << layout.names;
    EXPECT_FALSE(recorder.anyKeyDown()) << layout.names;
  }
}

// An application busy for a second still reads every character; the text's
// new characters are bound in one change of the map.
TEST_F(X11Injection, ALateApplicationReadsEveryCharacter) {
  const std::vector<KeySym> before = recorder->keymap();
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xCE\xA9";
  // (The first key through XTEST makes the server tell every client of the
  // keyboard that now types: not a change of ours.)
  injector->pressKey("space");
  settle();
  // What one keyboard-map change tells every client.
  recorder->events.clear();
  injector->typeText("\xE2\x82\xAC");  // €
  settle();
  const size_t oneChange = recorder->only("mapping").size();
  ASSERT_GT(oneChange, 0u);
  recorder->events.clear();
  injector->typeText(text);
  injector->sync();
  recorder->drain(std::chrono::seconds(1));
  EXPECT_EQ(recorder->text(), wanted(text));
  EXPECT_EQ(recorder->only("mapping").size(), oneChange);
  // Typed again: the bindings are still there, the map is not changed.
  recorder->events.clear();
  injector->typeText(text);
  injector->sync();
  recorder->drain();
  EXPECT_EQ(recorder->text(), wanted(text));
  EXPECT_EQ(recorder->only("mapping").size(), 0u);
  injector.reset();  // the program ends
  EXPECT_EQ(recorder->keymap(), before);
}

// More characters without a key than spare keycodes: bound a stretch at a
// time, the least recently used keycodes taken first. An application that
// reads as they come gets them all (one that is late by more than the text's
// own typing loses the earlier stretches: the keycodes mean others by then).
TEST_F(X11Injection, MoreCharactersThanSpareKeycodesArriveAtAnApplicationThatKeepsUp) {
  auto opened = Injector::open(server.display(), {.settle = std::chrono::milliseconds(50)});
  ASSERT_TRUE(opened);
  injector = std::move(*opened);
  std::string text;
  for (char32_t ch = 0x4E00; ch < 0x4E00 + 60; ++ch) utf8::append(text, ch);
  recorder->events.clear();
  const size_t count = wanted(text).size();
  std::thread reader([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (recorder->text().size() < count && std::chrono::steady_clock::now() < deadline) {
      recorder->drain(std::chrono::milliseconds(1));
    }
  });
  injector->typeText(text);
  injector->sync();
  reader.join();
  EXPECT_EQ(recorder->text(), wanted(text));
}

TEST_F(X11Injection, TypingStopsWhenAsked) {
  int asked = 0;
  injector->typeText("abc\xE6\x97\xA5" "def", [&] { return ++asked > 4; });
  injector->sync();
  recorder->drain();
  EXPECT_EQ(recorder->text(), U"abc\u65e5");
  recorder->events.clear();
  injector->typeText("xyz", [] { return true; });
  injector->sync();
  recorder->drain();
  EXPECT_TRUE(recorder->events.empty());
}

// A run that was killed leaves its bindings; the next run puts them back.
TEST_F(X11Injection, AKilledRunsBindingsArePutBackAtTheNextStart) {
  const std::vector<KeySym> before = recorder->keymap();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto killed = Injector::open(server.display());
    if (killed) {
      (*killed)->typeText("\xE6\x97\xA5\xE6\x9C\xAC \xCE\xA9");
      (*killed)->sync();
    }
    ::raise(SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_NE(recorder->keymap(), before) << "the killed run bound nothing";
  injector.reset();
  auto next = Injector::open(server.display());
  ASSERT_TRUE(next);
  EXPECT_EQ(recorder->keymap(), before);
}

TEST_F(X11Injection, ScrollsArriveAsButtonClicksPerLine) {
  struct Case {
    int64_t dx, dy;
    std::vector<unsigned> buttons;
  } cases[] = {
      {0, 3, {4, 4, 4}},
      {0, -2, {5, 5}},
      {2, 0, {6, 6}},
      {-1, 1, {4, 7}},  // vertical first
      {0, 0, {}},
  };
  for (const Case& c : cases) {
    recorder->events.clear();
    injector->scroll(c.dx, c.dy);
    settle();
    std::vector<unsigned> presses;
    for (const XEventSeen& e : recorder->only("press")) presses.push_back(e.detail);
    EXPECT_EQ(presses, c.buttons) << c.dx << "," << c.dy;
    EXPECT_EQ(recorder->only("release").size(), c.buttons.size());
  }
  recorder->events.clear();
  injector->scroll(INT64_MIN, int64_t{1} << 40);
  settle();
  EXPECT_EQ(recorder->only("press").size(), 2 * static_cast<size_t>(kMaxScrollLines));
}

}  // namespace
}  // namespace tovana::input::x11
