// Rendering and picking one clump and a scene: which clumps are drawn, the projection cache, the draw
// routine and the chain in front of it, damage, user-draws placed by a render, the pick result with
// its world point, and a scene's depth-buffered groups in drawing and picking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "orvane/scene_test_support.h"

namespace render_test {

using orvane::testing::boxClump;

// One polygon as a draw routine received it.
struct Received {
  char routine;  // 'L' list order, 'D' depth-buffered
  std::vector<OvVertex> vertices;
};

struct Log {
  std::vector<Received> draws;
  std::vector<OvScreenRect> depthClears;
};
Log* g_log = nullptr;

template <char Routine>
void receive(OvPolygon* p) {
  Received r{Routine, {}};
  for (int32_t i = 0; i < p->vertexCount; ++i) r.vertices.push_back(*p->vertices()[i]);
  g_log->draws.push_back(r);
}

struct RenderTest : orvane::testing::GeometryTest {
  Log log;
  OvCamera* camera = nullptr;

  void SetUp() override {
    GeometryTest::SetUp();
    g_log = &log;
    OvDevice& d = *OvGetDevice();
    d.drawPair(OvPairSolidFacet) = {receive<'L'>, receive<'D'>};
    d.clearDepthRect = [](const OvScreenRect* r) { g_log->depthClears.push_back(*r); };
    OvResetMaterial(OvGetCurrentMaterial());
    // At the origin looking down -z; 100 pixels per unit at distance 1 across, 50 down.
    camera = OvCreateCamera(200, 100, nullptr);
    OvSetCameraViewport(camera, 0, 0, 200, 100);
  }
  void TearDown() override {
    OvEndCameraUpdate(camera);
    OvDestroyCamera(camera);
    g_log = nullptr;
    GeometryTest::TearDown();
  }

