// Polygons: index lists, fixed-point centre and normal, destruction and flipping, the iterator.
#include <gtest/gtest.h>

#include <vector>

#include "orvane/geometry_test_support.h"

namespace polygon_test {

using orvane::testing::addPolygon;
using orvane::testing::clumpWith;
using orvane::testing::piecesOf;

struct Polygons : orvane::testing::GeometryTest {
  OvClump* square = nullptr;
  void SetUp() override {
    GeometryTest::SetUp();
    // Unit square corners 1 to 4 plus an apex 5 above its centre, used for slanted triangles.
    square = clumpWith({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 1}});
  }
  void TearDown() override {
    OvDestroyClump(square);
    GeometryTest::TearDown();
  }
  std::vector<int32_t> indicesOf(const OvPolygon* p) {
    // The buffer is sized by the kept vertex count, not by the input length.
    std::vector<int32_t> out(p->vertexCount);
    OvGetPolygonVertexIndices(p, out.data());
    return out;
  }
};

TEST_F(Polygons, IndexLists_DropRepeatsAndCheckTheRange) {
  struct Case {
    std::vector<int32_t> in;
    std::vector<int32_t> kept;  // empty: no polygon
    int32_t error;
  };
  // Repeats next to each other are dropped, including the closing 1 after 3; {1, 1, 2, 2} keeps
  // two vertices, so no polygon is made, yet no error is set. With five vertices, 6 and -8 lie out
  // of range while -7 does not.
  const Case cases[] = {
      {{1, 2, 2, 3, 1}, {1, 2, 3}, 0},
      {{1, 1, 2, 2}, {}, 0},
      {{0, -7, 1}, {0, -7, 1}, 0},  // bounding-box corners are vertices too
      {{1, 2, 6}, {}, OvErrBadVertexIndex},
      {{-8, 1, 2}, {}, OvErrBadVertexIndex},
  };
  for (const Case& k : cases) {
    OvPolygon* p = OvAddPolygonToClump(square, int32_t(k.in.size()), k.in.data());
    // The error is checked after every call, so success must leave it at 0.
    EXPECT_EQ(OvGetError(), k.error);
    if (k.kept.empty()) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(indicesOf(p), k.kept);
  }
}

TEST_F(Polygons, MoreThan255DistinctVertices_AreRefused) {
  OvClump* c = OvCreateClump(300, 0);
  std::vector<int32_t> indices;
  // The points (i, i², 0) are 256 distinct positions, one more than allowed.
  for (int i = 1; i <= 256; ++i) {
    OvAddClumpVertex(c, i, i * i, 0);
    indices.push_back(i);
  }
  EXPECT_EQ(OvAddPolygonToClump(c, 256, indices.data()), nullptr);
  EXPECT_EQ(OvGetError(), OvErrTooManyVertices);
  EXPECT_EQ(OvGetClumpNumPolygons(c), 0);
  OvDestroyClump(c);
}

TEST_F(Polygons, CentreAndNormal_AreStoredInFixedPointTruncated) {
  OvPolygon* p = addPolygon(square, {1, 2, 3, 4});
  // Centres are scaled by 65536 (0.5 gives 32768) and normal components by 16384 (1.0 gives
  // 16384).
  EXPECT_EQ(p->centreX, 32768);
  EXPECT_EQ(p->centreY, 32768);
  EXPECT_EQ(p->normalZ, 16384);
  // Vertices (0,0,0), (1,0,0) and (0.5,0.5,1) give (1,0,0) × (0.5,0.5,1) = (0, -1, 0.5).
  OvPolygon* slanted = addPolygon(square, {1, 2, 5});  // normal (0, -1, 0.5) unnormalised
  ASSERT_NE(slanted, nullptr);
  EXPECT_NEAR(slanted->normalY, -14654, 3);  // -2/sqrt(5) x 16384
  EXPECT_NEAR(slanted->normalZ, 7327, 3);
  EXPECT_EQ(slanted->centreZ, 21845);  // 1/3 x 65536, truncated
  OvVector n;
  OvGetPolygonNormal(p, &n);
  // 16384 reads back as exactly 1.0f.
  EXPECT_EQ(n.z, 1.0f);
}

