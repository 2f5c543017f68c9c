// Fill rate of Gouraud depth-tested triangles on the comparison workload (640x400x16, 20000 right
// triangles a frame of mean area 50, 500 or 5000 pixels): the card's engine alone, fed the register
// stream the library writes for the frame, and the whole stack from the packet list to the pixels.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "vrek/testing/anchor_frames.h"

namespace vrek {
namespace {

// Rates by the triangles' nominal area, as the comparison program counts them.
void setRates(benchmark::State& state, double area, double frames) {
  const double tris = frames * test::kAnchorTriangles;
  state.counters["Mpix/s"] = benchmark::Counter(tris * area / 1e6, benchmark::Counter::kIsRate);
  state.counters["Mtri/s"] = benchmark::Counter(tris / 1e6, benchmark::Counter::kIsRate);
}

double minimum(const std::vector<double>& v) {
  double m = v.empty() ? 0.0 : v[0];
  for (double x : v) m = x < m ? x : m;
  return m;
}

void BM_EngineAlone(benchmark::State& state) {
  const double area = double(state.range(0));
  std::vector<uint8_t> vram(4u << 20);
  pc::kvx::Diag diag;
  test::AnchorStack::EngineStream stream;
  bool rgb565 = false;
  {
    test::AnchorStack stack(area);
    if (!stack.ok()) {
      state.SkipWithError("the library did not start on the reference board");
      return;
    }
    stream = stack.record();
    rgb565 = stack.card().ramdac().rgb565();  // the engine converts RGB in the RAMDAC's format
  }
  test::EngineReplay setup(stream.setup), triangles(stream.triangles);
  pc::kvx::KvxEngine e(vram, pc::kvx::EngineConfig{}, diag);
  e.set_rgb565(rgb565);
  setup.run(e);
  const std::vector<uint8_t> cleared = vram;
  double frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(cleared.begin(), cleared.end(), vram.begin());  // cleared, and not timed
    state.ResumeTiming();
    triangles.run(e);
    benchmark::DoNotOptimize(vram.data());
    frames += 1;
  }
  setRates(state, area, frames);
}
BENCHMARK(BM_EngineAlone)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->ComputeStatistics("min", minimum);

void BM_WholeStack(benchmark::State& state) {
  const double area = double(state.range(0));
  auto stack = std::make_unique<test::AnchorStack>(area);
  if (!stack->ok()) {
    state.SkipWithError("the library did not start on the reference board");
    return;
  }
  stack->card().log().disable();
  const pc::kvx::CardStats before = stack->card().stats();
  double frames = 0;
  for (auto _ : state) {
    if (!stack->frame()) {
      state.SkipWithError("a frame's packet list failed");
      return;
    }
    frames += 1;
  }
  setRates(state, area, frames);
  const pc::kvx::CardStats& after = stack->card().stats();
  const double tris = frames * test::kAnchorTriangles;
  state.counters["status reads/tri"] = double(after.status_reads - before.status_reads) / tris;
  state.counters["clock events/tri"] = double(after.clock_events - before.clock_events) / tris;
}
BENCHMARK(BM_WholeStack)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->ComputeStatistics("min", minimum);

}  // namespace
}  // namespace vrek
