// GNOME's remote desktop backend against a headless mutter, as a Wayland
// client of the test's own receives it.

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "client_wayland.h"
#include "input/wayland/layout_wayland.h"
#include "input/wayland/mutter_wayland.h"
#include "mutter_wayland.h"

namespace tovana::test {
namespace {

using input::Button;
using input::Press;
using input::wayland::Injector;
using input::wayland::KeyboardLayout;
using input::wayland::mutterOffered;
using input::wayland::MutterOptions;
using input::wayland::openMutter;

// NAME=VALUE texts as environ has them.
class Environ {
 public:
  explicit Environ(std::vector<std::string> entries) : entries_(std::move(entries)) {
    for (const std::string& e : entries_) pointers_.push_back(e.c_str());
    pointers_.push_back(nullptr);
  }
  const char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<const char*> pointers_;
};

// Whether the last motion is at the pixel (within a pixel).
bool lastMotionAt(const WaylandRecorder& r, double x, double y) {
  const auto motions = r.only("motion");
  return !motions.empty() && std::abs(motions.back().x - x) <= 1 &&
         std::abs(motions.back().y - y) <= 1;
}

// A mutter, the backend open on it, and the client's windows on every
// monitor, with the seat's pointer and keyboard taken.
struct Session {
  explicit Session(Mutter::Options options = Mutter::Options{}, MutterOptions backend = {})
      : mutter(std::move(options)) {
    if (!mutter.running()) return;
    const Environ env(mutter.environment());
    auto opened = openMutter(env.get(), std::move(backend));
    if (!opened) {
      ADD_FAILURE() << opened.error();
      return;
    }
    injector = std::move(*opened);
    recorder = std::make_unique<WaylandRecorder>(mutter.socketPath());
    if (!recorder->waitFor(
            [](const WaylandRecorder& r) { return r.hasPointer() && r.hasKeyboard(); })) {
      ADD_FAILURE() << "the seat offers no pointer or keyboard";
      recorder.reset();
      return;
    }
    // mutter scales a window in as it maps it (a quarter of a second): until
    // then a point lands elsewhere on it, or beside it. Ready once each
    // window's top left corner is where the monitor's is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const auto& monitors = mutter.options().monitors;
    const MonitorSpec& primary = monitors.at(mutter.options().primary);
    int primaryX = 0;
    for (size_t k = 0; k < mutter.options().primary; ++k) primaryX += monitors[k].width;
    bool placed = true;
    int left = 0;
    for (size_t k = 0; placed && k < monitors.size(); ++k) {
      placed = false;
      const double fx = static_cast<double>(left - primaryX) / primary.width;
      while (!placed && std::chrono::steady_clock::now() < deadline) {
        injector->mouseMove(fx + 1.0 / primary.width, 1.0 / primary.height);
        injector->mouseMove(fx, 0);
        injector->sync();
        placed = recorder->waitFor(
            [&](const WaylandRecorder& r) {
              const auto motions = r.only("motion");
              return !motions.empty() && motions.back().output == static_cast<int>(k) &&
                     motions.back().x == left && motions.back().y == 0;
            },
            std::chrono::milliseconds(50));
      }
      left += monitors[k].width;
    }
    if (!placed) {
      ADD_FAILURE() << "no point landed on a window's top left corner: the windows are not in "
                       "place, or points land elsewhere";
      recorder.reset();
      return;
    }
    recorder->events.clear();
  }
  bool ready() const { return injector && recorder; }
  // Everything sent so far, as the client has it.
  void settle() {
    injector->sync();
    recorder->drain();
  }

