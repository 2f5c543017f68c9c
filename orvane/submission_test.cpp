// Submitting a clump's polygons in its ordering modes through the operation chain, and picking the
// polygon under a screen point.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "orvane/geometry_test_support.h"

namespace submission_test {

using orvane::testing::addPolygon;
using orvane::testing::clumpWith;

// One call of a test routine, as seen from inside it.
struct Call {
  char routine;  // 'L' list order, 'D' depth-buffered
  OvPolygon* record;
  // Taken at call time, because a clipped copy can have a different vertex count from the polygon
  // it came from.
  int vertices;
};
// The routines are plain function pointers without captures, so they reach the fixture's vectors
// through these globals, which SetUp points at them.
std::vector<Call>* g_calls = nullptr;
std::vector<OvScreenRect>* g_depthClears = nullptr;

void listRoutine(OvPolygon* p) { g_calls->push_back({'L', p, p->vertexCount}); }
void depthRoutine(OvPolygon* p) { g_calls->push_back({'D', p, p->vertexCount}); }

OvPolygon* drawable(OvClump* c, int32_t i) { return static_cast<OvPolygon*>(c->drawable->items()[i]); }

// Places the clump's vertex `index` on the screen (pixels) at a depth.
void place(OvClump* c, int32_t index, double x, double y, int32_t depth = 1000) {
  // Screen positions are 16.16, so x = 2.5 becomes 163840; a camera depth of 1 keeps the vertex in
  // front.
  OvVertex* v = OvVertexAt(c->vertices, index);
  v->screenX = int32_t(x * 65536);
  v->screenY = int32_t(y * 65536);
  v->depth = depth;
  v->cameraDepth = 1.0f;
}

struct Submission : orvane::testing::GeometryTest {
  std::vector<Call> calls;
  std::vector<OvScreenRect> depthClears;
  void SetUp() override {
    GeometryTest::SetUp();
    g_calls = &calls;
    g_depthClears = &depthClears;
    OvDevice& d = *OvGetDevice();
    d.clearDepthRect = [](const OvScreenRect* r) { g_depthClears->push_back(*r); };
    // The test routines as the solid facet pair, so new polygons take them.
    d.drawPair(OvPairSolidFacet) = {listRoutine, depthRoutine};
    // Reset so the current material takes up the pair just installed and the polygons made next
    // use the test routines.
    OvResetMaterial(OvGetCurrentMaterial());
  }
  // A square of the given pixel corners, wound to face the viewer, in a clump of its own or added to c.
  static OvPolygon* square(OvClump* c, double x0, double y0, double x1, double y1, int32_t depth = 1000) {
    // New vertices are numbered after the existing ones, so the square uses base + 1 to base + 4.
    const int32_t base = OvGetClumpNumVertices(c);
    // Corners in the order (x0,y0), (x0,y1), (x1,y1), (x1,y0); this winding faces the viewer, and
    // FlipPolygon reverses it.
    const double corners[4][2] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
    for (const auto& k : corners) OvAddClumpVertex(c, k[0], k[1], 0);
    OvPolygon* p = addPolygon(c, {base + 1, base + 2, base + 3, base + 4});
    for (int32_t i = 0; i < 4; ++i) place(c, base + 1 + i, corners[i][0], corners[i][1], depth);
    return p;
  }
};

TEST_F(Submission, ListOrder_CallsTheRoutineForEveryPolygonThatFacesTheViewer) {
  OvClump* c = OvCreateClump(0, 0);
  // Without hs the clump is drawn in list order.
  OvRemoveClumpHints(c, OvHintHs);
  OvPolygon* a = square(c, 0, 0, 10, 10);
  OvPolygon* back = square(c, 0, 0, 10, 10);
  OvPolygon* b = square(c, 5, 5, 20, 20);
  // The flipped copy fails the device's facing test, so only a and b reach the routine.
  OvFlipPolygon(back);
  const OvScreenRect rect{0, 0, 20, 20};
  OvDrawClumpPolygons(OvCallListRoutine, c, &rect);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].record, a);
  EXPECT_EQ(calls[1].record, b);
  // List order never clears depth, even with a rectangle given.
  EXPECT_TRUE(depthClears.empty());
  OvDestroyClump(c);
}

