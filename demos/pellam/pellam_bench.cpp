// The target-shooting demonstration stepped headless for twelve virtual seconds with the pointer sweeping
// the scene and clicking, so every frame picks: virtual seconds per host second on the reference board
// (800 x 600) and at 640 x 400, and frames per host second.
#include <string>

#include "demos/common/testing/stepped_bench.h"
#include "demos/pellam/pellam.h"

namespace {

void BM_PellamPicking(benchmark::State& state, const char* card) {
  // The card's start shows no picture for its first hundred presents.
  std::string script = "wait mouse move -3000 -3000\nframe 150 mouse move 700 150\n";
  for (int k = 0; k < 16; ++k)
    script += "+500ms mouse move " + std::to_string(k % 2 ? -150 : 150) + " " + std::to_string(k % 4 < 2 ? 20 : -20) +
              "\n+30ms mouse press L\n+60ms mouse release L\n";
  script += "@12s key esc\nlimit 60s\n";
  demos::testing::stepped_benchmark(state, card, "C:\\KVXDEMO\\PELLAM.EXE", pellam::pellam_main, {}, script);
}
BENCHMARK_CAPTURE(BM_PellamPicking, reference_800x600, "reference")->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PellamPicking, l7t9_640x400, "L7T9")->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
