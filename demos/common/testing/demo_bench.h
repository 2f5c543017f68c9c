// Benchmark support for the demonstrations: stepped headless runs of a program, one an iteration, with
// virtual seconds per host second and frames per host second as the benchmark's counters.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "demos/common/testing/demo_machine.h"

namespace demos::testing {

inline void bench_stepped_runs(benchmark::State& state, pc::ProgramMain main, const std::vector<std::string>& args,
                               const std::string& card, const std::string& argv0, const std::string& script) {
  double virtualSeconds = 0, frames = 0;
  for (auto _ : state) {
    DemoMachine m(card);
    m.config.argv0(argv0);
    uint64_t presents = 0;
    const pc::RunResult r = m.run(main, args, script, {}, [&](pc::Machine& machine) { presents = machine.display().presents(); });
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

}  // namespace demos::testing
