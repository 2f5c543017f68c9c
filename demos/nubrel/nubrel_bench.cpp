// The n-body demonstration stepped headless for twelve virtual seconds with a timed run in them: virtual
// seconds per host second on the reference board (800 x 600) and at 640 x 400, frames per host second, and
// the program's own timed run as its status line reports it (virtual milliseconds for 150 frames).
#include <cstdlib>
#include <string>

#include "demos/common/testing/stepped_bench.h"
#include "demos/nubrel/nubrel.h"
#include "platform/dos/capture.h"

namespace {

void BM_NubrelStepped(benchmark::State& state, const char* card) {
  // The card's start shows no picture for its first hundred presents.
  const std::string script =
      "wait mouse move -3000 -3000\nframe 150 key 3\nframe 200 key t\n+4s capture timed\n@12s key esc\nlimit 60s\n";
  double timedMs = -1;
  demos::testing::stepped_benchmark(state, card, "C:\\KVXDEMO\\NUBREL.EXE", nubrel::nubrel_main, {}, script,
                                    [&](pc::Machine& machine) {
                                      const pc::Frame& f = machine.capture().named().at("timed");
                                      const std::string status = demos::testing::read_text(f, 0, f.height - 8, 40);
                                      const size_t at = status.find("took ");
                                      timedMs = at == std::string::npos ? -1 : std::atof(status.c_str() + at + 5);
                                    });
  state.counters["timed_run_ms"] = timedMs;
}
BENCHMARK_CAPTURE(BM_NubrelStepped, reference_800x600, "reference")->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_NubrelStepped, l7t9_640x400, "L7T9")->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
