// The viewer stepped headless with the eight targets loaded, one of them spinning: virtual seconds per
// host second on the reference board (800 x 600), and frames per host second at 640 x 400.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "demos/common/testing/demo_bench.h"
#include "demos/varnel/varnel.h"

namespace {

void BM_ViewerSpinning(benchmark::State& state, const char* card) {
  // Ten virtual seconds: the pointer to the middle, a rotation, and the spin it leaves.
  const std::string script =
      "wait mouse move -3000 -3000\n+100ms mouse move 400 250\n+100ms mouse press L\n+100ms mouse move 60 0\n"
      "+100ms mouse release L\n@10s key esc\nlimit 60s\n";
  demos::testing::bench_stepped_runs(state, varnel::varnel_main,
                                     {"BANANA.OVX", "BALL.OVX", "C.OVX", "TABLE.OVX", "SLAB.OVX", "TORUS.OVX",
                                      "LAMPSHAD.OVX", "DUMMY.OVX"},
                                     card, "C:\\KVXDEMO\\VARNEL.EXE", script);
}
BENCHMARK_CAPTURE(BM_ViewerSpinning, reference_800x600, "reference")->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ViewerSpinning, l7t9_640x400, "L7T9")->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