TEST_F(Submission, HsClumpOfMoreThanAThousandPolygons_IsMadeEditableAndDrawnInListOrderWithTheDepthRoutines) {
  OvClump* c = OvCreateClump(0, 0);
  for (int i = 0; i < 1001; ++i) square(c, i % 50, i / 50, i % 50 + 1, i / 50 + 1);
  // Past 1000 polygons the clump keeps editable even after the hint is removed, so it builds no
  // presorted order.
  OvRemoveClumpHints(c, OvHintEditable);
  EXPECT_EQ(OvGetClumpHints(c) & (OvHintHs | OvHintEditable), OvHintHs | OvHintEditable);
  EXPECT_EQ(c->order.polygons, nullptr) << "no presorted order";
  OvDrawClumpPolygons(OvCallDepthRoutine, c, nullptr);
  ASSERT_EQ(calls.size(), 1001u);
  for (int32_t i = 0; i < 1001; ++i) {
    // Every polygon, in drawable-list order, gets the depth routine passed as `draw`.
    ASSERT_EQ(calls[size_t(i)].record, drawable(c, i));
    ASSERT_EQ(calls[size_t(i)].routine, 'D');
  }
  OvDestroyClump(c);
}

// Two squares side by side, tilted against each other so that each cuts the other's plane: the
// presorted order makes both conflicts, one depth-buffered run.
OvClump* crossingPair() {
  OvClump* c = OvCreateClump(0, 0);
  // Opposite tilts, so each square cuts the other's plane.
  const double z[2][4] = {{-0.2, 0.2, 0.2, -0.2}, {0.2, -0.2, -0.2, 0.2}};
  for (int s = 0; s < 2; ++s) {
    const double corners[4][2] = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
    for (int i = 0; i < 4; ++i) OvAddClumpVertex(c, corners[i][0] + 12 * s, corners[i][1], z[s][i]);
    addPolygon(c, {4 * s + 1, 4 * s + 2, 4 * s + 3, 4 * s + 4});
    // The screen x shift of -6 puts the first square at -6..4, across the left edge, and the
    // second at 6..16, inside.
    for (int i = 0; i < 4; ++i) place(c, 4 * s + 1 + i, corners[i][0] + 12 * s - 6, corners[i][1]);
  }
  // Removing editable lets the presorted order be built; the test below checks that it exists.
  OvRemoveClumpHints(c, OvHintEditable);
  return c;
}

TEST_F(Submission,
       PresortedConflictRun_ClearsTheDepthUnderTheRectangleAndGoesThroughTheClipperWithTheDepthRoutine) {
  OvClump* c = crossingPair();
  ASSERT_NE(c->order.polygons, nullptr);
  ASSERT_EQ(c->order.firstRunState, 1);
  OvSummarizeClumpMaterials(c);
  // Both polygons share the test pair, so the whole clump uses it.
  ASSERT_EQ(c->uniform, 1);

  // The first square sticks out left of the viewport, the second lies inside it.
  const OvDrawFn other = [](OvPolygon*) { ADD_FAILURE() << "the clip target was not replaced"; };
  OvSetClipTarget(other, OvClipAllEdges, 100, 100);
  const OvScreenRect rect{0, 0, 16, 10};
  OvDrawClumpPolygons(OvClipPolygon2D, c, &rect);
  ASSERT_EQ(depthClears.size(), 1u);
  EXPECT_EQ(depthClears[0], rect);
  ASSERT_EQ(calls.size(), 2u);
  for (const Call& k : calls) EXPECT_EQ(k.routine, 'D');
  int clipped = 0;
  // Counts the calls whose record is not one of the clump's polygons, that is, the clipper's own
  // copy.
  for (const Call& k : calls) clipped += k.record != drawable(c, 0) && k.record != drawable(c, 1);
  EXPECT_EQ(clipped, 1) << "the square across the edge is clipped, the other passes as it is";
  EXPECT_EQ(OvGetClipTarget(), other) << "the clip target is put back";
  OvDestroyClump(c);
}

