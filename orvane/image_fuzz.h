// The shared body of the image readers' fuzz targets: one machine with the library open on a device
// built on the KVX base layer, whose conversion reduces images to the device palette. Every input is
// read with each kind of read flags; afterwards the program's heap must hold what it held before.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "orvane/library_state.h"
#include "platform/core/machine.h"
#include "platform/dos/dos.h"
#include "platform/dos/test_folder.h"

namespace orvane::fuzzing {

// Images are read row by row, so time grows with width x height; inputs that declare more pixels
// than this are passed over to keep each run short (the reader takes up to 32767 x 32767).
inline constexpr uint64_t kPixelBudget = uint64_t(1) << 22;

struct ImageFuzzMachine {
  pc::testing::TestFolder c;
  pc::Machine machine{pc::Config::headless().drive('C', c.str())};
  pc::Machine::Scope scope{machine};

  ImageFuzzMachine() {
    OvOpen("NullDevice", nullptr, 0, nullptr);
    OvKvxBaseOpen(OvGetDevice(), 640, 400, 8, 20);
    state().image.paletteCount = 0;
    OvGetDevice()->convertRaster = OvConvertTo8BitRaster;
  }
};

inline ImageFuzzMachine& imageFuzzMachine() {
  static ImageFuzzMachine m;
  return m;
}

inline void readImage(const uint8_t* data, size_t size, uint64_t declaredPixels) {
  ImageFuzzMachine& m = imageFuzzMachine();
  if (declaredPixels > kPixelBudget) return;
  if (std::FILE* f = dos::fopen("C:\\FUZZ.IMG", "wb")) {
    dos::fwrite(data, 1, size, f);
    dos::fclose(f);
  }
  const size_t before = m.machine.heap().live_blocks();
  for (int32_t flags : {0, OvReadKeep8Bit, 0x15}) {  // as a picture, as 8-bit indices, as a texture
    if (OvRaster* r = OvReadRaster("C:\\FUZZ.IMG", flags)) OvDestroyRaster(r);
    OvGetError();
  }
  if (OvRaster* r = OvReadMaskRaster("C:\\FUZZ.IMG")) OvDestroyRaster(r);
  OvGetError();
  if (m.machine.heap().live_blocks() != before) std::abort();  // a read left a block behind
}

inline uint32_t le(const uint8_t* p, size_t size, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | (at + size_t(i) < size ? p[at + size_t(i)] : 0);
  return v;
}
inline uint32_t be(const uint8_t* p, size_t size, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | (at + i < size ? p[at + i] : 0);
  return v;
}

}  // namespace orvane::fuzzing
