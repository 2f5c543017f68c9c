// Tests of engine initialisation: pixel conversions, the buffer handler per mode, library information.
#include <gtest/gtest.h>

#include <string>

#include "vrek/testing/recording_card.h"

namespace vrek {
namespace engine_init_test {

// Each test gets one RC allocated at construction, and the conversion cases make it the current
// one.
struct EngineInit : test::EngineFixture {
  uint32_t rc = cvnAllocRC();
};

// Each row sets the depth, the 5:6:5 flag and the RC's buffer half, then checks both conversions.
// Example at depth 0, half 2, with 0xFF0000: the nibble 8 repeats to 0x88888888 for the colour,
// and the same repeat masked to the high nibbles packs to 0x80808080.
TEST_F(EngineInit, ColorAndPackPixel_PerDepthAndBufferHalf) {
  struct Case {
    uint8_t depth;
    bool rgb565;
    uint8_t half;
    uint32_t rgb, color, packed;
  } cases[] = {
      {0, false, 0, 0xFF0000, 0xE0E0E0E0, 0xE0E0E0E0},
      {0, false, 2, 0xFF0000, 0x88888888, 0x80808080},
      {0, false, 2, 0xFFFFFFFF, 0xFFFFFFFF, 0xF0F0F0F0},
      {0, false, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0x0F0F0F0F},
      {1, false, 0, 0xFFFFFF, 0x7FFF7FFF, 0x7FFF7FFF},
      {1, false, 0, 0xFFFFFFFF, 0x7FFF7FFF, 0xFFFFFFFF},  // 5:5:5 masks carry bit 31 into bit 15
      {1, true, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
      {1, true, 0, 0x00FF00, 0x07E007E0, 0x07E007E0},
      {1, false, 1, 0xFF0000, 0xE0E0E0E0, 0x00E000E0},
      {2, false, 0, 0x123456, 0x123456, 0x123456},
      {2, false, 2, 0x123456, 0x00113355, 0x00103050},
      {2, false, 1, 0x123456, 0x00113355, 0x00010305},
  };
  for (const Case& c : cases) {
    engine().depthCode = c.depth;
    engine().rgb565 = c.rgb565;
    ctx(rc).bufferHalf = c.half;
    // Without a current RC, currentHalf would report 0 and every row would test only the
    // whole-pixel form.
    engine().currentRc = rc;
    EXPECT_EQ(cvnColorPixel(c.rgb), c.color) << int(c.depth) << " " << int(c.half) << " " << std::hex << c.rgb;
    EXPECT_EQ(cvnPackPixel(c.rgb), c.packed) << int(c.depth) << " " << int(c.half) << " " << std::hex << c.rgb;
  }
}

// Re-initialises the engine for each mode variant and checks the chosen handler. It then posts a
// colour packet whose word at offset 8 holds a palette index, to see whether the colour opcode
// slot was swapped.
TEST_F(EngineInit, BufferHandlerAndColourPacketsFollowTheMode) {
  struct Case {
    const char* name;
    uint8_t palette, twoOrigins, halves, chipClass, rgb565;
    BufferHandler handler;
    bool paletteColours;
  } cases[] = {
      {"palette double buffering", 1, 0, 0, 2, 0, BufferHandler::Palette, true},
      {"palette with two origins is a page flip", 1, 1, 0, 2, 0, BufferHandler::Copy, false},
      {"two origins", 0, 1, 0, 1, 0, BufferHandler::Copy, false},
      {"pixel halves", 0, 0, 1, 2, 0, BufferHandler::Halves, false},
      {"single buffer", 0, 0, 0, 2, 0, BufferHandler::None, false},
      {"chip class 0", 0, 1, 0, 0, 0, BufferHandler::Window, false},
      {"chip class 0 in 5:6:5", 0, 1, 0, 0, 1, BufferHandler::None, false},
  };
  for (const Case& c : cases) {
    EngineMode mode = test::twoOriginMode(window);
    // Palette rows use depth code 0 and the others depth code 1.
    mode.depthCode = c.palette ? 0 : 1;
    mode.paletteDoubleBuffer = c.palette;
    mode.doubleBuffer = c.twoOrigins;
    mode.packed8 = c.halves;
    mode.revisionCode = c.chipClass;
    mode.rgb565 = c.rgb565;
    cvnInitEngine(&mode, &timing);
    EXPECT_EQ(engine().bufferHandler, c.handler) << c.name;
    uint32_t r = cvnAllocRC(), list = buffer(8), rgbBefore = ctx(r).colorRgb;
    wrf(list + 8, 0.0f);
    cvnMakeSetColor(list, r, 1.0f, 0.0f, 0.0f);
    wr32(list + 8, 0x000000A5);  // a palette index where palette modes read one
    cvnMakeEnd(list + 20);
    ASSERT_EQ(post(list), 1);
    if (c.paletteColours) {
      EXPECT_EQ(ctx(r).colorPixel, 0xA5A5A5A5u) << c.name;
      EXPECT_EQ(ctx(r).colorRgb, rgbBefore) << c.name;  // the RGB form is left alone
    } else {
      // RGB modes take the same word as colour data, so the pixel must differ from the replicated
      // index.
      EXPECT_NE(ctx(r).colorPixel, 0xA5A5A5A5u) << c.name;
    }
  }
}

// The returned pointer equals a later cvnGetLibraryInfo result because both name the one static
// record; the version text sits 140 bytes past it.
TEST_F(EngineInit, LibraryInfo_ReportsSizesTagAndVersionText) {
  const LibraryInfo* info = cvnInitEngine(&mode, &timing);
  ASSERT_EQ(info, cvnGetLibraryInfo());
  EXPECT_EQ(info->recordSize, 140u);
  EXPECT_EQ(std::string(info->tag.data(), 4), "VREK");
  EXPECT_EQ(std::string(info->filler.data(), 4), "    ");
  EXPECT_EQ(std::string(info->major.data(), 4), "_VER");
  EXPECT_EQ(info->minor, (std::array<uint8_t, 4>{0xE1, ' ', ' ', ' '}));
  EXPECT_EQ(info->rcSize, 560u);
  EXPECT_EQ(info->primSizes, (std::array<uint32_t, 5>{20, 28, 100, 104, 168}));
  EXPECT_STREQ(reinterpret_cast<const char*>(info) + 140, "VREK for KVX 100/200/300 version _VER_MAJOR._VER_MINOR");
}

// Presets interpreter fields that init must clear, then inits a 320 x 200 single-buffered depth-0
// mode. A freshly allocated RC then carries the default state derived for that mode.
TEST_F(EngineInit, InitResetsTheInterpreterAndRebuildsTheDefaultImageForTheMode) {
  engine().loadedRc = rc;
  engine().setupId = 7;
  EngineMode m8 = mode;
  m8.depthCode = 0;
  m8.pitch = 320;
  m8.height = 200;
  m8.doubleBuffer = 0;
  cvnInitEngine(&m8, &timing);
  EXPECT_EQ(engine().loadedRc, kNone);
  EXPECT_EQ(engine().setupId, -1);
  EXPECT_EQ(engine().cachedOpcode, kNoOpcode);
  uint32_t r = cvnAllocRC();
  EXPECT_EQ(ctx(r).colorPixel, 0xFFFFFFFFu);  // white as an 8-bit 3:3:2 pixel
  EXPECT_EQ(ctx(r).clipBound.x1, 319);
  EXPECT_EQ(ctx(r).clipBound.y1, 199);
  EXPECT_EQ(rdi32(ctx(r).clipList + 28), 199 * 320);
}

}  // namespace engine_init_test
}  // namespace vrek
