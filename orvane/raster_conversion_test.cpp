// The base layer's palette and colour codes, and converting image rasters to palette indices or 5-6-5
// pixels. Expected palette entries and indices were worked out from the rules by hand and with a
// separate script, not taken from this code.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "orvane/image_test_support.h"

namespace raster_conversion_test {

using image_writer::Image;
using image_writer::Rgb;

// The library open on a device built on the KVX base layer, whose conversion sends each device depth
// to its conversion; palette indices are not offset, as on the KVX device.
struct BaseLayer : orvane::testing::LibraryTest {
  static OvRaster* convertByDepth(OvRaster* image, int32_t mode) {
    return OvGetDevice()->rasterDepth == 16 ? OvConvertTo16BitRaster(image) : OvConvertTo8BitRaster(image, mode);
  }
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1);
    ASSERT_EQ(OvKvxBaseOpen(OvGetDevice(), 640, 400, 8, 20), 1);
    EXPECT_EQ(orvane::state().image.paletteCount, 200);
    orvane::state().image.paletteCount = 0;
    OvGetDevice()->convertRaster = convertByDepth;
  }
  static std::array<int, 3> entry(int32_t i) {
    const auto& im = orvane::state().image;
    return {im.paletteRed[size_t(i)], im.paletteGreen[size_t(i)], im.paletteBlue[size_t(i)]};
  }
  // A 24-bit image raster made by hand.
  static OvRaster* colours(int32_t w, int32_t h, const std::vector<Rgb>& pixels) {
    OvRaster* r = OvCreateRaster(w, h, 24);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) std::memcpy(r->pixels + y * r->stride + 3 * x, &pixels[size_t(y * w + x)], 3);
    return r;
  }
};

TEST_F(BaseLayer, Open_FillsItsSlotsAndBuildsTheGradedPalette) {
  const OvDevice& d = *OvGetDevice();
  EXPECT_EQ(d.rasterDepth, 8);
  EXPECT_EQ(d.shadeLevels, 20);
  EXPECT_EQ(d.maxPolygonVertices, 32);
  EXPECT_EQ(d.importImage, OvKvxImportNothing);
  EXPECT_EQ(d.shadeColor, OvKvxShadeColor);
  EXPECT_EQ(d.info, OvKvxBaseInfo);
  EXPECT_EQ(d.control, OvKvxBaseControl);
  struct Anchor {
    int32_t index;
    std::array<int, 3> rgb;
  };
  const Anchor anchors[] = {
      {0, {0, 0, 0}},         {1, {66, 66, 66}},       {14, {223, 223, 223}},  // value 14 x 0.8 / 15
      {15, {230, 230, 230}},  {19, {249, 249, 249}},  {20, {0, 0, 0}},        // red starts at black
      {35, {230, 0, 0}},      {39, {249, 226, 226}},  {194, {223, 0, 223}},
      {199, {249, 226, 249}},  // the lightest magenta
      {200, {0, 0, 0}},       {255, {0, 0, 0}},
  };
  for (const Anchor& a : anchors) EXPECT_EQ(entry(a.index), a.rgb) << a.index;
}

TEST_F(BaseLayer, InfoAndControl_AnswerThePaletteCodes_AndRecordTheirErrors) {
  struct Case {
    int32_t code, result, value;
  };
  const Case cases[] = {{1, 1, 8}, {2, 1, 1}, {3, 1, 1}, {4, 1, 1}, {5, 1, 10}, {6, 1, 20}, {8, 1, 256}, {7, 0, -5}, {9, 0, -5}};
  for (const Case& c : cases) {
    int32_t v = -5;
    EXPECT_EQ(OvKvxBaseInfo(c.code, &v), c.result) << c.code;
    EXPECT_EQ(v, c.value) << c.code;
    EXPECT_EQ(OvGetError(), c.result ? 0 : OvErrInfoUnanswered) << c.code;
  }
  OvGetDevice()->shadeLevels = 32;  // what the KVX open sets after the base layer
  int32_t v = 0;
  EXPECT_EQ(OvKvxBaseInfo(6, &v), 1);
  EXPECT_EQ(v, 32);
  EXPECT_EQ(OvKvxBaseInfo(1, nullptr), 0);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);
  EXPECT_EQ(OvKvxBaseControl(1234, 0, nullptr), 0);
  EXPECT_EQ(OvGetError(), OvErrControlNotSupported);

  ASSERT_EQ(OvKvxBaseOpen(OvGetDevice(), 640, 400, 16, 20), 1);
  EXPECT_EQ(OvKvxBaseInfo(1, &v), 1);
  EXPECT_EQ(v, 16);
  EXPECT_EQ(OvKvxBaseInfo(5, &v), 0);  // no palette at depth 16
  EXPECT_EQ(OvGetError(), OvErrInfoUnanswered);
  EXPECT_EQ(OvKvxImportNothing(nullptr, 0, nullptr), 0);
}

