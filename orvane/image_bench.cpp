// Rates of the image path a texture load runs: reading and resampling a picture, and reducing it to
// the device palette with error diffusion.
#include <benchmark/benchmark.h>

#include <string>

#include "orvane/library_state.h"
#include "orvane/orvane.h"
#include "platform/core/machine.h"
#include "platform/dos/dos.h"
#include "platform/dos/test_folder.h"
#include "formats/image_writer.h"

namespace {

// The library open on a device built on the base layer, with a 256 x 256 colour picture on drive C:.
struct Library {
  pc::testing::TestFolder folder;
  pc::Machine machine{pc::Config::headless().drive('C', folder.str())};
  pc::Machine::Scope scope{machine};
  Library() {
    orvane::resetState();
    OvOpen("NullDevice", nullptr, 0, nullptr);
    OvKvxBaseOpen(OvGetDevice(), 640, 400, 8, 20);
    orvane::state().image.paletteCount = 0;
    OvGetDevice()->convertRaster = OvConvertTo8BitRaster;
    const auto bytes = image_writer::writeBmp(image_writer::colourImage(256, 256, [](int32_t x, int32_t y) {
      return image_writer::Rgb{uint8_t(x), uint8_t(y), uint8_t(x ^ y)};
    }));
    folder.write("PIC.BMP", std::string(bytes.begin(), bytes.end()));
  }
  ~Library() {
    OvClose();
    orvane::resetState();
  }
};

void BM_ReadAndResample(benchmark::State& state) {
  Library lib;
  for (auto _ : state) {
    OvRaster* r = OvReadImageFile("C:\\PIC.BMP", OvReadTextureShape | OvReadKeep8Bit, 0);
    benchmark::DoNotOptimize(r);
    OvDestroyRaster(r);
  }
  state.SetItemsProcessed(state.iterations() * 256 * 256);  // source pixels
}
BENCHMARK(BM_ReadAndResample);

void BM_ReduceWithDiffusion(benchmark::State& state) {
  Library lib;
  OvRaster* image = OvReadImageFile("C:\\PIC.BMP", OvReadKeep8Bit, 0);
  for (auto _ : state) {
    OvRaster* r = OvReduceRasterTo8(image, OvConvertDither);
    benchmark::DoNotOptimize(r);
    OvDestroyRaster(r);
  }
  OvDestroyRaster(image);
  state.SetItemsProcessed(state.iterations() * 256 * 256);
}
BENCHMARK(BM_ReduceWithDiffusion);

}  // namespace
