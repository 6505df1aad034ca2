// Per-message costs on the remote-control road: decoding a message, handing
// it to the input layer (stand-in, no trace) and the dry-run line.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/output.h"
#include "control/message.h"
#include "input/dispatch.h"
#include "input/dryrun.h"

namespace {

using tovana::control::Msg;

const std::vector<std::string>& messages() {
  static const std::vector<std::string> texts = {
      R"({"type":"input","ev":"move","x":0.41234567,"y":0.5876543})",
      R"({"type":"input","ev":"move","x":0.4133,"y":0.5871})",
      R"({"type":"input","ev":"click","x":0.25,"y":0.75})",
      R"({"type":"input","ev":"scroll","dx":0,"dy":-3.5})",
      R"({"type":"input","ev":"key","key":"enter"})",
      R"({"type":"input","ev":"text","text":"Hello, wörld"})",
  };
  return texts;
}

Msg make(const char* ev, double x, double y) {
  Msg m;
  m.Type = "input";
  m.Ev = ev;
  m.X = x;
  m.Y = y;
  return m;
}

void BM_Decode(benchmark::State& state) {
  const std::string& text = messages()[static_cast<size_t>(state.range(0))];
  if (Msg probe; !tovana::control::decodeMsg(text, probe) || probe.Type != "input") {
    state.SkipWithError("decodeMsg does not decode the message");
    return;
  }
  for (auto _ : state) {
    Msg msg;
    benchmark::DoNotOptimize(tovana::control::decodeMsg(text, msg));
    benchmark::DoNotOptimize(msg);
  }
}
BENCHMARK(BM_Decode)->DenseRange(0, 5)->ArgName("msg");

// Injecting on a Mac would move the real pointer: these run on the stand-in only.
#ifndef __APPLE__
void BM_DispatchMove(benchmark::State& state) {
  ::unsetenv("TOVANA_CONTROL_DRYRUN");
  Msg msg = make("move", 0.41234567, 0.5876543);
  for (auto _ : state) {
    tovana::input::handle(msg, tovana::stdoutOutput());
    msg.X += 1e-9;
  }
}
BENCHMARK(BM_DispatchMove);

void BM_DispatchClick(benchmark::State& state) {
  ::unsetenv("TOVANA_CONTROL_DRYRUN");
  const Msg msg = make("click", 0.25, 0.75);
  for (auto _ : state) tovana::input::handle(msg, tovana::stdoutOutput());
}
BENCHMARK(BM_DispatchClick);

void BM_DispatchKey(benchmark::State& state) {
  ::unsetenv("TOVANA_CONTROL_DRYRUN");
  Msg msg = make("key", 0, 0);
  msg.Key = "pagedown";
  for (auto _ : state) tovana::input::handle(msg, tovana::stdoutOutput());
}
BENCHMARK(BM_DispatchKey);

void BM_DispatchText(benchmark::State& state) {
  ::unsetenv("TOVANA_CONTROL_DRYRUN");
  Msg msg = make("text", 0, 0);
  msg.Text = "Hello, w\xC3\xB6rld";
  for (auto _ : state) tovana::input::handle(msg, tovana::stdoutOutput());
  state.SetItemsProcessed(state.iterations() * 12);  // characters
}
BENCHMARK(BM_DispatchText);
#endif  // __APPLE__

void BM_DryRunLine(benchmark::State& state) {
  Msg msg = make("move", 0.41234567, 0.5876543);
  if (state.range(0) == 1) {
    msg.Ev = "text";
    msg.Text = "Hello, \"w\xC3\xB6rld\"\n";
    msg.Dy = -3.5;
  }
  std::string line;
  for (auto _ : state) {
    line.clear();
    tovana::input::appendInputLine(line, msg);
    benchmark::DoNotOptimize(line.data());
  }
}
BENCHMARK(BM_DryRunLine)->Arg(0)->Arg(1)->ArgName("text");

// The whole dry-run call: the variable, the line and the deferred write (to
// /dev/null once 64 KiB are held).
void BM_DryRunHandle(benchmark::State& state) {
  ::setenv("TOVANA_CONTROL_DRYRUN", "1", 1);
  const int fd = ::open("/dev/null", O_WRONLY);
  {
    tovana::Output out(fd);
    Msg msg = make("move", 0.41234567, 0.5876543);
    for (auto _ : state) {
      tovana::input::handle(msg, out);
      msg.X += 1e-9;
    }
    out.flush();
  }
  ::close(fd);
  ::unsetenv("TOVANA_CONTROL_DRYRUN");
}
BENCHMARK(BM_DryRunHandle);

}  // namespace

BENCHMARK_MAIN();
