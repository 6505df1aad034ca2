// One input message on the control session's road: reset the reused record,
// decode it and hand it to the dispatch (the input layer's stand-in here).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/output.h"
#include "control/message.h"
#include "input/dispatch.h"

namespace {

using tovana::control::Msg;

const std::string kMove = R"({"type":"input","ev":"move","x":0.41234567,"y":0.5876543})";

void BM_DecodeAndDispatchMove(benchmark::State& state) {
  ::unsetenv("TOVANA_CONTROL_DRYRUN");
  Msg msg;
  if (!tovana::control::decodeMsg(kMove, msg) || msg.Ev != "move") {
    state.SkipWithError("the move message does not decode");
    return;
  }
  for (auto _ : state) {
    tovana::control::reset(msg);
    if (tovana::control::decodeMsg(kMove, msg) && msg.Type == "input") {
      tovana::input::handle(msg, tovana::stdoutOutput());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeAndDispatchMove);

void BM_DecodeMove(benchmark::State& state) {
  Msg msg;
  for (auto _ : state) {
    tovana::control::reset(msg);
    benchmark::DoNotOptimize(tovana::control::decodeMsg(kMove, msg));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeMove);

}  // namespace

BENCHMARK_MAIN();
