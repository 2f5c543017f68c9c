// Display side of the KVX board: CRTC decode, clock synthesiser, palettes, cursor, scan-out.
#include "platform/kvx/kvx_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <random>

#include "platform/core/png.h"
#include "platform/kvx/testing/board_fixture.h"

namespace pc::kvx {
namespace kvx_display_test {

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

TEST(KvxDisplay, ScanoutLater_GivesOnAnyThreadThePictureShownWhenTakenWhateverChangesAfter) {
  Board b(reference_profile());
  auto vram = b.card->vram_for_test();
  for (size_t i = 0; i < 640 * 401 * 2; ++i) vram[i] = uint8_t(i * 7 + i / 1280);
  b.program_ref_640x400();
  b.w8(0x1FD4, 0x0C), b.w8(0x1FD5, 0x00), b.w8(0x1FD4, 0x0D), b.w8(0x1FD5, 80);  // from the second row
  const Frame shown = b.card->scanout();
  auto later = b.card->scanout_later();
  // The program draws on and moves the picture back before the window gets to it.
  std::fill(vram.begin(), vram.end(), uint8_t(0xFF));
  b.w8(0x1FD4, 0x0D), b.w8(0x1FD5, 0);
  const Frame f = std::async(std::launch::async, later).get();
  EXPECT_EQ(f.width, 640);
  EXPECT_EQ(f.height, 400);
  EXPECT_TRUE(f.rgb == shown.rgb) << "the picture scanned out later is not the one shown when it was taken";

  // A picture not shown is black, of its size, later as now.
  b.w8(0x1FC4, 1), b.w8(0x1FC5, 0x20);  // screen off
  const Frame off = b.card->scanout_later()();
  EXPECT_EQ(off.width, 640);
  EXPECT_EQ(std::count(off.rgb.begin(), off.rgb.end(), 0), ptrdiff_t(off.rgb.size()));
}

void crtc(Board& b, uint8_t index, uint8_t v) { b.w8(0x1FD4, index), b.w8(0x1FD5, v); }

TEST(KvxDisplay, RowZoomBeyondTheVisibleLines_ShowsTheRowTheyScanNowAndLaterAndReadsNoFurther) {
  // Fewer visible lines than a row is repeated for still scan the picture's first row, and its size is
  // that row's whatever asks for it. The start and pitch put the rows a 480-row picture would read past
  // the end of video memory.
  struct Case {
    uint8_t r18, r9;  // visible lines - 1 (R7 keeps their bits 8 and 9 clear); row zoom - 1 in bits 4-0
    int rows;
  } cases[] = {
      {0x00, 0x41, 1},  // one line, each row twice
      {0x1E, 0x1F, 1},  // 31 lines, each row 32 times
      {0x06, 0x02, 2},  // 7 lines, each row 3 times: two whole rows
  };
  for (const Case& c : cases) {
    Board b(reference_profile());
    auto vram = b.card->vram_for_test();
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint8_t(i * 7 + i / 4099);
    b.program_ref_640x400();
    crtc(b, 18, c.r18), crtc(b, 7, 0x1D), crtc(b, 9, c.r9), crtc(b, 19, 0xFF), crtc(b, 12, 0xFF), crtc(b, 13, 0xFF);
    const DisplayState s = b.card->display();
    ASSERT_TRUE(s.shown) << int(c.r18) << ": " << s.violations[0];
    EXPECT_EQ(s.lines, c.rows) << int(c.r18);
    const uint64_t start = 0xFFFF * 8, pitch = 0xFF * 16;
    ASSERT_EQ(s.start, start);
    ASSERT_EQ(s.pitch, pitch);

    const Frame f = b.card->scanout();
    const Frame later = std::async(std::launch::async, b.card->scanout_later()).get();
    const std::pair size{640, c.rows};
    EXPECT_EQ(b.card->picture_size(), size) << int(c.r18);
    EXPECT_EQ(b.m->display().current_size(), size) << int(c.r18);
    EXPECT_EQ(std::pair(later.width, later.height), size) << int(c.r18);
    ASSERT_EQ(std::pair(f.width, f.height), size) << int(c.r18);
    int wrong = 0;
    for (int y = 0; y < c.rows; ++y)
      for (int x = 0; x < 640; ++x) {
        const size_t at = size_t(start + uint64_t(y) * pitch + uint64_t(x)) * 2;
        wrong += f.pixel(x, y) != expand565(uint16_t(vram[at] | vram[at + 1] << 8));
      }
    EXPECT_EQ(wrong, 0) << int(c.r18);
    EXPECT_TRUE(later.rgb == f.rgb) << int(c.r18) << ": the picture scanned out later differs";
  }
}

TEST(KvxDisplay, MemoryEndingInsideThePicture_ShowsThePixelsItHoldsAndBlackPastItsEnd) {
  // The memory a scan-out is handed may end inside the picture (the copy a later scan-out keeps holds only
  // what was shown): each pixel it holds whole shows as with all of video memory, the rest is black.
  struct Case {
    const char* what;
    int depth;
    uint8_t format;       // RAMDAC format index 0x18
    uint16_t start;       // R12:R13, in units of 8 pixels
    uint8_t pitch;        // R19, in units of 16 pixels
    bool half_window;     // revision 0 with its half window over the whole picture, high halves shown: each
                          // pixel read alone
    size_t end;           // bytes of memory handed over
  } cases[] = {
      {"16-bit, ending inside a pixel of row 100", 1, 0x45, 0, 0x28, false, (100 * 640 + 37) * 2 + 1},
      {"16-bit, starting near the end", 1, 0x45, 0x7F00, 0x28, false, 0x7F00 * 8 * 2 + 3 * 1280 + 20},
      {"16-bit, pitch of 4080 pixels", 1, 0x45, 0, 0xFF, false, (5 * 4080 + 600) * 2},
      {"16-bit, starting past the end", 1, 0x45, 0x0100, 0x28, false, 4000},
      {"8-bit", 0, 0x80, 0x10, 0x28, false, 0x10 * 8 + 200 * 640 + 333},
      {"32-bit, ending inside a pixel", 2, 0x46, 0, 0x28, false, (50 * 640 + 1) * 4 + 3},
      {"16-bit through the half window", 1, 0x45, 0x20, 0x30, true, (0x20 * 8 + 99 * 768 + 37) * 2 + 1},
      {"8-bit through the half window", 0, 0x80, 0, 0xFF, true, 7 * 4080 + 100},
  };
  for (const Case& c : cases) {
    Board b(reference_profile());
    b.program_ref_640x400();
    b.w32(0x1E5C, uint32_t(c.depth));
    b.w8(0x3C18, 0x18), b.w8(0x3C1C, c.format);
    crtc(b, 12, uint8_t(c.start >> 8)), crtc(b, 13, uint8_t(c.start)), crtc(b, 19, c.pitch);
    auto vram = b.card->vram_for_test();
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint8_t(0x40 | (i * 13 + i / 1021));  // no pixel black
    const DisplayState s = b.card->display();
    ASSERT_TRUE(s.shown) << c.what << ": " << s.violations[0];
    DisplayInputs in;
    if (c.half_window) in.revision = 0, in.bus_reg0 = 3, in.window_rect = {0, 0xFFFF, 0, 0xFFFF};
    const KvxDisplay& display = b.card->display_regs();
    const Frame whole = display.scanout(s, in, b.card->ramdac(), vram);
    const std::vector<uint8_t> part(vram.begin(), vram.begin() + ptrdiff_t(c.end));
    const Frame f = display.scanout(s, in, b.card->ramdac(), part);
    ASSERT_EQ(f.width, 640) << c.what;
    ASSERT_EQ(f.height, 400) << c.what;
    const uint64_t bpp = uint64_t(s.bytes_per_pixel);
    int wrong = 0, held = 0;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        const bool inside = (s.start + uint64_t(y) * s.pitch + uint64_t(x) + 1) * bpp <= c.end;
        held += inside;
        wrong += f.pixel(x, y) != (inside ? whole.pixel(x, y) : 0u);
      }
    EXPECT_EQ(wrong, 0) << c.what;
    EXPECT_LT(held, 640 * 400) << c.what;
  }
}

TEST(KvxDisplay, PictureEndingOnTheLastByteOfVideoMemory_IsShownAndOneStartStepFurtherIsNot) {
  // 640x400 at 32 bits from pixel 0xFCF6 * 8 = 518064 with a pitch of 0x53 * 16 = 1328: the last pixel,
  // 518064 + 399 * 1328 + 639 = 1048575, is the last of the 4 MiB.
  Board b(reference_profile());
  auto vram = b.card->vram_for_test();
  ASSERT_EQ(vram.size(), 4u << 20);
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint8_t(0x40 | (i * 13 + i / 1021));
  b.program_ref_640x400();
  b.w32(0x1E5C, 2);
  b.w8(0x3C18, 0x18), b.w8(0x3C1C, 0x46);
  crtc(b, 19, 0x53), crtc(b, 12, 0xFC), crtc(b, 13, 0xF6);
  const DisplayState s = b.card->display();
  ASSERT_TRUE(s.shown) << s.violations[0];
  EXPECT_EQ(KvxDisplay::picture_bytes(s), (std::pair<uint64_t, uint64_t>{518064u * 4, 4u << 20}));
  auto pixel_at = [&](uint64_t px) {
    uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i) v |= uint32_t(vram[px * 4 + i]) << (8 * i);
    return b.card->ramdac().to_rgb(v, PixelFormat::Rgb32);
  };
  const Frame f = b.card->scanout();
  EXPECT_EQ(f.pixel(0, 0), pixel_at(518064));
  EXPECT_EQ(f.pixel(639, 398), pixel_at(1048575 - 1328));
  EXPECT_EQ(f.pixel(639, 399), pixel_at(1048575));