  // A square facing the camera at depth z, from (x0, y0) to (x1, y1).
  static OvClump* square(double x0, double y0, double x1, double y1, double z, int32_t hints = 0) {
    OvClump* c = orvane::testing::clumpWith({{float(x0), float(y0), float(z)},
                                             {float(x1), float(y0), float(z)},
                                             {float(x1), float(y1), float(z)},
                                             {float(x0), float(y1), float(z)}});
    orvane::testing::addPolygon(c, {1, 2, 3, 4});
    OvSetClumpHints(c, hints);
    return c;
  }
  OvScreenRect screenRect(OvClump* c) {
    OvScreenRect r;
    OvGetClumpScreenRect(c, camera, &r.x, &r.y, &r.w, &r.h);
    return r;
  }
};

TEST_F(RenderTest, RenderClumpNow_DrawsOnlyAnOnVisibleClumpIntoTheCurrentCamera) {
  OvClump* c = square(-1, -1, 1, 1, -5);
  EXPECT_EQ(OvRenderClumpNow(c), 0);
  EXPECT_EQ(OvGetError(), OvErrNullArgument) << "no current camera";

  OvBeginCameraUpdate(camera);
  camera->damage.fill(0);
  OvSwitchClump(c, OvClumpOff);
  EXPECT_EQ(OvRenderClump(c), c);
  OvSwitchClump(c, OvClumpOn);
  OvClump* behind = square(-1, -1, 1, 1, 5);
  EXPECT_EQ(OvRenderClumpNow(behind), 0);
  EXPECT_EQ(behind->screenFlags, OvScreenInvisible);
  EXPECT_TRUE(log.draws.empty());
  for (uint32_t row : camera->damage) EXPECT_EQ(row, 0u);

  EXPECT_EQ(OvRenderClumpNow(c), 1);
  ASSERT_EQ(log.draws.size(), 1u);
  EXPECT_EQ(log.draws[0].routine, 'L');
  // x from 100 - 100/5 = 80 to 120, y from 50 - 50/5 = 40 to 60, exactly; depth nearest at the range's
  // near end, which for a flat square is the whole square.
  const std::vector<std::pair<int32_t, int32_t>> corners{{80, 60}, {120, 60}, {120, 40}, {80, 40}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(log.draws[0].vertices[i].screenX, corners[i].first << 16);
    EXPECT_EQ(log.draws[0].vertices[i].screenY, corners[i].second << 16);
  }
  // The rectangle (80, 40, 41, 21) is damaged: cells 2 and 3 of rows 1.
  EXPECT_EQ(screenRect(c), (OvScreenRect{80, 40, 41, 21}));
  EXPECT_EQ(camera->damage[0], 0u);
  EXPECT_EQ(camera->damage[1], 0b1100u);
  EXPECT_EQ(camera->damage[2], 0u);
}

TEST_F(RenderTest, UnchangedClumpAndCamera_KeepTheProjection_EvenWithOtherClumpsDrawnBetween) {
  OvClump* c = square(-1, -1, 1, 1, -5);
  OvClump* other = square(-1, -1, 1, 1, -9);
  OvBeginCameraUpdate(camera);
  OvRenderClumpNow(c);
  OvVertex* v = OvVertexAt(c->vertices, 1);
  v->screenX = 12345;  // a value no projection writes here
  OvRenderClumpNow(other);
  OvRenderClumpNow(c);
  EXPECT_EQ(v->screenX, 12345);
  EXPECT_EQ(log.draws.back().vertices[0].screenX, 12345);

  OvSetCameraPosition(camera, 0, 0, 0.5);
  OvRenderClumpNow(c);
  EXPECT_NE(v->screenX, 12345);
  const int32_t moved = v->screenX;
  v->screenX = 12345;
  OvMatrix m;
  OvMatrixTranslate(OvMatrixIdentity(&m), 0.25, 0, 0, OvReplace);
  OvTransformClump(c, &m, OvReplace);
  OvRenderClump(c);
  EXPECT_NE(v->screenX, 12345);
  EXPECT_NE(v->screenX, moved);
}

TEST_F(RenderTest, DrawRoutine_FollowsTheOrderingModeAndTheDepthGroup) {
  struct Case {
    const char* what;
    int32_t hints;
    bool group;
    char routine;
    bool clears;
  };
  const Case cases[] = {
      {"list order", 0, false, 'L', false},
      {"presorted", OvHintHs, false, 'L', false},
      {"hs with editable clears its own depth", OvHintHs | OvHintEditable, false, 'D', true},
      {"in a group", 0, true, 'D', false},
      {"hs with editable in a group", OvHintHs | OvHintEditable, true, 'D', false},
  };
  OvBeginCameraUpdate(camera);
  for (const Case& k : cases) {
    OvClump* c = square(-1, -1, 1, 1, -5, k.hints);
    log = {};
    if (k.group) {
      OvSetDepthRange(1.0, 10.0);
      OvBeginDepthGroup();
    }
    EXPECT_EQ(OvRenderClumpNow(c), 1);
    OvEndDepthGroup();
    ASSERT_EQ(log.draws.size(), 1u) << k.what;
    EXPECT_EQ(log.draws[0].routine, k.routine) << k.what;
    if (k.clears) {
      ASSERT_EQ(log.depthClears.size(), 1u) << k.what;
      EXPECT_EQ(log.depthClears[0], screenRect(c));
    } else {
      EXPECT_TRUE(log.depthClears.empty()) << k.what;
    }
    OvDestroyClump(c);
  }
}

TEST_F(RenderTest, ClumpAcrossAViewportEdgeOrTheNearPlane_ReachesTheRoutineClippedToTheViewport) {
  OvBeginCameraUpdate(camera);
  // Reaching from x = -60 to 40 on the screen: the left edge cuts it.
  OvClump* left = square(-8, -1, -3, 1, -5);
  EXPECT_EQ(OvRenderClumpNow(left), 1);
  EXPECT_EQ(left->screenFlags, OvScreenCutLeftRight);
  // A floor under the eye from just in front of it to depth 5: the near plane cuts it, and what is
  // left reaches far beyond the viewport's left, right and bottom edges.
  OvClump* floor =
      orvane::testing::clumpWith({{-1, -0.5f, -5}, {-1, -0.5f, -0.01f}, {1, -0.5f, -0.01f}, {1, -0.5f, -5}});
  orvane::testing::addPolygon(floor, {1, 2, 3, 4});
  OvSetClumpHints(floor, 0);
  EXPECT_EQ(OvRenderClumpNow(floor), 1);
  EXPECT_EQ(floor->screenFlags, OvScreenCutLeftRight | OvScreenCutTopBottom | OvScreenCrossesNear);

  ASSERT_EQ(log.draws.size(), 2u);
  const int32_t newVertices[2] = {2, 4};
  for (size_t k = 0; k < 2; ++k) {
    const Received& r = log.draws[k];
    int32_t onEdge = 0;
    for (const OvVertex& v : r.vertices) {
      EXPECT_GE(v.screenX, 0);
      EXPECT_LE(v.screenX, 200 << 16);
      EXPECT_GE(v.screenY, 0);
      EXPECT_LE(v.screenY, 100 << 16);
      onEdge += v.flags == 0x40;
    }
    EXPECT_EQ(onEdge, newVertices[k]) << "new vertices on the edges";
  }
  // The floor's near part is cut off at the bottom edge.
  int32_t bottom = 0;
  for (const OvVertex& v : log.draws[1].vertices) bottom += v.screenY == (100 << 16);
  EXPECT_EQ(bottom, 2);
}

TEST_F(RenderTest, UserDrawsOfARenderedClump_AreAnchoredOnItsVertexAndRectangle) {
  OvClump* c = square(-1, -1, 1, 1, -5);
  OvUserDrawFunction fn = [](OvUserDraw* u, void*, OvScreenRect*, intptr_t) { return u; };
  OvUserDraw* onVertex = OvCreateUserDraw(OvAlignVertex, OvJustifyLeft | OvJustifyTop, 1, 2, 10, 10, fn);
  OvSetUserDrawVertex(onVertex, 3);
  OvUserDraw* onRect = OvCreateUserDraw(OvAlignClumpRect, OvJustifyLeft | OvJustifyTop, 0, 0, 10, 10, fn);
  OvSetUserDrawAnchor(onRect, OvJustifyRight | OvJustifyBottom);
  OvAddUserDrawToClump(c, onVertex);
  OvAddUserDrawToClump(c, onRect);
  OvBeginCameraUpdate(camera);
  OvRenderClumpNow(c);
  EXPECT_EQ(onVertex->screenRect, (OvScreenRect{121, 42, 10, 10}));  // vertex 3 at (120, 40)
  EXPECT_EQ(onRect->screenRect, (OvScreenRect{121, 61, 10, 10}));    // rectangle (80, 40, 41, 21)
  EXPECT_EQ(onVertex->camera, camera);
  EXPECT_EQ(onRect->camera, camera);
  OvEndCameraUpdate(camera);
  EXPECT_EQ(camera->userDraws, nullptr);
}

TEST_F(RenderTest, PickClump_GivesThePolygonItsNearestVertexAndTheWorldPointUnderThePixel) {
  OvClump* c = square(-1, -1, 1, 1, -5);
  OvCamera* other = OvCreateCamera(8, 8, nullptr);
  OvBeginCameraUpdate(other);
  OvPickResult r{};
  ASSERT_EQ(OvPickClump(c, 115, 45, camera, &r), &r);
  EXPECT_EQ(OvGetCurrentCamera(), other) << "the current camera is put back";
  ASSERT_EQ(r.kind, 1);
  EXPECT_EQ(r.clump, c);
  EXPECT_EQ(r.polygon, static_cast<OvPolygon*>(c->drawable->items()[0]));
  EXPECT_EQ(r.vertex, 2) << "(120, 40)";
  EXPECT_EQ(r.squaredDistance, 50);
  // The ray through the pixel centre (115.5, 45.5) meets the plane z = -5 at (0.155 x 5, 0.09 x 5).
  EXPECT_NEAR(r.worldX, 0.775, 1e-5);
  EXPECT_NEAR(r.worldY, 0.45, 1e-5);
  EXPECT_NEAR(r.worldZ, -5.0, 1e-5);

  struct Miss {
    int32_t x, y;
  };
  for (const Miss& m : {Miss{200, 50}, Miss{-1, 50}, Miss{100, 100}, Miss{20, 50}}) {
    r.kind = 7;
    ASSERT_EQ(OvPickClump(c, m.x, m.y, camera, &r), &r);
    EXPECT_EQ(r.kind, 0) << m.x << "," << m.y;
  }
  OvSwitchClump(c, OvClumpOff);
  OvPickClump(c, 100, 50, camera, &r);
  EXPECT_EQ(r.kind, 0);

  // Across the near plane the vertices hold camera-space values; the nearest vertex is still found
  // where it was drawn: the far left corner at (80, 55).
  OvClump* floor =
      orvane::testing::clumpWith({{-1, -0.5f, -5}, {-1, -0.5f, -0.01f}, {1, -0.5f, -0.01f}, {1, -0.5f, -5}});
  orvane::testing::addPolygon(floor, {1, 2, 3, 4});
  OvSetClumpHints(floor, 0);
  ASSERT_EQ(OvPickClump(floor, 82, 57, camera, &r), &r);
  ASSERT_EQ(r.kind, 1);
  EXPECT_EQ(floor->screenFlags & OvScreenCrossesNear, OvScreenCrossesNear);
  EXPECT_EQ(r.vertex, 0);
  EXPECT_EQ(r.squaredDistance, 8);
  EXPECT_NEAR(r.worldY, -0.5, 1e-5);
  EXPECT_EQ(OvPickClump(nullptr, 100, 50, camera, &r), nullptr);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);
  OvEndCameraUpdate(other);
  OvDestroyCamera(other);
}

