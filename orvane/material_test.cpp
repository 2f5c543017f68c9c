// Materials: byte conversions, the draw pair chosen by sampling, opacity and texture, propagation to
// the pieces of split polygons, the clump summary, and the material stack.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "orvane/geometry_test_support.h"

namespace material_test {

using orvane::testing::addPolygon;
using orvane::testing::clumpWith;
using orvane::testing::piecesOf;

struct Materials : orvane::testing::GeometryTest {
  // Gives tests a non-null texture pointer that lives as long as the fixture.
  OvTexture* someTexture() { return reinterpret_cast<OvTexture*>(&textureStandIn); }
  int textureStandIn = 0;
};

TEST_F(Materials, NewMaterial_IsSolidFacetOpaqueLitBlack) {
  OvMaterial* m = OvCreateMaterial();
  EXPECT_EQ(OvGetMaterialGeometrySampling(m), OvSolid);
  EXPECT_EQ(OvGetMaterialLightSampling(m), OvFacet);
  EXPECT_EQ(OvGetMaterialOpacity(m), 1.0);
  EXPECT_EQ(OvGetMaterialTextureModes(m), 1);
  EXPECT_EQ(OvGetMaterialAmbient(m) + OvGetMaterialDiffuse(m) + OvGetMaterialSpecular(m), 0.0);
  // A new material's renderer routines equal those of the solid facet slot, so it draws as solid
  // and lit per facet.
  EXPECT_EQ(m->renderer.list, pair(OvPairSolidFacet).list);
  EXPECT_EQ(m->renderer.depth, pair(OvPairSolidFacet).depth);
  OvDestroyMaterial(m);
}

TEST_F(Materials, Values_ConvertToBytesAndBack) {
  OvMaterial* m = OvCreateMaterial();
  struct Case {
    double in;
    uint8_t opacity;
    double readBack;
  };
  // Values are stored as bytes, and negative input is clamped to 0. The reads back are 128/256 =
  // 0.5 and 252/256. Opacity byte 255 reads back as exactly 1.0, while ambient 255 below reads
  // back as 255/256 = 0.99609375.
  for (const Case& k : {Case{0.5, 128, 0.5}, Case{0.999, 252, 252 / 256.0}, Case{1.0, 255, 1.0}, Case{-0.5, 0, 0.0}}) {
    OvSetMaterialOpacity(m, k.in);
    EXPECT_EQ(m->opacity, k.opacity) << k.in;
    EXPECT_EQ(OvGetMaterialOpacity(m), k.readBack) << k.in;
  }
  OvSetMaterialAmbient(m, 1.0);
  EXPECT_EQ(m->ambient, 255);
  EXPECT_EQ(OvGetMaterialAmbient(m), 0.99609375);
  OvSetMaterialDiffuse(m, 0.3);
  EXPECT_EQ(m->ambient, 255) << "setting one value keeps the others";
  EXPECT_EQ(m->diffuse, 76);
  OvSetMaterialColor(m, 1.0, 0.5, -2.0);
  // Red, green and blue are packed into the top three bytes. Here 1.0 gives 0xFF, 0.5 gives 0x80,
  // and -2.0 is clamped to 0.
  EXPECT_EQ(m->color, 0xFF800000u);
  OvVector c;
  OvGetMaterialColor(m, &c);
  // The red byte 0xFF reads back as 0xFF00/65536 rather than 1.0, while 0x80 reads back as exactly
  // 0.5.
  EXPECT_EQ(c.x, 0xFF00 / 65536.0f);
  EXPECT_EQ(c.y, 0.5f);

  // Mode 4 is refused with an error, and the modes stay at the initial 1. Modes then behave as
  // bits: 1 with 2 added gives 3, and removing 1 leaves 2.
  EXPECT_EQ(OvSetMaterialTextureModes(m, 4), nullptr);
  EXPECT_EQ(OvGetError(), OvErrBadTextureMode);
  EXPECT_EQ(OvGetMaterialTextureModes(m), 1);
  OvAddMaterialTextureModes(m, 2);
  EXPECT_EQ(OvGetMaterialTextureModes(m), 3);
  OvRemoveMaterialTextureModes(m, 1);
  EXPECT_EQ(OvGetMaterialTextureModes(m), 2);
  OvDestroyMaterial(m);
}

TEST_F(Materials, OpacityTextureAndSamplings_MoveTheMaterialBetweenPairs) {
  OvMaterial* m = OvCreateMaterial();
  // A material is in a slot only when both its list and its depth routines match that slot's pair.
  auto is = [&](int32_t index) { return m->renderer.list == pair(index).list && m->renderer.depth == pair(index).depth; };
  OvSetMaterialOpacity(m, 0.5);
  EXPECT_TRUE(is(OvPairTranslucentFacet));
  OvSetMaterialOpacity(m, 1.0);
  EXPECT_TRUE(is(OvPairSolidFacet));
  OvSetMaterialLightSampling(m, OvVertexLit);
  EXPECT_TRUE(is(OvPairSolidVertex));
  OvSetMaterialTexture(m, someTexture());
  EXPECT_TRUE(is(OvPairTexturedVertex));
  OvSetMaterialOpacity(m, 0.25);
  EXPECT_TRUE(is(OvPairTexturedTranslucentVertex));
  OvSetMaterialGeometrySampling(m, OvWireFrame);
  EXPECT_TRUE(is(OvPairWireVertex)) << "points and wires ignore opacity and texture";
  EXPECT_EQ(OvGetMaterialGeometrySampling(m), OvWireFrame);
  EXPECT_EQ(OvGetMaterialLightSampling(m), OvVertexLit);
  // The out-of-range codes 4 and 3 are refused with null and an error. The material keeps its
  // wire, vertex-lit pair.
  EXPECT_EQ(OvSetMaterialGeometrySampling(m, 4), nullptr);
  EXPECT_EQ(OvGetError(), OvErrBadGeometrySampling);
  EXPECT_EQ(OvSetMaterialLightSampling(m, 3), nullptr);
  EXPECT_EQ(OvGetError(), OvErrBadLightSampling);

  // A device that puts one routine into the point and wire slots: a wire material reads as points.
  OvDevice& d = *OvGetDevice();
  // The points-vertex through wire-vertex slots are given the points-facet routines. A wire
  // material's routines then match the points-facet slot, so its samplings read back as point
  // cloud and facet.
  for (int32_t i = OvPairPointsVertex; i <= OvPairWireVertex; ++i) d.drawPair(size_t(i)) = d.drawPair(OvPairPointsFacet);
  OvMaterial* wire = OvSetMaterialGeometrySampling(OvCreateMaterial(), OvWireFrame);
  ASSERT_NE(wire, nullptr);
  EXPECT_EQ(OvGetMaterialGeometrySampling(wire), OvPointCloud);
  EXPECT_EQ(OvGetMaterialLightSampling(wire), OvFacet);
  OvDestroyMaterial(wire);

  // A routine that is in no slot (pending as the clamped code, the raw code beside it).
  m->renderer.list = OvDeviceStub;
  // The routine matches no slot, so both sampling getters fall back to 0.
  EXPECT_EQ(OvGetMaterialGeometrySampling(m), 0);
  EXPECT_EQ(OvGetRawError(), OvErrUnknownKind);
  EXPECT_EQ(OvGetError(), OvErrPendingLimit);
  EXPECT_EQ(OvGetMaterialLightSampling(m), 0);
  EXPECT_EQ(OvGetError(), 0);
  // A free-standing material is destroyed with result 1, unlike a polygon's own material in the
  // split test.
  EXPECT_EQ(OvDestroyMaterial(m), 1);
}

TEST_F(Materials, ChangesOfASplitPolygon_ReachEveryPiece_UnlessLocked) {
  // With at most 3 vertices per polygon, the pentagon is split into 3 triangle pieces.
  OvGetDevice()->maxPolygonVertices = 3;
  OvClump* c = clumpWith({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5f, 2, 0}, {0, 1, 0}});
  OvPolygon* p = addPolygon(c, {1, 2, 3, 4, 5});
  const auto pieces = piecesOf(p);
  ASSERT_EQ(pieces.size(), 3u);
  // The summary is taken before any change, so the staleness and the combined light sampling
  // checked below come only from the changes.
  OvSummarizeClumpMaterials(c);
  // The stamp is made nonzero so the test can see the colour change reset it.
  c->lightingStamp = 7;