TEST_F(Submission, PresortedRunsThroughTheNearPlaneStage_SwapItsOutputOrTheClipTargetPerRun) {
  OvClump* c = crossingPair();
  OvSummarizeClumpMaterials(c);
  auto& stage = orvane::state().geometry.nearStage;
  stage = {1.0f, 50 << 16, 50 << 16, 2, 100.0f, 100.0f};  // parallel: one pixel per unit
  // Camera-space positions: the model position, three units in front of the eye.
  for (int32_t i = 1; i <= 8; ++i) {
    OvVertex* v = OvVertexAt(c->vertices, i);
    // The near stage is given the camera-space x and y as float bits in the screen fields.
    v->screenX = std::bit_cast<int32_t>(v->x);
    v->screenY = std::bit_cast<int32_t>(v->y);
    // Three units in front of the eye, with z at most 0.2 either way, so no vertex is cut.
    v->cameraDepth = 3.0f + v->z;
  }
  const OvDrawFn keep = [](OvPolygon*) { ADD_FAILURE() << "the stage output was not replaced"; };
  // The runs must swap this output for their routine and then restore it.
  OvSetPolygonRenderer(keep);
  OvDrawClumpPolygons(OvClipPolygonNear, c, nullptr);
  ASSERT_EQ(calls.size(), 2u);
  for (const Call& k : calls) EXPECT_EQ(k.routine, 'D');
  EXPECT_EQ(OvGetPolygonRenderer(), keep);

  calls.clear();
  // With the clipper behind the near stage, the runs swap the clip target instead and leave the
  // renderer alone.
  OvSetPolygonRenderer(OvClipPolygon2D);
  OvSetClipTarget(keep, OvClipAllEdges, 100, 100);
  OvDrawClumpPolygons(OvClipPolygonNear, c, nullptr);
  ASSERT_EQ(calls.size(), 2u);
  for (const Call& k : calls) EXPECT_EQ(k.routine, 'D');
  EXPECT_EQ(OvGetClipTarget(), keep);
  EXPECT_EQ(OvGetPolygonRenderer(), OvClipPolygon2D);
  OvDestroyClump(c);
}

TEST_F(Submission, ClumpWithoutASharedPair_CallsEachPolygonsOwnRoutine) {
  OvClump* c = crossingPair();
  OvPolygon* first = drawable(c, 0);
  first->material.renderer = {depthRoutine, listRoutine};  // swapped: shows whose routine runs
  OvSummarizeClumpMaterials(c);
  // The swapped routines break the shared pair.
  ASSERT_EQ(c->uniform, 0);
  // The crossing pair's single run is depth-buffered, so each polygon's depth slot runs; for the
  // first polygon that slot holds listRoutine, which gives 'L'.
  OvDrawClumpPolygons(OvCallListRoutine, c, nullptr);
  ASSERT_EQ(calls.size(), 2u);
  for (const Call& k : calls) EXPECT_EQ(k.routine, k.record == first ? 'L' : 'D');
  OvDestroyClump(c);
}

// ---- Picking ----------------------------------------------------------------------------------------------

struct Pick : Submission {
  static OvPolygon* pickAt(OvClump* c, int32_t x, int32_t y, int32_t flags = 0) {
    // Pixels become 16.16; the pick then adds half a pixel so it tests the pixel's centre.
    return OvPickClumpPolygons(flags, c, nullptr, x << 16, y << 16);
  }
};

TEST_F(Pick, ClumpWithoutHs_GivesTheLaterOfTwoOverlappingPolygons) {
  OvClump* c = OvCreateClump(0, 0);
  OvRemoveClumpHints(c, OvHintHs);
  OvPolygon* a = square(c, 0, 0, 10, 10, 3000);
  OvPolygon* b = square(c, 5, 5, 15, 15, 1000);
  EXPECT_EQ(pickAt(c, 7, 7), b) << "drawn last, so in front, whatever the depth";
  EXPECT_EQ(pickAt(c, 2, 2), a);
  // (12, 2) lies right of a and above b.
  EXPECT_EQ(pickAt(c, 12, 2), nullptr);
  OvDestroyClump(c);
}

// The bounding box is half-open: x = 10 and y = 20 hit, while x = 30 and y = 40 miss.
TEST_F(Pick, PointsOnTheRightOrBottomBoundingEdge_Miss) {
  OvClump* c = OvCreateClump(0, 0);
  OvRemoveClumpHints(c, OvHintHs);
  OvPolygon* p = square(c, 10, 20, 30, 40);
  struct Case {
    int32_t x, y;
    bool hit;
  };
  const Case cases[] = {{10, 20, true}, {29, 39, true},  {30, 25, false}, {15, 40, false},
                        {9, 25, false}, {15, 19, false}, {30, 40, false}};
  for (const Case& k : cases) EXPECT_EQ(pickAt(c, k.x, k.y), k.hit ? p : nullptr) << k.x << ", " << k.y;
  OvDestroyClump(c);
}

