// The wlroots backend against a headless sway, through a client of the
// tests' own that records what an application receives.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "input/wayland/connection_wayland.h"
#include "input/wayland/wlroots_wayland.h"
#include "wayland/client_wayland.h"
#include "wayland/devices_wayland.h"
#include "wayland/sway_wayland.h"

namespace tovana::input::wayland {
namespace {

using test::OutputSpec;
using test::WaylandRecorder;
using test::WlEventSeen;

// A desktop: sway with the computer's own mouse and keyboard plugged in, an
// application's window on each output, and the backend.
struct Desk {
  test::Sway sway;
  std::unique_ptr<WaylandRecorder> recorder;
  std::unique_ptr<test::WlrootsDevices> own;
  std::unique_ptr<Injector> injector;

  explicit Desk(std::vector<OutputSpec> outputs = {OutputSpec{}}) : sway(std::move(outputs)) {
    if (!sway.running()) return;
    recorder = std::make_unique<WaylandRecorder>(sway.socketPath());
    own = std::make_unique<test::WlrootsDevices>(sway.socketPath());
    auto opened = openWlroots(sway.socketPath());
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error());
    if (opened) injector = std::move(*opened);
    EXPECT_TRUE(recorder->waitFor(
        [](const WaylandRecorder& r) { return r.hasPointer() && r.hasKeyboard(); }));
    // Only what the backend sends from here on.
    if (injector) injector->sync();
    recorder->drain();
    recorder->events.clear();
  }
  bool ready() const { return injector != nullptr; }
};

// Pointer operations land where the fraction of the main display says: on
// one output, on two with the main one first, and on two where the main one
// (at the layout's origin) is listed second.
TEST(WlrootsBackend, PointerOperationsLandOnTheMainDisplay) {
  struct Layout {
    const char* what;
    std::vector<OutputSpec> outputs;
  } layouts[] = {
      {"one output", {{1280, 720, 0, 0}}},
      {"main first", {{1280, 720, 0, 0}, {800, 600, 1280, 0}}},
      {"main second", {{800, 600, 1280, 0}, {1280, 720, 0, 0}}},
  };
  for (const Layout& layout : layouts) {
    Desk desk(layout.outputs);
    ASSERT_TRUE(desk.ready()) << layout.what;
    WaylandRecorder& recorder = *desk.recorder;
    Injector* injector = desk.injector.get();
    injector->mouseMove(0.5, 0.5);
    injector->mouseButton(Button::left, Press::down, 0.25, 0.75);
    injector->mouseButton(Button::left, Press::up, 0.25, 0.75);
    injector->mouseButton(Button::right, Press::down, 0.1, 0.1);
    injector->mouseButton(Button::right, Press::up, 0.1, 0.1);
    // A drag.
    injector->mouseButton(Button::left, Press::down, 0.2, 0.2);
    injector->mouseMove(0.4, 0.6);
    injector->mouseButton(Button::left, Press::up, 0.4, 0.6);
    injector->sync();
    ASSERT_TRUE(recorder.waitFor([](const WaylandRecorder& r) {
      return r.only("release").size() == 3;
    })) << layout.what;
    EXPECT_EQ(recorder.only("motion").front().x, 640) << layout.what;
    EXPECT_EQ(recorder.only("motion").front().y, 360) << layout.what;
    EXPECT_EQ(test::buttonEvents(recorder),
              (std::vector<std::string>{"press 272 320,540", "release 272 320,540",
                                        "press 273 128,72", "release 273 128,72",
                                        "press 272 256,144", "release 272 512,432"}))
        << layout.what;
    EXPECT_TRUE(recorder.buttonsDown().empty()) << layout.what;
    if (layout.outputs.size() == 2) {
      // Beyond the main display's right edge: on the other output.
      injector->mouseMove(1.5, 0.5);
      injector->sync();
      ASSERT_TRUE(recorder.waitFor([](const WaylandRecorder& r) {
        return !r.only("motion").empty() && r.only("motion").back().x == 1920;
      })) << layout.what;
      EXPECT_EQ(recorder.only("motion").back().y, 360) << layout.what;
    }
  }
}

// Whole lines: dy > 0 is up, dx > 0 left, as the TV sends them; one click
// of the wheel per line.
TEST(WlrootsBackend, ScrollingIsWheelClicksInTheTvsDirections) {
  Desk desk;
  ASSERT_TRUE(desk.ready());
  WaylandRecorder& recorder = *desk.recorder;
  Injector* injector = desk.injector.get();
  injector->mouseMove(0.5, 0.5);
  injector->scroll(0, 2);
  injector->scroll(0, -1);
  injector->scroll(3, 0);
  injector->scroll(-1, 0);
  injector->sync();
  ASSERT_TRUE(
      recorder.waitFor([](const WaylandRecorder& r) { return r.only("axis").size() == 7; }));
  std::vector<std::string> seen;
  for (const WlEventSeen& e : recorder.only("axis")) {
    seen.push_back(fmt::format("{} {}", e.detail == 0 ? "v" : "h", e.discrete));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"v -1", "v -1", "v 1", "h -1", "h -1", "h -1", "h 1"}));
}