  // One step of the start further on (eight pixels), the picture's last 32 bytes lie past video memory.
  crtc(b, 13, 0xF7);
  const DisplayState past = b.card->display();
  EXPECT_FALSE(past.shown);
  EXPECT_EQ(past.violations,
            std::vector<std::string>{"visible bytes end at 0x400020, beyond video memory of 0x400000"});
}

TEST(KvxDisplay, FifteenBitPicture_ScansOutAsFiveFiveFiveWithBit15Ignored) {
  // Each personality's 15-bit format, with palettes that widen each channel's five bits to eight.
  struct Case {
    const char* board;
    void (*select)(Board&);
  } cases[] = {
      {"reference", [](Board& b) { b.w8(0x3C18, 0x18), b.w8(0x3C1C, 0x44); }},
      {"L7T9", [](Board& b) { b.w8(0x3C00, 0x18), b.w8(0x3C28, 0x64); }},
      {"VLT2",
       [](Board& b) {  // the channel values index the palette: a 5-bit ramp in its first 32 entries
         b.w8(0x3C20, 0x20);
         b.w8(0x3C00, 0);
         for (unsigned i = 0; i < 32; ++i)
           for (int k = 0; k < 3; ++k) b.w8(0x3C04, uint8_t((i * 0x842) >> 8));
       }},
      {"ISA0", [](Board& b) { b.w8(0x3C18, 0xA1); }},
  };
  // Pixel, then what it shows; taken as 5:6:5 and widened alike they would show 0x007D00, 0x7B8200, 0x0000FF,
  // 0x004100, 0x840000, 0xFFFFFF, 0xFF8200, 0x848608, 0x424184, 0x7BFFFF.
  const std::array<std::pair<uint16_t, uint32_t>, 10> pixels{{{0x03E0, 0x00FF00},
                                                               {0x7C00, 0xFF0000},
                                                               {0x001F, 0x0000FF},
                                                               {0x0200, 0x008400},
                                                               {0x8000, 0x000000},
                                                               {0xFFFF, 0xFFFFFF},
                                                               {0xFC00, 0xFF0000},
                                                               {0x8421, 0x080808},
                                                               {0x4210, 0x848484},
                                                               {0x7FFF, 0xFFFFFF}}};
  for (const Case& c : cases) {
    Board b(*find_profile(c.board));
    b.program_ref_640x400();
    c.select(b);
    const DisplayState s = b.card->display();
    ASSERT_TRUE(s.shown) << c.board << ": " << s.violations[0];
    ASSERT_EQ(s.format, PixelFormat::Rgb555) << c.board;
    auto vram = b.card->vram_for_test();
    for (size_t x = 0; x < pixels.size(); ++x)
      vram[2 * x] = uint8_t(pixels[x].first), vram[2 * x + 1] = uint8_t(pixels[x].first >> 8);
    const Frame f = b.card->scanout();
    for (size_t x = 0; x < pixels.size(); ++x)
      EXPECT_EQ(f.pixel(int(x), 0), pixels[x].second)
          << c.board << ": pixel " << std::hex << pixels[x].first << " shows " << f.pixel(int(x), 0);
  }
}

