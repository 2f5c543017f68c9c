// Tests of OpClear: colour and depth values, the clip-list fills on the reference board, the fast depth
// clear's columns and the set-up kept for repeated clears.
#include "vrek/clear.h"

#include <gtest/gtest.h>

#include <vector>

#include "vrek/testing/kvx_frame.h"
#include "vrek/testing/recording_engine.h"

namespace vrek {
namespace clear_test {

uint32_t makeClear(uint32_t p, uint32_t rc, uint16_t what, float r, float g, float b, float depth) {
  const float v[4] = {r, g, b, depth};
  uint32_t w[4];
  std::memcpy(w, v, sizeof w);
  return cvnMakeClear(p, rc, what, w);
}

struct ClearRegisters : test::RecordingEngine {
  uint32_t rc = cvnAllocRC();
  uint32_t list = buffer(256);

  ClearRegisters() {
    mode.depthBufferPresent = 1;
    mode.depthBufferAddress = 0x200000;
    cvnInitEngine(&mode, &timing);
  }
  int runClear(uint16_t what, float r, float g, float b, float depth) {
    cvnMakeEnd(list + makeClear(list, rc, what, r, g, b, depth));
    card.log.clear();
    return post(list);
  }
  void setClipRects(const std::vector<ClipRect>& rects, ClipRect bound) {
    uint32_t crl = buffer(64), cl = cvnAllocCL(uint32_t(rects.size()));
    wr32(crl, uint32_t(rects.size()));
    uint32_t p = crl + 16;
    for (const ClipRect& r : rects) {
      std::memcpy(host(p), &r, 16);
      p += 16;
    }
    std::memcpy(host(p), &bound, 16);
    ASSERT_EQ(cvnSetCL(rc, cl, crl), 1);
  }
};

TEST_F(ClearRegisters, RgbAndDepth_RoundToNearestEvenAndFillTheDepthWithBothHalves) {
  ASSERT_EQ(runClear(0, 1.0f, 0.5f, 0.0f, 1.0f), 1);
  EXPECT_EQ(ctx(rc).clearRgb, 0x00FF8000u);  // 127.5 goes to the even 128
  EXPECT_EQ(ctx(rc).clearDepth, 65535u);
  const auto fg = writesTo(reg::kForeground);
  ASSERT_EQ(fg.size(), 2u);
  EXPECT_EQ(fg[0], 0x7E007E00u);  // 5:5:5 red 31, green 16, blue 0, in both pixels of the dword
  EXPECT_EQ(fg[1], 0xFFFFFFFFu);
  // Load, then the depth fill at half the clear address in 16-bit cells, then the drawn buffer again.
  EXPECT_EQ(writesTo(reg::kOrigin), (std::vector<uint32_t>{0, 0x100000, 0}));
  EXPECT_EQ(writesTo(0x1D5C), (std::vector<uint32_t>{400, 400}));
}

TEST_F(ClearRegisters, ColourOnlyKeepsTheDepth_DepthOnlyWithoutDepthBufferOnlyAdvances) {
  ctx(rc).clearDepth = 123;
  ASSERT_EQ(runClear(1, 0.0f, 0.0f, 1.0f, 0.5f), 1);
  EXPECT_EQ(ctx(rc).clearDepth, 123u);
  EXPECT_EQ(writesTo(0x1D5C).size(), 1u);

  mode.depthBufferPresent = 0;
  cvnInitEngine(&mode, &timing);
  ASSERT_EQ(runClear(2, 0.0f, 0.0f, 1.0f, 0.5f), 1);
  EXPECT_EQ(ctx(rc).clearDepth, 123u);
  EXPECT_TRUE(writesTo(0x1D5C).empty());
}

TEST_F(ClearRegisters, ThreeRectangles_FillLastFirstEndAtTheLastAndRepeatWithoutSetUp) {
  setClipRects({{0, 0, 9, 9}, {20, 20, 29, 29}, {40, 40, 49, 49}}, {0, 0, 49, 49});
  uint32_t p = list;
  p += makeClear(p, rc, 1, 1.0f, 1.0f, 1.0f, 0.0f);
  p += makeClear(p, rc, 1, 1.0f, 0.0f, 0.0f, 0.0f);
  cvnMakeEnd(p);
  card.log.clear();
  ASSERT_EQ(post(list), 1);
  EXPECT_EQ(writesTo(0x1D5C).size(), 6u);
  EXPECT_EQ(writesTo(reg::kPattern0).size(), 1u);  // one set-up for both packets
  // Load: last; then the second and the first; then the last again, for each packet.
  EXPECT_EQ(writesTo(reg::kClipLeft), (std::vector<uint32_t>{40, 20, 0, 40, 20, 0, 40}));
  EXPECT_EQ(ctx(rc).clearRgb, 0x00FF0000u);
}

// The register writes between one FIFO wait (a read of the free-slot byte) and the next, in order.
std::vector<std::vector<uint32_t>> writesBetweenWaits(const std::vector<test::Access>& log) {
  std::vector<std::vector<uint32_t>> groups;
  for (const test::Access& a : log) {
    if (a.kind == 'r' && a.where == reg::kFreeSlots)
      groups.emplace_back();
    else if (a.kind == 'w' && !groups.empty())
      groups.back().push_back(a.where);
  }
  return groups;
}

// A colour and depth clear over three rectangles: the RC load, the set-up, the colour fills and the depth
// fills each write only after the wait that makes room for them, in the rules' order.
TEST_F(ClearRegisters, ThreeRectangles_EveryWriteFollowsItsWaitInTheRulesOrder) {
  setClipRects({{0, 0, 9, 9}, {20, 20, 29, 29}, {40, 40, 49, 49}}, {0, 0, 49, 49});
  ASSERT_EQ(runClear(0, 1.0f, 1.0f, 1.0f, 0.5f), 1);
  using namespace reg;
  const std::vector<uint32_t> fill = {kSpanLeft, kSpanRight, kFirstLine, 0x1D5C};
  const std::vector<uint32_t> clip = {kClipLeft, kClipRight, kClipTop, kClipBottom};
  const auto join = [](std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  const std::vector<std::vector<uint32_t>> expected = {
      // The first primitive after the engine's start resends the pitch and the cell size.
      {kPitch, kAccess},
      // The RC load.
      join({{kAccess, kWriteMask, kOrigin}, clip, {kDepthControl}}),
      // The set-up: edges, phase and direction zeroed, the all-ones pattern.
      {0x1C60, 0x1C78, 0x1C64, 0x1C70, 0x1C68, 0x1C74, 0x1C50, 0x1C58, kPattern0, kPattern0 + 4, kPattern0 + 8,
       kPattern0 + 12},
      // Colour: the pixel and the fill word, then the last rectangle, the second and the first, the clip
      // moved to each, and back to the last.
      {kForeground, kControl},
      join({fill, clip}),
      join({fill, clip}),
      join({fill, clip}),
      // Depth: 16-bit cells at the depth buffer's origin, the clip's lines moved with it.
      {kAccess, kWriteMask, kForeground, kControl, kOrigin, kClipTop, kClipBottom},
      join({fill, clip}),
      join({fill, clip}),
      join({fill, clip}),
      // The drawn buffer's cells, mask and origin again.
      {kAccess, kWriteMask, kOrigin},
  };
  EXPECT_EQ(writesBetweenWaits(card.log), expected) << test::show(card.log);
}

TEST_F(ClearRegisters, FastDepthClear_Uses16PixelColumnsOverTheBound) {
  mode.doubleBuffer = 0;
  mode.packed8 = 1;
  mode.memoryOptionFlag = 1;
  cvnInitEngine(&mode, &timing);
  setClipRects({{5, 10, 100, 20}}, {5, 10, 100, 20});
  uint32_t p = list;
  p += cvnMakeSelectBuffers(p, rc, 1, 2);  // the RC owns the double buffering
  p += makeClear(p, rc, 2, 0.0f, 0.0f, 0.0f, 1.0f);
  cvnMakeEnd(p);
  card.log.clear();
  ASSERT_EQ(post(list), 1);
  EXPECT_EQ(writesTo(reg::kSpanLeft), (std::vector<uint32_t>{0}));
  EXPECT_EQ(writesTo(reg::kSpanRight), (std::vector<uint32_t>{97}));
  EXPECT_EQ(writesTo(reg::kClipLeft), (std::vector<uint32_t>{5, 0, 5}));
  EXPECT_EQ(writesTo(reg::kClipRight), (std::vector<uint32_t>{100, 111, 100}));
  EXPECT_EQ(writesTo(reg::kDepthControl), (std::vector<uint32_t>{0, 0x3FF, 0}));
  EXPECT_EQ(writesTo(reg::kWriteMask).at(1), 0u);
  // The column fill after one wait, the clip and the drawn buffer's state restored after the next.
  using namespace reg;
  const auto groups = writesBetweenWaits(card.log);
  ASSERT_GE(groups.size(), 2u);
  EXPECT_EQ(groups[groups.size() - 2],
            (std::vector<uint32_t>{kControl, kDepthControl, kAccess, kWriteMask, kSpanLeft, kClipLeft, kSpanRight,
                                   kClipRight, kClipTop, kClipBottom, kFirstLine, 0x1D5C}));
  EXPECT_EQ(groups.back(), (std::vector<uint32_t>{kClipLeft, kClipRight, kClipTop, kClipBottom, kAccess, kWriteMask,
                                                  kDepthControl}));
}

// Colour clears over a clip list on the reference board: exactly the union of the rectangles within
// the bound changes, in the drawn buffer only.
TEST(ClearPixels, ClipListOfThreeRectangles_FillsExactlyTheirUnion) {
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope{m};
  test::RefFrameBoard board{m};
  uint32_t rc = cvnAllocRC();
  uint32_t crl = cvnAllocBuffer(64).off, cl = cvnAllocCL(3), list = cvnAllocBuffer(64).off;
  const int32_t rects[] = {3, 0, 0, 0, 10, 5, 30, 8, 25, 0, 60, 3, 600, 390, 639, 399, 10, 0, 639, 399};
  for (uint32_t i = 0; i < std::size(rects); ++i) wr32(crl + 4 * i, uint32_t(rects[i]));
  ASSERT_EQ(cvnSetCL(rc, cl, crl), 1);
  uint32_t p = list;
  p += cvnMakeSelectBuffers(p, rc, 1, 2);
  p += makeClear(p, rc, 1, 1.0f, 1.0f, 1.0f, 0.0f);
  cvnMakeEnd(p);
  ASSERT_EQ(cvnPostBuffer(list, pc::kFlatData), 1);
  auto v = board.card->vram();
  auto inside = [&](int x, int y) {
    for (int r = 0; r < 3; ++r) {
      const int32_t* q = &rects[4 + 4 * r];
      if (x >= q[0] && x <= q[2] && y >= q[1] && y <= q[3]) return true;
    }
    return false;
  };
  int wrong = 0;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x) {
      const size_t b = 2 * (test::kRefOriginB + size_t(y) * 640 + size_t(x));
      const uint16_t px = uint16_t(v[b] | v[b + 1] << 8);
      if (px != (inside(x, y) ? 0x7FFF : 0)) ++wrong;
      const size_t a = 2 * (size_t(y) * 640 + size_t(x));
      if (v[a] || v[a + 1]) ++wrong;  // buffer A untouched
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(board.card->diag().unexpected(), 0u);
}

}  // namespace clear_test
}  // namespace vrek
