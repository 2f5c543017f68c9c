// The KVX device's information and control codes on the reference board at 640 x 400 x 16: the facts
// they report, text in both buffers, cursor records and the hardware cursor following the mouse, image
// writes into the shown or the drawn buffer, the retrace switch, and the codes each build has.
#include "orvane/devices/kvx_control.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "common/font8x8.h"
#include "orvane/devices/kvx_device.h"
#include "orvane/devices/kvx_device_test_support.h"
#include "platform/devices/mouse_hw.h"
#include "platform/kvx/kvx_card.h"
#include "platform/pc.h"

namespace kvx_control_test {

using orvane::kvx::device;
using orvane::kvx::kPageCopyBuild;
using orvane::kvx::testing::expectGlyph;

constexpr int kWidth = 640, kHeight = 400;
// The drawn buffer begins one whole screen of 16-bit pixels into video memory.
constexpr uint32_t kOriginB = 640 * 400;  // pixels: the drawn buffer on the reference board

// 0x00BBGGRR colours of the controls and what the 5:5:5 screen shows for them (0xRRGGBB).
constexpr uint32_t kGreen = 0x0000FF00, kGreenShown = 0x00FF00;
constexpr uint32_t kBlue = 0x00FF0000, kBlueShown = 0x0000FF;

// Each test opens the device at 640 x 400 x 16 through the shared fixture and keeps the card so it
// can read the scanout and video memory directly.
struct KvxControl : orvane::kvx::testing::KvxDeviceTest {
  pc::kvx::KvxCard* card = nullptr;
  OvCamera* camera = nullptr;

  void SetUp() override {
    KvxDeviceTest::SetUp();
    card = &kvxCard();
    ASSERT_EQ(open(kWidth, kHeight, 16), 1);
  }

  // A frame begun on a camera whose viewport is (100, 50) to (299, 149).
  void beginFrame() {
    camera = OvCreateCamera(kWidth, kHeight, nullptr);
    ASSERT_NE(camera, nullptr);
    OvSetCameraViewport(camera, 100, 50, 200, 100);
    OvKvxBeginUpdate(camera);
  }
  void endAndShow() {
    OvKvxEndUpdate(camera);
    OvKvxShow(camera, nullptr, nullptr);
  }

  // The shown picture (0xRRGGBB) and the 16-bit pixels of the buffer being drawn.
  uint32_t shown(int x, int y) { return card->scanout().pixel(x, y); }
  // Pixels are little-endian 16-bit values; (100, 65) lies at byte 2 * (256000 + 41600 + 100) =
  // 595400.
  uint16_t drawn(int x, int y) {
    const auto v = card->vram();
    const size_t at = 2 * (kOriginB + size_t(y) * kWidth + size_t(x));
    return uint16_t(v[at] | v[at + 1] << 8);
  }
  // Keeps the top five bits of each channel, with red in bits 10 to 14: 0xFF0000 gives 0x7C00 and
  // 0x00FF00 gives 0x03E0.
  static uint16_t pixel555(uint32_t rgb) {
    return uint16_t(((rgb >> 19) & 31) << 10 | ((rgb >> 11) & 31) << 5 | ((rgb >> 3) & 31));
  }

  // A block of 32-bit words in guest memory, as a program hands it over.
  uint32_t* guestWords(size_t n) {
    // The block is zeroed so that an unwritten word, such as the out word of a cursor block,
    // starts at 0.
    const uint32_t at = machine->heap().alloc(uint32_t(4 * n));
    std::memset(pc::ptr<uint8_t>(at), 0, 4 * n);
    return pc::ptr<uint32_t>(at);
  }
  // Returns the guest linear address, since blocks carry addresses as 32-bit words.
  uint32_t guestBytes(const void* data, size_t n) {
    const uint32_t at = machine->heap().alloc(uint32_t(n));
    std::memcpy(pc::ptr<uint8_t>(at), data, n);
    return at;
  }