TEST(KvxDisplay, RevisionZeroHalfWindow_ShowsOneHalfOfEachPixelInsideItsRectangle) {
  struct Case {
    int depth;          // display depth code
    uint8_t format;     // RAMDAC format index 0x18
    uint32_t cell;      // every pixel of video memory
    uint32_t low, high, whole;  // what the screen shows (0xRRGGBB; the palette is the grey ramp)
  } cases[] = {
      // Nibbles R7 G7G6 B7: 0xC = 1100 is the 3:3:2 byte 0x90, 0x9 = 1001 is 0x82.
      {0, 0x80, 0x9C, 0x909090, 0x828282, 0x9C9C9C},
      // 3:3:2 bytes, each channel widened by repeating its bits: 0x1C green 7; 0xF9 red 7, green 6, blue 1.
      {1, 0x45, 0xF91C, 0x00FF00, 0xFFDB55, 0xFF20E7},
      // The nibbles of each channel, doubled.
      {2, 0x46, 0x00A5C3F0, 0x553300, 0xAACCFF, 0xA5C3F0},
  };
  for (const Case& c : cases) {
    KvxProfile revision0 = reference_profile();
    revision0.chip_id = 0x5E3C0900;
    Board b(revision0);
    b.program_ref_640x400();
    b.w32(0x1E5C, uint32_t(c.depth));
    b.w8(0x3C18, 0x18), b.w8(0x3C1C, c.format);
    const size_t bpp = c.depth == 0 ? 1 : c.depth == 1 ? 2 : 4;
    auto vram = b.card->vram_for_test();
    for (size_t i = 0; i < 640 * 400 * bpp; ++i) vram[i] = uint8_t(c.cell >> (8 * (i % bpp)));
    // Columns 10..20, rows 5..7 of the picture: the registers count from the end of the syncs, so they
    // carry the back porches of the reference rows (96 pixels, 36 lines).
    auto bus = [&](uint8_t index, std::initializer_list<uint8_t> bytes) {
      b.w8(0x3C84, index);
      for (uint8_t v : bytes) b.w8(0x3C88, v);
    };
    bus(3, {96 + 10, 0}), bus(4, {96 + 20, 0}), bus(5, {36 + 5, 0}), bus(6, {36 + 7, 0});
    const std::array<std::array<int, 2>, 4> inside{{{10, 5}, {20, 7}, {10, 7}, {20, 5}}};
    const std::array<std::array<int, 2>, 4> outside{{{9, 5}, {21, 7}, {10, 4}, {20, 8}}};
    for (uint8_t control : {0, 1, 2, 3}) {
      bus(0, {control});
      const Frame f = b.card->scanout();
      const uint32_t want = !(control & 2) ? c.whole : control & 1 ? c.high : c.low;
      for (const auto& p : inside)
        EXPECT_EQ(f.pixel(p[0], p[1]), want) << "depth " << c.depth << " control " << int(control) << " at "
                                             << p[0] << "," << p[1];
      for (const auto& p : outside)
        EXPECT_EQ(f.pixel(p[0], p[1]), c.whole) << "depth " << c.depth << " control " << int(control) << " at "
                                                << p[0] << "," << p[1];
    }
    EXPECT_EQ(b.card->diag().unexpected(), 0u);
  }
}