  OvSetPolygonColor(p, 0.0, 1.0, 0.0);
  // The polygon's colour reaches every piece. Green sits in the second byte, giving 0x00FF0000.
  for (OvPolygon* q : pieces) EXPECT_EQ(q->material.color, 0x00FF0000u);
  EXPECT_EQ(c->lightingStamp, 0);
  OvSetPolygonOpacity(p, 0.5);
  for (OvPolygon* q : pieces) EXPECT_EQ(q->material.renderer.list, pair(OvPairTranslucentFacet).list);
  // An opacity change marks the clump's material summary stale instead of recomputing it.
  EXPECT_EQ(c->materialStale, 1);
  OvSetPolygonLightSampling(p, OvVertexLit);
  // The new light sampling is added to the clump summary (facet and vertex) until a new summary
  // replaces it with vertex only.
  EXPECT_EQ(c->lightSampling, OvFacet | OvVertexLit);
  OvSummarizeClumpMaterials(c);
  EXPECT_EQ(c->uniform, 1);
  EXPECT_EQ(c->uniformPair.list, pair(OvPairTranslucentVertex).list);
  EXPECT_EQ(c->lightSampling, OvVertexLit);

  // While the lock is raised, a change reaches only the polygon itself and not its pieces.
  ++orvane::state().geometry.propagationLock;
  OvSetPolygonColor(p, 0.0, 0.0, 1.0);
  --orvane::state().geometry.propagationLock;
  EXPECT_EQ(p->material.color, 0x0000FF00u);
  for (OvPolygon* q : pieces) EXPECT_EQ(q->material.color, 0x00FF0000u);

