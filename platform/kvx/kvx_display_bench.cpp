// Scan-out of a whole picture at 800x600: what the window and every kept frame pay per picture.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "platform/kvx/kvx_display.h"

namespace pc::kvx {
namespace {

// Times one scan-out of an 800x600 picture whose state is set by hand rather than decoded, with
// default inputs, a type-1 RAMDAC palette of 768 random bytes and random video memory. One byte
// per pixel scans as P8, two as Rgb565 and any other width as Rgb32. The fixed seed gives every
// run the same palette and pixels, and each pixel counts as one item.
void BM_ScanOut800x600(benchmark::State& state) {
  const int bytes_per_pixel = int(state.range(0));
  Diag diag;
  const KvxDisplay display(diag);
  Ramdac dac(DacType::T1, 0, 0);
  dac.write(0, 0);
  std::mt19937 rng(3);
  for (int i = 0; i < 768; ++i) dac.write(1, uint8_t(rng()));
  DisplayState s;
  s.shown = true;
  s.hdisp = 800, s.lines = 600;
  s.pitch = 800;
  s.bytes_per_pixel = bytes_per_pixel;
  s.format = bytes_per_pixel == 1   ? PixelFormat::P8
             : bytes_per_pixel == 2 ? PixelFormat::Rgb565
                                    : PixelFormat::Rgb32;
  std::vector<uint8_t> vram(size_t(800 * 600 * bytes_per_pixel));
  for (uint8_t& b : vram) b = uint8_t(rng());
  for (auto _ : state) benchmark::DoNotOptimize(display.scanout(s, DisplayInputs{}, dac, vram));
  state.SetItemsProcessed(state.iterations() * 800 * 600);
}
// Runs once per width the formats above cover, one, two and four bytes, reported in microseconds.
BENCHMARK(BM_ScanOut800x600)
    ->ArgName("bytes_per_pixel")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pc::kvx
