// The target-shooting demonstration stepped headless for twelve virtual seconds with the pointer sweeping the
// scene, so every frame picks: virtual seconds per host second on the reference board (800 x 600) and at
// 640 x 400, and frames per host second.
#include <benchmark/benchmark.h>

#include <string>

#include "demos/common/testing/demo_machine.h"
#include "demos/pellam/pellam.h"

namespace {

void BM_PellamPicking(benchmark::State& state, const char* card) {
  std::string script = "wait mouse move -3000 -3000\nframe 150 mouse move 700 150\n";
  for (int k = 0; k < 16; ++k)
    script += "+500ms mouse move " + std::to_string(k % 2 ? -150 : 150) + " " + std::to_string(k % 4 < 2 ? 20 : -20) +
              "\n+30ms mouse press L\n+60ms mouse release L\n";
  script += "@12s key esc\nlimit 60s\n";
  double virtualSeconds = 0, frames = 0;
  for (auto _ : state) {
    demos::testing::DemoMachine m(card);
    m.config.argv0("C:\\KVXDEMO\\PELLAM.EXE");
    uint64_t presents = 0;
    const pc::RunResult r = m.run(pellam::pellam_main, {}, script, {},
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
BENCHMARK_CAPTURE(BM_PellamPicking, reference_800x600, "reference")->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PellamPicking, l7t9_640x400, "L7T9")->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