TEST_F(Polygons, WorldPlane_FollowsTheClumpsPlacement) {
  OvPolygon* p = addPolygon(square, {1, 2, 3, 4});
  float plane[4];
  ASSERT_NE(OvGetPolygonWorldPlane(p, plane), nullptr);
  // The square lies in z = 0, so its plane is (0, 0, 1, 0).
  EXPECT_EQ(plane[2], 1.0f);
  EXPECT_EQ(plane[3], 0.0f);

  OvMatrix m;
  OvMatrixIdentity(&m);
  OvRotateMatrix(&m, 1, 0, 0, 90, OvReplace);
  OvTranslateMatrix(&m, 0, 0, 5, OvPostconcat);
  OvTransformClump(square, &m, OvReplace);
  OvUpdateClumpLTM(square);
  OvGetPolygonWorldPlane(p, plane);
  EXPECT_EQ(square->ltm.changed, 0) << "the inverse was brought up to date";
  OvVector normal{0, 0, 1}, centre{0.5f, 0.5f, 0};
  OvTransformVector(&normal, &m);
  OvTransformPoint(&centre, &m);
  EXPECT_NEAR(plane[0], normal.x, 1e-5);
  EXPECT_NEAR(plane[1], normal.y, 1e-5);
  EXPECT_NEAR(plane[2], normal.z, 1e-5);
  // The moved centre must satisfy n·p + d = 0 for the new plane.
  EXPECT_NEAR(plane[0] * centre.x + plane[1] * centre.y + plane[2] * centre.z + plane[3], 0.0, 1e-5);
}

TEST_F(Polygons, FlipTwice_RestoresOrderAndNormal) {
  OvPolygon* p = addPolygon(square, {1, 2, 3, 4});
  const std::vector<int32_t> order = indicesOf(p);
  OvFlipPolygon(p);
  EXPECT_EQ(indicesOf(p), (std::vector<int32_t>{4, 3, 2, 1}));
  EXPECT_EQ(p->normalZ, -16384);
  // Flipping also negates the normals of the polygon's vertices.
  EXPECT_EQ(OvVertexAt(square->vertices, 1)->normalZ, -16384);
  OvFlipPolygon(p);
  EXPECT_EQ(indicesOf(p), order);
  EXPECT_EQ(p->normalZ, 16384);
}

TEST_F(Polygons, DestroyingSplitPolygonsInsideTheIterator_EmptiesTheClumpWithoutLeaks) {
  // A limit of 3 splits the square into 2 triangles, while the triangle stays whole: 3 drawables
  // from 2 polygons.
  OvGetDevice()->maxPolygonVertices = 3;
  auto destroyAll = [](OvPolygon* p, void* n) {
    ++*static_cast<int*>(n);
    OvDestroyPolygon(p);
    // The callback destroys the polygon it is given while the iteration is still running.
    return p;
  };
  size_t steady = 0;
  for (int round = 0; round < 2; ++round) {
    OvPolygon* split = addPolygon(square, {1, 2, 3, 4});
    addPolygon(square, {1, 2, 5});
    ASSERT_EQ(piecesOf(split).size(), 2u);
    EXPECT_EQ(OvGetClumpNumPolygons(square), 2);
    EXPECT_EQ(square->drawable->count, 3);
    EXPECT_EQ(square->split->count, 1);

    int visits = 0;
    EXPECT_EQ(OvForAllPolygonsInClumpPointer(square, destroyAll, &visits), square);
    EXPECT_EQ(visits, 2) << "a split polygon is visited once, never its pieces";
    EXPECT_EQ(OvGetClumpNumPolygons(square), 0);
    EXPECT_EQ(square->drawable->count, 0);
    EXPECT_EQ(square->split->count, 0);
    EXPECT_EQ(OvVertexAt(square->vertices, 1)->polygonCount, 0);
    // The first round leaves the vertices' lists and the split work; the second adds nothing.
    if (round == 0) steady = liveBlocks();
  }
  // Only growth after the first round counts, since that round's vertex lists and split work are
  // kept.
  EXPECT_EQ(liveBlocks(), steady);
}

TEST_F(Polygons, IteratorStopsOnACallbackError_AndRestoresAnEarlierOne) {
  // Five identical triangles, so the failure lands on the third of them.
  for (int i = 0; i < 5; ++i) addPolygon(square, {1, 2, 3});  // repeats are separate polygons
  int visits = 0;
  auto failOnThird = [](OvPolygon* p, void* n) {
    if (++*static_cast<int*>(n) == 3) OvSetError(OvErrBadVertexIndex);
    return p;
  };
  EXPECT_EQ(OvForAllPolygonsInClumpPointer(square, failOnThird, &visits), nullptr);
  EXPECT_EQ(visits, 3);
  EXPECT_EQ(OvGetError(), OvErrBadVertexIndex);

  OvSetError(OvErrNoMemory);
  // Starting at 10, the counter never reaches 3, so the callback does not fail and the iterator
  // returns the clump.
  visits = 10;
  EXPECT_EQ(OvForAllPolygonsInClumpPointer(square, failOnThird, &visits), square);
  EXPECT_EQ(OvGetError(), OvErrNoMemory) << "the earlier error is pending again";
}

}  // namespace polygon_test
