// Resampling images to the texture shape: 128 pixels wide, k frames high for images exactly k times as
// high as wide, each output pixel the box-filtered source area it covers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orvane/image_test_support.h"

namespace image_rows_test {

using image_writer::Image;
using image_writer::Rgb;
using orvane::testing::ImageTest;

// The fixture opens the library on the NullDevice before each test, so every read below goes
// through its copying conversion.
struct Resampling : ImageTest {};

// A linear congruential generator restarted from the same seed on each call, so a given size gives
// the same image every run; each pixel advances the state once and takes its three high bytes as
// red, green and blue.
Image noise(int32_t w, int32_t h) {
  uint32_t seed = 12345;
  return image_writer::colourImage(w, h, [&](int32_t, int32_t) {
    seed = seed * 1103515245u + 12345u;
    return Rgb{uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8)};
  });
}

// Byte address of pixel (x, y) in a 24-bit raster: rows are stride bytes apart, pixels 3 bytes, so
// with stride 384 the pixel (1, 2) starts at 2*384 + 3 = 771.
const uint8_t* pixel(const OvRaster* r, int32_t x, int32_t y) { return r->pixels + y * r->stride + 3 * x; }

TEST_F(Resampling, Halving_GivesTheFloorOfEachTwoByTwoMean) {
  const Image im = noise(256, 256);
  put("BIG.BMP", image_writer::writeBmp(im));
  OvRaster* r = read("BIG.BMP", OvReadTextureShape);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->width, 128);
  ASSERT_EQ(r->height, 128);
  ASSERT_EQ(r->depth, 24);
  // 128 pixels times 3 bytes is 384, so rows carry no padding.
  EXPECT_EQ(r->stride, 384);
  int32_t wrong = 0;
  for (int32_t y = 0; y < 128; ++y)
    for (int32_t x = 0; x < 128; ++x) {
      const Rgb a = im.at(2 * x, 2 * y), b = im.at(2 * x + 1, 2 * y), c = im.at(2 * x, 2 * y + 1), d = im.at(2 * x + 1, 2 * y + 1);
      // Integer division floors the mean: channel values 1, 2, 2, 2 sum to 7 and expect 1, not 2.
      const int32_t want[3] = {(a.r + b.r + c.r + d.r) / 4, (a.g + b.g + c.g + d.g) / 4, (a.b + b.b + c.b + d.b) / 4};
      for (int32_t ch = 0; ch < 3; ++ch)
        if (pixel(r, x, y)[ch] != want[ch] && wrong++ < 5)
          ADD_FAILURE() << x << "," << y << " channel " << ch << ": " << int(pixel(r, x, y)[ch]) << " not " << want[ch];
    }
  EXPECT_EQ(wrong, 0);
  OvDestroyRaster(r);
}

TEST_F(Resampling, Doubling_RepeatsEachPixelOnTwoByTwo) {
  const Image im = noise(64, 64);
  put("SMALL.RAS", image_writer::writeSun(im));  // top row first, unlike the BMP above
  OvRaster* r = read("SMALL.RAS", OvReadTextureShape);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->width, 128);
  ASSERT_EQ(r->height, 128);
  int32_t wrong = 0;
  for (int32_t y = 0; y < 128; ++y)
    for (int32_t x = 0; x < 128; ++x) {
      // Each output pixel takes the source pixel at half its coordinates, so output (5, 9) comes
      // from source (2, 4).
      const Rgb want = im.at(x / 2, y / 2);
      const uint8_t* p = pixel(r, x, y);
      if ((p[0] != want.r || p[1] != want.g || p[2] != want.b) && wrong++ < 5)
        ADD_FAILURE() << x << "," << y << ": " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
    }
  EXPECT_EQ(wrong, 0);
  OvDestroyRaster(r);
}

TEST_F(Resampling, OutputShape_KeepsWholeFramesOnly_AndUniformImagesStayUniform) {
  struct Case {
    int32_t w, h, outH;
    bool uniform;  // the image is expected to keep its single colour exactly
  };
  // Height is 128 times h/w only when h is a whole multiple of w: 100x300 gives 3 frames (384),
  // while 100x250, wider images and 1x1 give a single frame of 128; cases marked false check only
  // the shape.
  const Case cases[] = {
      {256, 256, 128, true}, {64, 64, 128, true}, {100, 300, 384, true}, {100, 250, 128, false},
      {128, 384, 384, true}, {300, 100, 128, false}, {1, 1, 128, false},
  };
  const Rgb c{200, 13, 77};
  for (const Case& k : cases) {
    const std::string what = std::to_string(k.w) + "x" + std::to_string(k.h);
    // Each case overwrites the same file name with a single-colour image.
    put("U.BMP", image_writer::writeBmp(image_writer::colourImage(k.w, k.h, [&](int32_t, int32_t) { return c; })));
    OvRaster* r = read("U.BMP", OvReadTextureShape);
    ASSERT_NE(r, nullptr) << what;
    EXPECT_EQ(r->width, 128) << what;
    EXPECT_EQ(r->height, k.outH) << what;
    if (k.uniform) {
      int32_t wrong = 0;
      for (int32_t y = 0; y < r->height; ++y)
        for (int32_t x = 0; x < 128; ++x) {
          const uint8_t* p = pixel(r, x, y);
          wrong += p[0] != c.r || p[1] != c.g || p[2] != c.b;
        }
      EXPECT_EQ(wrong, 0) << what;
    }
    OvDestroyRaster(r);
  }
}

TEST_F(Resampling, EightBitTextureShapedFiles_AreKeptAsTheyAre) {
  // A 128x256 8-bit image is already texture shaped (two whole frames); its indices vary while
  // every palette entry is the same colour.
  const Image im = image_writer::indexedImage(128, 256, 8, std::vector<Rgb>(256, Rgb{1, 2, 3}),
                                              [](int32_t x, int32_t y) { return (x + 3 * y) & 0xFF; });
  // The same image is checked through both the BMP and the Sun raster writer, and each read must
  // keep depth 8 and the original indices.
  for (const auto& [name, bytes] : {std::pair{"T.BMP", image_writer::writeBmp(im)}, std::pair{"T.RAS", image_writer::writeSun(im)}}) {
    put(name, bytes);
    OvRaster* r = read(name, OvReadTextureShape);
    ASSERT_NE(r, nullptr) << name;
    EXPECT_EQ(r->depth, 8) << name;
    expectImage(r, im, name);
    OvDestroyRaster(r);
  }
  // Any other 8-bit image is resampled in colour.
  put("W.BMP", image_writer::writeBmp(image_writer::indexedImage(128, 200, 8, {{9, 8, 7}}, [](int32_t, int32_t) { return 0; })));
  OvRaster* r = read("W.BMP", OvReadTextureShape);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->depth, 24);
  EXPECT_EQ(r->height, 128);
  OvDestroyRaster(r);
}

}  // namespace image_rows_test
