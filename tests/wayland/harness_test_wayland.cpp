// The Wayland harness records real input: sway's own cursor commands and keys
// from a virtual keyboard reach the recording client where they should.

#include <fmt/format.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/process.h"
#include "client_wayland.h"
#include "devices_wayland.h"
#include "support/temp_dir.h"
#include "sway_wayland.h"

namespace tovana::test {
namespace {

using std::chrono::milliseconds;

std::optional<WlEventSeen> lastOf(const WaylandRecorder& r, const std::string& kind) {
  const std::vector<WlEventSeen> seen = r.only(kind);
  if (seen.empty()) return std::nullopt;
  return seen.back();
}

// The recorder's last pointer position, or (-1, -1).
std::pair<double, double> pointerOf(const WaylandRecorder& r) {
  const auto m = lastOf(r, "motion");
  return m ? std::pair{m->x, m->y} : std::pair{-1.0, -1.0};
}

WlEventSeen button(const char* kind, int output, int x, int y, uint32_t detail) {
  WlEventSeen e;
  e.kind = kind;
  e.output = output;
  e.x = x;
  e.y = y;
  e.detail = detail;
  return e;
}

struct PointCase {
  int x, y;
  int output;  // the window it must arrive on
};

struct LayoutCase {
  const char* name;
  std::vector<OutputSpec> outputs;
  std::vector<PointCase> points;
};

const std::vector<LayoutCase> layoutCases = {
    {"one output", {OutputSpec{}}, {{100, 200, 0}, {0, 0, 0}, {1279, 719, 0}, {640, 360, 0}}},
    {"two side by side",
     {OutputSpec{}, OutputSpec{800, 600, 1280, 0}},
     {{100, 200, 0}, {1400, 300, 1}, {1279, 10, 0}, {1280, 10, 1}, {2079, 599, 1}, {5, 5, 0}}},
    {"two, the second below",
     {OutputSpec{}, OutputSpec{800, 600, 0, 720}},
     {{300, 700, 0}, {300, 720, 1}, {799, 1319, 1}, {10, 10, 0}}},
};

TEST(WaylandHarness, SwayCursorReachesTheWindowsAtGlobalPoints) {
  for (const LayoutCase& layout : layoutCases) {
    SCOPED_TRACE(layout.name);
    Sway sway(layout.outputs);
    ASSERT_TRUE(sway.running());
    WaylandRecorder recorder(sway.socketPath());
    // The seat's own pointer, there from the start.
    ASSERT_TRUE(recorder.hasPointer());
    EXPECT_TRUE(recorder.events.empty());

    // The outputs as configured, in order.
    const auto outputs = recorder.outputs();
    ASSERT_EQ(outputs.size(), layout.outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
      EXPECT_EQ(outputs[i].name, fmt::format("HEADLESS-{}", i + 1));
      EXPECT_EQ((std::array{outputs[i].x, outputs[i].y, outputs[i].width, outputs[i].height}),
                (std::array{layout.outputs[i].x, layout.outputs[i].y, layout.outputs[i].width,
                            layout.outputs[i].height}));
    }

    bool namedSeat = true;  // "seat0" and "-" (the current seat) by turns
    for (const PointCase& p : layout.points) {
      SCOPED_TRACE(fmt::format("point {},{}", p.x, p.y));
      const std::string seat = namedSeat ? "seat0" : "-";
      namedSeat = !namedSeat;
      sway.message({"seat", seat, "cursor", "set", std::to_string(p.x), std::to_string(p.y)});
      const std::pair<double, double> want{p.x, p.y};
      EXPECT_TRUE(recorder.waitFor([&](const WaylandRecorder& r) { return pointerOf(r) == want; }))
          << "the pointer is at " << pointerOf(recorder).first << "," << pointerOf(recorder).second;
      EXPECT_EQ(lastOf(recorder, "motion")->output, p.output);

      sway.message({"seat", seat, "cursor", "press", "button1"});
      EXPECT_TRUE(recorder.waitFor([](const WaylandRecorder& r) {
        return r.buttonsDown() == std::set<uint32_t>{BTN_LEFT};
      }));
      const auto press = lastOf(recorder, "press");
      ASSERT_TRUE(press);
      EXPECT_EQ(*press, button("press", p.output, p.x, p.y, BTN_LEFT));
      sway.message({"seat", seat, "cursor", "release", "button1"});
      EXPECT_TRUE(
          recorder.waitFor([](const WaylandRecorder& r) { return r.buttonsDown().empty(); }));
      EXPECT_EQ(*lastOf(recorder, "release"), button("release", p.output, p.x, p.y, BTN_LEFT));
    }

    // sway's button3 is the right button. (A drag cannot be made by sway's
    // commands: with a button down its warps send no motion.)
    sway.message({"seat", "seat0", "cursor", "press", "button3"});
    EXPECT_TRUE(recorder.waitFor(
        [](const WaylandRecorder& r) { return r.buttonsDown() == std::set<uint32_t>{BTN_RIGHT}; }));
    sway.message({"seat", "seat0", "cursor", "release", "button3"});
    EXPECT_TRUE(recorder.waitFor([](const WaylandRecorder& r) { return r.buttonsDown().empty(); }));
    const PointCase& last = layout.points.back();
    EXPECT_EQ(*lastOf(recorder, "release"),
              button("release", last.output, last.x, last.y, BTN_RIGHT));
  }
}

TEST(WaylandHarness, SwayWheelButtonsArriveAsAxisSteps) {
  Sway sway;
  ASSERT_TRUE(sway.running());
  WaylandRecorder recorder(sway.socketPath());
  ASSERT_TRUE(recorder.hasPointer());
  sway.message({"seat", "-", "cursor", "set", "500", "400"});

  // sway's buttons 4 to 7 are one wheel step each: up, down, left, right.
  struct WheelCase {
    const char* button;
    uint32_t axis;
    int32_t steps;
  };
  for (const WheelCase& c : {WheelCase{"button4", 0, -1}, WheelCase{"button5", 0, 1},
                             WheelCase{"button6", 1, -1}, WheelCase{"button7", 1, 1}}) {
    SCOPED_TRACE(c.button);
    const size_t before = recorder.only("axis").size();
    sway.message({"seat", "-", "cursor", "press", c.button});
    ASSERT_TRUE(recorder.waitFor(
        [&](const WaylandRecorder& r) { return r.only("axis").size() == before + 1; }));
    const WlEventSeen axis = recorder.only("axis").back();
    EXPECT_EQ(axis.detail, c.axis);
    EXPECT_EQ(axis.discrete, c.steps);
    EXPECT_GT(axis.value * c.steps, 0) << "value " << axis.value;
    EXPECT_EQ(std::pair(axis.x, axis.y), std::pair(500.0, 400.0));
    EXPECT_EQ(axis.output, 0);
  }
  // No button is left down by the wheel.
  EXPECT_TRUE(recorder.buttonsDown().empty());
}

TEST(WaylandHarness, KeysAreReadThroughTheKeymapOfTheirMoment) {
  Sway sway({OutputSpec{}, OutputSpec{800, 600, 1280, 0}});
  ASSERT_TRUE(sway.running());
  WaylandRecorder recorder(sway.socketPath());
  ASSERT_TRUE(recorder.hasKeyboard());
  // A keyboard added after the recorder, typing at once (as a backend does):
  // none of its keys is lost.
  WlrootsDevices devices(sway.socketPath());

  const auto tap = [&](uint32_t key) {
    devices.key(key, true);
    devices.key(key, false);
  };
  tap(KEY_Q);
  devices.modifiers(1, 0, 0, 0);  // Shift (the first modifier of these maps)
  tap(KEY_Q);
  devices.modifiers(0, 0, 0, 0);
  // A new keymap between two keys: the second is read through it (French: Q types 'a').
  devices.keymap(WlrootsDevices::keymapFor("fr"));
  tap(KEY_Q);
  devices.keymap(WlrootsDevices::keymapFor("us"));
  tap(KEY_Q);
  tap(KEY_ENTER);
  tap(KEY_TAB);
  tap(KEY_LEFT);  // no text
  devices.key(KEY_A, true);
  devices.sync();

  EXPECT_TRUE(recorder.waitFor([](const WaylandRecorder& r) { return r.keysDown().size() == 1; }));
  EXPECT_EQ(recorder.text(), U"qQaq\n\t\uFFFDa");
  EXPECT_EQ(recorder.keysDown(), std::set<uint32_t>{KEY_A});
  const auto keys = recorder.only("key");
  ASSERT_EQ(keys.size(), 8u);
  EXPECT_EQ(keys[1].keysym, 0x51u);  // Q
  EXPECT_EQ(keys[2].utf8, "a");
  // On the window with the keyboard focus: sway's focused output's, the first.
  EXPECT_EQ(recorder.keyboardOutput(), 0);
  for (const WlEventSeen& k : keys) EXPECT_EQ(k.output, 0);
  devices.key(KEY_A, false);
  devices.sync();
  EXPECT_TRUE(recorder.waitFor([](const WaylandRecorder& r) { return r.keysDown().empty(); }));

  // Focus moved to the other output: the keys follow it there.
  sway.message({"focus", "output", "HEADLESS-2"});
  EXPECT_TRUE(recorder.waitFor([](const WaylandRecorder& r) { return r.keyboardOutput() == 1; }));
  tap(KEY_B);
  devices.sync();
  EXPECT_TRUE(recorder.waitFor([](const WaylandRecorder& r) { return r.text().ends_with(U"b"); }));
  EXPECT_EQ(recorder.only("key").back().output, 1);
}

// Sets or unsets TMPDIR for a scope.
class TmpdirAs {
 public:
  explicit TmpdirAs(const char* value) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    if (value) {
      ::setenv("TMPDIR", value, 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ~TmpdirAs() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(WaylandHarness, SwayRunsWhereverTmpdirIsAndLeavesNothing) {
  TempDir temp;
  ::chmod(temp.path().c_str(), 0755);
  const std::string tooLong = temp.path() + "/" + std::string(60, 'x');
  ASSERT_EQ(::mkdir(tooLong.c_str(), 0755), 0);
  // A short TMPDIR whatever the test's own is (a build tree's may be long).
  std::string shortFolder = "/tmp/tovana-short-XXXXXX";
  ASSERT_NE(::mkdtemp(shortFolder.data()), nullptr);
  ::chmod(shortFolder.c_str(), 0755);
  struct Remove {
    std::string path;
    ~Remove() { ::rmdir(path.c_str()); }
  } removeShort{shortFolder};
  struct TmpdirCase {
    const char* name;
    std::optional<std::string> tmpdir;
    std::string base;  // where sway's folder must be
  };
  for (const TmpdirCase& c : {TmpdirCase{"unset", std::nullopt, "/tmp/"},
                              TmpdirCase{"short", shortFolder, shortFolder + "/"},
                              TmpdirCase{"too long for a socket", tooLong, "/tmp/"}}) {
    SCOPED_TRACE(c.name);
    TmpdirAs tmpdir(c.tmpdir ? c.tmpdir->c_str() : nullptr);
    std::string folder;
    {
      Sway sway;
      ASSERT_TRUE(sway.running());
      EXPECT_TRUE(sway.runtimeDir().starts_with(c.base)) << sway.runtimeDir();
      EXPECT_EQ(sway.socketPath(), sway.runtimeDir() + "/" + sway.display());
      EXPECT_EQ(sway.environment(),
                (std::vector<std::string>{"XDG_RUNTIME_DIR=" + sway.runtimeDir(),
                                          "WAYLAND_DISPLAY=" + sway.display()}));
      EXPECT_EQ(modeOf(sway.runtimeDir()), 0700u);
      WaylandRecorder recorder(sway.socketPath());
      EXPECT_EQ(recorder.outputs().size(), 1u);
      folder = sway.runtimeDir();
    }
    EXPECT_FALSE(exists(folder)) << folder;
  }
}

TEST(WaylandHarness, AnEndedSwayIsNotRunning) {
  Sway sway;
  ASSERT_TRUE(sway.running());
  // (sway ends before it answers.)
  runCaptured(findInPath("swaymsg", "/usr/local/bin:/usr/bin:/bin"),
              {"-s", sway.ipcSocket(), "exit"}, std::chrono::seconds(5));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (sway.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_FALSE(sway.running());
  // A recorder without a compositor fails the test, and does not hang.
  EXPECT_NONFATAL_FAILURE(WaylandRecorder("/nonexistent/wayland-1"), "cannot connect");
}

}  // namespace
}  // namespace tovana::test
