// Tests of the 2D polygons: trapezoid groups, viewport clipping, outlines and clip-rectangle sending as
// command streams, and seeded random triangles and quadrilaterals on the reference card against a model.
#include "vrek/polygon2d.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "vrek/testing/raster2d_model.h"
#include "vrek/testing/recording_card.h"

namespace vrek {
namespace polygon2d_test {

using test::Access;
using test2d::PacketWriter;
using test2d::RefPoint;

using Group = std::array<uint32_t, 5>;

struct PolygonTrace : test::EngineFixture {
  uint32_t rc = cvnAllocRC();
  uint32_t list = buffer(512);

  // The window stream cut into groups of five dwords.
  std::vector<Group> groups() const {
    std::vector<uint32_t> d;
    for (const Access& a : card.writes())
      if (a.where < reg::kWindowBytes) d.push_back(a.value);
    std::vector<Group> g;
    for (size_t i = 0; i + 5 <= d.size(); i += 5) g.push_back({d[i], d[i + 1], d[i + 2], d[i + 3], d[i + 4]});
    EXPECT_EQ(d.size() % 5, 0u);
    return g;
  }
  // Device-coordinate polygon with these points, posted alone.
  void devPolygon(std::initializer_list<std::pair<int, int>> pts, uint16_t count = 0) {
    PacketWriter w{list};
    w.header(kOpDevPolygon, count ? count : uint16_t(pts.size()), rc);
    for (auto [x, y] : pts) w.packed(x, y);
    w.end();
    ASSERT_EQ(post(list), 1);
  }
};

constexpr uint32_t u(int32_t v) { return uint32_t(v); }

TEST_F(PolygonTrace, FlatBottomTriangle_IsOneTrapezoidWithTheEdgeTerms) {
  devPolygon({{0, 0}, {10, 10}, {0, 10}});
  std::vector<Group> g = groups();
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[0][0], kGroupClipRect);
  EXPECT_EQ(g[1], (Group{fill::kGroupLeftEdge, 10, 0, 0, 0}));
  EXPECT_EQ(g[2], (Group{fill::kGroupRightEdge, 10, 0, u(-10), u(-10)}));
  EXPECT_EQ(g[3], (Group{fill::kGroupFirstStart, 0, 10, 0x00, 0x80000000}));
}

// The middle vertex left of the long edge: the left chain is resent for the lower trapezoid, and its
// direction bit follows the new edge (leftward above, rightward below) while the right edge's stays.
TEST_F(PolygonTrace, MiddleVertexLeftOfTheLongEdge_ResendsTheLeftEdgeWithItsOwnDirection) {
  devPolygon({{10, 3}, {0, 13}, {5, 23}});
  std::vector<Group> g = groups();
  ASSERT_EQ(g.size(), 6u);
  EXPECT_EQ(g[1], (Group{fill::kGroupLeftEdge, 10, 10, u(-10), u(-10 + 10 - 1)}));
  EXPECT_EQ(g[2], (Group{fill::kGroupRightEdge, 20, 10, u(-5), u(-5 + 20 - 1)}));
  EXPECT_EQ(g[3], (Group{fill::kGroupFirstStart, 3, 10, 0x32, 0x80000022}));
  EXPECT_EQ(g[4], (Group{fill::kGroupLeftEdge, 10, 0, u(-5), u(-5)}));
  EXPECT_EQ(g[5], (Group{fill::kGroupSecondStart, 13, 10, 0x80000020, 0x80000020}));
}

TEST_F(PolygonTrace, OutlineFlag_DrawsTheClosedOutlineAndRestoresTheFillControl) {
  PacketWriter w{list};
  w.add(cvnMakeSetWindow(w.p, rc, 0, 0, 100, 100));
  w.add(cvnMakeSetViewport(w.p, rc, 0, 0, 100, 100));
  w.add(cvnMakeSetNoWindowClip(w.p, rc, 1));  // keeps the vertex order as sent
  w.header(kOpSetStateBit11, 1, rc);
  w.header(kOpPolygon, 3, rc);
  w.packed(10, 90), w.packed(50, 90), w.packed(10, 50);
  w.end();
  ASSERT_EQ(post(list), 1);
  ASSERT_TRUE(ctx(rc).flags & kFlagStateBit11);
  const uint32_t control = engine().polygonControl;
  EXPECT_EQ(control, 0x080C0004u);
  std::vector<Group> g = groups();
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[1], (Group{0x51511000, 0x080C0001, 0x0032000A, 0x000A0032, 0x000A000A}));
  EXPECT_EQ(g[2], (Group{0x00000051, 0x0032000A, control, control, control}));
}

