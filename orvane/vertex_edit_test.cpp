// Vertex services: positions and normals by index, moves that turn quadrilaterals into triangles,
// several vertices moved at once, screen points and the polygon vertex nearest to a point.
#include <gtest/gtest.h>

#include "orvane/geometry_test_support.h"
#include "platform/dos/dos.h"

namespace vertex_edit_test {

using orvane::testing::addPolygon;
using orvane::testing::clumpWith;

struct VertexEdit : orvane::testing::GeometryTest {
  // Two unit squares sharing the edge of vertices 2 and 3.
  static OvClump* twoSquares() {
    OvClump* c = clumpWith({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}, {9, 9, 9}});
    OvDevice& d = *OvGetDevice();
    d.maxPolygonVertices = 32;  // quadrilaterals are drawn whole
    addPolygon(c, {1, 2, 3, 4});
    addPolygon(c, {2, 5, 6, 3});
    return c;
  }
  static int32_t triangles(const OvClump* c) {
    int32_t n = 0;
    for (int32_t i = 0; i < c->drawable->count; ++i)
      n += static_cast<OvPolygon*>(c->drawable->items()[i])->vertexCount == 3 ? 1 : 0;
    return n;
  }
};

TEST_F(VertexEdit, MovingASharedVertex_TurnsItsQuadrilateralsIntoTrianglesOnce) {
  OvClump* c = twoSquares();
  ASSERT_EQ(c->drawable->count, 2);
  const OvVector up{1, 0, 0.5f};
  ASSERT_EQ(OvSetClumpVertex(c, 2, &up), c);
  EXPECT_EQ(c->drawable->count, 4);
  EXPECT_EQ(triangles(c), 4);
  EXPECT_EQ(c->split->count, 2);
  EXPECT_EQ(OvGetClumpNumPolygons(c), 2);
  const OvVector again{1, 0, -0.5f};
  OvSetClumpVertex(c, 2, &again);
  EXPECT_EQ(c->drawable->count, 4);  // still the same triangles
  EXPECT_EQ(triangles(c), 4);
  OvPolygon* first = static_cast<OvPolygon*>(c->split->items()[0]);
  EXPECT_NE(first->normalZ, 16384);  // the normal follows the moved vertex

  // A vertex no polygon uses moves and widens the box without an error.
  const OvVector far{20, 0, 0};
  EXPECT_EQ(OvSetClumpVertex(c, 7, &far), c);
  EXPECT_EQ(c->vertices->slots()[1].x, 20.0f);  // corner 1: largest x
  EXPECT_EQ(OvSetClumpVertex(c, 8, &far), nullptr);
  EXPECT_EQ(OvGetError(), OvErrBadVertexIndex);
  OvDestroyClump(c);
}

// A move's list of the vertex's polygons is a passing block: the heap looks as before afterwards, with
// and without re-splits coming between, and a refused list stops the move before anything changes.
TEST_F(VertexEdit, MovesLeaveTheHeapAsTheyFoundItAndStopOnARefusedList) {
  OvClump* c = twoSquares();
  const OvVector up{1, 0, 0.5f}, down{1, 0, -0.5f};
  ASSERT_EQ(OvSetClumpVertex(c, 2, &up), c);  // re-splits: the arrays grow while the list is held
  const size_t blocks = liveBlocks();
  void* probe = dos::malloc(40);
  dos::free(probe);
  ASSERT_EQ(OvSetClumpVertex(c, 2, &down), c);  // triangles only: the list is freed at once
  EXPECT_EQ(liveBlocks(), blocks);
  void* again = dos::malloc(40);
  EXPECT_EQ(again, probe);
  dos::free(again);

  faults().heap.fail_if([](uint32_t) { return true; });
  const OvVector refused{1, 0, 3};
  EXPECT_EQ(OvSetClumpVertex(c, 2, &refused), nullptr);
  EXPECT_EQ(OvGetError(), OvErrNoMemory);
  faults().heap.clear();
  OvVector p;
  OvGetClumpVertex(c, 2, &p);
  EXPECT_EQ(p.z, -0.5f);
  EXPECT_EQ(liveBlocks(), blocks);
  OvDestroyClump(c);
}

