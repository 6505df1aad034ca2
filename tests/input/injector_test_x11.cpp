// The X11 backend against a private Xvfb: what a client of the test's own,
// with a window over the whole screen, receives.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "input/injector_x11.h"
#include "input/input.h"
#include "input/keys_x11.h"
#include "xserver_x11.h"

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
  injector->mouseMove(0.5, 0.5);  // no primary monitor now: the whole screen
  settle();
  EXPECT_EQ(recorder->pointer(), std::make_pair(640, 400));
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
    ASSERT_EQ(recorder->events.size(), 2u) << name;
    EXPECT_EQ(recorder->events[0].kind, "key") << name;
    EXPECT_EQ(recorder->events[0].detail, keysym) << name;
    EXPECT_EQ(recorder->events[1].kind, "keyup") << name;
    EXPECT_EQ(recorder->events[1].detail, keysym) << name;
  }
  for (const char* unknown : {"Enter", "a", "", "f1"}) injector->pressKey(unknown);
  recorder->events.clear();
  settle();
  EXPECT_TRUE(recorder->events.empty());
  EXPECT_FALSE(recorder->anyKeyDown());
}

// Typed characters in order, each press read while its keycode means it.
std::u32string typed(const std::vector<XEventSeen>& events) {
  std::u32string out;
  for (const XEventSeen& e : events) {
    if (e.kind == "key") out.push_back(test::keysymChar(e.detail));
  }
  return out;
}

TEST_F(X11Injection, TextArrivesCharacterForCharacterAndTheMapIsRestored) {
  const std::vector<KeySym> before = recorder->keymap();
  // Bindings kept long enough for this test to read every key through them.
  auto opened = Injector::open(server.display(), {.settle = {}, .keep = std::chrono::hours(1)});
  ASSERT_TRUE(opened);
  injector = std::move(*opened);
  const std::string text =
      "Hi, You! #42 a_b=(1+2)*3; \"q\" 'p' [x] <z> \\/ ~` "
      "\xC3\xA9\xC3\x89 \xE6\x97\xA5 \xF0\x9F\x98\x80 HH\xC3\xA9";  // é É 日 😀
  injector->typeText(text);
  settle();
  std::u32string want;
  for (std::string_view rest = text; !rest.empty();) {
    const utf8::Decoded d = utf8::decode(rest);
    want.push_back(d.ch);
    rest.remove_prefix(d.size);
  }
  EXPECT_EQ(typed(recorder->events), want);
  EXPECT_EQ(recorder->only("keyup").size(), want.size());
  // What the US layout types without Shift went through its own keys (Xvfb's
  // pc105 map has keys of their own for "(", ")" and "<"); the others through
  // keycodes that had no keysym, each bound once. (Fewer characters than
  // Xvfb has spare keycodes: past that the oldest binding is taken over.)
  std::set<unsigned> layoutKeys, spareKeys;  // keycodes
  std::u32string bound;
  for (const XEventSeen& e : recorder->only("key")) {
    if (recorder->firstLevel(before, e.keycode) == e.detail) {
      layoutKeys.insert(e.keycode);
    } else if (spareKeys.insert(e.keycode).second) {
      EXPECT_EQ(recorder->firstLevel(before, e.keycode), static_cast<KeySym>(NoSymbol));
      bound.push_back(test::keysymChar(e.detail));
    }
  }
  EXPECT_EQ(bound, U"HY!#_+*\">~\u00e9\u00c9\u65e5\U0001F600");
  EXPECT_FALSE(recorder->anyKeyDown());
  injector.reset();  // ends the session
  EXPECT_EQ(recorder->keymap(), before);
}

TEST_F(X11Injection, BoundKeycodesArePutBackSoonAfterTheirLastPress) {
  const std::vector<KeySym> before = recorder->keymap();
  auto opened = Injector::open(server.display(), {.settle = {}, .keep = std::chrono::milliseconds(1)});
  ASSERT_TRUE(opened);
  injector = std::move(*opened);
  injector->typeText("\xE6\x97\xA5!");
  // Bounded wait for the unbinding thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (recorder->keymap() != before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(recorder->keymap(), before);
  settle();
  EXPECT_EQ(recorder->only("key").size(), 2u);
  EXPECT_FALSE(recorder->anyKeyDown());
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
