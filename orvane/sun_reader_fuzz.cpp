// Fuzzes the Sun raster reader with the image stage around it: any bytes as a Sun raster file, read
// as a picture, a texture, an 8-bit image and a mask.
#include "orvane/image_fuzz.h"
#include "testing/fuzz_target.h"
#include "formats/image_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvane::fuzzing::be;
  orvane::fuzzing::readImage(data, size, uint64_t(be(data, size, 4)) * be(data, size, 8));
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  using namespace image_writer;
  std::vector<Rgb> palette;
  for (int i = 0; i < 40; ++i) palette.push_back({uint8_t(i * 6), uint8_t(i * 6), uint8_t(i * 6)});
  auto index = [](int32_t x, int32_t y) { return (x * 7 + y) % 40; };
  auto colour = [](int32_t x, int32_t y) { return Rgb{uint8_t(x * 40), 0x80, uint8_t(y * 30)}; };
  const Image i1 = indexedImage(11, 3, 1, {{0, 0, 0}, {255, 255, 255}}, [](int32_t x, int32_t y) { return (x + y) & 1; });
  const Image i8 = indexedImage(10, 4, 8, palette, index);
  return {
      writeSun(i1, {.map = SunMap::None}),
      writeSun(i8),
      writeSun(i8, {.map = SunMap::Raw}),
      writeSun(i8, {.type = 2, .map = SunMap::None}),
      writeSun(colourImage(5, 3, colour), {.type = 0}),
      writeSun(colourImage(6, 2, colour), {.type = 3}),
      writeSun(colourImage(4, 4, colour, 32)),
      writeSun(colourImage(7, 5, colour), {.type = 2}),
      writeSun(colourImage(20, 60, colour)),
  };
}
