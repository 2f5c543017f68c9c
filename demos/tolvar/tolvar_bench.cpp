// The knight demonstration stepped headless in demo mode: virtual seconds per host second on the reference
// board (800 x 600), and frames per host second of the observer and of knight 1's eyes at 640 x 400.
#include <benchmark/benchmark.h>

#include <string>

#include "demos/common/testing/demo_machine.h"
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
  double virtualSeconds = 0, frames = 0;
  for (auto _ : state) {
    demos::testing::DemoMachine m(card);
    m.config.argv0("C:\\KVXDEMO\\TOLVAR.EXE");
    uint64_t presents = 0;
    const pc::RunResult r = m.run(tolvar::tolvar_main, {}, script, {},
                                  [&](pc::Machine& machine) { presents = machine.display().presents(); });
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
BENCHMARK_CAPTURE(BM_KnightsDemoMode, reference_800x600, "reference", false)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_KnightsDemoMode, l7t9_observer_640x400, "L7T9", false)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_KnightsDemoMode, l7t9_eyes_640x400, "L7T9", true)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