TEST_F(BaseLayer, ColourCodesAndShadeColour) {
  struct Case {
    int32_t r, g, b;
    OvColorCode want;
  };
  const Case cases[] = {
      {0xFFFF, 0, 0, {0, 0xFFFF, 0xFFFF}},
      {0, 0xFFFF, 0, {0x20000, 0xFFFF, 0xFFFF}},
      {0, 0, 0xFFFF, {0x40000, 0xFFFF, 0xFFFF}},
      {0xFFFF, 0, 0xFFFF, {0x50001, 0xFFFF, 0xFFFF}},  // magenta: red comes first, g - b wraps round
      {0x8000, 0x8000, 0x8000, {-1, 0, 0x8000}},
      {0x8000, 0x7500, 0x8000, {-1, 0, 0x8000}},        // closer than 0xCCC: a grey
      {0x8000, 0x4000, 0, {0x8000, 0x10000, 0x8000}},  // half way to yellow, full saturation
  };
  for (const Case& c : cases) {
    const int32_t rgb[3] = {c.r, c.g, c.b};
    OvColorCode got{};
    ASSERT_EQ(OvRgbToColorCode(rgb, &got), &got);
    EXPECT_EQ(got.hue, c.want.hue) << c.r << " " << c.g << " " << c.b;
    EXPECT_EQ(got.saturation, c.want.saturation) << c.r << " " << c.g << " " << c.b;
    EXPECT_EQ(got.value, c.want.value) << c.r << " " << c.g << " " << c.b;
  }
  EXPECT_EQ(OvKvxShadeColor(0xFF800000u, 0x1700), 0x80001700u);
}

TEST_F(BaseLayer, ColourRamp_RisesFromBlackToTheColourThenToWhite) {
  std::array<uint8_t, 8> r{}, g{}, b{};
  OvMakeColorRamp(1.0, 0.5, 0.0, 0, 8, r.data(), g.data(), b.data());
  // Four entries black to the colour through the gamma curve, four on to white in steps of 1/4.
  EXPECT_EQ(r, (std::array<uint8_t, 8>{0, 155, 212, 255, 255, 255, 255, 255}));
  EXPECT_EQ(g, (std::array<uint8_t, 8>{0, 77, 106, 127, 159, 191, 223, 255}));
  EXPECT_EQ(b, (std::array<uint8_t, 8>{0, 0, 0, 0, 63, 127, 191, 255}));
}

TEST_F(BaseLayer, SixteenBitPixels_RoundToFiveSixFive_AndNeverZero) {
  OvRaster* image = colours(4, 1, {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {4, 2, 3}});
  OvRaster* r = OvConvertTo16BitRaster(image);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->depth, 16);
  const auto* p = reinterpret_cast<const uint16_t*>(r->pixels);
  EXPECT_EQ(p[0], 1);  // black would be 0
  EXPECT_EQ(p[1], 0xFFFF);
  EXPECT_EQ(p[2], 0xF800);
  EXPECT_EQ(p[3], (1 << 11) | (1 << 5) | 0);  // 4 + 4 >> 3, 2 + 2 >> 2, 3 + 4 >> 3
  OvDestroyRaster(r);
  OvDestroyRaster(image);
}

TEST_F(BaseLayer, NearestEntries_AreFoundAmongTheCellCandidates) {
  struct Case {
    Rgb colour;
    int32_t raw, gamma;  // nearest entry with components as they are, and through the gamma table
  };
  const Case cases[] = {
      {{0, 0, 0}, 0, 0},       {{255, 255, 255}, 16, 16}, {{230, 0, 0}, 35, 32},
      {{0, 0, 255}, 175, 175}, {{120, 200, 40}, 87, 106}, {{128, 128, 128}, 5, 41},
  };
  std::vector<Rgb> pixels;
  for (const Case& c : cases) pixels.push_back(c.colour);
  OvRaster* image = colours(int32_t(pixels.size()), 1, pixels);
  OvRaster* raw = OvReduceRasterTo8(image, OvConvertRawComponents);
  OvRaster* gamma = OvReduceRasterTo8(image, 0);
  for (size_t i = 0; i < pixels.size(); ++i) {
    EXPECT_EQ(raw->pixels[i], cases[i].raw) << i;
    EXPECT_EQ(gamma->pixels[i], cases[i].gamma) << i;
  }
  // White through the gamma table is 65536, which counts as full scale.
  EXPECT_EQ(OvNearestPaletteEntry(65536, 65536, 65536), 16);
  for (OvRaster* r : {image, raw, gamma}) OvDestroyRaster(r);
}

