// Input through the Wayland backends, timed from the call (a message's
// arrival) until a client of the benchmark's own has read the event: on a
// headless sway (the wlroots backend) and a headless mutter (GNOME's remote
// desktop). Beside input_typing_x11, which times the same on Xvfb.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "base/utf8.h"
#include "input/wayland/mutter_wayland.h"
#include "input/wayland/wlroots_wayland.h"
#include "wayland/client_wayland.h"
#include "wayland/mutter_wayland.h"
#include "wayland/sway_wayland.h"

namespace {

using tovana::input::wayland::Injector;
using tovana::test::WaylandRecorder;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Characters no layout has a key for, a new set each time (0x4E00 on).
std::string keyless(size_t count, size_t& next) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    tovana::utf8::append(text, static_cast<char32_t>(0x4E00 + next++ % 20000));
  }
  return text;
}

struct Desk {
  std::unique_ptr<tovana::test::Sway> sway;
  std::unique_ptr<tovana::test::Mutter> mutter;
  std::unique_ptr<WaylandRecorder> reader;
  std::unique_ptr<Injector> injector;

  bool open(benchmark::State& state, bool gnome) {
    std::string socket;
    if (gnome) {
      mutter = std::make_unique<tovana::test::Mutter>();
      if (!mutter->running()) return skip(state, "mutter did not start");
      socket = mutter->socketPath();
    } else {
      sway = std::make_unique<tovana::test::Sway>();
      if (!sway->running()) return skip(state, "sway did not start");
      socket = sway->socketPath();
    }
    reader = std::make_unique<WaylandRecorder>(socket);
    std::vector<std::string> vars = gnome ? mutter->environment() : sway->environment();
    std::vector<const char*> env;
    for (const std::string& v : vars) env.push_back(v.c_str());
    env.push_back(nullptr);
    auto opened = gnome ? tovana::input::wayland::openMutter(env.data())
                        : tovana::input::wayland::openWlroots(socket);
    if (!opened) return skip(state, opened.error());
    injector = std::move(*opened);
    // A headless seat has a pointer and keyboard once devices exist; the
    // reader takes them before the first event.
    if (!reader->waitFor([](const WaylandRecorder& r) { return r.hasPointer() && r.hasKeyboard(); },
                         std::chrono::seconds(5))) {
      return skip(state, "the reader got no pointer or keyboard");
    }
    forget();
    return true;
  }

  bool skip(benchmark::State& state, const std::string& why) {
    state.SkipWithError(why.c_str());
    return false;
  }

  // Forgets what the reader has read so far, so that its checks stay short.
  void forget() { reader->events.clear(); }

  // The person's pause before the next text: as long as the typing pace
  // needs to let that text go at once again.
  static void pause(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

  // Waits until the reader has count events of the kind.
  void readUntil(const std::string& kind, size_t count) {
    reader->waitFor([&](const WaylandRecorder& r) { return r.only(kind).size() >= count; },
                    std::chrono::seconds(10));
  }
};

void pointerMove(benchmark::State& state, bool gnome) {
  Desk desk;
  if (!desk.open(state, gnome)) return;
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    desk.forget();
    state.ResumeTiming();
    // Alternating points, so that every call moves the pointer.
    const double x = (i++ % 2) ? 0.25 : 0.75;
    desk.injector->mouseMove(x, 0.5);
    desk.readUntil("motion", 1);
  }
}

void oneKey(benchmark::State& state, bool gnome) {
  Desk desk;
  if (!desk.open(state, gnome)) return;
  for (auto _ : state) {
    state.PauseTiming();
    desk.forget();
    Desk::pause(gnome ? 10ms : 1ms);
    state.ResumeTiming();
    desk.injector->typeText("a", {});
    desk.readUntil("keyup", 1);
  }
}

// Ten characters of no layout, new ones each time: a new keymap first.
void tenNewKeyless(benchmark::State& state) {
  Desk desk;
  if (!desk.open(state, false)) return;
  size_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    desk.forget();
    Desk::pause(10ms);
    const std::string text = keyless(10, next);
    state.ResumeTiming();
    desk.injector->typeText(text, {});
    desk.readUntil("keyup", 10);
  }
}

// A hundred characters already in the keymap.
void hundredBound(benchmark::State& state) {
  Desk desk;
  if (!desk.open(state, false)) return;
  size_t next = 0;
  const std::string text = keyless(100, next);
  desk.injector->typeText(text, {});
  desk.readUntil("keyup", 100);
  for (auto _ : state) {
    state.PauseTiming();
    desk.forget();
    Desk::pause(100ms);
    state.ResumeTiming();
    desk.injector->typeText(text, {});
    desk.readUntil("keyup", 100);
  }
}

// A long text of the layout's characters, after a pause: the typing pace
// lets a burst go at once, then the rest at its steady rate.
void longText(benchmark::State& state, bool gnome, size_t count) {
  Desk desk;
  if (!desk.open(state, gnome)) return;
  std::string text;
  for (size_t n = 0; n < count; ++n) text += "abcdefghij"[n % 10];
  for (auto _ : state) {
    state.PauseTiming();
    desk.forget();
    Desk::pause(2s);
    state.ResumeTiming();
    // The application reads as the text comes.
    std::thread application([&] { desk.readUntil("keyup", count); });
    desk.injector->typeText(text, {});
    application.join();
  }
}

BENCHMARK_CAPTURE(pointerMove, wlroots, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(oneKey, wlroots, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(500);
BENCHMARK(tenNewKeyless)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
BENCHMARK(hundredBound)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);
BENCHMARK_CAPTURE(longText, wlroots_2000, false, 2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(pointerMove, mutter, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(oneKey, mutter, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(200);
BENCHMARK_CAPTURE(longText, mutter_300, true, 300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
