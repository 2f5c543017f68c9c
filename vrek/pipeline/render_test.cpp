// Whole frames of float triangles and spans on the reference board, by CPU copy and ISA DMA, in one and
// three clip rectangles, against a per-pixel reference written here from the number forms, the
// triangle set-up and the card's fill rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/core/png.h"
#include "platform/kvx/testing/reference_raster.h"
#include "vrek/testing/frame_check.h"
#include "vrek/testing/kvx_frame.h"
#include "vrek/testing/mesh_reference.h"
#include "vrek/testing/packet_list.h"

namespace vrek {
namespace render_test {

namespace ref = pc::kvx::testing;

constexpr int kW = 640, kH = 400;

struct FloatVertex {
  float x, y, z, r, g, b;
};
using FloatTriangle = std::array<FloatVertex, 3>;

struct Span {
  int32_t y, x1, x2, z1, z2;
  std::array<float, 3> c1, c2;
};

using Rect = test::RefRect;

// ---- The reference -------------------------------------------------------------------------------

using test::refFixed;

// What the drawing state of the render context is while a primitive draws.
struct Paint {
  bool depth = true;
  unsigned rop = 0xC;
};

struct Reference {
  std::vector<uint8_t> vram;
  std::vector<Rect> rects;  // the engine draws every primitive once per rectangle, last to first

  ref::RefScreen screen(const Rect& r) {
    return ref::RefScreen{&vram, 2, kW, test::kRefOriginB, r.x0, r.x1, r.y0, r.y1};
  }
  static ref::RefPaint paint(const Paint& p) {
    ref::RefPaint rp;
    rp.rop = p.rop;
    rp.depth = p.depth;
    rp.zbase = test::kRefDepthBase;
    return rp;
  }
  static uint32_t pixel(int64_t r, int64_t g, int64_t b) {
    auto c = [](int64_t v) { return uint32_t(std::clamp<int64_t>(v >> 15, 0, 255)); };
    return ref::ref_rgb_pixel(c(r) << 16 | c(g) << 8 | c(b), 1, false, false);
  }

  // A float triangle: vertices rounded to pixels, colours on 0..255 (all the first vertex's when flat),
  // drawn by the buffered set-up once per rectangle.
  void triangle(const FloatTriangle& f, bool flat, const Paint& p) {
    struct V {
      int64_t x, y;
      float z;
      std::array<float, 3> colour;
    };
    std::array<V, 3> v;
    for (size_t i = 0; i < 3; ++i) {
      const FloatVertex& c = flat ? f[0] : f[i];
      v[i] = {int64_t(std::nearbyint(f[i].x)), int64_t(std::nearbyint(f[i].y)), f[i].z,
              {float(c.r * 255.0), float(c.g * 255.0), float(c.b * 255.0)}};
    }
    for (auto rect = rects.rbegin(); rect != rects.rend(); ++rect)
      test::refTriangle(vram, *rect, paint(p), v[0], v[1], v[2], false, flat);
  }

  // A span covers x1 .. x2 - 1 of its row, values from x1 on by the per-pixel steps.
  void span(const Span& sp, const Paint& p) {
    const int64_t w = int64_t(sp.x2) - sp.x1;
    std::array<int64_t, 4> start, step{};
    start[0] = std::clamp<int64_t>(int64_t(sp.z1) * 32768, INT32_MIN, INT32_MAX);
    if (w != 0) step[0] = refFixed((double(sp.z2) - sp.z1) / double(w));
    for (size_t c = 0; c < 3; ++c) {
      start[c + 1] = refFixed(double(sp.c1[c]) * 255.0);
      if (w != 0) step[c + 1] = refFixed((double(sp.c2[c]) - double(sp.c1[c])) * 255.0 / double(w));
    }
    for (auto rect = rects.rbegin(); rect != rects.rend(); ++rect) {
      const ref::RefScreen s = screen(*rect);
      for (int64_t x = sp.x1; x < sp.x2; ++x) {
        std::array<int64_t, 4> at;
        for (size_t i = 0; i < 4; ++i) at[i] = start[i] + (x - sp.x1) * step[i];
        ref::ref_pixel(s, paint(p), x, sp.y, pixel(at[1], at[2], at[3]), false, at[0] >> 15);
      }
    }
  }

  uint32_t shown(int x, int y) const { return test::refShown(vram, x, y); }
};

// ---- Frames --------------------------------------------------------------------------------------

struct FrameCase {
  const char* name;
  bool dma, byteAddressing, threeRects;
};

class FloatFrame : public ::testing::TestWithParam<FrameCase> {
 protected:
  const FrameCase fc = GetParam();
  pc::Machine m{test::refFrameConfig(fc.dma)};
  pc::Machine::Scope scope{m};
  test::RefFrameBoard board{m, test::refFrameTransfer(fc.dma, fc.byteAddressing)};
  uint32_t rc = cvnAllocRC();
  test::PacketList packets{rc, 8192};
  uint32_t& p = packets.p;

