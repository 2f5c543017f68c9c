// The guest heap under fragmentation: N small blocks with every other one freed leave N/2 holes too small
// for the request, which then has to be placed past all of them; one allocation and its free a round.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/core/guest_heap.h"
#include "platform/core/guest_memory.h"

namespace {

void BM_HeapPastHoles(benchmark::State& state) {
  constexpr uint32_t kBase = 0x100000, kSize = 16u << 20;
  pc::GuestMemory mem;
  mem.make_ram(kBase, kSize);
  pc::GuestHeap heap(mem, kBase, kSize);
  std::vector<uint32_t> blocks;
  for (int64_t i = 0; i < state.range(0); ++i) blocks.push_back(heap.alloc(32));
  for (size_t i = 0; i < blocks.size(); i += 2) heap.free(blocks[i]);
  for (auto _ : state) {
    const uint32_t p = heap.alloc(200);
    benchmark::DoNotOptimize(p);
    heap.free(p);
  }
  state.counters["holes"] = double(blocks.size() / 2);
}
BENCHMARK(BM_HeapPastHoles)->Arg(100)->Arg(10000)->Arg(100000);

}  // namespace
