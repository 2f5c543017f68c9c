// The flight game stepped headless in combat on the reference board: level 3 (all four squadrons), sound
// on, the autopilot aiming and the script firing: virtual seconds per host second.
#include <benchmark/benchmark.h>

#include <string>

#include "zephrin/testing/flight_harness.h"

namespace {

void BM_CombatLevelThree(benchmark::State& state) {
  std::string script = "@7s mouse to 320 153\n";
  for (int t = 7000; t < 40000; t += 200)
    script += "@" + std::to_string(t) + "ms mouse press L\n@" + std::to_string(t + 100) + "ms mouse release L\n";
  script += "limit 60s\n";
  double virtual_seconds = 0, frames = 0;
  for (auto _ : state) {
    zephrin::testing::ZephMachine m;
    zephrin::testing::FlightHarness h;
    h.first_level = 3;
    h.aim_below_level = 4;
    h.frame_limit = 400;
    const pc::RunResult r = h.run(m, {"/unhittable"}, script);
    if (r.status != pc::RunStatus::Exited || r.exit_code != 0) {
      state.SkipWithError(("the run ended with " + std::to_string(r.exit_code) + ": " + r.diagnostic).c_str());
      return;
    }
    virtual_seconds += double(r.virtual_us) / 1e6;
    frames += double(h.frames.size());
  }
  state.counters["virtual_s_per_s"] = benchmark::Counter(virtual_seconds, benchmark::Counter::kIsRate);
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CombatLevelThree)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