TEST_F(PolygonTrace, TwoClipRectangles_SendTheSameBufferTwiceWithItsOwnClipGroup) {
  uint32_t cl = cvnAllocCL(2), rects = buffer(16);
  const int32_t r[16] = {2, 0, 0, 0, 0, 0, 99, 99, 100, 100, 199, 199, 0, 0, 199, 199};
  for (uint32_t i = 0; i < 16; ++i) wr32(rects + 4 * i, uint32_t(r[i]));
  ASSERT_EQ(cvnSetCL(rc, cl, rects), 1);
  card.log.clear();
  devPolygon({{0, 0}, {150, 0}, {150, 150}, {0, 150}});
  std::vector<Group> g = groups();
  ASSERT_EQ(g.size() % 2, 0u);
  const size_t half = g.size() / 2;
  EXPECT_EQ(g[0], (Group{kGroupClipRect, 0, 99, 0, 99 * 640}));
  EXPECT_EQ(g[half], (Group{kGroupClipRect, 100, 199, 100 * 640, 199 * 640}));
  EXPECT_TRUE(std::equal(g.begin() + 1, g.begin() + half, g.begin() + half + 1));
}

TEST_F(PolygonTrace, ViewportClipping_GivesFiveVerticesOrNothing) {
  struct Case {
    std::vector<std::pair<int, int>> v;
    size_t triangles;
  };
  // Over the left edge x = 20: a square keeps four vertices, a diamond whose tip is cut off has five and
  // becomes three fan triangles; wholly left of it: nothing.
  for (const Case& k : {Case{{{0, 20}, {60, 20}, {60, 60}, {0, 60}}, 2}, Case{{{30, 20}, {60, 20}, {60, 60}, {30, 60}}, 2},
                        Case{{{10, 50}, {60, 20}, {100, 50}, {60, 80}}, 3}, Case{{{1, 1}, {9, 1}, {9, 9}, {1, 9}}, 0}}) {
    card.log.clear();
    PacketWriter w{list};
    w.add(cvnMakeSetWindow(w.p, rc, 0, 0, 100, 100));
    w.add(cvnMakeSetViewport(w.p, rc, 20, 0, 120, 100));
    w.header(kOpPolygon, 4, rc);
    for (auto [x, y] : k.v) w.packed(x, y);
    w.end();
    ASSERT_EQ(post(list), 1);
    size_t starts = 0, sent = 0;
    for (const Group& gr : groups()) {
      starts += gr[0] == fill::kGroupFirstStart;
      sent += 1;
    }
    EXPECT_EQ(starts, k.triangles) << k.v[0].first;
    if (k.triangles == 0) {
      EXPECT_EQ(sent, 0u) << "the engine receives nothing";
    }
  }
}

// A count word other than 3 or 4 reads and clips four vertices; a list too short for the packet is
// refused before anything is read from beyond it.
TEST_F(PolygonTrace, OddCountsReadFourVerticesAndShortListsAreRefused) {
  PacketWriter w{list};
  w.add(cvnMakeSetWindow(w.p, rc, 0, 0, 100, 100));
  w.add(cvnMakeSetViewport(w.p, rc, 0, 0, 100, 100));
  w.header(kOpPolygon, 100, rc);
  w.packed(10, 10), w.packed(50, 10), w.packed(50, 50), w.packed(10, 50);
  w.end();
  ASSERT_EQ(post(list), 1);
  size_t starts = 0;
  for (const Group& gr : groups()) starts += gr[0] == fill::kGroupFirstStart;
  EXPECT_EQ(starts, 2u);

  uint32_t tiny = buffer(5);  // 20 bytes: a triangle's header and three vertices, no room for a fourth
  PacketWriter t{tiny};
  t.header(kOpDevPolygon, 4, rc);
  t.packed(0, 0), t.packed(5, 0), t.packed(5, 5);
  ASSERT_EQ(post(tiny), 0);
  EXPECT_EQ(engine().errorSlot, tiny);
}

