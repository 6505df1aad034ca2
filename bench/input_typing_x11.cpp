// Typing and the pointer on a private Xvfb through the X11 backend, timed
// from the call (a message's arrival) until a client of the benchmark's own
// has read the last event: text of keys the layout has, of characters it has
// no key for (bound on the way, or bound already), and a pointer move sent
// right after a short text.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/utf8.h"
#include "input/injector_x11.h"
#include "input/xserver_x11.h"

#include <X11/Xlib.h>

namespace {

using tovana::input::x11::Injector;
using Clock = std::chrono::steady_clock;

// Characters the US layout has no key for: 日本語 and the other CJK ideographs
// from U+4E00 on, distinct ones cycling.
std::string keyless(size_t count, size_t distinct) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    tovana::utf8::append(text, static_cast<char32_t>(0x4E00 + i % distinct));
  }
  return text;
}

struct Desk {
  tovana::test::Xvfb server;
  std::unique_ptr<tovana::test::XRecorder> reader;
  std::unique_ptr<Injector> injector;

  bool open(benchmark::State& state) {
    if (!server.running()) {
      state.SkipWithError("Xvfb did not start");
      return false;
    }
    reader = std::make_unique<tovana::test::XRecorder>(server.display());
    auto opened = Injector::open(server.display());
    if (!opened) {
      state.SkipWithError(opened.error().c_str());
      return false;
    }
    injector = std::move(*opened);
    return true;
  }

  // Waits until the reader has read presses presses (and a motion, when asked).
  void readUntil(size_t presses, bool motion) {
    size_t keys = 0;
    bool moved = false;
    Display* d = reader->display();
    while (keys < presses || (motion && !moved)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == KeyPress) ++keys;
      if (e.type == MotionNotify) moved = true;
    }
  }
};

// Arg 0: 100 layout keys; 1: 100 keyless, bound on the way (the bindings
// put back before each run); 2: 100 keyless, bound already; 3: 100 distinct
// keyless characters, more than the spare keycodes (bound a stretch at a
// time); 4: one layout key, as a TV's keyboard sends them.
void BM_TypeText(benchmark::State& state) {
  Desk desk;
  if (!desk.open(state)) return;
  const int kind = static_cast<int>(state.range(0));
  const std::string text = kind == 0   ? std::string(100, 'a')
                           : kind == 4 ? std::string("a")
                           : kind == 3 ? keyless(100, 100)
                                       : keyless(100, 10);
  const size_t characters = kind == 4 ? 1 : 100;
  for (auto _ : state) {
    if (kind != 2) desk.injector->endSession();
    desk.injector->sync();
    XSync(desk.reader->display(), True);
    const auto start = Clock::now();
    desk.injector->typeText(text);
    desk.readUntil(characters, false);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_TypeText)->DenseRange(0, 4)->ArgName("kind")->Unit(benchmark::kMillisecond)
    ->UseManualTime()->Iterations(20);

// A pointer move sent right after a 10-character Japanese text: from the
// text's call until the move has been read.
void BM_MoveAfterText(benchmark::State& state) {
  Desk desk;
  if (!desk.open(state)) return;
  const std::string text = keyless(10, 10);
  double x = 0.25;
  for (auto _ : state) {
    desk.injector->endSession();
    desk.injector->sync();
    XSync(desk.reader->display(), True);
    x = x == 0.25 ? 0.75 : 0.25;
    const auto start = Clock::now();
    desk.injector->typeText(text);
    desk.injector->mouseMove(x, 0.5);
    desk.readUntil(10, true);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(BM_MoveAfterText)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