TEST(KvxDisplay, PictureLookup_GivesWhatEachPixelGivesThroughTheRamdacForEveryPersonalityAndFormat) {
  // Scan-out looks pixels up in tables the RAMDAC builds once a picture; they must give exactly what the
  // RAMDAC gives pixel by pixel, palette, pixel mask and all, whatever bits lie above a pixel's own.
  std::mt19937 rng(7);
  for (DacType type : {DacType::T0, DacType::T1, DacType::T2, DacType::T9, DacType::T90}) {
    Ramdac dac(type, 0, 0);
    dac.write(0, 0);
    for (int i = 0; i < 768; ++i) dac.write(1, uint8_t(rng()));
    dac.write(0, 0);
    dac.write(2, 0xB7);  // the pixel mask (type 0 takes it as such with the write index below 2)
    for (PixelFormat f : {PixelFormat::P8, PixelFormat::Rgb555, PixelFormat::Rgb565, PixelFormat::Rgb32}) {
      const Ramdac::PixelLookup lookup = dac.lookup(f);
      int wrong = 0;
      for (uint32_t p = 0; p < 0x10000; ++p) wrong += lookup(p) != dac.to_rgb(p, f);
      for (int k = 0; k < 0x10000; ++k) {
        const uint32_t p = uint32_t(rng());
        wrong += lookup(p) != dac.to_rgb(p, f);
      }
      EXPECT_EQ(wrong, 0) << "type " << int(type) << ", " << to_string(f);
    }
  }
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

}  // namespace kvx_display_test
}  // namespace pc::kvx
