// Benchmark support for the fighting games' programs: one stepped headless run of a program main per
// iteration on a fresh machine and fresh libraries, reported as virtual seconds per host second
// (`virtual_s_per_s`) and presented frames per host second (`frames/s`).
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "dravik/testing/program_machine.h"
#include "platform/core/display.h"

namespace dravik::testing {

// Every run must end with exit code 0; one that does not stops the benchmark with its diagnostic.
inline void run_program_benchmark(benchmark::State& state, const pc::Config& config, pc::ProgramMain main) {
  double virtual_seconds = 0, frames = 0;
  for (auto _ : state) {
    uint64_t presents = 0;
    const pc::RunResult r =
        run_program(config, main, {}, {}, [&](pc::Machine& m) { presents = m.display().presents(); });
    if (r.status != pc::RunStatus::Exited || r.exit_code != 0) {
      state.SkipWithError(("the run ended with " + std::to_string(r.exit_code) + ": " + r.diagnostic).c_str());
      return;
    }
    virtual_seconds += double(r.virtual_us) / 1e6;
    frames += double(presents);
  }
  state.counters["virtual_s_per_s"] = benchmark::Counter(virtual_seconds, benchmark::Counter::kIsRate);
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

}  // namespace dravik::testing