// ---- Pixels on the reference card -------------------------------------------------------------------

// A random convex polygon of 3 or 4 vertices around a centre, in either winding.
std::vector<RefPoint> randomConvex(std::mt19937& rng, int64_t cx, int64_t cy, int64_t rx, int64_t ry, int n) {
  std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
  std::vector<double> a;
  for (int i = 0; i < n; ++i) a.push_back(angle(rng));
  std::sort(a.begin(), a.end());
  if (rng() & 1) std::reverse(a.begin(), a.end());
  std::vector<RefPoint> v;
  for (double t : a) v.push_back({cx + int64_t(double(rx) * std::cos(t)), cy + int64_t(double(ry) * std::sin(t))});
  return v;
}

// Seeded random triangles and quadrilaterals in random windows and viewports, 16- and 32-bit, clipped to
// the viewport and to one to four clip rectangles, against the top-left rule on the model's fan.
TEST(PolygonPixels, SeededRandomPolygons_MatchTheModelPixelForPixel) {
  std::mt19937 rng(77031);
  auto uni = [&](int64_t a, int64_t b) { return std::uniform_int_distribution<int64_t>(a, b)(rng); };
  for (int round = 0; round < 16; ++round) {
    const bool wide = round % 2 == 1;
    test2d::CardMachine c;
    test2d::Picture pic;
    int16_t wx0 = int16_t(uni(-40, 300)), wy0 = int16_t(uni(-40, 200));
    int16_t wx1 = int16_t(wx0 + uni(40, 500)), wy1 = int16_t(wy0 + uni(40, 300));
    std::vector<test2d::Rect> rects;
    for (int64_t k = uni(1, 4); k > 0; --k) {
      int64_t x0 = uni(std::max<int64_t>(wx0 - 20, 0), std::clamp<int64_t>((wx0 + wx1) / 2, 0, 600));
      int64_t y0 = uni(std::max<int64_t>(wy0 - 20, 0), std::clamp<int64_t>((wy0 + wy1) / 2, 0, 360));
      rects.push_back({int32_t(x0), int32_t(y0), int32_t(std::min<int64_t>(x0 + uni(10, 300), 639)),
                       int32_t(std::min<int64_t>(y0 + uni(10, 200), 399))});
    }
    c.setClipRects(rects);
    pic.clips = rects;
    int64_t vx0 = wide ? uni(-200000, 200000) : uni(0, 3000), vy0 = wide ? uni(-200000, 200000) : uni(0, 3000);
    int64_t vx1 = vx0 + (wide ? uni(20, 400000) : uni(20, 4000)), vy1 = vy0 + (wide ? uni(20, 400000) : uni(20, 4000));
    PacketWriter w{c.list};
    w.add(cvnMakeSetWindow(w.p, c.rc, wx0, wy0, wx1, wy1));
    if (wide)
      w.add(cvnMakeSetViewport32(w.p, c.rc, int32_t(vx0), int32_t(vy0), int32_t(vx1), int32_t(vy1)));
    else
      w.add(cvnMakeSetViewport(w.p, c.rc, int16_t(vx0), int16_t(vy0), int16_t(vx1), int16_t(vy1)));
    w.end();
    ASSERT_EQ(c.post(), 1);
    const RenderContext& rc = c.ctx();
    for (int batch = 0; batch < 8; ++batch) {
      w = PacketWriter{c.list};
      const float shade = float(batch + 1) / 9.0f;
      w.add(cvnMakeSetColor(w.p, c.rc, 1.0f - shade, shade, 0.25f));
      std::vector<std::vector<RefPoint>> polys;
      for (int64_t k = uni(1, 4); k > 0; --k) {
        const int64_t ex = vx1 - vx0, ey = vy1 - vy0;
        std::vector<RefPoint> v = randomConvex(rng, uni(vx0 - ex / 4, vx1 + ex / 4), uni(vy0 - ey / 4, vy1 + ey / 4),
                                               uni(ex / 6 + 1, ex / 2 + 1), uni(ey / 6 + 1, ey / 2 + 1), int(uni(3, 4)));
        if (!wide)
          for (RefPoint& p : v) p = {std::clamp<int64_t>(p.x, 0, 65535), std::clamp<int64_t>(p.y, 0, 65535)};
        w.header(wide ? kOpPolygon32 : kOpPolygon, uint16_t(v.size()), c.rc);
        for (RefPoint p : v) {
          if (wide)
            w.dword(uint32_t(p.x)), w.dword(uint32_t(p.y));
          else
            w.packed(p.x, p.y);
        }
        polys.push_back(v);
      }
      w.end();
      ASSERT_EQ(c.post(), 1);
      const uint16_t colour = uint16_t(rc.colorPixel);
      for (const auto& v : polys) {
        std::vector<RefPoint> clipped = test2d::modelClipPolygon(v, rc.viewport.x0, rc.viewport.y0, rc.viewport.x1, rc.viewport.y1);
        std::vector<RefPoint> d;
        for (RefPoint p : clipped) d.push_back(test2d::modelMap(rc, wide, p.x, p.y));
        for (size_t k = 1; k + 1 < d.size(); ++k) pic.triangle(d[0], d[k], d[k + 1], colour);
      }
    }
    SCOPED_TRACE(testing::Message() << "round " << round << (wide ? " 32-bit" : " 16-bit"));
    pic.expectMatches(c);
    EXPECT_GT(pic.drawn(), 100u) << "the round draws something";
    EXPECT_EQ(c.card->diag().unexpected(), 0u);
  }
}

