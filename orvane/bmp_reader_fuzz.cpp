// Fuzzes the BMP reader with the image stage around it: any bytes as a BMP file, read as a picture,
// a texture, an 8-bit image and a mask.
#include "orvane/image_fuzz.h"
#include "testing/fuzz_target.h"
#include "formats/image_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvane::fuzzing::le;
  // Width and height: 16-bit fields in a 12-byte header, else 32-bit ones.
  const bool core = le(data, size, 14, 4) == 12;
  const uint64_t w = core ? le(data, size, 18, 2) : le(data, size, 18, 4);
  const uint64_t h = core ? le(data, size, 20, 2) : le(data, size, 22, 4);
  orvane::fuzzing::readImage(data, size, w * h);
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  using namespace image_writer;
  std::vector<Rgb> palette;
  for (int i = 0; i < 16; ++i) palette.push_back({uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 5)});
  auto index = [](int32_t x, int32_t y) { return (x < 6 && y > 1) ? 0 : (x * 3 + y) % 16; };
  auto colour = [](int32_t x, int32_t y) { return Rgb{uint8_t(x * 40), uint8_t(y * 30), 77}; };
  const Image i1 = indexedImage(13, 5, 1, {{0, 0, 0}, {255, 255, 255}}, [](int32_t x, int32_t y) { return (x ^ y) & 1; });
  const Image i4 = indexedImage(9, 4, 4, palette, index);
  const Image i8 = indexedImage(20, 6, 8, palette, index);
  const Image c24 = colourImage(5, 3, colour);
  // 33 pixels a row: a fifth byte, and the row padded to 8 bytes.
  const Image i1wide = indexedImage(33, 3, 1, {{0, 0, 0}, {255, 255, 255}},
                                    [](int32_t x, int32_t y) { return (x / 3 + y) & 1; });
  return {
      writeBmp(i1),
      writeBmp(i1wide),
      writeBmp(i4, {.headerSize = 12}),
      writeBmp(i8, {.writeColoursUsed = true}),
      writeBmp(i8, {.runLength = true}),
      writeBmp(i8, {.runLength = true, .deltas = true}),
      writeBmp(indexedImage(128, 128, 8, palette, index), {.runLength = true, .deltas = true}),
      writeBmp(c24),
      writeBmp(c24, {.headerSize = 108}),
      writeBmp(colourImage(30, 70, colour)),
  };
}
