// Tests of the buffer flips: the copy flip on the reference board, the palette transitions and their
// pixel read masks, the window handler's rectangle and retrace waits, and the handler that does nothing.
#include "vrek/buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "vrek/testing/kvx_frame.h"
#include "vrek/testing/recording_engine.h"

namespace vrek {
namespace buffers_test {

uint32_t makeColourClear(uint32_t p, uint32_t rc, float r, float g, float b) {
  const float v[4] = {r, g, b, 0.0f};
  uint32_t w[4];
  std::memcpy(w, v, sizeof w);
  return cvnMakeClear(p, rc, 1, w);
}

TEST(CopyFlip, DrawsIntoBAndCopiesItOntoAInsideTheClipRectanglesOnly) {
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope{m};
  test::RefFrameBoard board{m};
  uint32_t rc = cvnAllocRC(), list = cvnAllocBuffer(64).off;
  uint32_t crl = cvnAllocBuffer(64).off, cl = cvnAllocCL(2);
  const int32_t rects[] = {2, 0, 0, 0, 0, 0, 99, 49, 300, 200, 399, 299, 0, 0, 399, 299};
  for (uint32_t i = 0; i < std::size(rects); ++i) wr32(crl + 4 * i, uint32_t(rects[i]));
  ASSERT_EQ(cvnSetCL(rc, cl, crl), 1);
  auto pixel = [&](uint32_t origin, int x, int y) {
    auto v = board.card->vram();
    const size_t a = 2 * (origin + size_t(y) * 640 + size_t(x));
    return uint16_t(v[a] | v[a + 1] << 8);
  };
  auto run = [&](auto build) {
    cvnMakeEnd(build(list));
    return cvnPostBuffer(list, pc::kFlatData);
  };
  // (1, 2): draw into B; nothing reaches A until the flip.
  ASSERT_EQ(run([&](uint32_t p) {
              p += cvnMakeSelectBuffers(p, rc, 1, 2);
              return p + makeColourClear(p, rc, 1.0f, 0.0f, 0.0f);
            }),
            1);
  EXPECT_EQ(pixel(test::kRefOriginB, 10, 10), 0x7C00);
  EXPECT_EQ(pixel(0, 10, 10), 0);
  EXPECT_EQ(pc::ptr<RenderContext>(rc)->frontBuffer, 1);
  ASSERT_EQ(run([&](uint32_t p) { return p + cvnMakeSelectBuffers(p, rc, 2, 1); }), 1);
  for (auto [x, y] : {std::pair{0, 0}, {99, 49}, {300, 200}, {399, 299}}) EXPECT_EQ(pixel(0, x, y), 0x7C00) << x << "," << y;
  for (auto [x, y] : {std::pair{100, 49}, {99, 50}, {299, 200}, {400, 299}}) EXPECT_EQ(pixel(0, x, y), 0) << x << "," << y;
  EXPECT_EQ(m.display().current().pixel(50, 20), 0xFF0000u);
  // Single buffering on A: (1, 1) draws straight into the shown buffer.
  ASSERT_EQ(run([&](uint32_t p) {
              p += cvnMakeSelectBuffers(p, rc, 1, 1);
              return p + makeColourClear(p, rc, 0.0f, 0.0f, 1.0f);
            }),
            1);
  EXPECT_EQ(pixel(0, 10, 10), 0x001F);
  EXPECT_EQ(pixel(test::kRefOriginB, 10, 10), 0x7C00);
  EXPECT_EQ(board.card->diag().unexpected(), 0u);
}

struct PaletteFlips : test::RecordingEngine {
  PaletteFlips() {
    mode = EngineMode{};
    mode.depthCode = 0;
    mode.pitch = 640;
    mode.height = 400;
    mode.window = window;
    mode.paletteDoubleBuffer = 1;
    mode.revisionCode = 2;
    mode.ramdacCode = 1;
    cvnInitEngine(&mode, &timing);
  }
  uint32_t rc = cvnAllocRC(), rc2 = cvnAllocRC(), list = buffer(64);
  // Posts one OpSelectBuffers and returns the pixel read mask values written.
  std::vector<uint32_t> flip(uint32_t which, uint8_t shown, uint8_t drawn) {
    cvnMakeEnd(list + cvnMakeSelectBuffers(list, which, shown, drawn));
    card.log.clear();
    EXPECT_EQ(post(list), 1);
    std::vector<uint32_t> v;
    for (const test::Access& a : card.writes())
      if (a.where == 0x3C08) v.push_back(a.value);
    return v;
  }
};

TEST_F(PaletteFlips, Transitions_SetMaskHalfAndOwner) {
  using V = std::vector<uint32_t>;
  EXPECT_EQ(flip(rc, 1, 2), V{0x0F});  // entering: low nibbles copied up, low half shown
  EXPECT_EQ(engine().bufferOwner, rc);
  EXPECT_EQ(ctx(rc).frontBuffer, 1);
  EXPECT_EQ(ctx(rc).bufferHalf, 2);
  EXPECT_EQ(ctx(rc).writeMaskPixel, 0xF0F0F0F0u);
  EXPECT_EQ(flip(rc, 1, 2), V{0x0F});  // again on an RC already drawing buffer 2
  EXPECT_EQ(ctx(rc).bufferHalf, 2);
  EXPECT_EQ(flip(rc, 2, 1), V{0xF0});
  EXPECT_EQ(ctx(rc).frontBuffer, 2);
  EXPECT_EQ(ctx(rc).writeMaskPixel, 0x0F0F0F0Fu);
  EXPECT_EQ(flip(rc, 3, 1), V{});  // out of range: nothing changes
  EXPECT_EQ(ctx(rc).frontBuffer, 2);
  // A second RC turning double buffering on takes it from the first.
  EXPECT_EQ(flip(rc2, 2, 1), V{0x0F});
  EXPECT_EQ(ctx(rc).frontBuffer, 0);
  EXPECT_EQ(engine().bufferOwner, rc2);
  EXPECT_EQ(flip(rc2, 0, 0), V{0xFF});  // leaving: high nibbles cleared, whole pixel shown
  EXPECT_EQ(engine().bufferOwner, kNone);
  EXPECT_EQ(ctx(rc2).frontBuffer, 0);
}

TEST_F(PaletteFlips, RamdacWithoutAPixelMask_GetsNoMaskWrite) {
  mode.ramdacCode = 3;
  cvnInitEngine(&mode, &timing);
  EXPECT_TRUE(flip(rc, 1, 2).empty());
  EXPECT_EQ(ctx(rc).frontBuffer, 1);
}

// Entering palette double buffering copies every pixel's low nibble into its high nibble, clipped to the
// buffer's pitch x height bytes of video memory. A picture that starts further into video memory reaches
// past the buffer's bottom: its rows there are cut, and the row after the buffer keeps its bytes.
TEST(PaletteNibbleCopy, EnteringDoubleBuffering_CopiesUpToTheBuffersLastRowAndNoFurther) {
  constexpr uint32_t kPitch = 640, kHeight = 100;
  for (const uint32_t startRow : {0u, 7u, 40u}) {
    SCOPED_TRACE("the picture starts at row " + std::to_string(startRow));
    pc::Machine m{pc::Config::headless()};
    pc::Machine::Scope scope{m};
    test::RefFrameBoard board{m};
    board.mode.depthCode = 0;
    board.mode.height = kHeight;
    board.mode.paletteDoubleBuffer = 1;
    board.mode.doubleBuffer = 0;
    board.mode.secondBuffer = 0;
    board.mode.frameStart = startRow * kPitch;
    cvnInitEngine(&board.mode, &board.timing);
    const uint32_t rc = cvnAllocRC(), list = cvnAllocBuffer(64).off;
    // A clear loads the RC into the engine, as any drawing before the flip would.
    cvnMakeEnd(list + makeColourClear(list, rc, 0.0f, 0.0f, 0.0f));
    ASSERT_EQ(cvnPostBuffer(list, pc::kFlatData), 1);
    // Video memory as the program left it: a low nibble of 5 and a high nibble of 0 everywhere around.
    uint8_t* vram = const_cast<uint8_t*>(board.card->vram().data());
    const uint32_t rows = kHeight + startRow + 2;
    std::memset(vram, 0x05, kPitch * rows);
    cvnMakeEnd(list + cvnMakeSelectBuffers(list, rc, 1, 2));
    ASSERT_EQ(cvnPostBuffer(list, pc::kFlatData), 1);
    // How many bytes of row y hold v.
    auto bytes = [&](uint32_t y, uint8_t v) {
      return uint32_t(std::count(vram + y * kPitch, vram + (y + 1) * kPitch, v));
    };
    EXPECT_EQ(bytes(kHeight - 1, 0x55), kPitch) << "the buffer's last row";
    EXPECT_EQ(bytes(kHeight, 0x05), kPitch) << "the row after the buffer";
    EXPECT_EQ(bytes(kHeight + startRow + 1, 0x05), kPitch);
    EXPECT_EQ(board.card->diag().unexpected(), 0u);
  }
}

struct WindowFlips : test::RecordingEngine {
  WindowFlips() {
    mode = EngineMode{};
    mode.depthCode = 1;
    mode.pitch = 640;
    mode.height = 400;
    mode.window = window;
    mode.revisionCode = 0;
    timing.hBackPorch = 120;
    timing.vBackPorch = 30;
    cvnInitEngine(&mode, &timing);
  }
  uint32_t rc = cvnAllocRC(), list = buffer(64);
};

TEST_F(WindowFlips, NoRetraceWaitFlag_FlipsWithoutPollingAndPlacesTheWindowOverTheClipBound) {
  ctx(rc).flags |= kFlagNoRetraceWait;
  ctx(rc).frontBuffer = 1;  // already double buffering: a plain flip
  ctx(rc).backBuffer = 2;
  card.cells[0x3C88] = 0x02;
  cvnMakeEnd(list + cvnMakeSelectBuffers(list, rc, 2, 1));
  card.log.clear();
  ASSERT_EQ(post(list), 1);
  std::vector<uint32_t> data;
  for (const test::Access& a : card.log) {
    EXPECT_NE(a.where, reg::kStatus);
    if (a.kind == 'w' && (a.where == 0x3C84 || a.where == 0x3C88)) data.push_back(a.value);
  }
  // Index 8 (save 0x3C80), index 0 read, rectangle left/top/right/bottom, control byte, index 8 again.
  const std::vector<uint32_t> want = {8, 0, 3, 120, 0, 5, 30, 0, 4, 0xF7, 0x02, 6, 0xAD, 0x01, 0, 0x03, 8};
  EXPECT_EQ(data, want);
  EXPECT_EQ(ctx(rc).frontBuffer, 2);
}

TEST_F(WindowFlips, RetraceWait_PollsTheStatusUntilBit3) {
  ctx(rc).frontBuffer = 1;
  ctx(rc).backBuffer = 2;
  card.script[reg::kStatus] = {0, 0, 8};
  cvnMakeEnd(list + cvnMakeSelectBuffers(list, rc, 2, 1));
  card.log.clear();
  ASSERT_EQ(post(list), 1);
  int polls = 0;
  for (const test::Access& a : card.log) polls += a.where == reg::kStatus;
  EXPECT_EQ(polls, 3);
}

TEST(NoFlip, LeavesEveryBufferFieldAsItWas) {
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope{m};
  test::RefFrameBoard board{m};
  EngineMode single = board.mode;
  single.doubleBuffer = 0;
  single.revisionCode = 1;
  cvnInitEngine(&single, &board.timing);
  uint32_t rc = cvnAllocRC(), list = cvnAllocBuffer(16).off;
  RenderContext& c = *pc::ptr<RenderContext>(rc);
  c.frontBuffer = 2, c.backBuffer = 1, c.bufferHalf = 1;
  cvnMakeEnd(list + cvnMakeSelectBuffers(list, rc, 1, 2));
  ASSERT_EQ(cvnPostBuffer(list, pc::kFlatData), 1);
  EXPECT_EQ(c.frontBuffer, 2);
  EXPECT_EQ(c.backBuffer, 1);
  EXPECT_EQ(c.bufferHalf, 1);
}

}  // namespace buffers_test
}  // namespace vrek
