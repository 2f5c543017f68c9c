// The near-plane stage: what it hands the polygon renderer for polygons in front of, behind and across
// the near plane.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "orvane/geometry_test_support.h"

namespace near_clip_test {

using orvane::testing::addPolygon;

// Records what the polygon renderer was last handed: calls add up over the test, while tag and
// vertices are overwritten by each call.
struct Seen {
  int calls = 0;
  std::vector<OvVertex> vertices;
  int16_t tag = 0;
};
// The renderer set in SetUp is a lambda with no captures, so it reaches the fixture's Seen only
// through this pointer.
Seen* g_seen = nullptr;

struct NearClip : orvane::testing::GeometryTest {
  Seen seen;
  OvClump* c = nullptr;
  void SetUp() override {
    GeometryTest::SetUp();
    g_seen = &seen;
    // Every polygon counts as facing the viewer, so the winding of the placed vertices never
    // decides whether the renderer is called.
    OvGetDevice()->frontFacing = [](OvVertex* const*) { return int32_t(1); };
    auto& stage = orvane::state().geometry.nearStage;
    stage.nearDistance = 1.0f;
    stage.centreX = 100 << 16;
    stage.centreY = 50 << 16;
    stage.projection = 1;
    // The tests below bear out screen = centre + camera coordinate / cameraDepth and depth =
    // trunc(depthA / cameraDepth + depthB); at depth 2 that gives trunc(16319.5 + 64) = 16383.
    stage.depthA = 32639.0f;
    stage.depthB = 64.0f;
    // Each vertex is copied by value, so the checks after OvClipPolygonNear read what the renderer
    // was given at the time of the call.
    OvSetPolygonRenderer([](OvPolygon* p) {
      ++g_seen->calls;
      g_seen->tag = p->tag;
      g_seen->vertices.clear();
      for (int i = 0; i < p->vertexCount; ++i) g_seen->vertices.push_back(*p->vertices()[i]);
    });
    c = OvCreateClump(0, 0);
    // The tests address these three vertices as 1 to 3 through OvVertexAt.
    for (int i = 0; i < 3; ++i) OvAddClumpVertex(c, i, i * i, 0);
  }
  void TearDown() override {
    OvDestroyClump(c);
    GeometryTest::TearDown();
  }
  // Puts camera-space coordinates into vertex i as the camera-space projection leaves them.
  void place(int32_t index, float x, float y, float depth) {
    OvVertex* v = OvVertexAt(c->vertices, index);
    // The floats are stored bit for bit in the integer screen fields, the form the near stage
    // reads them in.
    v->screenX = std::bit_cast<int32_t>(x);
    v->screenY = std::bit_cast<int32_t>(y);
    v->cameraDepth = depth;
    // Vertex i gets shade i.0 in 16.16, so a shade that was carried or interpolated can be told
    // apart.
    v->shade = 0x10000 * index;
  }
};

// All three depths are 0.5, below nearDistance 1, so the renderer is never called.
TEST_F(NearClip, PolygonWhollyBehind_IsNotDrawn) {
  OvPolygon* p = addPolygon(c, {1, 2, 3});
  for (int i = 1; i <= 3; ++i) place(i, 0, 0, 0.5f);
  OvClipPolygonNear(p);
  EXPECT_EQ(seen.calls, 0);
}

TEST_F(NearClip, PolygonInFront_IsProjectedVertexByVertex) {
  OvPolygon* p = addPolygon(c, {1, 2, 3});
  OvSetPolygonTag(p, 9);
  place(1, 655360, 0, 2);   // 10 pixels right at depth 2
  place(2, 0, -327680, 4);  // 5 pixels up at depth 4
  place(3, 0, 0, 8);
  OvClipPolygonNear(p);
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.tag, 9);
  ASSERT_EQ(seen.vertices.size(), 3u);
  // 655360 / depth 2 = 327680 on top of the centre x.
  EXPECT_EQ(seen.vertices[0].screenX, (100 << 16) + 327680);
  // -327680 / depth 4 = -81920 on top of the centre y.
  EXPECT_EQ(seen.vertices[1].screenY, (50 << 16) - 81920);
  EXPECT_EQ(seen.vertices[0].depth, int32_t(32639.0 / 2 + 64));
  for (const OvVertex& v : seen.vertices) EXPECT_EQ(v.flags, OvVertexProjected);
  EXPECT_EQ(seen.vertices[2].shade, 3 * 0x10000);
}

TEST_F(NearClip, TriangleWithOneVertexBehind_BecomesAQuadrilateralOnThePlane) {
  OvPolygon* p = addPolygon(c, {1, 2, 3});
  place(1, 0, 0, 0.0f);  // behind
  place(2, 65536, 0, 3);
  place(3, 0, 65536, 3);
  OvClipPolygonNear(p);
  ASSERT_EQ(seen.calls, 1);
  // Two vertices are kept and two cut points are added, so the triangle reaches the renderer as
  // four vertices.
  ASSERT_EQ(seen.vertices.size(), 4u);
  int onPlane = 0;
  for (const OvVertex& v : seen.vertices) {
    if (v.flags != OvVertexOnNearPlane) continue;
    ++onPlane;
    // A point on the plane has cameraDepth 1, so its depth is 32639 / 1 + 64 = 32703.
    EXPECT_EQ(v.depth, 32703);
    EXPECT_EQ(v.cameraDepth, 1.0f);
  }
  EXPECT_EQ(onPlane, 2);
  // Edge 3 -> 1 is cut first, two thirds of the way from vertex 3 (depth 3) to vertex 1 (depth 0):
  // camera y 65536 / 3 at depth 1; shade 3.0 towards 1.0 by the fraction trunc(2/3 x 65536).
  EXPECT_EQ(seen.vertices[0].flags, OvVertexOnNearPlane);
  EXPECT_EQ(seen.vertices[0].shade, 0x30000 - int32_t((int64_t(0x20000) * 43690) >> 16));
  // trunc(65536 / 3) = 21845.
  EXPECT_EQ(seen.vertices[0].screenY - (50 << 16), 21845);
  EXPECT_EQ(seen.vertices[1].flags, OvVertexOnNearPlane) << "then edge 1 -> 2";
  EXPECT_EQ(seen.vertices[2].flags, OvVertexProjected);
}

// 4.0e9 is beyond the int32 range of 16.16 pixels; the expected offsets 14000 and 7000 pixels keep
// the 2:1 ratio of the inputs, so x and y are scaled by one factor.
TEST_F(NearClip, FarOutCoordinates_AreScaledTogether) {
  OvPolygon* p = addPolygon(c, {1, 2, 3});
  place(1, 4.0e9f, 2.0e9f, 1);
  place(2, 0, 0, 1);
  place(3, 0, 65536, 1);
  OvClipPolygonNear(p);
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.vertices[0].screenX - (100 << 16), 917504000);
  EXPECT_EQ(seen.vertices[0].screenY - (50 << 16), 458752000);
}

}  // namespace near_clip_test