  Mutter mutter;
  std::unique_ptr<Injector> injector;
  std::unique_ptr<WaylandRecorder> recorder;
};

TEST(MutterBackend, OpensOnTheSessionBusOfTheEnvironment) {
  Mutter mutter;
  ASSERT_TRUE(mutter.running());
  std::printf("mutter, pipewire and the bus ready in %lld ms\n",
              static_cast<long long>(mutter.startTime().count()));
  const Environ env(mutter.environment());
  EXPECT_TRUE(mutterOffered(env.get()).has_value());
  const auto start = std::chrono::steady_clock::now();
  auto injector = openMutter(env.get());
  ASSERT_TRUE(injector.has_value()) << injector.error();
  std::printf(
      "the remote desktop session open in %.1f ms\n",
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  // Without DBUS_SESSION_BUS_ADDRESS the bus is the runtime folder's.
  const Environ runtimeOnly({"XDG_RUNTIME_DIR=" + mutter.runtimeDir()});
  EXPECT_TRUE(mutterOffered(runtimeOnly.get()).has_value());
  auto second = openMutter(runtimeOnly.get());
  EXPECT_TRUE(second.has_value()) << second.error();
}

TEST(MutterBackend, SaysWhyItCannotBeUsed) {
  const std::string missing = ::testing::TempDir() + "/no-such-runtime";
  struct Case {
    std::vector<std::string> env;
    std::string words;
  } cases[] = {
      {{}, "no session bus"},
      {{"XDG_RUNTIME_DIR="}, "no session bus"},
      {{"XDG_RUNTIME_DIR=" + missing}, "cannot reach the session bus"},
      {{"DBUS_SESSION_BUS_ADDRESS=unix:path=" + missing + "/bus"}, "cannot reach the session bus"},
  };
  for (const Case& c : cases) {
    const Environ env(c.env);
    auto offered = mutterOffered(env.get());
    ASSERT_FALSE(offered.has_value());
    EXPECT_NE(offered.error().find(c.words), std::string::npos) << offered.error();
    auto opened = openMutter(env.get());
    ASSERT_FALSE(opened.has_value());
    EXPECT_NE(opened.error().find(c.words), std::string::npos) << opened.error();
  }
}

TEST(MutterBackend, SaysWhenTheBusHasNoRemoteDesktop) {
  Mutter mutter;
  ASSERT_TRUE(mutter.running());
  // The bus stays; only mutter is gone.
  mutter.endCompositor();
  const Environ env(mutter.environment());
  auto offered = mutterOffered(env.get());
  ASSERT_FALSE(offered.has_value());
  EXPECT_NE(offered.error().find("not on the session bus"), std::string::npos) << offered.error();
  auto opened = openMutter(env.get());
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().find("cannot start a session"), std::string::npos) << opened.error();
}

TEST(MutterBackend, SaysWhenPipeWireIsMissing) {
  Mutter::Options options;
  options.pipewire = false;
  Mutter mutter(options);
  ASSERT_TRUE(mutter.running());
  const Environ env(mutter.environment());
  auto opened = openMutter(env.get());
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().find("does not start"), std::string::npos) << opened.error();
  EXPECT_NE(opened.error().find("pipewire"), std::string::npos) << opened.error();
}

// Fractions of the primary monitor, wherever it is; beyond it, the others.
TEST(MutterBackend, PointsAreFractionsOfThePrimaryMonitor) {
  const std::vector<MonitorSpec> one = {{1280, 720}};
  const std::vector<MonitorSpec> two = {{1024, 768}, {800, 600}};
  struct Case {
    std::vector<MonitorSpec> monitors;
    size_t primary;
    double fx, fy;
    int output;   // where the point lands
    double x, y;  // there, in global pixels
  } cases[] = {
      {one, 0, 0.5, 0.25, 0, 640, 180},
      {one, 0, 0.0, 0.0, 0, 0, 0},
      {one, 0, 0.999, 0.999, 0, 1278.72, 719.28},
      {two, 0, 0.25, 0.75, 0, 256, 576},
      // Not clamped: 1.5 of the primary's width is on the second monitor.
      {two, 0, 1.5, 0.25, 1, 1536, 192},
      // The second monitor primary, to the right of the first.
      {two, 1, 0.5, 0.5, 1, 1024 + 400, 300},
      {two, 1, -0.5, 0.25, 0, 1024 - 400, 150},
  };
  for (const Case& c : cases) {
    Session s(Mutter::Options{c.monitors, "us", c.primary});
    ASSERT_TRUE(s.ready());
    ASSERT_EQ(s.recorder->outputs().size(), c.monitors.size());
    s.injector->mouseMove(c.fx, c.fy);
    s.injector->sync();
    EXPECT_TRUE(s.recorder->waitFor([&](const WaylandRecorder& r) {
      return lastMotionAt(r, c.x, c.y);
    })) << c.fx
        << "," << c.fy << " with monitor " << c.primary << " primary";
    const auto motions = s.recorder->only("motion");
    ASSERT_FALSE(motions.empty());
    EXPECT_EQ(motions.back().output, c.output);
  }
}

TEST(MutterBackend, ClicksAndDragsAtThePoint) {
  Session s;
  ASSERT_TRUE(s.ready());
  struct Case {
    Button button;
    uint32_t code;
  } cases[] = {{Button::left, 0x110}, {Button::right, 0x111}};
  for (const Case& c : cases) {
    s.recorder->events.clear();
    s.injector->mouseButton(c.button, Press::down, 0.25, 0.5);
    s.injector->mouseMove(0.5, 0.5);
    s.injector->mouseButton(c.button, Press::up, 0.75, 0.5);
    s.injector->sync();
    ASSERT_TRUE(
        s.recorder->waitFor([](const WaylandRecorder& r) { return !r.only("release").empty(); }));
    const auto presses = s.recorder->only("press");
    const auto releases = s.recorder->only("release");
    ASSERT_EQ(presses.size(), 1u);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(presses[0].detail, c.code);
    EXPECT_EQ(releases[0].detail, c.code);
    EXPECT_NEAR(presses[0].x, 320, 1);
    EXPECT_NEAR(presses[0].y, 360, 1);
    EXPECT_NEAR(releases[0].x, 960, 1);
    // The drag went through the middle with the button down.
    bool throughMiddle = false;
    for (const auto& e : s.recorder->events) {
      if (e.kind == "release") break;
      if (e.kind == "motion" && std::abs(e.x - 640) <= 1) throughMiddle = true;
    }
    EXPECT_TRUE(throughMiddle);
    EXPECT_TRUE(s.recorder->buttonsDown().empty());
  }
}

TEST(MutterBackend, ScrollsWholeLinesInTheWheelsDirections) {
  Session s;
  ASSERT_TRUE(s.ready());
  s.injector->mouseMove(0.5, 0.5);
  // dy > 0 is lines up, dx > 0 lines left; a wheel's positive steps go down
  // or right. At most 100 lines per axis.
  struct Case {
    int64_t dx, dy;
    int vertical, horizontal;
  } cases[] = {
      {0, 3, -3, 0}, {0, -2, 2, 0},  {4, 0, 0, -4},
      {-1, 0, 0, 1}, {2, -5, 5, -2}, {-1000, 1000, -100, 100},
  };
  for (const Case& c : cases) {
    s.settle();
    s.recorder->events.clear();
    s.injector->scroll(c.dx, c.dy);
    s.injector->sync();
    int vertical = 0;
    int horizontal = 0;
    auto sums = [&](const WaylandRecorder& r) {
      vertical = horizontal = 0;
      for (const auto& e : r.only("axis")) (e.detail == 0 ? vertical : horizontal) += e.discrete;
      return vertical == c.vertical && horizontal == c.horizontal;
    };
    EXPECT_TRUE(s.recorder->waitFor(sums, std::chrono::seconds(2)))
        << c.dx << "," << c.dy << ": vertical " << vertical << ", horizontal " << horizontal;
  }
}

TEST(MutterBackend, PressesNamedKeys) {
  Session s;
  ASSERT_TRUE(s.ready());
  struct Case {
    const char* name;
    uint32_t keysym;
  } cases[] = {
      {"enter", XKB_KEY_Return},  {"backspace", XKB_KEY_BackSpace},
      {"tab", XKB_KEY_Tab},       {"escape", XKB_KEY_Escape},
      {"delete", XKB_KEY_Delete}, {"left", XKB_KEY_Left},
      {"right", XKB_KEY_Right},   {"down", XKB_KEY_Down},
      {"up", XKB_KEY_Up},         {"home", XKB_KEY_Home},
      {"end", XKB_KEY_End},       {"pageup", XKB_KEY_Prior},
      {"pagedown", XKB_KEY_Next}, {"space", XKB_KEY_space},
  };
  for (const Case& c : cases) {
    s.settle();
    s.recorder->events.clear();
    s.injector->pressKey(c.name);
    s.injector->sync();
    ASSERT_TRUE(s.recorder->waitFor([](const WaylandRecorder& r) {
      return !r.only("keyup").empty();
    })) << c.name;
    const auto keys = s.recorder->only("key");
    ASSERT_EQ(keys.size(), 1u) << c.name;
    EXPECT_EQ(keys[0].keysym, c.keysym) << c.name;
    EXPECT_TRUE(s.recorder->keysDown().empty()) << c.name;
  }
  // An unknown name sends nothing.
  s.settle();
  s.recorder->events.clear();
  s.injector->pressKey("Enter");
  s.injector->pressKey("f13");
  s.settle();
  EXPECT_TRUE(s.recorder->only("key").empty());
}

std::u32string decoded(std::string_view text) {
  std::u32string out;
  while (!text.empty()) {
    const utf8::Decoded d = utf8::decode(text);
    out += d.ch;
    text.remove_prefix(d.size);
  }
  return out;
}

TEST(MutterBackend, TypesTextOnTheLayout) {
  Session s;
  ASSERT_TRUE(s.ready());
  const std::string text = "Hello, World! (1+1=2) \"a_b\" ~#$%&*;:'<>?/|\\\ttab\r\nnext";
  s.injector->typeText(text, {});
  s.injector->sync();
  const std::u32string expected = U"Hello, World! (1+1=2) \"a_b\" ~#$%&*;:'<>?/|\\\ttab\nnext";
  EXPECT_TRUE(s.recorder->waitFor([&](const WaylandRecorder& r) { return r.text() == expected; }));
  EXPECT_EQ(s.recorder->text(), expected);
  EXPECT_TRUE(s.recorder->keysDown().empty());
}

// An application busy for a second while a long text is typed gets all of
// it: mutter drops a client that has not read about 230 characters' worth.
TEST(MutterBackend, ABusyApplicationGetsTheWholeText) {
  Session s;
  ASSERT_TRUE(s.ready());
  std::string text;
  while (text.size() < 300) text += "The quick brown fox, 1+1=2! ";
  const std::u32string expected(text.begin(), text.end());
  std::thread application([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    s.recorder->waitFor(
        [&](const WaylandRecorder& r) {
          return r.text().size() >= expected.size() && r.keysDown().empty();
        },
        std::chrono::seconds(15));
  });
  s.injector->typeText(text, {});
  s.injector->sync();
  application.join();
  EXPECT_EQ(s.recorder->text(), expected);
  EXPECT_TRUE(s.recorder->keysDown().empty());
}

TEST(MutterBackend, ReportsOnceTheCharactersNotOnTheLayout) {
  std::vector<std::string> said;
  // The layout as the program reads it: a client of the compositor's own.
  auto layout = std::make_shared<std::unique_ptr<KeyboardLayout>>();
  MutterOptions backend;
  backend.onLayout = [layout](uint32_t keysym) { return !*layout || (*layout)->types(keysym); };
  backend.say = [&](std::string_view line) { said.emplace_back(line); };
  Session s(Mutter::Options{{MonitorSpec{}}, "de"}, backend);
  ASSERT_TRUE(s.ready());
  auto reader = KeyboardLayout::open(s.mutter.socketPath());
  ASSERT_TRUE(reader.has_value()) << reader.error();
  *layout = std::move(*reader);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!(*layout)->known() && std::chrono::steady_clock::now() < deadline) s.recorder->drain();
  ASSERT_TRUE((*layout)->known());
  const std::string first = "äöü ß € 日本 😀 Ω";
  const std::string second = "Äß日😀x\x01";
  s.injector->typeText(first, {});
  s.injector->typeText(second, {});
  s.injector->sync();
  // What the layout has, exactly, in order; the rest each once, in order of
  // first appearance.
  std::u32string expected;
  std::u32string missing;
  for (const char32_t ch : decoded(first + second)) {
    if (backend.onLayout(xkb_utf32_to_keysym(ch))) {
      expected += ch;
    } else if (missing.find(ch) == std::u32string::npos) {
      missing += ch;
    }
  }
  // Ω is on the layout only with AltGr and Shift, beyond what mutter reaches.
  for (const char32_t ch : std::u32string(U"äöüß€Äx"))
    EXPECT_NE(expected.find(ch), std::u32string::npos);
  for (const char32_t ch : std::u32string(U"日本😀Ω\x01"))
    EXPECT_NE(missing.find(ch), std::u32string::npos);
  std::string missingText;
  for (const char32_t ch : missing) utf8::append(missingText, ch == 1 ? 0xFFFD : ch);
  EXPECT_TRUE(s.recorder->waitFor([&](const WaylandRecorder& r) { return r.text() == expected; }));
  EXPECT_EQ(s.recorder->text(), expected);
  EXPECT_TRUE(said.empty()) << "said before the session ended";
  s.injector->endSession();
  ASSERT_EQ(said.size(), 1u);
  // The control character shown as U+FFFD.
  EXPECT_EQ(said[0], "Not typed, not on this computer's keyboard layout: “" + missingText + "”");
  // The next session starts with nothing to say; its own characters are said at the end.
  s.injector->typeText("ä", {});
  s.injector->endSession();
  EXPECT_EQ(said.size(), 1u);
  s.injector->typeText("日", {});
  s.injector.reset();
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[1], "Not typed, not on this computer's keyboard layout: “日”");
}