// Named keys and texts arrive exactly as sent: characters of no layout, more
// distinct ones than a keymap holds, while the computer's own keyboard has a
// French layout with Caps Lock and Shift on.
TEST(WlrootsBackend, KeysAndTextsArriveExactly) {
  Desk desk;
  ASSERT_TRUE(desk.ready());
  WaylandRecorder& recorder = *desk.recorder;
  Injector* injector = desk.injector.get();
  desk.own->keymap(test::WlrootsDevices::keymapFor("fr"));
  desk.own->modifiers(1, 0, 2, 0);  // Shift held, Caps Lock locked
  desk.own->sync();
  std::string many;  // 300 distinct characters: more than the 247 keycodes
  std::u32string many32;
  for (char32_t c = 0x4E00; c < 0x4E00 + 300; ++c) {
    utf8::append(many, c);
    many32 += c;
  }
  struct Case {
    std::string text;
    std::u32string expected;
  } cases[] = {
      {"äöü ß € 日本 😀 Ω", U"äöü ß € 日本 😀 Ω"},
      {"Hello, World!\r\nTab\there", U"Hello, World!\nTab\there"},
      {many, many32},
      {"again: 日本 ß", U"again: 日本 ß"},
  };
  for (const Case& c : cases) {
    recorder.events.clear();
    injector->typeText(c.text, {});
    injector->sync();
    const size_t want = c.expected.size();
    recorder.waitFor([&](const WaylandRecorder& r) { return r.only("keyup").size() >= want; });
    EXPECT_EQ(recorder.text(), c.expected);
    EXPECT_TRUE(recorder.keysDown().empty());
  }
  recorder.events.clear();
  for (const char* name : {"enter", "tab", "backspace", "left", "pagedown", "nokey"}) {
    injector->pressKey(name);
  }
  injector->sync();
  ASSERT_TRUE(
      recorder.waitFor([](const WaylandRecorder& r) { return r.only("keyup").size() == 5; }));
  std::vector<uint32_t> keysyms;
  for (const WlEventSeen& e : recorder.only("key")) keysyms.push_back(e.keysym);
  EXPECT_EQ(keysyms, (std::vector<uint32_t>{0xff0d, 0xff09, 0xff08, 0xff51, 0xff56}));
}

// An application busy for a second while a long text is typed gets all of
// it: sway drops a client that has not read about 2,900 characters' worth.
TEST(WlrootsBackend, ABusyApplicationGetsTheWholeText) {
  Desk desk;
  ASSERT_TRUE(desk.ready());
  WaylandRecorder& recorder = *desk.recorder;
  std::string text;
  std::u32string expected;
  while (expected.size() < 3500) {
    text += "äöü ß € 日本 😀 Ω ok ";
    expected += U"äöü ß € 日本 😀 Ω ok ";
  }
  std::thread application([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    recorder.waitFor(
        [&](const WaylandRecorder& r) { return r.only("keyup").size() >= expected.size(); },
        std::chrono::seconds(15));
  });
  desk.injector->typeText(text, {});
  desk.injector->sync();
  application.join();
  EXPECT_EQ(recorder.text(), expected);
  EXPECT_TRUE(recorder.keysDown().empty());
}

// A text stops before the first character for which the check says so.
TEST(WlrootsBackend, ATextStopsWhereTheCheckSays) {
  Desk desk;
  ASSERT_TRUE(desk.ready());
  WaylandRecorder& recorder = *desk.recorder;
  Injector* injector = desk.injector.get();
  int checks = 0;
  injector->typeText("abc日本ßxyz", [&] { return ++checks > 5; });
  injector->sync();
  recorder.waitFor([](const WaylandRecorder& r) { return r.only("keyup").size() >= 5; });
  recorder.waitFor([](const WaylandRecorder& r) { return r.only("keyup").size() > 5; },
                   std::chrono::milliseconds(200));
  EXPECT_EQ(recorder.text(), U"abc日本");
  EXPECT_TRUE(recorder.keysDown().empty());
}

// What the backend sent before it ends arrives before its devices go; a
// compositor that cannot be reached is refused with the reason.
TEST(WlrootsBackend, TheLastEventsArriveBeforeTheDevicesGo) {
  Desk desk;
  ASSERT_TRUE(desk.ready());
  WaylandRecorder& recorder = *desk.recorder;
  const test::Sway& sway = desk.sway;
  desk.injector->typeText("bye", {});
  desk.injector->mouseButton(Button::left, Press::down, 0.5, 0.5);
  desk.injector->mouseButton(Button::left, Press::up, 0.5, 0.5);
  desk.injector.reset();
  ASSERT_TRUE(
      recorder.waitFor([](const WaylandRecorder& r) { return r.only("release").size() == 1; }));
  EXPECT_EQ(recorder.text(), U"bye");
  EXPECT_EQ(openWlroots(sway.runtimeDir() + "/no-such-socket").error(),
            "cannot connect to the Wayland compositor at " + sway.runtimeDir() + "/no-such-socket");
}

}  // namespace
}  // namespace tovana::input::wayland