// ---- Scenes -------------------------------------------------------------------------------------------------

struct SceneRenderTest : RenderTest {
  OvScene* scene = nullptr;
  void SetUp() override {
    RenderTest::SetUp();
    scene = OvCreateScene();
  }
  void TearDown() override {
    OvDestroyScene(scene);
    RenderTest::TearDown();
  }
  OvClump* box(OvVector lo, OvVector hi) {
    OvClump* c = boxClump(lo, hi);
    OvSetClumpHints(c, 0);
    OvAddClumpToScene(scene, c);
    return c;
  }
};

TEST_F(SceneRenderTest, RenderScene_NeedsASceneAndACurrentCamera) {
  EXPECT_EQ(OvRenderScene(scene), nullptr);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);
  OvBeginCameraUpdate(camera);
  EXPECT_EQ(OvRenderScene(nullptr), nullptr);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);
  EXPECT_EQ(OvRenderScene(scene), scene) << "an empty scene draws nothing";
  OvPickResult r{};
  r.kind = 5;
  EXPECT_EQ(OvPickScene(scene, 10, 10, camera, &r), &r);
  EXPECT_EQ(r.kind, 0);
  EXPECT_TRUE(log.draws.empty());

  // Only leaves are drawn or picked.
  OvTreeNode* list = OvCreateTreeNode(OvTreeList, scene, nullptr);
  EXPECT_EQ(OvDrawLeaf(list), 0);
  EXPECT_EQ(OvGetRawError(), OvErrBadTreeNode);
  EXPECT_EQ(OvGetError(), OvErrPendingLimit);  // codes above 70 are pending as 70
  EXPECT_EQ(OvPickLeaf(list, &r), 0);
  EXPECT_EQ(OvGetRawError(), OvErrBadTreeNode);
  OvGetError();
  OvFreeTreeNode(list);
}