  OvMaterial* red = OvCreateMaterial();
  OvSetMaterialColor(red, 1, 0, 0);
  // Setting the clump material overwrites every piece and clears the stale mark.
  OvSetClumpMaterial(c, red);
  for (OvPolygon* q : pieces) EXPECT_EQ(q->material.color, 0xFF000000u);
  EXPECT_EQ(c->materialStale, 0);
  // A material embedded in a polygon is refused by OvDestroyMaterial with 0 and
  // OvErrMaterialLocked.
  EXPECT_EQ(OvDestroyMaterial(&p->material), 0);
  EXPECT_EQ(OvGetError(), OvErrMaterialLocked);
  OvDestroyMaterial(red);
  OvDestroyClump(c);
}

TEST_F(Materials, Summary_CombinesTheLightSamplingOfEveryPolygon) {
  OvClump* c = clumpWith({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  std::vector<OvPolygon*> polygons;
  for (int i = 0; i < 4; ++i) polygons.push_back(addPolygon(c, {1, 2, 3}));
  constexpr int32_t F = OvFacet, V = OvVertexLit;
  // Runs of equal materials at the start, the middle and the end, and a change back to an earlier one.
  const struct {
    std::array<int32_t, 4> light;
    int32_t summary;
  } cases[] = {
      {{F, F, F, F}, F}, {{V, V, V, F}, F | V}, {{F, V, V, V}, F | V},
      {{V, V, V, V}, V}, {{V, F, F, V}, F | V}, {{F, V, F, F}, F | V},
  };
  for (const auto& k : cases) {
    for (size_t i = 0; i < polygons.size(); ++i) OvSetPolygonLightSampling(polygons[i], k.light[i]);
    OvSummarizeClumpMaterials(c);
    EXPECT_EQ(c->lightSampling, k.summary) << k.light[0] << k.light[1] << k.light[2] << k.light[3];
    // The summary is uniform exactly when it holds a single light sampling, not both.
    EXPECT_EQ(c->uniform, k.summary != (F | V));
  }
  OvDestroyClump(c);
}

TEST_F(Materials, MixedPolygons_MakeTheSummaryNonUniform) {
  OvClump* c = clumpWith({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  OvPolygon* a = addPolygon(c, {1, 2, 3});
  addPolygon(c, {1, 3, 2});
  OvSetPolygonGeometrySampling(a, OvWireFrame);
  OvSummarizeClumpMaterials(c);
  EXPECT_EQ(c->uniform, 0);
  // A clump with no polygons summarises as uniform with zero samplings.
  OvClump* empty = OvCreateClump(0, 0);
  OvSummarizeClumpMaterials(empty);
  EXPECT_EQ(empty->uniform, 1);
  EXPECT_EQ(empty->lightSampling, 0);
  EXPECT_EQ(empty->geometrySampling, 0);
  OvDestroyClump(c);
  OvDestroyClump(empty);
}

TEST_F(Materials, Stack_GrowsByHalf_PopsNoLowerThanZero_AndNewPolygonsCopyTheTop) {
  // At depth 0 a pop leaves the base material current.
  EXPECT_EQ(OvPopMaterial(), OvGetCurrentMaterial());
  EXPECT_EQ(OvGetMaterialStackDepth(), 0);
  // The base diffuse 0.5 is stored as 128 and copied into each slot by every push.
  OvSetMaterialDiffuse(OvGetCurrentMaterial(), 0.5);
  for (int i = 1; i <= 32; ++i) {
    OvMaterial* top = OvPushMaterial();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->diffuse, 128) << "a push copies the material below";
  }
  // Growth trace: the 32nd push reaches top 32 with capacity 32, so the capacity becomes max(32 +
  // 16, 33) = 48.
  EXPECT_EQ(orvane::state().geometry.materialCapacity, 48);
  OvSetMaterialColor(OvGetCurrentMaterial(), 0, 0, 1);
  OvClump* c = clumpWith({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  // A new polygon copies the current material at the top of the stack, whose blue gives
  // 0x0000FF00.
  EXPECT_EQ(addPolygon(c, {1, 2, 3})->material.color, 0x0000FF00u);
  OvDestroyClump(c);

  while (OvGetMaterialStackDepth() > 2) OvPopMaterial();
  OvMaterial* kept = OvPushMaterial();
  EXPECT_EQ(kept, orvane::state().geometry.materialStack[3]) << "a slot left by a pop is reused";
  // The push made the depth 3, so the trim keeps 3 + 1 = 4 slots.
  EXPECT_EQ(OvTrimMaterialStack(), 1);
  EXPECT_EQ(orvane::state().geometry.materialCapacity, 4);
  // This push reaches top 4 with capacity 4 and grows it to max(4 + 2, 5) = 6. The next push fits
  // without growing, giving depth 5.
  EXPECT_NE(OvPushMaterial(), nullptr);
  EXPECT_NE(OvPushMaterial(), nullptr);
  EXPECT_EQ(OvGetMaterialStackDepth(), 5);
}

}  // namespace material_test
