// The knight demonstration stepped headless in demo mode: virtual seconds per host second on the reference
// board (800 x 600), and frames per host second of the observer and of knight 1's eyes at 640 x 400.
#include <benchmark/benchmark.h>

#include <string>

#include "demos/common/testing/stepped_bench.h"
#include "demos/tolvar/tolvar.h"

namespace {

// Twenty virtual seconds; with `eyes` the first ones go into knight 1's eyes, and demo mode is paused there.
void BM_KnightsDemoMode(benchmark::State& state, const char* card, bool eyes) {
  const std::string script = std::string("wait mouse move -3000 -3000\n") +
                             (eyes ? "@2s mouse move 20 396\n+100ms mouse press L\n+100ms mouse release L\n"
                                     "+100ms mouse move -20 0\n+100ms mouse press L\n+100ms mouse release L\n"
                                     "+100ms mouse move 0 -200\n"
                                   : "") +
                             "@20s key esc\nlimit 120s\n";
  demos::testing::stepped_benchmark(state, card, "C:\\KVXDEMO\\TOLVAR.EXE", tolvar::tolvar_main, {}, script);
}
BENCHMARK_CAPTURE(BM_KnightsDemoMode, reference_800x600, "reference", false)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_KnightsDemoMode, l7t9_observer_640x400, "L7T9", false)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_KnightsDemoMode, l7t9_eyes_640x400, "L7T9", true)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