TEST_F(SceneRenderTest, Group_ClearsTheDepthInItsRectanglesThenDrawsEveryMemberWithTheDepthRoutine) {
  // Three boxes that no plane separates, and one apart from them.
  OvClump* a = box({-1, -1, -7}, {1, 1, -5});
  OvClump* b = box({-0.5f, -0.5f, -6.5f}, {1.5f, 1.5f, -4.5f});
  OvClump* c = box({-1.5f, -0.2f, -6}, {0.5f, 0.8f, -5.5f});
  OvClump* apart = box({-6, -1, -20}, {-4, 1, -18});
  OvBeginCameraUpdate(camera);
  ASSERT_EQ(OvRenderScene(scene), scene);
  EXPECT_EQ(scene->pendingCount, 0);
  EXPECT_EQ(OvInDepthGroup(), 0);

  std::vector<OvScreenRect> rects;
  for (OvClump* k : {a, b, c}) rects.push_back(screenRect(k));
  // The clears cover the union of the three rectangles, each pixel once.
  auto inside = [](const OvScreenRect& r, int x, int y) {
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
  };
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      const auto hits = [&](const std::vector<OvScreenRect>& v) {
        return std::count_if(v.begin(), v.end(), [&](const OvScreenRect& r) { return inside(r, x, y); });
      };
      ASSERT_EQ(hits(log.depthClears), hits(rects) > 0 ? 1 : 0) << x << "," << y;
    }
  }
  // The far box in painter order first, then the group's faces with the depth routine.
  ASSERT_FALSE(log.draws.empty());
  size_t painter = 0;
  while (painter < log.draws.size() && log.draws[painter].routine == 'L') ++painter;
  EXPECT_GT(painter, 0u);
  for (size_t i = painter; i < log.draws.size(); ++i) EXPECT_EQ(log.draws[i].routine, 'D');
  EXPECT_EQ(apart->screenFlags, 0);
  for (OvTreeNode* n : {a->leaf, b->leaf, c->leaf}) {
    EXPECT_EQ(n->groupRects, nullptr);
    EXPECT_EQ(n->flags & (OvNodeGroupHead | OvNodeGroupEnd), 0);
  }
}