TEST_F(BaseLayer, ErrorDiffusion_SpreadsSevenThreeFiveOneSixteenthsAlongTheSerpentine) {
  // Black, white and a mid grey; a 4 x 2 grey gradient with components as they are.
  auto& im = orvane::state().image;
  im.paletteRed = im.paletteGreen = im.paletteBlue = {};
  for (auto* p : {&im.paletteRed, &im.paletteGreen, &im.paletteBlue}) {
    (*p)[1] = 255;
    (*p)[2] = 128;
  }
  OvInitPaletteConversion(20);
  std::vector<Rgb> pixels;
  for (int32_t y = 0; y < 2; ++y)
    for (uint8_t v : {0, 37, 74, 112}) pixels.push_back({v, v, v});
  OvRaster* image = colours(4, 2, pixels);
  OvRaster* r = OvReduceRasterTo8(image, OvConvertDither | OvConvertRawComponents);
  ASSERT_NE(r, nullptr);
  // The second row runs right to left; with the weights mirrored, or without the serpentine, it
  // would read 0 0 0 2 or 0 0 2 2.
  const uint8_t want[2][4] = {{0, 0, 2, 2}, {0, 2, 0, 2}};
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(r->pixels[y * r->stride + x], want[y][x]) << x << "," << y;
  OvDestroyRaster(r);

  // Without dithering each pixel is its own nearest entry.
  r = OvReduceRasterTo8(image, OvConvertRawComponents);
  const uint8_t plain[4] = {0, 0, 2, 2};
  for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(r->pixels[r->stride + x], plain[x]) << x;
  OvDestroyRaster(r);
  OvDestroyRaster(image);
}

// The kernel weight by weight. The palette's greys 28 to 35 (entries 1 to 8) are the only candidates of the
// darkest cell, so a grey there reads back as the grey it became. One pixel is 16 greys off its entry
// (51 becomes 35, 12 becomes 28): its error is 4096 >> 4 = 256 per component, one grey a sixteenth, and
// every other pixel lands on an entry exactly, with no error of its own. The greys its neighbours gain or
// lose are the sixteenths they got: 7 the next pixel, 3 the pixel below one ahead, 5 the one below and 1 the
// one below one behind, ahead the way the pixel's row runs.
TEST_F(BaseLayer, ErrorDiffusion_GivesEachNeighbourItsSixteenths) {
  auto& im = orvane::state().image;
  im.paletteRed = im.paletteGreen = im.paletteBlue = {};
  for (auto* p : {&im.paletteRed, &im.paletteGreen, &im.paletteBlue})
    for (int32_t grey = 28; grey <= 35; ++grey) (*p)[size_t(grey - 27)] = uint8_t(grey);
  OvInitPaletteConversion(20);
  struct Case {
    const char* what;
    uint8_t in[3][3];
    uint8_t out[3][3];  // the greys the result's entries hold
  } cases[] = {
      {"a pixel of a row run left to right, its error positive",
       {{28, 51, 28}, {28, 28, 28}, {28, 28, 28}},
       {{28, 35, 35}, {29, 33, 31}, {28, 28, 28}}},
      {"a pixel of a row run right to left",
       {{28, 28, 28}, {28, 51, 28}, {28, 28, 28}},
       {{28, 28, 28}, {35, 35, 28}, {31, 33, 29}}},
      {"an error below zero",
       {{35, 12, 35}, {35, 35, 35}, {35, 35, 35}},
       {{35, 28, 28}, {34, 30, 32}, {35, 35, 35}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<Rgb> pixels;
    for (const auto& row : k.in)
      for (uint8_t v : row) pixels.push_back({v, v, v});
    OvRaster* image = colours(3, 3, pixels);
    OvRaster* r = OvReduceRasterTo8(image, OvConvertDither | OvConvertRawComponents);
    ASSERT_NE(r, nullptr);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 3; ++x)
        EXPECT_EQ(r->pixels[y * r->stride + x], k.out[y][x] - 27) << "column " << x << ", row " << y;
    OvDestroyRaster(r);
    OvDestroyRaster(image);
  }
}

TEST_F(BaseLayer, EightBitSources_MapEqualIndicesToEqualEntries_AndMasksTakeTheBlueByte) {
  OvRaster* image = OvCreateRaster(3, 2, 8);
  image->palette = static_cast<uint8_t*>(OvAllocZeroed(256, 3));
  const uint8_t indices[2][3] = {{7, 9, 7}, {9, 7, 200}};
  const Rgb entries[3] = {{230, 0, 0}, {0, 0, 255}, {40, 50, 60}};
  std::memcpy(image->palette + 3 * 7, &entries[0], 3);
  std::memcpy(image->palette + 3 * 9, &entries[1], 3);
  std::memcpy(image->palette + 3 * 200, &entries[2], 3);
  for (int32_t y = 0; y < 2; ++y) std::memcpy(image->pixels + y * image->stride, indices[y], 3);
  OvRaster* r = OvConvertTo8BitRaster(image, OvConvertRawComponents);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->pixels[0], 35);
  EXPECT_EQ(r->pixels[1], 175);
  EXPECT_EQ(r->pixels[2], 35);
  EXPECT_EQ(r->pixels[r->stride], 175);
  OvDestroyRaster(r);
  OvRaster* mask = OvConvertTo8BitRaster(image, OvConvertMask);
  ASSERT_NE(mask, nullptr);
  const uint8_t blue[2][3] = {{0, 255, 0}, {255, 0, 60}};
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(mask->pixels[y * mask->stride + x], blue[y][x]);
  OvDestroyRaster(mask);
  OvDestroyRaster(image);
}

