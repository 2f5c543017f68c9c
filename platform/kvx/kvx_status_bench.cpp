// Cost of a status wait on the engine queue: a program writes a run of engine registers, then waits for
// half the queue to be free, as the triangle routine does before each triangle. Only the wait is timed
// (by hand, around the call); the variant without a wait times the timer alone.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>

#include "platform/kvx/testing/board_fixture.h"
#include "platform/pc.h"

namespace pc::kvx {
namespace {

void BM_StatusWait(benchmark::State& state) {
  const bool wait = state.range(0) != 0;
  testing::Board b(reference_profile());
  Machine::Scope scope(*b.m);
  const FarPtr window{*b.m->desc().alloc(reference_profile().window_base, 0x3FFF), 0};
  std::array<DwordAt, 34> run{};  // about what one small triangle puts on the queue
  for (uint32_t i = 0; i < run.size(); ++i) run[i] = {0x1C8C, 640 + i};  // the pitch: an entry, no drawing
  const CardStats before = b.card->stats();
  for (auto _ : state) {
    far_write_run32(window, run.data(), run.size());
    const auto start = std::chrono::steady_clock::now();
    if (wait) benchmark::DoNotOptimize(far_wait8(FarPtr{window.sel, 0x1E10}, 0xFF, 32, 0xFF));
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (!wait) b.m->advance_to(b.m->clock().now() + 3);  // about where the wait would have ended
    b.m->progress();  // a drawing program's frames keep the stall watchdog quiet
  }
  const double n = double(state.iterations());
  state.counters["status reads/wait"] = double(b.card->stats().status_reads - before.status_reads) / n;
  state.counters["clock events/wait"] = double(b.card->stats().clock_events - before.clock_events) / n;
}
BENCHMARK(BM_StatusWait)->ArgName("wait")->Arg(0)->Arg(1)->UseManualTime();

}  // namespace
}  // namespace pc::kvx