  // The block of controls 1007 and 1008 in guest memory: source, width, height, two colours, out word.
  uint32_t* cursorBlock(const void* source, size_t bytes, uint32_t w, uint32_t h, uint32_t colour1,
                        uint32_t colour2) {
    // The five inputs go in words 0 to 4; word 5 is where makeCursorRecord puts the record's
    // address.
    uint32_t* block = guestWords(6);
    const uint32_t words[5] = {guestBytes(source, bytes), w, h, colour1, colour2};
    std::memcpy(block, words, sizeof words);
    return block;
  }

  int32_t drawChar(int32_t x, int32_t y, uint8_t character, uint32_t colour) {
    // The character lands in byte 8 of the block, the low byte of word 2, which is where the
    // control reads it.
    uint32_t block[4] = {uint32_t(x), uint32_t(y), character, colour};
    const uint32_t before[4] = {block[0], block[1], block[2], block[3]};
    const int32_t result = OvDeviceControl(OvCtlDrawChar, 0, block);
    EXPECT_EQ(std::memcmp(block, before, sizeof block), 0) << "the block is unchanged afterwards";
    return result;
  }
};

TEST_F(KvxControl, InformationCodesReportTheOpenScreenCursorAndMouse) {
  const auto& d = device();
  struct Case {
    int32_t code, answer;
  } cases[] = {{OvInfoDepth, 16},
               {OvInfoScreenDepth, 16},
               {OvInfoCode3, 0},
               {OvInfoScreenWidth, 640},
               {OvInfoScreenHeight, 400},
               {OvInfoCode1004, 1},
               {OvInfoOffscreenWidth, d.offscreenArea.w},
               {OvInfoOffscreenHeight, d.offscreenArea.h},
               {OvInfoHasCursor, 1},
               {OvInfoCursorWidth, 64},
               {OvInfoCursorHeight, 64},
               {OvInfoCursorColor1, 0xFFFFFF},
               {OvInfoCursorColor2, 0},
               {OvInfoHasMouse, 1},
               {5, 10},  // answered by the base layer: its colour groups
               {6, 32}};
  for (const Case& c : cases) {
    // The -7 shows whether an unanswered code left the out word alone.
    int32_t answer = -7;
    EXPECT_EQ(OvDeviceInfo(c.code, &answer), 1) << c.code;
    EXPECT_EQ(answer, c.answer) << c.code;
  }
  EXPECT_GE(d.offscreenArea.w, 512);
  // OvKvxInfo returns 0 for codes 7 to 10 without asking the base layer and without setting an
  // error.
  for (int32_t code : {7, 8, 9, 10}) {
    int32_t answer = -7;
    EXPECT_EQ(OvDeviceInfo(code, &answer), 0) << code;
    EXPECT_EQ(answer, -7) << code;
    EXPECT_EQ(OvGetError(), 0) << code;
  }
  int32_t answer = 0;
  // An unknown code falls through to the base layer, which sets OvErrInfoUnanswered.
  EXPECT_EQ(OvDeviceInfo(9999, &answer), 0);
  EXPECT_EQ(OvGetError(), OvErrInfoUnanswered);
  EXPECT_EQ(OvDeviceInfo(OvInfoScreenWidth, nullptr), 0);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);
}

// Each float is scaled by 255, limited to 0..255 and truncated. So 0.5 gives 127 (0x7F) in the
// green byte, 2.0 gives 255, -1.0 gives 0, and 0.999 gives 254 (0xFE) in the blue byte.
TEST_F(KvxControl, PackColorScalesTruncatesAndLimitsEachChannel) {
  struct Case {
    float r, g, b;
    int32_t packed;
  } cases[] = {{1.0f, 0.5f, 0.0f, 0x00007FFF}, {2.0f, -1.0f, 0.999f, 0x00FE00FF}, {0.0f, 0.0f, 0.0f, 0}};
  for (const Case& c : cases) {
    float block[3] = {c.r, c.g, c.b};
    EXPECT_EQ(OvDeviceControl(OvCtlPackColor, 0, block), c.packed) << c.r << " " << c.g << " " << c.b;
  }
}

