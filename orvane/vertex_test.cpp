// Vertex arrays: bounding-box corners, growth that keeps every polygon on its positions, and the
// vertex normals and means kept from the polygon lists.
#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "orvane/geometry_test_support.h"

namespace vertex_test {

using orvane::testing::addPolygon;
using orvane::testing::clumpWith;

struct Vertices : orvane::testing::GeometryTest {};

TEST_F(Vertices, FirstVertex_SetsEveryCornerAndLaterOnesWidenTheBox) {
  OvVertexArray* a = OvCreateVertexArray(4);
  EXPECT_EQ(a->length - OvCornerSlots, 0);
  EXPECT_EQ(a->slots()[0].x, FLT_MAX);
  EXPECT_EQ(a->slots()[OvCornerSlots].u, OvDefaultTexCoord);
  EXPECT_EQ(a->slots()[0].u, 0) << "corners hold no texture coordinates";
  EXPECT_EQ(OvAppendVertex(a, 1, 2, 3), 1);
  for (int k = 0; k < OvCornerSlots; ++k) {
    EXPECT_EQ(OvVertexAt(a, k - 7)->x, 1.0f);
    EXPECT_EQ(OvVertexAt(a, k - 7)->y, 2.0f);
    EXPECT_EQ(OvVertexAt(a, k - 7)->z, 3.0f);
  }
  EXPECT_EQ(OvAppendVertex(a, -1, 5, 0), 2);
  // Corner k: largest x with bit 0, smallest y with bit 1, smallest z with bit 2.
  for (int k = 0; k < OvCornerSlots; ++k) {
    const OvVertex& c = a->slots()[k];
    EXPECT_EQ(c.x, (k & 1) ? 1.0f : -1.0f) << k;
    EXPECT_EQ(c.y, (k & 2) ? 2.0f : 5.0f) << k;
    EXPECT_EQ(c.z, (k & 4) ? 0.0f : 3.0f) << k;
  }
  EXPECT_EQ(OvVertexIndex(a, OvVertexAt(a, 2)), 2);
  OvFreeVertexArray(a);
}

TEST_F(Vertices, Growth_KeepsEveryPolygonAndPieceOnItsPositions) {
  OvGetDevice()->maxPolygonVertices = 3;  // quadrilaterals become two pieces each
  OvClump* c = OvCreateClump(16, 0);
  std::vector<std::vector<OvVector>> expected;
  auto remember = [&](OvPolygon* p) {
    std::vector<OvVector> row;
    for (OvPolygon* q = p; q; q = q == p && p->nextPiece ? p->nextPiece : q->nextPiece)
      for (int i = 0; i < q->vertexCount; ++i) row.push_back({q->vertices()[i]->x, q->vertices()[i]->y, q->vertices()[i]->z});
    return row;
  };
  std::vector<OvPolygon*> polygons;
  std::vector<int32_t> capacities{c->vertices->capacity};
  for (int i = 0; i < 200; ++i) {
    const float x = float(i);
    const int32_t first = OvAddClumpVertex(c, x, 0, 0);
    ASSERT_EQ(first, i * 2 + 1);
    OvAddClumpVertex(c, x, 1, float(i % 3));
    if (c->vertices->capacity != capacities.back()) capacities.push_back(c->vertices->capacity);
    if (i > 0) {
      OvPolygon* p = addPolygon(c, {first - 2, first, first + 1, first - 1});
      ASSERT_NE(p, nullptr);
      ASSERT_NE(p->nextPiece, nullptr);
      polygons.push_back(p);
      expected.push_back(remember(p));
    }
  }
  // Slots: 16 vertices and the corners, then room for half as many slots again each time.
  EXPECT_EQ(capacities, (std::vector<int32_t>{24, 36 + 8, 66 + 8, 111 + 8, 178 + 8, 279 + 8, 430 + 8}));
  EXPECT_EQ(OvGetClumpNumVertices(c), 400);
  for (size_t i = 0; i < polygons.size(); ++i) {
    const std::vector<OvVector> now = remember(polygons[i]);
    ASSERT_EQ(now.size(), expected[i].size());
    for (size_t k = 0; k < now.size(); ++k) {
      EXPECT_EQ(now[k].x, expected[i][k].x);
      EXPECT_EQ(now[k].y, expected[i][k].y);
      EXPECT_EQ(now[k].z, expected[i][k].z);
    }
    for (OvPolygon* q = polygons[i]; q; q = q->nextPiece)
      for (int k = 0; k < q->vertexCount; ++k) {
        const OvVertex* v = q->vertices()[k];
        ASSERT_GE(v, c->vertices->slots());
        ASSERT_LT(v, c->vertices->slots() + c->vertices->length) << "a pointer into a freed array";
      }
  }
  // The lists moved with the vertices: vertex 3 is used by the first two quadrilaterals.
  EXPECT_EQ(OvVertexAt(c->vertices, 3)->polygonCount, 2);
  OvDestroyClump(c);
}

TEST_F(Vertices, FullArrayWithoutOwner_IsNotReplaced) {
  OvVertexArray* a = OvCreateVertexArray(1);
  EXPECT_EQ(OvAppendVertex(a, 0, 0, 0), 1);
  EXPECT_EQ(OvAppendVertex(a, 1, 0, 0), 0);
  EXPECT_EQ(OvGetError(), OvErrNoMemory);
  OvFreeVertexArray(a);
}

TEST_F(Vertices, Normal_IsTheNormalisedSumOrTheFirstPolygonsWhenTheyCancel) {
  // Two faces of a roof meeting at the ridge (vertices 1 and 2).
  OvClump* c = clumpWith({{0, 1, 0}, {1, 1, 0}, {1, 0, 1}, {0, 0, 1}, {1, 0, -1}, {0, 0, -1}});
  OvPolygon* front = addPolygon(c, {1, 4, 3, 2});
  OvPolygon* back = addPolygon(c, {1, 2, 5, 6});
  ASSERT_TRUE(front && back);
  const OvVertex* ridge = OvVertexAt(c->vertices, 1);
  EXPECT_EQ(ridge->normalX, 0);
  EXPECT_EQ(ridge->normalZ, 0);
  EXPECT_NEAR(ridge->normalY, 16384, 8) << "the two sloped normals add up to straight up";

  // Opposite faces sharing a vertex cancel: the vertex takes the first polygon's normal.
  OvClump* d = clumpWith({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  OvPolygon* up = addPolygon(d, {1, 2, 3});
  OvPolygon* down = addPolygon(d, {1, 3, 2});
  const OvVertex* shared = OvVertexAt(d->vertices, 1);
  EXPECT_EQ(shared->normalZ, up->normalZ);
  EXPECT_EQ(up->normalZ, 16384);
  EXPECT_EQ(down->normalZ, -16384);

  // Means of the materials of the polygons that use the vertex, rounded down.
  OvSetPolygonSurface(up, 0.5, 1.0, 0.0);
  OvSetPolygonSurface(down, 0.25, 0.0, 0.0);
  EXPECT_EQ(shared->ambient, (128 + 64) / 2);
  EXPECT_EQ(shared->diffuse, 255 / 2);
  OvDestroyClump(c);
  OvDestroyClump(d);
}

}  // namespace vertex_test
