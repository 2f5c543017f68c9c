// Frames per second of the merge and copy routines the programs use most.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sound/mixer.h"

namespace {

constexpr uint32_t kFrames = 1024;

void BM_Merge(benchmark::State& state) {
  const unsigned index = static_cast<unsigned>(state.range(0));
  std::vector<uint8_t> source(kFrames * 4 * 2);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 37);
  std::vector<int32_t> build(kFrames * 2);
  std::vector<int32_t> table(256, 3);
  for (auto _ : state) {
    SndMergeArgs a;
    a.source = source;
    a.build = std::span<int32_t>(build).first((index & kSndMergeStereoOut) ? kFrames * 2 : kFrames);
    a.left_table = table.data();
    a.right_table = table.data();
    a.step_fraction = 0xFD040000u;  // 11025 Hz data on a 22050 Hz output
    a.whole_advance = 0;
    a.whole_plus_one_advance = 4;
    SndMergeRoutine[index](a);
    benchmark::DoNotOptimize(build.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}
// 8-bit mono direct into mono and stereo, 16-bit stereo direct, 8-bit mono scaled and stepped, 16-bit
// stereo scaled and stepped.
BENCHMARK(BM_Merge)->Arg(0)->Arg(1)->Arg(27)->Arg(96)->Arg(107);

void BM_Copy(benchmark::State& state) {
  const unsigned index = static_cast<unsigned>(state.range(0));
  std::vector<int32_t> build(kFrames * 2);
  for (size_t i = 0; i < build.size(); ++i) build[i] = static_cast<int32_t>(i * 97) - 50000;
  std::vector<uint8_t> half(kFrames * 4);
  for (auto _ : state) {
    SndCopyRoutine[index](build, kFrames, half);
    benchmark::DoNotOptimize(half.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}
// 8-bit mono unsigned, and 16-bit stereo signed, each with and without clipping.
BENCHMARK(BM_Copy)->Arg(0)->Arg(64)->Arg(49)->Arg(113);

}  // namespace