TEST_F(KvxControl, TextLandsInTheShownAndTheDrawnBufferAndStaysAfterTheFlip) {
  beginFrame();
  const common::FontGlyph& a = *common::Font8x8Glyph('A');
  // The character goes into both buffers, so the shown and the drawn copy must match the glyph at
  // once.
  ASSERT_EQ(drawChar(20, 10, 'A', kGreen), 1);
  auto shownAt = [&](int x, int y) { return shown(x, y); };
  auto drawnAt = [&](int x, int y) { return uint32_t(drawn(x, y)); };
  expectGlyph(shownAt, 20, 10, a, kGreenShown, 0);
  expectGlyph(drawnAt, 20, 10, a, pixel555(kGreenShown), 0);
  // Over a drawn character the cell is cleared first: nothing of "W" remains around "i".
  ASSERT_EQ(drawChar(40, 10, 'W', kBlue), 1);
  ASSERT_EQ(drawChar(40, 10, 'i', kBlue), 1);
  expectGlyph(shownAt, 40, 10, *common::Font8x8Glyph('i'), kBlueShown, 0);
  endAndShow();
  // After the flip the former drawn buffer is shown, and it already holds the character.
  expectGlyph(shownAt, 20, 10, a, kGreenShown, 0);
  EXPECT_EQ(card->diag().unexpected(), 0u);
}

TEST_F(KvxControl, CharactersBelow32AsASignedByteOnlyClearTheirCell) {
  beginFrame();
  const common::FontGlyph solid = *common::Font8x8Glyph('@');
  // 31 draws nothing, and 200 is -56 as a signed byte, so it draws nothing either; only the
  // control's black '@' reaches the cell.
  for (uint8_t character : {uint8_t(31), uint8_t(200)}) {
    // A green '@' first fills the cell so that its clearing can be seen.
    ASSERT_EQ(drawChar(60, 20, '@', kGreen), 1);
    expectGlyph([&](int x, int y) { return shown(x, y); }, 60, 20, solid, kGreenShown, 0);
    EXPECT_EQ(drawChar(60, 20, character, kGreen), 1) << int(character);
    expectGlyph([&](int x, int y) { return shown(x, y); }, 60, 20, common::FontGlyph{0, 0}, 0, 0);
    expectGlyph([&](int x, int y) { return uint32_t(drawn(x, y)); }, 60, 20, common::FontGlyph{0, 0}, 0, 0);
  }
}

TEST_F(KvxControl, TextCursorRecordHoldsA32By32ShapeWithTheSourceInItsTopLeftCorner) {
  // 16 x 16 characters: "a" and "b" on diagonals, everything else transparent.
  std::vector<char> text(16 * 16);
  // (i + r) mod 3 picks 'x', 'a' or 'b', which makeCursorRecord turns into codes 0, 2 and 3.
  auto code = [](int i, int r) { return (i + r) % 3 == 1 ? 2 : (i + r) % 3 == 2 ? 3 : 0; };
  for (int r = 0; r < 16; ++r)
    for (int i = 0; i < 16; ++i) text[size_t(r * 16 + i)] = "xab"[(i + r) % 3];
  uint32_t* block = cursorBlock(text.data(), text.size(), 16, 16, 0x112233, 0x445566);
  ASSERT_EQ(OvDeviceControl(OvCtlMakeCursorFromText, 0, block), 1);
  const uint32_t record = block[5];
  ASSERT_NE(record, 0u);
  // A 16 x 16 source fits within 32 x 32, so the 276-byte small record is made.
  EXPECT_EQ(machine->heap().block_of(record)->size, orvane::kvx::kSmallCursorRecord);
  const auto* r = pc::ptr<const uint8_t>(record);
  uint32_t w[5];
  std::memcpy(w, r, sizeof w);
  EXPECT_EQ(w[0], 0x112233u);
  EXPECT_EQ(w[1], 0x445566u);
  // Word 2 packs the 16-bit width and height; word 3 packs the bytes per row, the bits-per-pixel
  // byte and the format byte.
  EXPECT_EQ(w[2], 32u | 32u << 16);           // width, height
  EXPECT_EQ(w[3], 8u | 2u << 16 | 1u << 24);  // bytes per row, two bits a pixel, flag 1
  EXPECT_EQ(w[4], record + orvane::kvx::kCursorRecordHeader);
  for (int row = 0; row < 32; ++row)
    for (int i = 0; i < 32; ++i) {
      uint32_t word;
      // Pixel i of a row sits in 32-bit word i / 16 at bits 2 (i mod 16); pixel (17, 1) is bits 2
      // and 3 of the word at byte 20 + 8 + 4 = 32.
      std::memcpy(&word, r + 20 + 8 * row + 4 * (i / 16), 4);
      // Outside the 16 x 16 source the zeroed record stays transparent.
      const int want = row < 16 && i < 16 ? code(i, row) : 0;
      ASSERT_EQ(int(word >> (2 * (i % 16)) & 3), want) << "pixel (" << i << ", " << row << ")";
    }
}