TEST_F(VertexEdit, SetVertices_HandlesASharedPolygonOnceAndLeavesNoMarks) {
  OvClump* c = twoSquares();
  OvPolygon* a = static_cast<OvPolygon*>(c->drawable->items()[0]);
  OvPolygon* b = static_cast<OvPolygon*>(c->drawable->items()[1]);
  OvSetPolygonData(a, 1234);
  OvSetPolygonData(b, 5678);
  const int32_t indices[] = {2, 3, 1};
  const OvVector to[] = {{1, 0, 0.25f}, {1, 1, 0.25f}, {0, 0, 0.5f}};
  ASSERT_EQ(OvSetClumpVertices(c, indices, to, 3), c);
  EXPECT_EQ(c->drawable->count, 4);  // each square split once into two triangles
  EXPECT_EQ(c->split->count, 2);
  EXPECT_EQ(OvGetPolygonData(a), 1234);
  EXPECT_EQ(OvGetPolygonData(b), 5678);
  for (int32_t s = 0; s < c->vertices->length; ++s) EXPECT_EQ(c->vertices->slots()[s].v & 0x8000, 0) << s;
  OvVector p;
  OvGetClumpVertex(c, 3, &p);
  EXPECT_EQ(p.z, 0.25f);

  EXPECT_EQ(OvSetClumpVertices(c, indices, to, 0), nullptr);
  EXPECT_EQ(OvGetError(), OvErrBadVertexIndex);
  EXPECT_EQ(OvSetClumpVertices(nullptr, indices, to, 3), nullptr);
  EXPECT_EQ(OvGetError(), OvErrBadVertexIndex);
  OvDestroyClump(c);
}

TEST_F(VertexEdit, SetVertices_AFailedResplitPutsBackMarksAndUserData) {
  // A strip of eight quadrilaterals fills the drawable array (room for 8): the second triangle of
  // a re-split polygon needs the array to grow, and that allocation fails.
  OvClump* c = OvCreateClump(0, 0);
  OvGetDevice()->maxPolygonVertices = 32;
  for (int i = 0; i <= 8; ++i) {
    OvAddClumpVertex(c, i, 0, 0);
    OvAddClumpVertex(c, i, 1, 0);
  }
  for (int i = 0; i < 8; ++i) addPolygon(c, {2 * i + 1, 2 * i + 3, 2 * i + 4, 2 * i + 2});
  ASSERT_EQ(c->drawable->count, c->drawable->capacity);
  for (int32_t i = 0; i < 8; ++i) OvSetPolygonData(static_cast<OvPolygon*>(c->drawable->items()[i]), 100 + i);
  OvPolygon* second = static_cast<OvPolygon*>(c->drawable->items()[1]);

  const size_t grown = sizeof(OvPointerArray) + 10 * sizeof(void*);
  ASSERT_NE(grown, sizeof(OvPolygon) + 3 * sizeof(OvVertex*));
  faults().heap.fail_if([want = grown](uint32_t size) { return size == want; });
  const int32_t indices[] = {3, 4};  // the edge the first two quadrilaterals share
  const OvVector to[] = {{1, 0, 0.5f}, {1, 1, 0.5f}};
  EXPECT_EQ(OvSetClumpVertices(c, indices, to, 2), nullptr);
  EXPECT_EQ(OvGetError(), OvErrNoMemory);
  faults().heap.clear();
  for (int32_t s = 0; s < c->vertices->length; ++s) EXPECT_EQ(c->vertices->slots()[s].v & 0x8000, 0) << s;
  EXPECT_EQ(OvGetPolygonData(second), 101);
  for (int32_t i = 0; i < c->drawable->count; ++i) {
    auto* p = static_cast<OvPolygon*>(c->drawable->items()[i]);
    EXPECT_GE(OvGetPolygonData(p->groupHead), 100);
  }
  OvVector p;
  OvGetClumpVertex(c, 3, &p);
  EXPECT_EQ(p.z, 0.5f);  // moved vertices keep their places
  OvDestroyClump(c);
}

