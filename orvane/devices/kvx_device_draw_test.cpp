// The KVX device's polygon drawing: triangle batches, opacity classes, depth switching, the vertices
// it sends, the shade table and the facing test.
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "orvane/devices/kvx_device_test_support.h"

namespace orvane::kvx::testing {
namespace kvx_device_draw_test {

using Lines = std::vector<std::string>;

class KvxDrawTest : public KvxDeviceTest {
 protected:
  OvCamera camera = makeCamera({100, 50, 200, 100});
  void SetUp() override {
    KvxDeviceTest::SetUp();
    ASSERT_EQ(open(640, 400, 16), 1);
    OvKvxBeginUpdate(&camera);
    take();
  }
  // A convex polygon of n corners around (100, 50).
  static std::vector<OvVertex> fan(int n) {
    std::vector<OvVertex> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const double a = 6.283185307179586 * i / n;
      v[size_t(i)].screenX = int32_t((100 + 40 * std::cos(a)) * 65536);
      v[size_t(i)].screenY = int32_t((50 + 40 * std::sin(a)) * 65536);
    }
    return v;
  }
  // The six dwords of vertex `v` of triangle `t` in the batch.
  std::array<uint32_t, 6> sent(int t, int v) {
    std::array<uint32_t, 6> w;
    for (uint32_t i = 0; i < 6; ++i) w[i] = rd32(device().triangleBuffer + 4 * (2 + 18 * uint32_t(t) + 6 * uint32_t(v) + i));
    return w;
  }
};

TEST_F(KvxDrawTest, Batches_HoldTwentyTriangles_AndALongerFanGoesInSeveral) {
  TestPolygon one({{0, 0}, {10, 0}, {0, 10}}, 0xFF000000);
  TestPolygon nineteen(fan(21), 0xFF000000);  // 19 triangles: 1 + 19 fill the batch
  TestPolygon twenty(fan(22), 0xFF000000);    // 20 triangles: 1 + 20 do not fit
  OvKvxDrawShadedDepth(one.get());
  OvKvxDrawShadedDepth(nineteen.get());
  EXPECT_EQ(take(), Lines{});
  OvKvxDrawShadedDepth(one.get());
  EXPECT_EQ(take(), Lines{"Triangles 20 @frame"});
  OvKvxDrawShadedDepth(twenty.get());
  EXPECT_EQ(take(), Lines{"Triangles 1 @frame"});
  EXPECT_EQ(device().pendingTriangles, 20);
  // Header, context and end of the batch as sent.
  ASSERT_EQ(OvKvxFlushTriangles(), 1);
  const uint32_t b = device().triangleBuffer;
  EXPECT_EQ(rd32(b), 0xFF04u | (18u * 20u) << 16);
  EXPECT_EQ(rd32(b + 4), device().frameContext);
  EXPECT_EQ(rd32(b + 4 * (2 + 18 * 20)) & 0xFFFF, uint32_t(vrek::kOpEnd));
  take();
  // 36 corners after clipping: 34 triangles, more than one batch holds.
  TestPolygon long36(fan(36), 0xFF000000);
  OvKvxDrawShadedDepth(long36.get());
  OvKvxEndUpdate(&camera);
  EXPECT_EQ(take(), (Lines{"Triangles 20 @frame", "Triangles 14 @frame", "Sync"}));
  // Polygons that clipping left with fewer than three corners send nothing; an end with nothing
  // pending sends no triangles.
  TestPolygon two({{0, 0}, {10, 0}}, 0xFF000000);
  OvKvxDrawShadedDepth(two.get());
  OvKvxEndUpdate(&camera);
  EXPECT_EQ(take(), Lines{"Sync"});
}

TEST_F(KvxDrawTest, OpacityClasses_FlushAndSendOneMaterialOnEveryChange) {
  const std::string material = " 0 0 0 0 0 0 0 0 0 0 0 0 1 @frame";
  struct Case {
    uint8_t opacity;
    int percent;  // -1: not drawn
  };
  const Case cases[] = {{15, -1}, {16, 88}, {47, 88}, {48, 75}, {95, 75}, {96, 50}, {191, 50}, {192, 0}, {255, 0}};
  int current = 0, pending = 0;
  for (const Case& c : cases) {
    TestPolygon p({{0, 0}, {10, 0}, {0, 10}}, 0xFF000000, c.opacity);
    OvKvxDrawFlatDepth(p.get());
    Lines expected;
    if (c.percent >= 0 && c.percent != current) {
      // The triangles drawn with the old transparency go first.
      if (pending) expected.push_back("Triangles " + std::to_string(pending) + " @frame");
      expected.push_back("SetMaterial " + std::to_string(c.percent) + material);
      current = c.percent;
      pending = 0;
    }
    if (c.percent >= 0) ++pending;
    EXPECT_EQ(take(), expected) << int(c.opacity);
    EXPECT_EQ(device().pendingTriangles, pending) << int(c.opacity);
    EXPECT_EQ(device().transparency, current);
  }
}

TEST_F(KvxDrawTest, DepthTest_SwitchesOnlyOnChange_AfterFlushingTheBatch) {
  TestPolygon p({{0, 0}, {10, 0}, {0, 10}}, 0xFF000000);
  OvKvxDrawFlatDepth(p.get());  // the begin update left the depth test on
  EXPECT_EQ(take(), Lines{});
  OvKvxDrawFlatNoDepth(p.get());
  OvKvxDrawShadedNoDepth2(p.get());
  EXPECT_EQ(take(), (Lines{"Triangles 1 @frame", "SetZBuffer 0 mode 1 @frame"}));
  OvKvxDrawShadedDepth(p.get());
  EXPECT_EQ(take(), (Lines{"Triangles 2 @frame", "SetZBuffer 1 mode 1 @frame"}));
  EXPECT_EQ(device().depthTest, 1);
}

TEST_F(KvxDrawTest, Vertices_AreAFanFromTheFirstCorner_MovedToTheViewport_WithCardDepthAndShadeColours) {
  // A quadrilateral with a light value per corner: levels 23, 24, 31 and 0.
  std::vector<OvVertex> v(4);
  const int32_t xy[4][2] = {{0x00010000, 0x00020000}, {0x0010FFFF, 0x00028000}, {0x00108000, 0x00200000}, {0x00018000, 0x0020FFFF}};
  const int32_t depth[4] = {32703, 64, 0, 1000};
  const int32_t light[4] = {0x00170000, 0x0018FFFF, 0x003F0000, 0x00200000};
  for (size_t i = 0; i < 4; ++i) {
    v[i].screenX = xy[i][0];
    v[i].screenY = xy[i][1];
    v[i].depth = depth[i];
    v[i].shade = light[i];
  }
  TestPolygon quad(v, 0xFF800000);
  OvKvxDrawShadedDepth(quad.get());
  ASSERT_EQ(device().pendingTriangles, 2);
  const ShadeTable& table = *device().shadeTable;
  auto expect = [&](int t, int k, size_t corner) {
    const int32_t level = (light[corner] >> 16) & 31;
    const auto w = sent(t, k);
    EXPECT_EQ(int32_t(w[0]), (xy[corner][0] >> 16) + 100) << t << k;
    EXPECT_EQ(int32_t(w[1]), (xy[corner][1] >> 16) + 50) << t << k;
    EXPECT_EQ(w[2], bitsOf(float(65535 - depth[corner]))) << t << k;
    EXPECT_EQ(w[3], bitsOf(table[size_t(level)][31])) << t << k;  // red 0xFF: component 31
    EXPECT_EQ(w[4], bitsOf(table[size_t(level)][16])) << t << k;  // green 0x80: component 16
    EXPECT_EQ(w[5], bitsOf(table[size_t(level)][0])) << t << k;
  };
  // (0, 3, 2) then (0, 2, 1).
  for (auto [t, order] : {std::pair{0, std::array<size_t, 3>{0, 3, 2}}, std::pair{1, std::array<size_t, 3>{0, 2, 1}}})
    for (int k = 0; k < 3; ++k) expect(t, k, order[size_t(k)]);
  // Flat: the facet shade's level for every corner; level 23 of 0xFF800000 is 252, 132, 4.
  OvKvxFlushTriangles();
  quad.record.polygon.facetShade = 0x7F17;  // a lit colour word whose low five bits are 23
  OvKvxDrawFlatDepth(quad.get());
  for (int k = 0; k < 3; ++k) {
    const auto w = sent(0, k);
    EXPECT_EQ(w[3], bitsOf(252.0f));
    EXPECT_EQ(w[4], bitsOf(132.0f));
    EXPECT_EQ(w[5], bitsOf(4.0f));
  }
}

// Every corner different, in a fan longer than a batch: triangle i is corners (0, m - 1 - i, m - 2 - i)
// with each corner's own position, depth and shade, on both sides of the flush in the middle.
TEST_F(KvxDrawTest, LongFan_SendsEachCornersOwnWordsInEveryTriangle_AcrossTheFlush) {
  constexpr int kCorners = 24;  // 22 triangles: a full batch and two more
  std::vector<OvVertex> v = fan(kCorners);
  for (size_t i = 0; i < v.size(); ++i) {
    v[i].depth = int32_t(1000 * i + 7);
    v[i].shade = int32_t(i % 32) << 16;
  }
  static std::vector<std::array<uint32_t, 18>> posted;
  posted.clear();
  const auto saved = device().postWatcher;
  device().postWatcher = [](uint32_t list) {
    if (uint16_t(rd32(list)) != vrek::kOpTriangleList) return;
    for (uint32_t t = 0; t < (rd32(list) >> 16) / 18; ++t) {
      std::array<uint32_t, 18> words;
      for (uint32_t i = 0; i < 18; ++i) words[i] = rd32(list + 4 * (2 + 18 * t + i));
      posted.push_back(words);
    }
  };
  TestPolygon polygon(v, 0xFF800000);
  OvKvxDrawShadedDepth(polygon.get());
  OvKvxFlushTriangles();
  device().postWatcher = saved;
  ASSERT_EQ(posted.size(), size_t(kCorners - 2));
  const ShadeTable& table = *device().shadeTable;
  for (size_t i = 0; i < posted.size(); ++i) {
    const size_t corners[3] = {0, kCorners - 1 - i, kCorners - 2 - i};
    for (size_t k = 0; k < 3; ++k) {
      const OvVertex& c = v[corners[k]];
      const auto& row = table[size_t(c.shade >> 16)];
      const std::array<uint32_t, 6> want = {uint32_t((c.screenX >> 16) + 100), uint32_t((c.screenY >> 16) + 50),
                                            bitsOf(float(65535 - c.depth)), bitsOf(row[31]), bitsOf(row[16]),
                                            bitsOf(row[0])};
      for (size_t w = 0; w < 6; ++w) EXPECT_EQ(posted[i][6 * k + w], want[w]) << "triangle " << i << " corner " << k;
    }
  }
}

// Polygons of three to six corners, every corner different, drawn one after another into one batch,
// shaded and flat: triangle i of an m-corner polygon is corners (0, m - 1 - i, m - 2 - i), each with its
// own position, depth and level, right behind the triangles drawn before it. Triangles come both into
// an empty batch and behind other polygons.
TEST_F(KvxDrawTest, Fans_OfThreeToSixCorners_FollowEachOtherWithEachCornersOwnWords) {
  const ShadeTable& table = *device().shadeTable;
  const int kCorners[] = {3, 3, 4, 3, 5, 6, 3};
  for (const bool shaded : {true, false}) {
    SCOPED_TRACE(shaded ? "shaded" : "flat");
    OvKvxFlushTriangles();
    int sentBefore = 0;
    for (size_t j = 0; j < std::size(kCorners); ++j) {
      const int m = kCorners[j];
      const int flatLevel = m + 9 + int(j);
      std::vector<OvVertex> v = fan(m);
      for (size_t i = 0; i < v.size(); ++i) {
        v[i].screenX += int32_t(j) << 16;
        v[i].depth = int32_t(977 * i + 31 * (size_t(m) + 7 * j));
        v[i].shade = int32_t((5 * i + size_t(m) + j) % 32) << 16;
      }
      TestPolygon polygon(v, 0x40C02000);
      polygon.record.polygon.facetShade = 0x7F00 | flatLevel;  // flat: one level for every corner
      if (shaded)
        OvKvxDrawShadedDepth(polygon.get());
      else
        OvKvxDrawFlatDepth(polygon.get());
      ASSERT_EQ(device().pendingTriangles, sentBefore + m - 2);
      for (int i = 0; i < m - 2; ++i) {
        const size_t corners[3] = {0, size_t(m - 1 - i), size_t(m - 2 - i)};
        for (int k = 0; k < 3; ++k) {
          const OvVertex& c = v[corners[k]];
          const auto& row = table[size_t(shaded ? c.shade >> 16 : flatLevel)];
          const std::array<uint32_t, 6> want = {uint32_t((c.screenX >> 16) + 100),
                                                uint32_t((c.screenY >> 16) + 50),
                                                bitsOf(float(65535 - c.depth)),
                                                bitsOf(row[8]),
                                                bitsOf(row[24]),
                                                bitsOf(row[4])};
          EXPECT_EQ(sent(sentBefore + i, k), want) << m << " corners, triangle " << i << " corner " << k;
        }
      }
      sentBefore += m - 2;
    }
  }
}

TEST_F(KvxDrawTest, ShadeTable_DarkensTowardsFourAndLightensTowardsWhite) {
  const ShadeTable& t = *device().shadeTable;
  for (int j = 0; j < 32; ++j) {
    EXPECT_EQ(t[0][size_t(j)], 4.0f);
    EXPECT_EQ(t[23][size_t(j)], float(8 * j + 4));
    EXPECT_EQ(t[24][size_t(j)], float(8 * j));
    EXPECT_EQ(t[31][size_t(j)], 248.0f);
  }
  // Rows between divide by 7 as reals: row 25, component 0 is 8 x (31 / 7).
  EXPECT_EQ(t[25][0], 8.0f * (31.0f / 7.0f));
  EXPECT_EQ(t[12][10], 8.0f * (0.5f + 10.0f * (12.0f / 23.0f)));
}

// The facing test against products taken in 128 bits.
TEST(KvxFacing, MatchesExactProducts_AndDecidesOppositeSignsBySignBits) {
  auto test = [](std::array<int32_t, 6> p) {
    OvVertex v[3]{};
    for (int i = 0; i < 3; ++i) v[i].screenX = p[size_t(2 * i)], v[i].screenY = p[size_t(2 * i + 1)];
    OvVertex* ptrs[3] = {&v[0], &v[1], &v[2]};
    return OvKvxFrontFacing(ptrs);
  };
  auto reference = [](std::array<int32_t, 6> p) {
    auto d = [](int32_t x, int32_t y) { return int32_t(uint32_t(x) - uint32_t(y)); };
    const int32_t a = d(p[2], p[0]), b = d(p[3], p[5]), c = d(p[2], p[4]), dd = d(p[3], p[1]);
    __extension__ typedef __int128 i128;
    const i128 P = i128(a) * b, Q = i128(c) * dd;
    if ((a ^ b ^ c ^ dd) < 0) return (c ^ dd) < 0 ? 1 : 0;
    return P > Q ? 1 : 0;
  };
  std::mt19937 rng(24);
  for (int i = 0; i < 20000; ++i) {
    std::array<int32_t, 6> p;
    for (int32_t& x : p) x = int32_t(rng()) >> (rng() % 20);
    ASSERT_EQ(test(p), reference(p)) << i;
  }
  // Collinear corners with every difference non-zero face away; with a = c = 0, b > 0 and d < 0 the
  // sign bits alone say front, although these corners are collinear too.
  EXPECT_EQ(test({0, 0, 0x10000, 0x10000, 0x20000, 0x20000}), 0);
  EXPECT_EQ(test({0x50000, 0x50000, 0x50000, 0x10000, 0x50000, 0}), 1);
  // Clockwise on the screen (y down) faces the viewer.
  EXPECT_EQ(test({0, 0, 0x100000, 0, 0, 0x100000}), 0);
  EXPECT_EQ(test({0, 0, 0, 0x100000, 0x100000, 0}), 1);
}

TEST_F(KvxDeviceTest, DrawSlots_KeepDistinctRoutinesForEveryPairThatMaterialsTellApart) {
  ASSERT_EQ(open(640, 400, 16), 1);
  const OvDevice& d = *OvGetDevice();
  for (size_t p = OvPairPointsFacet; p <= OvPairWireVertex; ++p) {
    EXPECT_EQ(d.drawPair(p).list, &OvKvxDrawNothing);
    EXPECT_EQ(d.drawPair(p).depth, &OvKvxDrawNothing);
  }
  EXPECT_NE(d.drawPair(OvPairSolidFacet).list, d.drawPair(OvPairTranslucentFacet).list);
  EXPECT_NE(d.drawPair(OvPairSolidVertex).list, d.drawPair(OvPairTranslucentVertex).list);
  EXPECT_NE(d.drawPair(OvPairSolidFacet).list, d.drawPair(OvPairSolidVertex).list);
  EXPECT_NE(d.drawPair(OvPairTranslucentFacet).list, d.drawPair(OvPairTranslucentVertex).list);
  EXPECT_NE(d.drawPair(OvPairSolidFacet).list, d.drawPair(OvPairPointsFacet).list);
  EXPECT_EQ(d.drawPair(OvPairTexturedFacet).depth, &OvKvxDrawFlatDepth2);
  EXPECT_EQ(d.frontFacing, &OvKvxFrontFacing);
}

}  // namespace kvx_device_draw_test
}  // namespace orvane::kvx::testing
