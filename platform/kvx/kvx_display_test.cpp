// Display side of the KVX board: CRTC decode, clock synthesiser, palettes, cursor, scan-out.
#include "platform/kvx/kvx_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/core/png.h"
#include "platform/kvx/testing/board_fixture.h"

namespace pc::kvx {
namespace {

using testing::Board;

uint32_t expand565(uint16_t p) {
  const unsigned r = p >> 11, g = (p >> 5) & 63, b = p & 31;
  return uint32_t(r << 3 | r >> 2) << 16 | uint32_t(g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

TEST(KvxDisplay, ReferenceRows_DecodeTo640x400In864x450At70_75Hz) {
  Board b(reference_profile());
  b.program_ref_640x400();
  const DisplayState s = b.card->display();
  EXPECT_TRUE(s.shown) << (s.violations.empty() ? "" : s.violations[0]);
  EXPECT_EQ(s.hdisp, 640);
  EXPECT_EQ(s.lines, 400);
  EXPECT_EQ(s.htotal, 864);
  EXPECT_EQ(s.vtotal, 450);
  EXPECT_EQ(s.vsync_start, 407);
  EXPECT_EQ(s.vsync_end, 413);
  EXPECT_EQ(s.pitch, 640u);
  EXPECT_EQ(s.start, 0u);
  EXPECT_EQ(s.format, PixelFormat::Rgb565);
  EXPECT_EQ(s.pixel_clock_hz / 1000, 27505u);  // synthesiser 13.753 MHz, doubled by the type-1 RAMDAC
  EXPECT_NEAR(s.refresh_hz, 70.75, 0.005);
  EXPECT_TRUE(s.warnings.empty());
}

TEST(KvxDisplay, RetraceBit_RisesAt70_75HzForSixLinesOfTheReferenceMode) {
  Board b(reference_profile());
  b.program_ref_640x400();
  Machine& m = *b.m;
  // Sample bit 3 once per tick over two frames: rising edges one frame apart, high for 6 lines.
  std::vector<uint64_t> rises, falls;
  bool prev = b.r8(0x1E14) & 8;
  const uint64_t t0 = m.clock().now();
  for (uint64_t t = t0 + 1; t < t0 + 2 * 16866 + 10; ++t) {
    m.advance_to(t);
    m.clock().set_now(t);
    const bool now = b.r8(0x1E14) & 8;
    if (now && !prev) rises.push_back(t);
    if (!now && prev) falls.push_back(t);
    prev = now;
  }
  ASSERT_GE(rises.size(), 2u);
  const double period = double(rises[1] - rises[0]);
  EXPECT_NEAR(double(kPitHz) / period, 70.75, 0.01);
  ASSERT_FALSE(falls.empty());
  const uint64_t high = falls.back() > rises.back() ? falls.back() - rises.back() : falls[1] - rises[0];
  EXPECT_NEAR(double(high), 6.0 * 864 * kPitHz / 27506438.0, 1.0);
}

TEST(KvxDisplay, SynthesiserSerialWords_RoundTripIntoTheirRegisters) {
  Board b(reference_profile());
  std::mt19937 rng(12345);
  for (int i = 0; i < 50; ++i) {
    const uint32_t word = rng() & 0x1FFFFF;
    const int reg = int(rng() & 3);
    b.send_synth(reg, word);
    ASSERT_EQ(b.card->display_regs().synth().word(reg), word) << "register " << reg;
  }
  EXPECT_EQ(b.card->diag().synth, 0u);
  const uint32_t before = b.card->display_regs().synth().word(1);
  b.send_synth(1, 0x12345, /*stop=*/false);
  EXPECT_EQ(b.card->display_regs().synth().word(1), before);
  EXPECT_EQ(b.card->diag().synth, 1u);
}

TEST(KvxDisplay, SynthesiserWord_FrequencyFollowsMultiplierDividerAndPostDivider) {
  EXPECT_EQ(ClockSynth::word_hz(0xC09B, 0) / 1000, 25180u);    // N 29, M 51, k 1
  EXPECT_EQ(ClockSynth::word_hz(0xB4423, 0) / 1000, 65012u);   // N 37, M 84, k 0
  EXPECT_EQ((ClockSynth::word_hz(0x63AC44, 0) + 500) / 1000, 45000u);  // memory clock word
  EXPECT_EQ((ClockSynth::word_hz(0x65AC3D, 0) + 500) / 1000, 50000u);
  EXPECT_EQ(ClockSynth::word_hz(0x1E0080 | 0x3F, 50000000), 25000000u);  // memory-derived, k 1
}

TEST(KvxDisplay, PatternInVideoMemory_ScansOutPixelExactAndWritesPng) {
  Board b(reference_profile());
  auto vram = b.card->vram_for_test();
  auto pattern = [](int x, int y) { return uint16_t((x * 7 + y * 13) ^ (x << 5) ^ (y << 11)); };
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x) {
      const uint16_t p = pattern(x, y);
      vram[size_t(y * 640 + x) * 2] = uint8_t(p), vram[size_t(y * 640 + x) * 2 + 1] = uint8_t(p >> 8);
    }
  b.program_ref_640x400();
  ASSERT_TRUE(b.card->active());
  const Frame f = b.m->display().current();
  ASSERT_EQ(f.width, 640);
  ASSERT_EQ(f.height, 400);
  int wrong = 0;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x) wrong += f.pixel(x, y) != expand565(pattern(x, y));
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(write_png("kvx_ref_640x400_pattern.png", f));

  // The start address moves the picture by whole rows of the pitch.
  b.w8(0x1FD4, 0x0C), b.w8(0x1FD5, 0x00), b.w8(0x1FD4, 0x0D), b.w8(0x1FD5, 80);  // 640 pixels
  EXPECT_EQ(b.card->scanout().pixel(3, 0), expand565(pattern(3, 1)));
}

TEST(KvxDisplay, UnlockedClockOrMismatchedFormat_IsNotShownWithItsReason) {
  struct Case {
    const char* what;
    void (*spoil)(Board&);
    const char* reason;
  };
  const Case cases[] = {
      {"range index 12 for a 55 MHz VCO", [](Board& b) { b.send_synth(2, (0x51924u & ~(0xFu << 17)) | 12u << 17); },
       "not locked"},
      {"RGB32 format at 16 bits", [](Board& b) { b.w8(0x3C18, 0x18), b.w8(0x3C1C, 0x46); }, "format"},
      {"screen off", [](Board& b) { b.w8(0x1FC4, 1), b.w8(0x1FC5, 0x20); }, "screen off"},
      {"start beyond video memory", [](Board& b) { b.w8(0x1FD4, 0x0C), b.w8(0x1FD5, 0xFF), b.w8(0x1FD4, 0x13), b.w8(0x1FD5, 0xFF); }, "beyond"},
      {"pass-through", [](Board& b) { b.w8(0x1E51, 4); }, "pass-through"},
  };
  for (const Case& c : cases) {
    Board b(reference_profile());
    b.program_ref_640x400();
    c.spoil(b);
    const DisplayState s = b.card->display();
    EXPECT_FALSE(s.shown) << c.what;
    ASSERT_FALSE(s.violations.empty()) << c.what;
    EXPECT_NE(s.violations[0].find(c.reason), std::string::npos) << c.what << ": " << s.violations[0];
    if (s.native) {
      const Frame f = b.card->scanout();
      EXPECT_EQ(std::count(f.rgb.begin(), f.rgb.end(), 0), ptrdiff_t(f.rgb.size())) << c.what;
    }
  }
}

TEST(KvxDisplay, PassThroughAndNative_SwitchTheMachinePicture) {
  Board b(reference_profile());
  EXPECT_FALSE(b.card->active());  // power-on: VGA pass-through
  b.program_ref_640x400();
  EXPECT_TRUE(b.card->active());
  b.w8(0x1E51, uint8_t(b.r8(0x1E51) | 4));
  EXPECT_FALSE(b.card->active());
  EXPECT_EQ(b.m->display().source(), b.card);
}

}  // namespace
}  // namespace pc::kvx