TEST_F(KvxControl, LargeBitCursorKeepsTheTopLeftOfTheBoardsLargestShapeAndConsumesWholeSourceRows) {
  // 48 x 40 exceeds 32, so the shape takes the board's 32 x 32 and only the top-left 32 columns
  // and 32 rows of the source are copied.
  device().cursor.maxWidth = device().cursor.maxHeight = 32;  // a board whose cursor is 32 x 32 at most
  std::vector<uint8_t> bits(6 * 40);
  for (size_t k = 0; k < bits.size(); ++k) bits[k] = uint8_t(k * 37 + 11);
  // Each source row takes (48 + 7) / 8 = 6 bytes, so row r starts at byte 6 r even though only its
  // first 4 bytes are used.
  uint32_t* block = cursorBlock(bits.data(), bits.size(), 48, 40, 1, 2);
  ASSERT_EQ(OvDeviceControl(OvCtlMakeCursorFromBits, 0, block), 1);
  EXPECT_EQ(machine->heap().block_of(block[5])->size, orvane::kvx::kSmallCursorRecord);
  const auto* r = pc::ptr<const uint8_t>(block[5]);
  for (int row = 0; row < 32; ++row)
    for (int i = 0; i < 32; ++i) {
      // Bits are read most significant first: column i is bit 7 - (i mod 8) of byte 6 row + i / 8.
      const int want = (bits[size_t(6 * row + i / 8)] >> (7 - i % 8) & 1) ? 2 : 0;
      ASSERT_EQ(r[20 + 8 * row + i / 4] >> (2 * (i % 4)) & 3, want) << "pixel (" << i << ", " << row << ")";
    }
  // The reference board's own 64 x 64 cursor gets the large record.
  device().cursor.maxWidth = device().cursor.maxHeight = 64;
  ASSERT_EQ(OvDeviceControl(OvCtlMakeCursorFromBits, 0, block), 1);
  EXPECT_EQ(machine->heap().block_of(block[5])->size, orvane::kvx::kLargeCursorRecord);
}

TEST_F(KvxControl, CursorRecordThatCannotBeAllocatedGivesZeroAndLeavesTheOutWord) {
  const char text[] = "abab";
  uint32_t* block = cursorBlock(text, 4, 2, 2, 1, 2);
  block[5] = 0xDEADBEEF;
  // Fails every allocation of 276 bytes or more, while the block, allocated earlier, already
  // exists.
  machine->heap().set_fail_hook(
      [](uint64_t, uint32_t size) { return size >= orvane::kvx::kSmallCursorRecord; });
  EXPECT_EQ(OvDeviceControl(OvCtlMakeCursorFromText, 0, block), 0);
  // makeCursorRecord returns before it writes word 5, so the sentinel survives.
  EXPECT_EQ(block[5], 0xDEADBEEFu);
  machine->heap().set_fail_hook(nullptr);
  EXPECT_EQ(OvDeviceControl(OvCtlMakeCursorFromText, 0, block), 1);
  EXPECT_NE(block[5], 0xDEADBEEFu);
}