TEST(MutterBackend, StopsTextBeforeTheCharacterTheCheckStops) {
  Session s;
  ASSERT_TRUE(s.ready());
  for (const int n : {0, 1, 7}) {
    s.settle();
    s.recorder->events.clear();
    int asked = 0;
    s.injector->typeText("abcdefghijklmnop", [&] { return asked++ == n; });
    s.injector->sync();
    const std::u32string expected =
        std::u32string(U"abcdefghijklmnop").substr(0, static_cast<size_t>(n));
    s.recorder->waitFor(
        [&](const WaylandRecorder& r) { return r.text().size() >= expected.size(); },
        std::chrono::seconds(2));
    s.settle();
    EXPECT_EQ(s.recorder->text(), expected) << n;
    EXPECT_EQ(asked, n + 1) << "asked once before each character, up to the stop";
  }
}

TEST(MutterBackend, LeavesNothingHeld) {
  for (const bool endSessionFirst : {false, true}) {
    Session s;
    ASSERT_TRUE(s.ready());
    s.injector->mouseButton(Button::left, Press::down, 0.5, 0.5);
    s.injector->mouseButton(Button::right, Press::down, 0.5, 0.5);
    s.injector->sync();
    ASSERT_TRUE(
        s.recorder->waitFor([](const WaylandRecorder& r) { return r.buttonsDown().size() == 2; }));
    if (endSessionFirst) {
      s.injector->endSession();
      EXPECT_TRUE(
          s.recorder->waitFor([](const WaylandRecorder& r) { return r.buttonsDown().empty(); }));
      // Still usable afterwards.
      s.injector->mouseButton(Button::left, Press::down, 0.5, 0.5);
      s.injector->sync();
      ASSERT_TRUE(s.recorder->waitFor(
          [](const WaylandRecorder& r) { return r.buttonsDown().size() == 1; }));
    }
    s.injector.reset();
    EXPECT_TRUE(s.recorder->waitFor([](const WaylandRecorder& r) {
      return r.buttonsDown().empty();
    })) << (endSessionFirst ? "after endSession" : "at once");
  }
}

// The time from a move's call to the client's event, over 200 moves.
TEST(MutterBackend, MotionLatency) {
  Session s;
  ASSERT_TRUE(s.ready());
  std::vector<double> millis;
  for (int i = 0; i < 200; ++i) {
    const double fx = 0.1 + 0.8 * ((i * 37) % 200) / 200.0;
    const double fy = 0.1 + 0.8 * ((i * 53) % 200) / 200.0;
    const auto start = std::chrono::steady_clock::now();
    s.injector->mouseMove(fx, fy);
    ASSERT_TRUE(s.recorder->waitFor([&](const WaylandRecorder& r) {
      return lastMotionAt(r, fx * 1280, fy * 720);
    })) << "move "
        << i << " to " << fx << "," << fy;
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(millis.begin(), millis.end());
  std::printf("motion call to event: median %.2f ms, p95 %.2f ms, max %.2f ms\n", millis[100],
              millis[190], millis.back());
}

}  // namespace
}  // namespace tovana::test