TEST_F(VertexEdit, NormalsAndIndices) {
  OvClump* c = twoSquares();
  OvVector n;
  OvGetVertexNormal(c, 1, &n);
  EXPECT_EQ(n.z, 1.0f);
  const OvVector tilted{0, 3, 4};
  OvSetVertexNormal(c, 1, &tilted);
  OvGetVertexNormal(c, 1, &n);
  EXPECT_NEAR(n.y, 0.6, 1e-3);
  EXPECT_NEAR(n.z, 0.8, 1e-3);
  EXPECT_EQ(c->vertices->slots()[8].flags & OvVertexGivenNormal, OvVertexGivenNormal);
  const OvVector zero{0, -0.0f, 0};
  EXPECT_EQ(OvSetVertexNormal(c, 1, &zero), nullptr);
  EXPECT_EQ(OvGetError(), OvErrZeroVector);
  OvResetVertexNormal(c, 1);
  OvGetVertexNormal(c, 1, &n);
  EXPECT_EQ(n.z, 1.0f);

  OvGetClumpVertex(c, -6, &n);  // corner 1: largest x
  EXPECT_EQ(n.x, 9.0f);
  EXPECT_EQ(OvGetClumpVertex(c, -8, &n), nullptr);
  EXPECT_EQ(OvGetError(), OvErrBadVertexIndex);
  EXPECT_EQ(OvGetVertexNormal(c, 0, &n), nullptr);  // normals only for vertices
  EXPECT_EQ(OvGetError(), OvErrBadVertexIndex);
  OvDestroyClump(c);
}

TEST_F(VertexEdit, ScreenPoint_InsideOrBehindLeavesTheLastProjectionAlone) {
  OvCamera* cam = OvCreateCamera(200, 100, nullptr);
  OvSetCameraViewport(cam, 0, 0, 200, 100);
  OvClump* c = clumpWith({{1, 0, -2}, {0, 0, 3}});
  OvVertex& v = *OvVertexAt(c->vertices, 1);
  v.screenX = 77;
  v.cameraDepth = 5.0f;
  int32_t x = -1, y = -1, inside = -1;
  ASSERT_EQ(OvGetVertexScreenPoint(c, 1, cam, &x, &y, &inside), 1);
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(x, 150);
  EXPECT_EQ(y, 50);
  EXPECT_EQ(v.screenX, 77);
  EXPECT_EQ(v.cameraDepth, 5.0f);

  x = y = -1;
  ASSERT_EQ(OvGetVertexScreenPoint(c, 2, cam, &x, &y, &inside), 1);  // behind the camera
  EXPECT_EQ(inside, 0);
  EXPECT_EQ(x, -1);
  EXPECT_EQ(y, -1);

  // The rendered point comes from the last projection, 16.16 to pixels.
  c->screenFlags = 0;
  v.screenX = (12 << 16) + 0x8000;
  v.screenY = -(3 << 16);
  ASSERT_EQ(OvGetVertexRenderedPoint(c, 1, &x, &y), 1);
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, -3);
  c->screenFlags = -1;
  EXPECT_EQ(OvGetVertexRenderedPoint(c, 1, &x, &y), 0);
  OvDestroyClump(c);
}

TEST_F(VertexEdit, NearestPolygonVertex_FirstKeepsTiesOthersTheLaterOne) {
  OvClump* c = twoSquares();
  OvPolygon* p = static_cast<OvPolygon*>(c->drawable->items()[0]);
  auto place = [p](int k, int32_t x, int32_t y) {
    p->vertices()[k]->screenX = x << 16;
    p->vertices()[k]->screenY = y << 16;
  };
  struct Case {
    int32_t xy[4][2];
    int32_t nearest, distance;
  } cases[] = {
      {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 0, 2},  // (1, 1): the first vertex
      {{{2, 1}, {0, 1}, {1, 0}, {1, 2}}, 0, 1},      // all at 1: the first keeps the tie
      {{{5, 5}, {0, 1}, {1, 0}, {1, 2}}, 3, 1},      // among the others the later wins
      {{{5, 5}, {1, 1}, {4, 4}, {3, 3}}, 1, 0},
  };
  for (const Case& k : cases) {
    for (int i = 0; i < 4; ++i) place(i, k.xy[i][0], k.xy[i][1]);
    int32_t d = -1;
    EXPECT_EQ(OvNearestPolygonVertex(p, 1, 1, &d), k.nearest);
    EXPECT_EQ(d, k.distance);
  }
  OvDestroyClump(c);
}

}  // namespace vertex_edit_test