TEST_F(KvxControl, CursorFromARecordFollowsTheMouseWithItsHotspotOnThePointerPosition) {
  // 16 x 16: colour 1 at the top-left pixel, colour 2 at the hotspot (14, 15).
  std::vector<char> text(16 * 16, '.');
  text[0] = 'a';
  text[15 * 16 + 14] = 'b';
  // Colours are 0x00BBGGRR, so colour 1 (0x0000FF) shows as 0xFF0000 at the 'a' pixel and colour 2
  // (0xFF0000) shows as 0x0000FF at the 'b' pixel.
  uint32_t* make = cursorBlock(text.data(), text.size(), 16, 16, 0x0000FF, 0xFF0000);
  ASSERT_EQ(OvDeviceControl(OvCtlMakeCursorFromText, 0, make), 1);
  // Words 0 and 1 hold the hotspot and word 4 the record; setCursor does not read words 2 and 3.
  uint32_t set[5] = {14, 15, 16, 16, make[5]};
  ASSERT_EQ(OvDeviceControl(OvCtlSetCursor, 0, set), 1);
  int32_t colour = 0;
  ASSERT_EQ(OvDeviceInfo(OvInfoCursorColor1, &colour), 1);
  EXPECT_EQ(colour, 0x0000FF);
  ASSERT_EQ(OvDeviceInfo(OvInfoCursorColor2, &colour), 1);
  EXPECT_EQ(colour, 0xFF0000);

  // The mouse moves; each read through the control puts the cursor where the pointer now is. The
  // library takes the driver's first event as its starting counts.
  pc::sti();
  machine->mouse_hw().move(1, 1);
  pc::idle();
  // The checks compare only the sign of each change in position with the move, not its size.
  const std::array<std::array<int, 2>, 4> moves = {{{200, 100}, {150, 130}, {-90, 40}, {0, -60}}};
  int32_t lastX = 0, lastY = 0;
  bool first = true;
  for (const auto& mv : moves) {
    machine->mouse_hw().move(mv[0], mv[1]);
    pc::idle();
    uint32_t read[3] = {99, 99, 99};
    ASSERT_EQ(OvDeviceControl(OvCtlReadMouse, 0, read), 1);
    int32_t state[3] = {};
    ASSERT_EQ(OvDeviceInfo(OvInfoMouseState, state), 1);
    EXPECT_EQ(int32_t(read[0]), state[0]);
    EXPECT_EQ(int32_t(read[1]), state[1]);
    EXPECT_EQ(read[2], uint32_t(state[2]));
    const int32_t x = state[0], y = state[1];
    if (!first) {
      EXPECT_TRUE(mv[0] == 0 ? x == lastX : (x - lastX) * mv[0] > 0) << x << " after " << lastX;
      EXPECT_TRUE(mv[1] == 0 ? y == lastY : (y - lastY) * mv[1] > 0) << y << " after " << lastY;
    }
    first = false;
    lastX = x, lastY = y;
    // The hotspot (14, 15) puts the top-left pixel at (x - 14, y - 15), which must lie on screen.
    ASSERT_GE(x - 14, 0);
    EXPECT_EQ(shown(x, y), 0x0000FFu) << "hotspot at " << x << ", " << y;
    EXPECT_EQ(shown(x - 14, y - 15), 0xFF0000u) << "top-left corner";
    // '.' maps to code 0, so the pixel to the right of the corner shows the black screen.
    EXPECT_EQ(shown(x - 13, y - 15), 0u) << "transparent pixel";
  }
  // Hidden, the cursor leaves the picture alone.
  ASSERT_EQ(OvDeviceControl(OvCtlHideCursor, 0, nullptr), 1);
  EXPECT_EQ(shown(lastX, lastY), 0u);
}