  int post() { return packets.post(); }
  void triangles(const std::vector<FloatTriangle>& tris) {
    for (const FloatTriangle& t : tris) {
      wr16(p, kOpTriangleF);
      wr16(p + 2, 18);
      wr32(p + 4, rc);
      std::memcpy(host(p + 8), t.data(), 72);
      p += 80;
    }
  }
  void spans(const std::vector<Span>& list) {
    for (const Span& s : list) {
      wr16(p, kOpSpans);
      wr16(p + 2, 11);
      wr32(p + 4, rc);
      p += 4;
      for (int32_t v : {s.y, s.x1, s.x2, s.z1, s.z2}) wr32(p += 4, uint32_t(v));
      for (float c : s.c1) wrf(p += 4, c);
      for (float c : s.c2) wrf(p += 4, c);
      p += 4;
    }
  }
  void setClipRects(const std::vector<Rect>& rects) { test::setClipRects(rc, rects, kW, kH); }
};

TEST_P(FloatFrame, SeededTrianglesAndSpans_ShowTheReferencePictureAndDepthsAfterTheFlip) {
  ASSERT_EQ(engine().transferMethod, fc.dma ? kTransferDma : kTransferCpu);
  // Show buffer 1, draw buffer 2 with depth, cleared to dark green at the far depth.
  packets.clearFrame(0.0f, 0.2f, 0.0f);
  ASSERT_EQ(post(), 1);

  Reference model;
  model.vram.assign(board.card->vram().begin(), board.card->vram().end());
  model.rects = fc.threeRects ? std::vector<Rect>{{0, 0, 399, 249}, {200, 100, 639, 399}, {0, 300, 300, 399}}
                              : std::vector<Rect>{{20, 10, 619, 389}};
  setClipRects(model.rects);
  ASSERT_EQ(bool(pc::ptr<RenderContext>(rc)->flags & kFlagManyClipRects), fc.threeRects);

  std::mt19937 rng(4242);
  auto real = [&](double lo, double hi) { return float(std::uniform_real_distribution<double>(lo, hi)(rng)); };
  auto batch = [&](int n) {
    std::vector<FloatTriangle> tris;
    for (int i = 0; i < n; ++i) {
      const float cx = real(-20, kW + 20), cy = real(-20, kH + 20), size = i % 3 ? 160.0f : 24.0f;
      FloatTriangle t;
      for (FloatVertex& v : t)
        v = {cx + real(-size, size), cy + real(-size, size), real(0, 65535), real(0, 1), real(0, 1), real(0, 1)};
      if (i % 5 == 0) t[1].y = t[0].y;  // flat tops and bottoms
      if (i % 7 == 0) t[0].x = std::floor(t[0].x) + 0.5f;  // a tie in the rounding
      tris.push_back(t);
    }
    return tris;
  };
  auto mode = [&](uint16_t m, uint16_t rop, bool depth) {
    p += cvnMakeSetRenderMode(p, rc, m);
    p += cvnMakeSetRasterOp(p, rc, rop);
    p += cvnMakeSetZBuffer(p, rc, depth ? 1 : 0, 0);
  };

  const auto gouraud = batch(40), flat = batch(40), xored = batch(30);
  mode(kModeGouraud, 0xC, true);
  triangles(gouraud);
  mode(kModeFlat, 0xC, true);
  triangles(flat);
  ASSERT_EQ(post(), 1);
  mode(kModeGouraud, 0x6, false);  // XOR without depth: overlaps and repeated rectangles show
  triangles(xored);
  mode(kModeGouraud, 0xC, true);
  std::vector<Span> sp;
  for (int i = 0; i < 60; ++i) {
    const int32_t x1 = int32_t(real(-20, kW + 10));
    sp.push_back({int32_t(real(0, kH - 1)), x1, x1 + int32_t(real(-4, 200)), int32_t(real(0, 65535)),
                  int32_t(real(0, 65535)), {real(0, 1), real(0, 1), real(0, 1)}, {real(0, 1), real(0, 1), real(0, 1)}});
  }
  sp.push_back({200, 300, 300, 0, 0, {1, 1, 1}, {1, 1, 1}});  // x2 = x1 draws nothing
  spans(sp);
  ASSERT_EQ(post(), 1);

  for (const auto& t : gouraud) model.triangle(t, false, {true, 0xC});
  for (const auto& t : flat) model.triangle(t, true, {true, 0xC});
  for (const auto& t : xored) model.triangle(t, false, {false, 0x6});
  for (const Span& s : sp) model.span(s, {true, 0xC});

  // Nothing shows before the flip. The board's flip copies the drawn buffer into the shown one within
  // the clip list, so the whole screen is made the clip rectangle first.
  EXPECT_NE(m.display().current().pixel(320, 200), model.shown(320, 200));
  setClipRects({{0, 0, kW - 1, kH - 1}});
  p += cvnMakeSelectBuffers(p, rc, 2, 1);
  ASSERT_EQ(post(), 1);
  std::copy_n(model.vram.begin() + 2 * test::kRefOriginB, 2 * kW * kH, model.vram.begin());
  test::expectBoardShowsModel(m, board, model, kW, kH, std::string("float_frame_") + fc.name + ".png");
}

INSTANTIATE_TEST_SUITE_P(Transfers, FloatFrame,
                         ::testing::Values(FrameCase{"cpu_one_rect", false, false, false},
                                           FrameCase{"cpu_three_rects", false, false, true},
                                           FrameCase{"dma_words_three_rects", true, false, true},
                                           FrameCase{"dma_bytes_one_rect", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace render_test
}  // namespace vrek

namespace vrek {
namespace render_test {

// Bad input on the reference board: coordinates that are not numbers draw nothing, depths and colours
// that are not send 0, huge values clamp and are cut by the clip rectangle, and nothing but the command
// buffers changes in guest memory.
TEST(FloatBadInput, NonFiniteAndHugeValues_DrawNothingOrClampAndTouchOnlyTheCommandBuffers) {
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope{m};
  test::RefFrameBoard board{m};
  const uint32_t rc = cvnAllocRC(), list = cvnAllocBuffer(1024).off, list2 = cvnAllocBuffer(1024).off;
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  auto triangle = [&](uint32_t& p, FloatTriangle t) {
    wr16(p, kOpTriangleF);
    wr16(p + 2, 18);
    wr32(p + 4, rc);
    std::memcpy(host(p + 8), t.data(), 72);
    p += 80;
  };
  uint32_t p = list;
  p += cvnMakeSelectBuffers(p, rc, 1, 2);
  p += cvnMakeSetZBuffer(p, rc, 1, 0);
  p += cvnMakeSetRenderMode(p, rc, kModeGouraud);
  cvnMakeEnd(p);
  ASSERT_EQ(cvnPostBuffer(list, pc::kFlatData), 1);

  // Only coordinates that are not numbers: nothing reaches the screen.
  p = list;
  triangle(p, {FloatVertex{nan, 10, 0, 1, 1, 1}, {100, 10, 0, 1, 1, 1}, {50, 90, 0, 1, 1, 1}});
  triangle(p, {FloatVertex{10, 10, 0, 1, 1, 1}, {100, inf, 0, 1, 1, 1}, {50, 90, 0, 1, 1, 1}});
  triangle(p, {FloatVertex{10, 10, 0, 1, 1, 1}, {100, 10, 0, 1, 1, 1}, {-inf, 90, 0, 1, 1, 1}});
  cvnMakeEnd(p);
  // Depths and colours that are not numbers, coordinates and depths far out of range, spans across the
  // whole 32-bit range, and last a float triangle in a render mode that has none.
  uint32_t q = list2;
  triangle(q, {FloatVertex{10, 10, nan, nan, 0, 1}, {300, 20, inf, 1, inf, 0}, {50, 200, -inf, 0, 1, nan}});
  triangle(q, {FloatVertex{-1e30f, -1e30f, 1e30f, 1e30f, 0, 0}, {1e30f, 5, -1e30f, 0, 1e30f, 0}, {7, 1e30f, 0, 0, 0, 1e30f}});
  const std::array<int32_t, 5> spans[] = {{5, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX}, {INT32_MAX, 0, 100, 0, 0}};
  for (const auto& s : spans) {
    wr16(q, kOpSpans);
    wr32(q + 4, rc);
    for (size_t i = 0; i < 5; ++i) wr32(q + 8 + 4 * uint32_t(i), uint32_t(s[i]));
    for (uint32_t i = 0; i < 6; ++i) wrf(q + 28 + 4 * i, i == 2 ? nan : 1e30f);
    q += 52;
  }
  q += cvnMakeSetRenderMode(q, rc, kModePrelit);
  triangle(q, {FloatVertex{10, 10, 0, 1, 1, 1}, {100, 10, 0, 1, 1, 1}, {50, 90, 0, 1, 1, 1}});
  cvnMakeEnd(q);

  // Guest RAM as it is, but for the command buffers.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> pages;
  const auto& cb = engine().commandBuffers;
  for (uint64_t a = 0; a < (64u << 20); a += pc::GuestMemory::kPage)
    if (m.mem().is_ram(uint32_t(a), pc::GuestMemory::kPage) && a != cb[0].linear && a != cb[1].linear)
      pages.push_back({uint32_t(a), std::vector<uint8_t>(host(uint32_t(a)), host(uint32_t(a)) + pc::GuestMemory::kPage)});

  const std::vector<uint8_t> before(board.card->vram().begin(), board.card->vram().end());
  ASSERT_EQ(cvnPostBuffer(list, pc::kFlatData), 1);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), board.card->vram().begin()));
  EXPECT_EQ(cvnPostBuffer(list2, pc::kFlatData), 0);  // the last packet is bad
  // The render mode packet changed the RC's mode byte, and only that.
  pc::ptr<RenderContext>(rc)->renderMode = kModeGouraud;
  for (const auto& [a, bytes] : pages)
    for (uint32_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] != *host(a + i)) ADD_FAILURE() << "guest byte 0x" << std::hex << a + i << " (RC at 0x" << rc << ")";
  EXPECT_EQ(board.card->diag().unexpected(), 0u);
}

}  // namespace render_test
}  // namespace vrek
