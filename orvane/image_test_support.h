// Test support for the image readers: the library open on the NullDevice with a conversion that hands
// back a copy of the image raster (its pixels and palette) and remembers the mode it was asked for.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "orvane/test_machine.h"
#include "formats/image_writer.h"

namespace orvane::testing {

struct ImageTest : LibraryTest {
  static inline int32_t lastMode = -1;
  static inline int32_t conversions = 0;
  static inline std::vector<uint8_t> lastPalette;

  static OvRaster* copyImage(OvRaster* image, int32_t mode) {
    lastMode = mode;
    ++conversions;
    lastPalette.assign(image->palette, image->palette + 768);
    OvRaster* copy = OvCreateRaster(image->width, image->height, image->depth);
    if (copy && copy->pixels) std::memcpy(copy->pixels, image->pixels, size_t(image->stride) * size_t(image->height));
    return copy;
  }

  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1);
    OvGetDevice()->convertRaster = copyImage;
    lastMode = -1;
    conversions = 0;
  }

  void put(const std::string& name, const std::vector<uint8_t>& bytes) {
    folder.write(name, std::string(bytes.begin(), bytes.end()));
  }
  // Reads C:\name through the file stage, as a texture read would with `flags`.
  static OvRaster* read(const std::string& name, int32_t flags = 0) {
    return OvReadImageFile(("C:\\" + name).c_str(), flags, 0);
  }
  static int32_t takeError() {
    return OvGetError() != 0 ? OvGetRawError() : 0;
  }

  // Every pixel of the raster is the image's colour (24-bit) or index with the image's palette (8-bit).
  static void expectImage(const OvRaster* r, const image_writer::Image& im, const std::string& what) {
    ASSERT_NE(r, nullptr) << what;
    ASSERT_EQ(r->width, im.width) << what;
    ASSERT_EQ(r->height, im.height) << what;
    int32_t wrong = 0;
    for (int32_t y = 0; y < im.height; ++y)
      for (int32_t x = 0; x < im.width; ++x) {
        const uint8_t* p = r->pixels + size_t(y) * size_t(r->stride);
        image_writer::Rgb got;
        if (r->depth == 8) {
          const uint8_t i = p[x];
          if (im.bits <= 8 && i != im.indices[size_t(y * im.width + x)]) ++wrong;
          got = {lastPalette[3 * i], lastPalette[3 * i + 1], lastPalette[3 * i + 2]};
        } else {
          got = {p[3 * x], p[3 * x + 1], p[3 * x + 2]};
        }
        const image_writer::Rgb want = im.at(x, y);
        if (!(got == want)) {
          if (wrong < 5)
            ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << int(got.r) << "," << int(got.g) << ","
                          << int(got.b) << " not " << int(want.r) << "," << int(want.g) << "," << int(want.b);
          ++wrong;
        }
      }
    EXPECT_EQ(wrong, 0) << what;
  }
};

}  // namespace orvane::testing