TEST_F(KvxControl, BitCursorShownAtAPositionTakesItsHotspotAndLaterColours) {
  // 16 x 16 bits: an 8 x 8 block in the top-left corner, drawn in colour 1.
  std::array<uint8_t, 2 * 16> bits{};
  // Each row takes two bytes; 0xFF in the first byte of rows 0 to 7 sets the 8 x 8 block.
  for (size_t r = 0; r < 8; ++r) bits[2 * r] = 0xFF;
  uint32_t* make = cursorBlock(bits.data(), bits.size(), 16, 16, 0x00FF00, 0x0000FF);
  ASSERT_EQ(OvDeviceControl(OvCtlMakeCursorFromBits, 0, make), 1);
  uint32_t set[5] = {3, 4, 16, 16, make[5]};
  ASSERT_EQ(OvDeviceControl(OvCtlSetCursor, 0, set), 1);
  // With the hotspot at (3, 4), the block covers x 297 to 304 and y 196 to 203.
  const uint32_t at = 300 | 200u << 16;  // x in the low half, y in the high half
  ASSERT_EQ(OvDeviceControl(OvCtlShowCursorAt, 0, const_cast<uint32_t*>(&at)), 1);
  EXPECT_EQ(shown(297, 196), 0x00FF00u);
  EXPECT_EQ(shown(304, 203), 0x00FF00u);
  EXPECT_EQ(shown(305, 203), 0u);
  EXPECT_EQ(shown(296, 196), 0u);
  // The new colour 1 is blue in 0x00BBGGRR, so the block shows 0x0000FF.
  ASSERT_EQ(OvDeviceControl(OvCtlSetCursorColor1, 0xFF0000, nullptr), 1);
  EXPECT_EQ(shown(297, 196), 0x0000FFu);
  int32_t colour = 0;
  ASSERT_EQ(OvDeviceInfo(OvInfoCursorColor1, &colour), 1);
  EXPECT_EQ(colour, 0xFF0000);
}

TEST_F(KvxControl, CursorControlsDoNothingWithoutAHardwareCursor) {
  // Every cursor control checks cursor.present first and returns 0 without setting an error.
  device().cursor.present = 0;
  uint32_t block[8] = {};
  for (int32_t code :
       {OvCtlSetCursor, OvCtlHideCursor, OvCtlReadMouse, OvCtlShowCursorAt, OvCtlSetCursorColor1,
        OvCtlSetCursorColor2, OvCtlSetCursorHotspot, OvCtlLoadCursorShape})
    EXPECT_EQ(OvDeviceControl(code, 0x123456, block), 0) << code;
  // Colour 1 keeps the 0xFFFFFF that the open gave it.
  EXPECT_EQ(device().cursor.color1, 0xFFFFFFu);
  EXPECT_EQ(OvGetError(), 0);
  EXPECT_EQ(OvDeviceControl(OvCtlNop, 0, nullptr), 1);
}

TEST_F(KvxControl, ImageWritesGoToTheShownOrTheDrawnBufferClippedToTheScreenOrTheViewport) {
  beginFrame();  // viewport columns 100 to 299
  const uint16_t red = pixel555(0xFF0000);
  std::vector<uint16_t> image(16 * 8, red);
  const uint32_t pixels = guestBytes(image.data(), 2 * image.size());
  // One-bit image: the left half of every row set, the right half clear.
  const uint32_t mono =
      guestBytes(std::array<uint32_t, 4>{0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u}.data(), 16);
  // Flags bit 0 chooses the drawn buffer and bit 1 the viewport clip.
  struct Case {
    uint8_t flags;
    bool intoDrawn, clipped;
  } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
  int y = 60;
  for (const Case& c : cases) {
    // The flags are byte 20 of the block, the low byte of word 5; the one-bit block adds its
    // colour in word 6.
    uint32_t block[6] = {92, uint32_t(y), 16, 8, pixels, c.flags};
    ASSERT_EQ(OvDeviceControl(OvCtlPutImage, 0, block), 1);
    uint32_t monoBlock[7] = {92, uint32_t(y + 10), 16, 8, mono, c.flags, kBlue};
    ASSERT_EQ(OvDeviceControl(OvCtlPutImageInColor, 0, monoBlock), 1);
    // The 16-pixel images span x 92 to 107: x 95 lies left of the viewport and x 105 inside it.
    for (int x : {95, 105}) {
      const bool lands = !c.clipped || x >= 100;
      SCOPED_TRACE(testing::Message() << "flags " << int(c.flags) << " x " << x);
      EXPECT_EQ(drawn(x, y + 2), lands && c.intoDrawn ? red : 0);
      EXPECT_EQ(shown(x, y + 2), lands && !c.intoDrawn ? 0xFF0000u : 0u);
      // Set bits (columns 0 to 7 of the image: x 92 to 99) in the colour, clear bits leave the screen.
      const bool set = x < 100;
      EXPECT_EQ(drawn(x, y + 12), lands && set && c.intoDrawn ? pixel555(kBlueShown) : 0);
      EXPECT_EQ(shown(x, y + 12), lands && set && !c.intoDrawn ? kBlueShown : 0u);
    }
    // The colour image takes rows y to y + 7 and the one-bit image rows y + 10 to y + 17, so cases
    // 20 rows apart never overlap.
    y += 20;
  }
  EXPECT_EQ(card->diag().unexpected(), 0u);
}