TEST_F(BaseLayer, HueLookup_ChoosesTheGroupAndTheNearestEntry) {
  const auto& hues = orvane::state().image.paletteHue;
  // A grey exactly half way between two grey entries takes the darker one.
  const int32_t mid = (hues[14].value + hues[15].value) / 2;
  ASSERT_EQ((hues[14].value + hues[15].value) % 2, 0);
  EXPECT_EQ(OvFindHueEntry(-1, 0, mid), 14);
  EXPECT_EQ(OvFindHueEntry(-1, 0, mid + 1), 15);
  EXPECT_EQ(OvFindHueEntry(-1, 0, 0x20000), 19);  // brighter than every grey
  struct Case {
    int32_t hue, saturation, group;
  };
  const Case cases[] = {
      {0, 0xFFFF, 1}, {0, 0x8000, 2}, {0x8000, 0xFFFF, 3}, {0x10000, 0xFFFF, 4}, {0x20000, 0xFFFF, 5},
      {0x20000, 0x8000, 6}, {0x30000, 0xFFFF, 7}, {0x40000, 0xFFFF, 8}, {0x50000, 0xFFFF, 9}, {0x5C000, 0xFFFF, 1},
  };
  for (const Case& c : cases) {
    const int32_t e = OvFindHueEntry(c.hue, c.saturation, 0xC000);
    EXPECT_EQ(e / 20, c.group) << std::hex << c.hue;
  }
}

TEST_F(BaseLayer, RealImages_ReachTheDeviceAsPaletteIndicesOrFiveSixFivePixels) {
  const Image im = image_writer::colourImage(3, 2, [](int32_t x, int32_t y) {
    const Rgb c[2][3] = {{{0, 0, 0}, {255, 255, 255}, {230, 0, 0}}, {{0, 0, 255}, {120, 200, 40}, {128, 128, 128}}};
    return c[y][x];
  });
  folder.write("PIC.BMP", [&] {
    auto b = image_writer::writeBmp(im);
    return std::string(b.begin(), b.end());
  }());
  OvRaster* r = OvReadRaster("C:\\PIC.BMP", OvReadGamma);  // components as they are, no dithering
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->depth, 8);
  const uint8_t want[2][3] = {{0, 16, 35}, {175, 87, 5}};
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(r->pixels[y * r->stride + x], want[y][x]) << x << "," << y;
  OvDestroyRaster(r);

  OvGetDevice()->rasterDepth = 16;
  r = OvReadRaster("C:\\PIC.BMP", OvReadKeep8Bit);  // dropped on a 16-bit device
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->depth, 16);
  const uint16_t want16[2][3] = {{1, 0xFFFF, 0xE800}, {0x001F, 0x7E45, 0x8410}};
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) {
      uint16_t v;
      std::memcpy(&v, r->pixels + y * r->stride + 2 * x, 2);
      EXPECT_EQ(v, want16[y][x]) << x << "," << y;
    }
  OvDestroyRaster(r);
}

}  // namespace raster_conversion_test