TEST_F(Pick, HsClump_GivesTheNearestByTheDepthAtThePoint_AndTheLaterOfEqualDepths) {
  OvClump* c = OvCreateClump(0, 0);
  // A larger depth value counts as nearer here: 3000 beats 1000.
  square(c, 0, 0, 10, 10, 3000);
  square(c, 5, 5, 15, 15, 1000);
  // Equal in depth to the first square but later, and a tie goes to the later polygon.
  OvPolygon* level = square(c, 5, 5, 15, 15, 3000);
  ASSERT_EQ(OvGetClumpHints(c) & OvHintHs, OvHintHs);
  EXPECT_EQ(pickAt(c, 7, 7), level) << "nearer than the second, as near as the first and later";
  EXPECT_EQ(pickAt(c, 12, 12), level);
  OvDestroyClump(c);

  // A depth rising from 500 on the left to 2500 on the right, under a later square at 1500: the
  // depth at the picked pixel decides.
  c = OvCreateClump(0, 0);
  OvPolygon* slope = square(c, 0, 0, 10, 10, 500);
  // Vertices 3 and 4 are the x1 corners, so depth rises from left to right.
  OvVertexAt(c->vertices, 3)->depth = 2500;
  OvVertexAt(c->vertices, 4)->depth = 2500;
  OvPolygon* flat = square(c, 0, 0, 10, 10, 1500);
  // At the pixel centre x = 1.5 the slope is near 800, below 1500, so the flat square wins; at 8.5
  // it is near 2200, which beats 1500.
  EXPECT_EQ(pickAt(c, 1, 5), flat);
  EXPECT_EQ(pickAt(c, 8, 5), slope);
  OvDestroyClump(c);
}

TEST_F(Pick, InsideADepthGroup_OnlyANearerHitThanTheGroupsBestCounts_UntilTheDepthRangeIsSetAgain) {
  OvClump* front = OvCreateClump(0, 0);
  OvClump* back = OvCreateClump(0, 0);
  OvRemoveClumpHints(front, OvHintHs);
  OvRemoveClumpHints(back, OvHintHs);
  OvPolygon* f = square(front, 0, 0, 10, 10, 3000);
  OvPolygon* b = square(back, 0, 0, 10, 10, 2000);
  // Setting the depth range forgets the best depth found so far.
  OvSetDepthRange(1.0, 100.0);
  OvBeginDepthGroup();
  EXPECT_EQ(pickAt(front, 4, 4), f);
  EXPECT_EQ(pickAt(back, 4, 4), nullptr) << "farther than the group's best";
  // Forgets the group's best depth of 3000, so the farther square can now count.
  OvSetDepthRange(1.0, 100.0);
  EXPECT_EQ(pickAt(back, 4, 4), b);
  OvEndDepthGroup();
  OvDestroyClump(front);
  OvDestroyClump(back);
}

TEST_F(Pick, ClumpAcrossTheNearPlane_IsTestedOnWhatTheStageLeaves_AndGivesTheWholePolygon) {
  OvClump* c = OvCreateClump(0, 0);
  OvRemoveClumpHints(c, OvHintHs);
  OvPolygon* p = square(c, 0, 0, 10, 10);
  auto& stage = orvane::state().geometry.nearStage;
  stage = {1.0f, 0, 0, 2, 100.0f, 100.0f};  // parallel: one pixel per unit
  // The square's lower half lies behind the near plane.
  for (int32_t i = 1; i <= 4; ++i) {
    OvVertex* v = OvVertexAt(c->vertices, i);
    v->screenX = std::bit_cast<int32_t>(v->x);
    v->screenY = std::bit_cast<int32_t>(v->y);
    // The vertices with y from 5 upward get depth 0 and fall behind the near plane.
    v->cameraDepth = v->y < 5 ? 2.0f : 0.0f;
  }
  const OvDrawFn keep = OvGetPolygonRenderer();
  // OvScreenCrossesNear routes each polygon through the near stage with the pick test as its
  // output; the hit returns the whole polygon, not the cut piece.
  EXPECT_EQ(pickAt(c, 3, 3, OvScreenCrossesNear), p);
  EXPECT_EQ(pickAt(c, 3, 7, OvScreenCrossesNear), nullptr) << "behind the near plane";
  // The renderer is put back after the pick.
  EXPECT_EQ(OvGetPolygonRenderer(), keep);
  OvDestroyClump(c);
}

}  // namespace submission_test