TEST_F(KvxControl, DrawFlagSwitchesBetweenImmediateFlipsAndFlipsThatWaitForTheRetrace) {
  // Counts the logged card accesses at 0x1E14 while one frame ends and is shown.
  auto retraceReadsOfOneFrame = [&] {
    beginFrame();
    card->log().clear();
    card->log().enable(0x1E14, 0x1E14);
    endAndShow();
    card->log().disable();
    return card->log().filter(0x1E14, 0x1E14).size();
  };
  EXPECT_EQ(retraceReadsOfOneFrame(), 0u) << "the open makes flips immediate";
  // Argument 1 makes flips wait for the retrace; argument 0 makes them immediate again.
  ASSERT_EQ(OvDeviceControl(OvCtlSetDrawFlag, 1, nullptr), 1);
  EXPECT_GT(retraceReadsOfOneFrame(), 0u);
  ASSERT_EQ(OvDeviceControl(OvCtlSetDrawFlag, 0, nullptr), 1);
  EXPECT_EQ(retraceReadsOfOneFrame(), 0u);
}

TEST_F(KvxControl, EachBuildHasItsOwnControlsAndRefusesTheOthers) {
  beginFrame();
  // Corners (90, 60) and (110, 70), flags 3 for the drawn buffer clipped to the viewport, and the
  // colour in word 5.
  uint32_t rect[6] = {90, 60, 110, 70, 3, kGreen};
  if (kPageCopyBuild) {
    // In this build both flag codes fall through to the base layer, which refuses them with
    // OvErrControlNotSupported.
    for (int32_t code : {OvCtlClearDeviceFlag, OvCtlSetDeviceFlag}) {
      EXPECT_EQ(OvDeviceControl(code, 0, nullptr), 0) << code;
      EXPECT_EQ(OvGetError(), OvErrControlNotSupported) << code;
    }
    ASSERT_EQ(OvDeviceControl(OvCtlFillRect, 0, rect), 1);
    // Column 99 lies left of the viewport; the far corner (110, 70) is filled as well.
    EXPECT_EQ(drawn(99, 65), 0);
    EXPECT_EQ(drawn(100, 65), pixel555(kGreenShown));
    EXPECT_EQ(drawn(110, 70), pixel555(kGreenShown));
    // Flags 1 select the drawn buffer clipped to the whole screen, so the shown picture stays
    // black.
    uint32_t line[6] = {100, 80, 120, 80, 1, kGreen};
    ASSERT_EQ(OvDeviceControl(OvCtlDrawLine, 0, line), 1);
    EXPECT_EQ(drawn(100, 80), pixel555(kGreenShown));
    EXPECT_EQ(drawn(120, 80), pixel555(kGreenShown));
    EXPECT_EQ(shown(110, 80), 0u);
  } else {
    // Here the flag codes are answered directly, with 0 and 1, and set no error.
    EXPECT_EQ(OvDeviceControl(OvCtlClearDeviceFlag, 0, nullptr), 0);
    EXPECT_EQ(OvDeviceControl(OvCtlSetDeviceFlag, 0, nullptr), 1);
    EXPECT_EQ(OvGetError(), 0);
    // In this build lines and rectangles fall through to the base layer.
    for (int32_t code : {OvCtlDrawLine, OvCtlFillRect}) {
      EXPECT_EQ(OvDeviceControl(code, 0, rect), 0) << code;
      EXPECT_EQ(OvGetError(), OvErrControlNotSupported) << code;
    }
    EXPECT_EQ(drawn(100, 65), 0);
  }
  // Unknown codes reach the base layer's refusal.
  EXPECT_EQ(OvDeviceControl(5555, 0, nullptr), 0);
  EXPECT_EQ(OvGetError(), OvErrControlNotSupported);
}

}  // namespace kvx_control_test
