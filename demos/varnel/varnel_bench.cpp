// The viewer stepped headless with the eight targets loaded, one of them spinning: virtual seconds per
// host second on the reference board (800 x 600), and frames per host second at 640 x 400.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "demos/common/testing/demo_machine.h"
#include "demos/varnel/varnel.h"

namespace {

void BM_ViewerSpinning(benchmark::State& state, const char* card) {
  // Ten virtual seconds: the pointer to the middle, a rotation, and the spin it leaves.
  const std::string script =
      "wait mouse move -3000 -3000\n+100ms mouse move 400 250\n+100ms mouse press L\n+100ms mouse move 60 0\n"
      "+100ms mouse release L\n@10s key esc\nlimit 60s\n";
  double virtualSeconds = 0, frames = 0;
  for (auto _ : state) {
    demos::testing::DemoMachine m(card);
    uint64_t presents = 0;
    const pc::RunResult r = m.run(varnel::varnel_main,
                                  {"BANANA.OVX", "BALL.OVX", "C.OVX", "TABLE.OVX", "SLAB.OVX", "TORUS.OVX",
                                   "LAMPSHAD.OVX", "DUMMY.OVX"},
                                  script, {}, [&](pc::Machine& machine) { presents = machine.display().presents(); });
    if (r.exit_code != 0 || r.status != pc::RunStatus::Exited) {
      state.SkipWithError(("the run ended with " + std::to_string(r.exit_code) + ": " + r.diagnostic).c_str());
      return;
    }
    virtualSeconds += double(r.virtual_us) / 1e6;
    frames += double(presents);
  }
  state.counters["virtual_s_per_s"] = benchmark::Counter(virtualSeconds, benchmark::Counter::kIsRate);
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_ViewerSpinning, reference_800x600, "reference")->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ViewerSpinning, l7t9_640x400, "L7T9")->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