TEST_F(SceneRenderTest, PickScene_GivesTheNearerClumpOfAGroupWhateverTheDrawListOrder) {
  // Two interpenetrating boxes, one group whose members are drawn in one order from every side: the
  // one nearer the eye at the picked pixel wins from the front and from behind.
  OvClump* a = box({-1, -1, -7}, {1, 1, -5});
  OvClump* b = box({-0.5f, -0.5f, -6.5f}, {1.5f, 1.5f, -4.5f});
  struct Case {
    float eyeZ;
    float lookZ;
    OvClump* nearer;
    float faceZ;
  };
  // From the front b's face at z = -4.5 is nearer; from behind a's face at z = -7.
  for (const Case& k : {Case{0, -6, b, -4.5f}, Case{-12, -6, a, -7}}) {
    OvSetCameraPosition(camera, 0.25, 0.25, k.eyeZ);
    OvPointCamera(camera, 0.25, 0.25, k.lookZ);
    OvPickResult r{};
    ASSERT_EQ(OvPickScene(scene, 100, 50, camera, &r), &r);
    ASSERT_EQ(r.kind, 1);
    EXPECT_EQ(r.clump, k.nearer);
    EXPECT_NEAR(r.worldZ, k.faceZ, 1e-4);
    EXPECT_EQ(scene->pendingCount, 0);
    EXPECT_EQ(OvInDepthGroup(), 0);
  }
  // Both were one group drawn in one order, so one of the two nearer clumps was drawn first.
  ASSERT_EQ(scene->root->kind, OvTreeList);
  ASSERT_EQ(scene->root->memberCount, 2);
}

}  // namespace render_test
