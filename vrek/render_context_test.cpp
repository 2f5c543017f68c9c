// Tests of render contexts and clip lists: default state, clip compilation per buffer origin, segment clipping.
#include <gtest/gtest.h>

#include <vector>

#include "vrek/testing/recording_card.h"

namespace vrek {
namespace render_context_test {

// Each test gets a new RC and a CL allocated for four rectangles: (32·5 + 32)/4 = 48 dwords, or
// 192 bytes. That is exactly two compiled copies of 4 + 2 groups each (2·16·6 = 192).
struct RenderContexts : test::EngineFixture {
  uint32_t rc = cvnAllocRC();
  uint32_t cl = cvnAllocCL(4);

  // A ClipRectList in guest memory: n, three header words, the rectangles, the bound.
  uint32_t rectList(int32_t n, const std::vector<ClipRect>& rects, ClipRect bound) {
    // 8 + 4 per rectangle is the dword count of the layout cvnSetCL copies: four leading words,
    // four per rectangle and four for the bound.
    uint32_t p = buffer(8 + 4 * uint32_t(rects.size()));
    // n is written as given, so it can differ from rects.size(). The count-zero step relies on
    // that, passing one rectangle with n = 0.
    wr32(p, uint32_t(n));
    for (uint32_t i = 1; i < 4; ++i) wr32(p + 4 * i, 0);
    uint32_t at = p + 16;
    for (const ClipRect& r : rects) {
      std::memcpy(host(at), &r, 16);
      at += 16;
    }
    std::memcpy(host(at), &bound, 16);
    return p;
  }
  std::vector<int32_t> dwords(uint32_t at, uint32_t n) {
    std::vector<int32_t> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(rdi32(at + 4 * i));
    return v;
  }
};

// The default clip list is compiled with pitch 640 and origin A at 0. So y 399 becomes 399·640,
// and the header group's zero y stays 0.
TEST_F(RenderContexts, AllocRC_HoldsTheModesDefaultState) {
  ASSERT_NE(rc, 0u);
  const RenderContext& c = ctx(rc);
  EXPECT_EQ(c.flags, 0u);
  EXPECT_EQ(c.colorRgb, 0xFFFFFFu);
  EXPECT_EQ(c.colorPixel, 0x7FFF7FFFu);  // white in 5:5:5
  EXPECT_EQ(c.backRgb, 0u);
  EXPECT_EQ(c.rasterOp, 0xC0000u);
  EXPECT_EQ(c.writeMaskRgb, 0xFFFFFFFFu);
  EXPECT_EQ(c.writeMaskPixel, 0xFFFFFFFFu);
  EXPECT_EQ(c.pixelCode, 0x3F);
  EXPECT_EQ(c.transparency, 0xFFFFFFFFu);
  for (uint32_t w : c.pattern) EXPECT_EQ(w, 0xFFFFFFFFu);
  EXPECT_EQ(c.viewerDir, (std::array<float, 3>{-0.0f, -0.0f, -1.0f}));
  EXPECT_EQ(c.clipBound.x1, 639);
  EXPECT_EQ(c.clipBound.y1, 399);
  // The whole screen, compiled for origin A: count 1, then the header, the rectangle and the bound.
  EXPECT_EQ(dwords(c.clipList, 12),
            (std::vector<int32_t>{1, 0, 0, 0, 0, 0, 639, 399 * 640, 0, 0, 639, 399 * 640}));
}

// Two rectangles give 2 + 2 = 4 groups, so copy B starts 64 bytes after copy A. The copies share
// every x value and differ only in the origin added to each y: 0 for A, and the 256000 this test
// expects for B.
TEST_F(RenderContexts, SetCL_CompilesOneCopyPerOriginAndPicksTheCopyOfTheDrawnBuffer) {
  uint32_t list = rectList(2, {{10, 20, 30, 40}, {50, 60, 70, 80}}, {10, 20, 70, 80});
  ASSERT_EQ(cvnSetCL(rc, cl, list), 1);
  const RenderContext& c = ctx(rc);
  uint32_t b = 256000;
  EXPECT_EQ(c.clipListA, cl);
  EXPECT_EQ(c.clipListB, cl + 16 * 4);
  EXPECT_EQ(dwords(cl, 16), (std::vector<int32_t>{2, 0, 0, 0, 10, 20 * 640, 30, 40 * 640, 50, 60 * 640, 70,
                                                  80 * 640, 10, 20 * 640, 70, 80 * 640}));
  EXPECT_EQ(dwords(c.clipListB + 16, 4), (std::vector<int32_t>{10, int32_t(20 * 640 + b), 30, int32_t(40 * 640 + b)}));
  EXPECT_EQ(c.flags & kFlagManyClipRects, kFlagManyClipRects);
  EXPECT_EQ(c.clipBound.x0, 10);
  EXPECT_EQ(c.clipBound.y1, 80);

  struct Case {
    uint8_t front, back;
    bool copyB;
  } cases[] = {{1, 2, true}, {2, 1, true}, {1, 1, false}, {0, 0, false}, {2, 2, false}, {0, 1, false}};
  for (const Case& k : cases) {
    ctx(rc).frontBuffer = k.front;
    ctx(rc).backBuffer = k.back;
    ASSERT_EQ(cvnSetCL(rc, cl, list), 1);
    EXPECT_EQ(ctx(rc).clipList, k.copyB ? cl + 64 : cl) << int(k.front) << int(k.back);
  }
}

TEST_F(RenderContexts, SetCL_CountZeroIsOneRectangleAndTheFlagFollowsTheCount) {
  struct Step {
    int32_t n;
    std::vector<ClipRect> rects;
    bool many;
  } steps[] = {{2, {{0, 0, 9, 9}, {20, 0, 29, 9}}, true}, {1, {{0, 0, 9, 9}}, false},
               {0, {{5, 5, 6, 6}}, false}, {3, {{0, 0, 1, 1}, {2, 2, 3, 3}, {4, 4, 5, 5}}, true}};
  for (const Step& s : steps) {
    ASSERT_EQ(cvnSetCL(rc, cl, rectList(s.n, s.rects, {0, 0, 29, 9})), 1);
    EXPECT_EQ((ctx(rc).flags & kFlagManyClipRects) != 0, s.many) << s.n;
    // A count of 0 is rewritten as 1 in the compiled list and leaves the many-rectangles flag
    // clear, so it behaves like count 1.
    EXPECT_EQ(rdi32(ctx(rc).clipList), std::max(s.n, 1));
  }
  // With count 0 copy B lies behind copy A's three groups, so copy A keeps its bound.
  EXPECT_EQ(cvnSetCL(rc, cl, rectList(0, {{5, 5, 6, 6}}, {1, 2, 3, 4})), 1);
  // Count 0 gives max(0, 1) + 2 = 3 groups. Copy A's bound is therefore its third group at cl+32,
  // with y 2 giving 1280. Copy B starts at cl+48, and its zero count is raised to 1.
  EXPECT_EQ(dwords(cl + 32, 4), (std::vector<int32_t>{1, 2 * 640, 3, 4 * 640}));
  EXPECT_EQ(ctx(rc).clipListB, cl + 48);
  EXPECT_EQ(rdi32(cl + 48), 1);
}

TEST_F(RenderContexts, OversizedClipListsAreRefusedAndTheRcKeepsItsClipList) {
  uint32_t before = ctx(rc).clipList;
  std::vector<ClipRect> many(98, ClipRect{0, 0, 1, 1});
  EXPECT_EQ(cvnSetCL(rc, cvnAllocCL(98), rectList(98, many, {0, 0, 1, 1})), 0);  // beyond the packet buffer
  uint32_t small = cvnAllocCL(1);
  EXPECT_EQ(cvnSetCL(rc, small, rectList(3, {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}}, {0, 0, 1, 1})), 0);
  // Both refusals return before any of the RC's clip-list fields is written, so the active list is
  // the one set by cvnAllocRC.
  EXPECT_EQ(ctx(rc).clipList, before);
  std::vector<ClipRect> most(97, ClipRect{0, 0, 1, 1});
  // 97 rectangles are accepted where 98 were refused.
  EXPECT_EQ(cvnSetCL(rc, cvnAllocCL(97), rectList(97, most, {0, 0, 1, 1})), 1);
}

// Worked case for the corner crossing (50, 50)-(150, 250). The end's outcode is 10, so it is moved
// to x = 100, which gives y = 50 + (−50·200)/(−100) = 150. That is still below y1, so the end is
// next moved to y = 100, which gives x = 50 + (−50·50)/(−100) = 75.
TEST_F(RenderContexts, ClipSegment_AcceptsClipsOrRejects) {
  ctx(rc).viewport = {0, 0, 100, 100};  // y0, x0, y1, x1
  // cvnClipSegment takes its viewport from the engine's current RC, so the test must select the RC
  // here.
  engine().currentRc = rc;
  struct Case {
    const char* name;
    SegmentEnds in;
    int result;
    SegmentEnds out;
  } cases[] = {
      {"inside", {10, 10, 90, 90}, 0, {10, 10, 90, 90}},
      {"left of and below the viewport", {-20, 150, -5, 120}, 1, {}},
      {"wholly right", {150, 10, 200, 90}, 1, {}},
      {"crossing the x1 edge", {50, 50, 150, 50}, 0, {50, 50, 100, 50}},
      {"crossing a corner: x edge, then y edge", {50, 50, 150, 250}, 0, {50, 50, 75, 100}},
      {"both ends outside, through the middle", {-50, 50, 150, 50}, 0, {0, 50, 100, 50}},
      {"vertical line left of the viewport", {-5, 10, -5, 90}, 1, {}},
      {"huge coordinates need wide products", {-2000000000, 50, 2000000000, 50}, 0, {0, 50, 100, 50}},
  };
  // The ends are compared only for accepted segments. A rejected segment can come back with one
  // end already moved onto an edge.
  for (const Case& c : cases) {
    SegmentEnds s = c.in;
    EXPECT_EQ(cvnClipSegment(s), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(s.x0, c.out.x0) << c.name;
      EXPECT_EQ(s.y0, c.out.y0) << c.name;
      EXPECT_EQ(s.x1, c.out.x1) << c.name;
      EXPECT_EQ(s.y1, c.out.y1) << c.name;
    }
  }
}

}  // namespace render_context_test
}  // namespace vrek