// With the command transfer by ISA DMA, the polygon buffers reach the card over the bus (each clip
// rectangle's send waiting for the previous one) and draw the same pixels as by CPU copy.
TEST(PolygonPixels, CommandsByIsaDma_DrawTheSamePixelsAsTheModel) {
  test2d::CardMachine c("DMA", true);
  ASSERT_EQ(engine().transferMethod, kTransferDma);
  test2d::Picture pic;
  pic.clips = {{0, 0, 300, 399}, {250, 100, 639, 250}};
  c.setClipRects(pic.clips);
  PacketWriter w{c.list};
  w.add(cvnMakeSetWindow(w.p, c.rc, 0, 0, 639, 399));
  w.add(cvnMakeSetViewport(w.p, c.rc, 50, 0, 689, 399));
  // The last triangle sticks out of the viewport on both sides: five vertices after clipping.
  const std::vector<std::vector<RefPoint>> quads = {
      {{70, 380}, {650, 390}, {610, 20}, {90, 10}}, {{150, 300}, {550, 200}, {350, 50}}, {{0, 200}, {750, 210}, {370, 0}}};
  for (const auto& q : quads) {
    w.header(kOpPolygon, uint16_t(q.size()), c.rc);
    for (RefPoint p : q) w.packed(p.x, p.y);
  }
  w.end();
  ASSERT_EQ(c.post(), 1);
  uint16_t colour = uint16_t(c.ctx().colorPixel);
  for (const auto& q : quads) {
    std::vector<RefPoint> v = test2d::modelClipPolygon(q, 50, 0, 689, 399);
    for (RefPoint& p : v) p = test2d::modelMap(c.ctx(), false, p.x, p.y);
    for (size_t k = 1; k + 1 < v.size(); ++k) pic.triangle(v[0], v[k], v[k + 1], colour);
  }
  pic.expectMatches(c);
  EXPECT_GT(pic.drawn(), 10000u);
  EXPECT_EQ(c.card->diag().unexpected(), 0u);
}

}  // namespace polygon2d_test
}  // namespace vrek
