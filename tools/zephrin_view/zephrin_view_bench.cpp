// zephrin-view stepped headless in its busiest view, the terrain under all sixteen ships, on the reference
// board: virtual seconds per host second.
#include <benchmark/benchmark.h>

#include <string>

#include "zephrin/testing/zeph_machine.h"
#include "tools/zephrin_view/zephrin_view.h"

namespace {

void BM_ProbeOverShips(benchmark::State& state) {
  // Ten virtual seconds of level flight towards the ships, the pointer held at the view's centre.
  const std::string script = "@3s mouse to 320 153\n@13s key esc\nlimit 60s\n";
  double virtual_seconds = 0;
  for (auto _ : state) {
    zephrin::testing::ZephMachine m;
    const pc::RunResult r = m.run(zephrin_view::zephrin_view_main, script);
    if (r.status != pc::RunStatus::Exited || r.exit_code != 0) {
      state.SkipWithError(("the run ended with " + std::to_string(r.exit_code) + ": " + r.diagnostic).c_str());
      return;
    }
    virtual_seconds += double(r.virtual_us) / 1e6;
  }
  state.counters["virtual_s_per_s"] = benchmark::Counter(virtual_seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProbeOverShips)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
