// Texture-coordinate generators against hand-computed packed words, and the sprite clump that faces
// the camera with its image upright.
#include <gtest/gtest.h>

#include "orvane/geometry_test_support.h"
#include "orvane/texture.h"

namespace texture_mapping_test {

using orvane::testing::clumpWith;

struct TextureMapping : orvane::testing::GeometryTest {
  // One vertex per normal (axis directions, exact in 2.14), at the given positions.
  static OvClump* withNormals(std::initializer_list<std::pair<OvVector, OvVector>> points) {
    OvClump* c = OvCreateClump(0, 0);
    for (const auto& [p, n] : points) {
      OvVertex* v = OvVertexAt(c->vertices, OvAddClumpVertex(c, p.x, p.y, p.z));
      v->normalX = int16_t(n.x * 16384);
      v->normalY = int16_t(n.y * 16384);
      v->normalZ = int16_t(n.z * 16384);
      v->flags |= OvVertexGivenNormal;
    }
    return c;
  }
  static std::pair<uint16_t, uint16_t> uv(OvClump* c, int32_t i) {
    const OvVertex* v = OvVertexAt(c->vertices, i);
    return {v->u, v->v};
  }
  using UV = std::pair<uint16_t, uint16_t>;
};

TEST_F(TextureMapping, SphereCylinderAndBox_PackTexelsFromNormalsAndPositions) {
  OvClump* c = withNormals({{{0.5f, -0.25f, 3}, {0, 0, 1}},
                            {{0, 1, 0}, {1, 0, 0}},
                            {{0, 0.5f, 0}, {0, 1, 0}},
                            {{0, -1, 0}, {-1, 0, 0}}});
  OvMapTextureSphere(c);
  // s in -1..1 lands on texel 64 + 63 s: 0x4000 is texel 64, 0x7F00 texel 127.
  EXPECT_EQ(uv(c, 1), UV(0x7F00, 0x4000));  // facing z: a quarter turn round, level
  EXPECT_EQ(uv(c, 2), UV(0x4000, 0x4000));
  EXPECT_EQ(uv(c, 3), UV(0x4000, 0x7F00));  // straight up: no direction in x-z, taken as x
  EXPECT_EQ(OvVertexAt(c->vertices, 1)->flags & OvVertexGivenUV, OvVertexGivenUV);

  OvMapTextureCylinder(c);                                    // y runs from 1 at the top to -1 at the bottom
  EXPECT_EQ(uv(c, 2), UV(0x4000, 0x0100));                    // half way round, top row
  EXPECT_EQ(uv(c, 4), UV((48384 + 0x100) & 0x7FFF, 0x7F00));  // facing -x: wraps past texel 128
  EXPECT_EQ(uv(c, 3), UV(0x4000, uint16_t(0.25 * 126 * 256 + 0x100)));

  OvMapTextureBox(c);  // facing z: (x, y) projected
  EXPECT_EQ(uv(c, 1), UV(8064 + 0x4000, 4032 + 0x4000));
  EXPECT_EQ(uv(c, 2), UV(0x4000, 0x4000 - 16128));  // facing x: (z, y)
  OvDestroyClump(c);
}

TEST_F(TextureMapping, Environment_MapsNormalsAlongAgainstAndAcrossTheAxes) {
  OvClump* c = withNormals({{{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {-1, 0, 0}}, {{0, 0, 0}, {0, 0, 1}}});
  OvMapTextureEnvironment(c);
  EXPECT_EQ(uv(c, 1).first, 1);
  EXPECT_EQ(uv(c, 2).first, 0x7FFF);
  EXPECT_EQ(uv(c, 3).first, 0x4000);
  EXPECT_EQ(uv(c, 3).second, 0x4000);
  EXPECT_EQ(OvVertexAt(c->vertices, 1)->flags & OvVertexGivenUV, 0);
  OvDestroyClump(c);
}

TEST_F(TextureMapping, Reflection_NeedsTheCameraBeingUpdated) {
  OvClump* c = withNormals({{{0, 0, 0}, {0, 0, 1}}});
  EXPECT_EQ(OvMapTextureReflection(c), nullptr);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);
  OvCamera* cam = OvCreateCamera(100, 100, nullptr);
  OvSetCameraPosition(cam, 0, 0, 5);
  OvBeginCameraUpdate(cam);
  EXPECT_EQ(OvMapTextureReflection(c), c);
  OvEndCameraUpdate(cam);
  EXPECT_EQ(uv(c, 1), UV(0x4000, 0x4000));  // straight back: the middle texel
  EXPECT_EQ(OvVertexAt(c->vertices, 1)->flags & OvVertexGivenUV, 0);
  OvDestroyClump(c);
}

TEST_F(TextureMapping, Sprite_FacesTheCameraFromEveryDirectionWithItsImageUpright) {
  OvRaster* raster = OvCreateRaster(128, 128, 8);
  OvTexture* texture = OvCreateTexture(raster);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(OvCreateSpriteClump(nullptr), nullptr);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);
  OvClump* sprite = OvCreateSpriteClump(texture);
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(OvGetClumpAxisAlignment(sprite), 4);
  EXPECT_EQ(uv(sprite, 1), UV(0x7F00, 0x0100));  // top right: u 1, v 0
  EXPECT_EQ(uv(sprite, 3), UV(0x0100, 0x7F00));
  OvPolygon* square = static_cast<OvPolygon*>(sprite->drawable->items()[0]);
  EXPECT_EQ(OvGetPolygonTexture(square), texture);

  OvCamera* cam = OvCreateCamera(200, 200, nullptr);
  OvSetCameraViewport(cam, 0, 0, 200, 200);
  const OvVector from[] = {{0, 0, 5}, {5, 0, 0}, {0, 0, -5}, {-3, 2, 4}, {1, -4, -2}, {0.1f, 6, 0.1f}};
  for (const OvVector& p : from) {
    SCOPED_TRACE(testing::Message() << p.x << "," << p.y << "," << p.z);
    OvSetCameraPosition(cam, p.x, p.y, p.z);
    OvPointCamera(cam, 0, 0, 0);
    int32_t x1, y1, x3, y3, in1, in3;
    OvGetVertexScreenPoint(sprite, 1, cam, &x1, &y1, &in1);
    OvGetVertexScreenPoint(sprite, 3, cam, &x3, &y3, &in3);
    ASSERT_EQ(in1, 1);
    ASSERT_EQ(in3, 1);
    EXPECT_GT(x1, x3);  // the top-right corner right of and above the bottom-left one
    EXPECT_LT(y1, y3);
    EXPECT_NEAR(x1 - x3, y3 - y1, 1);  // square on the screen
  }
  OvDestroyClump(sprite);
  OvDestroyTexture(texture);
}

}  // namespace texture_mapping_test
