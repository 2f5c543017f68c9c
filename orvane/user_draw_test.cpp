// User-draw objects: refused settings, placement by alignment and flags, culling at the viewport's
// edges, the queue's order and damage, and what destroying objects, clumps and cameras does to it.
#include <gtest/gtest.h>

#include <vector>

#include "orvane/geometry_test_support.h"

namespace user_draw_test {

using orvane::testing::GeometryTest;

struct DrawCall {
  OvUserDraw* object;
  void* target;
  intptr_t data;
};

std::vector<DrawCall>& drawn() {
  static std::vector<DrawCall> log;
  return log;
}

OvUserDraw* record(OvUserDraw* u, void* target, OvScreenRect*, intptr_t data) {
  drawn().push_back({u, target, data});
  return u;
}

struct UserDrawTest : GeometryTest {
  OvRaster target{};
  OvCamera* camera = nullptr;
  OvClump* clump = nullptr;

  void SetUp() override {
    GeometryTest::SetUp();
    drawn().clear();
    camera = OvCreateCamera(640, 480, &target);
    OvSetCameraViewport(camera, 0, 0, 640, 480);
    clump = orvane::testing::clumpWith({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  }
  // Places the object on the clump rectangle given, for this camera.
  OvScreenRect place(OvUserDraw* u, OvScreenRect clumpRect = {}) {
    EXPECT_EQ(OvPlaceUserDraw(clump, &clumpRect, camera, u), 1);
    return u->screenRect;
  }
  static std::vector<OvUserDraw*> queueOf(const OvCamera* c) {
    std::vector<OvUserDraw*> out;
    for (OvUserDraw* u = c->userDraws; u; u = u->nextInCamera) out.push_back(u);
    return out;
  }
};

TEST_F(UserDrawTest, CreationAndSetters_RefuseBadAlignmentsConflictingFlagsAndNullFunctions) {
  struct Case {
    int32_t alignment, flags;
    OvUserDrawFunction fn;
    int32_t error;
  };
  const Case cases[] = {
      {0, 0, record, OvErrBadUserDrawAlignment}, {5, 0, record, OvErrBadUserDrawAlignment},
      {1, 3, record, OvErrBadJustification},     {1, 12, record, OvErrBadJustification},
      {1, 0x103, record, OvErrBadJustification}, {1, 0, nullptr, OvErrNullArgument},
      {1, 5, record, 0},                         {4, 0x105, record, 0},
  };
  for (const Case& c : cases) {
    OvUserDraw* u = OvCreateUserDraw(c.alignment, c.flags, 0, 0, 1, 1, c.fn);
    EXPECT_EQ(OvGetError(), c.error) << c.alignment << " " << c.flags;
    EXPECT_EQ(u != nullptr, c.error == 0);
    if (u) {
      EXPECT_EQ(OvGetUserDrawJustification(u), c.flags & 0xFF);
      OvDestroyUserDraw(u);
    }
  }

  OvUserDraw* u = OvCreateUserDraw(1, 5, 0, 0, 1, 1, record);
  EXPECT_EQ(OvSetUserDrawJustification(u, 3), nullptr);
  EXPECT_EQ(OvGetError(), OvErrBadJustification);
  EXPECT_EQ(OvSetUserDrawJustification(u, 12), nullptr);
  EXPECT_EQ(OvGetError(), OvErrBadJustification);
  EXPECT_EQ(OvGetUserDrawJustification(u), 5);
  EXPECT_EQ(OvSetUserDrawFunction(u, nullptr), nullptr);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);
  EXPECT_EQ(OvGetUserDrawFunction(u), record);
  EXPECT_EQ(OvSetUserDrawAlignment(u, 0), nullptr);
  EXPECT_EQ(OvGetError(), OvErrBadUserDrawAlignment);
  EXPECT_EQ(OvGetUserDrawAlignment(u), 1);
  OvDestroyUserDraw(u);
}

TEST_F(UserDrawTest, VertexAndAnchor_BelongToTheirAlignmentsAndResetWithIt) {
  OvUserDraw* u = OvCreateUserDraw(OvAlignVertex, 0, 0, 0, 1, 1, record);
  EXPECT_EQ(OvGetUserDrawVertex(u), 1);
  OvSetUserDrawVertex(u, 7);
  EXPECT_EQ(OvSetUserDrawAlignment(u, OvAlignVertex), u);
  EXPECT_EQ(OvGetUserDrawVertex(u), 1);
  EXPECT_EQ(OvSetUserDrawAnchor(u, 4), nullptr);
  EXPECT_EQ(OvGetError(), OvErrBadUserDrawAlignment);
  EXPECT_EQ(OvGetUserDrawAnchor(u), 0);
  EXPECT_EQ(OvGetError(), OvErrBadUserDrawAlignment);

  OvSetUserDrawAlignment(u, OvAlignClumpRect);
  EXPECT_EQ(OvGetUserDrawVertex(u), 0);
  EXPECT_EQ(OvGetError(), OvErrBadUserDrawAlignment);
  EXPECT_EQ(OvSetUserDrawVertex(u, 2), nullptr);
  EXPECT_EQ(OvGetError(), OvErrBadUserDrawAlignment);
  EXPECT_EQ(OvGetUserDrawAnchor(u), 0);
  EXPECT_EQ(OvSetUserDrawAnchor(u, 0x10F), u);  // any combination; the low 8 bits are kept
  EXPECT_EQ(OvGetUserDrawAnchor(u), 0x0F);
  OvDestroyUserDraw(u);
}

TEST_F(UserDrawTest, RectAndViewportPlacement_FollowAnchorAndJustificationFlags) {
  struct Case {
    const char* what;
    int32_t alignment, anchor, justification, xOffset, yOffset, width, height;
    OvScreenRect clumpRect;
    OvScreenRect expected;
  };
  const Case cases[] = {
      {"viewport centre", OvAlignViewport, 0, 0, 3, -2, 101, 51, {}, {273, 213, 101, 51}},
      {"top-left on the clump's bottom-right", OvAlignClumpRect, 8 | 2, 4 | 1, 1, 1, 7, 9, {10, 20, 100, 50},
       {111, 71, 7, 9}},
      {"both anchor pairs: left and top win", OvAlignClumpRect, 15, 4 | 1, 0, 0, 7, 9, {10, 20, 100, 50},
       {10, 20, 7, 9}},
      {"standing above and left of the viewport corner", OvAlignViewport, 4 | 1, 8 | 2, 0, 0, 30, 40, {},
       {-30, -40, 30, 40}},
      {"odd sizes halve downwards", OvAlignClumpRect, 0, 0, 0, 0, 5, 7, {10, 20, 5, 3}, {10, 18, 5, 7}},
      {"negative sizes halve toward minus infinity", OvAlignViewport, 4 | 1, 0, 0, 0, -5, -3, {},
       {3, 2, -5, -3}},
  };
  for (const Case& c : cases) {
    OvUserDraw* u = OvCreateUserDraw(c.alignment, c.justification, c.xOffset, c.yOffset, c.width, c.height, record);
    OvSetUserDrawAnchor(u, c.anchor);
    EXPECT_EQ(place(u, c.clumpRect), c.expected) << c.what;
    OvDestroyUserDraw(u);
  }
}

TEST_F(UserDrawTest, OriginPlacement_ProjectsTheClumpOriginAndIgnoresJustification) {
  // Camera at the world origin looking down -z through a 1 by 1 window; viewport 200 by 100.
  OvSetCameraViewport(camera, 0, 0, 200, 100);
  OvUpdateCameraViewMatrix(camera);
  OvMatrix at;
  OvMatrixIdentity(&at);
  OvMatrixTranslate(&at, 1, 0, -2, OvReplace);
  OvTransformClump(clump, &at, OvReplace);
  OvUpdateClumpLTM(clump);
  OvUserDraw* u = OvCreateUserDraw(OvAlignClumpOrigin, 8 | 2, 3, 4, 10, 10, record);
  // x: centre 100 + 100 x 1 / 2 = 150; y: centre 50.
  EXPECT_EQ(place(u), (OvScreenRect{153, 54, 10, 10}));

  OvSetCameraProjection(camera, OvParallel);
  OvUpdateCameraViewMatrix(camera);
  EXPECT_EQ(place(u), (OvScreenRect{203, 54, 10, 10}));  // x: 100 + 100 x 1

  // Behind a perspective eye the origin has no place: the rectangle stays and nothing is queued.
  OvSetCameraProjection(camera, OvPerspective);
  OvUpdateCameraViewMatrix(camera);
  OvMatrixTranslate(&at, 1, 0, 2, OvReplace);
  OvTransformClump(clump, &at, OvReplace);
  OvUpdateClumpLTM(clump);
  OvAddUserDrawToClump(clump, u);
  const OvScreenRect none{};
  EXPECT_EQ(OvPlaceUserDraw(clump, &none, camera, u), 0);
  EXPECT_EQ(u->screenRect, (OvScreenRect{203, 54, 10, 10}));
  EXPECT_EQ(OvQueueUserDraws(clump, &none, camera), clump);
  EXPECT_TRUE(queueOf(camera).empty());
}

TEST_F(UserDrawTest, VertexWithoutRenderedPoint_IsLeftOutOfThatRender) {
  OvUserDraw* u = OvCreateUserDraw(OvAlignVertex, 0, 0, 0, 10, 10, record);
  OvSetUserDrawVertex(u, 99);  // the clump has three vertices
  OvAddUserDrawToClump(clump, u);
  clump->screenFlags = 0;
  const OvScreenRect rect{0, 0, 10, 10};
  EXPECT_EQ(OvQueueUserDraws(clump, &rect, camera), clump);
  EXPECT_EQ(OvGetError(), OvErrBadVertexIndex);
  EXPECT_TRUE(queueOf(camera).empty());
}

TEST_F(UserDrawTest, Queueing_TakesOnlyRectanglesThatMeetTheViewport) {
  struct Case {
    int32_t x, y;
    bool queued;
  };
  // A 10 by 10 rectangle with its top-left corner at the viewport's corner plus the offset.
  const Case cases[] = {{-10, 0, false}, {-9, 0, true},  {640, 0, false}, {639, 0, true},
                        {0, -10, false}, {0, -9, true},  {0, 480, false}, {0, 479, true}};
  for (const Case& c : cases) {
    OvUserDraw* u = OvCreateUserDraw(OvAlignViewport, 4 | 1, c.x, c.y, 10, 10, record);
    OvSetUserDrawAnchor(u, 4 | 1);
    OvAddUserDrawToClump(clump, u);
    const OvScreenRect none{};
    OvQueueUserDraws(clump, &none, camera);
    EXPECT_EQ(u->screenRect, (OvScreenRect{c.x, c.y, 10, 10}));
    EXPECT_EQ(u->camera == camera, c.queued) << c.x << "," << c.y;
    OvDestroyUserDraw(u);
    EXPECT_TRUE(queueOf(camera).empty());
  }
}

TEST_F(UserDrawTest, EndOfUpdate_DrawsNewestFirstAndDamagesTheRectangleTheFunctionLeft) {
  OvClump* other = orvane::testing::clumpWith({{0, 0, 0}});
  auto viewportDraw = [](int32_t x, intptr_t data, OvUserDrawFunction fn) {
    OvUserDraw* u = OvCreateUserDraw(OvAlignViewport, 4 | 1, x, 0, 40, 40, fn);
    OvSetUserDrawAnchor(u, 4 | 1);
    OvSetUserDrawData(u, data);
    return u;
  };
  // The shrinking one keeps only its top-left pixel.
  OvUserDrawFunction shrink = [](OvUserDraw* u, void* t, OvScreenRect* r, intptr_t d) {
    r->w = 1;
    r->h = 1;
    return record(u, t, r, d);
  };
  OvUserDraw* a = viewportDraw(0, 1, record);
  OvUserDraw* b = viewportDraw(64, 2, shrink);
  OvUserDraw* c = viewportDraw(128, 3, record);
  OvAddUserDrawToClump(clump, a);
  OvAddUserDrawToClump(clump, b);  // the clump's list: b, a
  OvAddUserDrawToClump(other, c);

  OvBeginCameraUpdate(camera);
  camera->damage.fill(0);
  const OvScreenRect none{};
  OvQueueUserDraws(clump, &none, camera);  // queues b, then a
  OvQueueUserDraws(other, &none, camera);  // then c
  EXPECT_EQ(queueOf(camera), (std::vector<OvUserDraw*>{c, a, b}));

  // Rendering the clump again in the same update meets its first queued object.
  EXPECT_EQ(OvQueueUserDraws(clump, &none, camera), nullptr);
  EXPECT_EQ(OvGetError(), OvErrUserDrawAttached);

  OvEndCameraUpdate(camera);
  ASSERT_EQ(drawn().size(), 3u);
  EXPECT_EQ(drawn()[0].object, c);
  EXPECT_EQ(drawn()[1].object, a);
  EXPECT_EQ(drawn()[2].object, b);
  for (const DrawCall& call : drawn()) {
    EXPECT_EQ(call.target, &target);
    EXPECT_EQ(call.data, OvGetUserDrawData(call.object));
  }
  EXPECT_TRUE(queueOf(camera).empty());
  for (OvUserDraw* u : {a, b, c}) EXPECT_EQ(u->camera, nullptr);
  // Cells of 32 pixels: a covers columns 0-1, b only its pixel (64, 0), c columns 4-5, rows 0-1.
  EXPECT_EQ(camera->damage[0], 0b110111u);
  EXPECT_EQ(camera->damage[1], 0b110011u);
  EXPECT_EQ(camera->damage[2], 0u);

  // After the update the objects queue again.
  OvBeginCameraUpdate(camera);
  EXPECT_EQ(OvQueueUserDraws(clump, &none, camera), clump);
  OvEndCameraUpdate(camera);
  EXPECT_EQ(drawn().size(), 5u);
}

TEST_F(UserDrawTest, DestroyingObjectsClumpsAndCameras_LeavesNoQueuedLinkBehind) {
  const OvScreenRect none{};
  auto queued = [&](OvClump* on) {
    OvUserDraw* u = OvCreateUserDraw(OvAlignViewport, 0, 0, 0, 10, 10, record);
    OvAddUserDrawToClump(on, u);
    return u;
  };
  // An object taken off its clump is still drawn; a destroyed one is not.
  OvUserDraw* kept = queued(clump);
  OvUserDraw* gone = queued(clump);
  OvBeginCameraUpdate(camera);
  OvQueueUserDraws(clump, &none, camera);
  OvRemoveUserDrawFromClump(kept);
  EXPECT_EQ(OvGetClumpNumUserDraws(clump), 1);
  OvDestroyUserDraw(gone);
  OvEndCameraUpdate(camera);
  ASSERT_EQ(drawn().size(), 1u);
  EXPECT_EQ(drawn()[0].object, kept);
  OvDestroyUserDraw(kept);

  // A destroyed clump takes its objects along, queued or not.
  OvClump* doomed = orvane::testing::clumpWith({{0, 0, 0}});
  queued(doomed);
  queued(doomed);
  OvBeginCameraUpdate(camera);
  OvQueueUserDraws(doomed, &none, camera);
  OvDestroyClump(doomed);
  EXPECT_TRUE(queueOf(camera).empty());
  OvEndCameraUpdate(camera);
  EXPECT_EQ(drawn().size(), 1u);

  // A destroyed camera empties its queue; the objects queue on another camera afterwards.
  OvUserDraw* u = queued(clump);
  OvBeginCameraUpdate(camera);
  OvQueueUserDraws(clump, &none, camera);
  OvDestroyCamera(camera);
  camera = nullptr;
  EXPECT_EQ(u->camera, nullptr);
  OvCamera* second = OvCreateCamera(64, 64, nullptr);
  OvSetCameraViewport(second, 0, 0, 64, 64);
  OvBeginCameraUpdate(second);
  EXPECT_EQ(OvQueueUserDraws(clump, &none, second), clump);
  OvEndCameraUpdate(second);
  EXPECT_EQ(drawn().size(), 2u);
}

TEST_F(UserDrawTest, DrawFunction_MayDestroyItsOwnAndOtherQueuedObjects) {
  static OvUserDraw* victim = nullptr;
  OvUserDrawFunction destroyer = [](OvUserDraw* u, void* t, OvScreenRect* r, intptr_t d) {
    record(u, t, r, d);
    OvDestroyUserDraw(victim);
    OvDestroyUserDraw(u);
    return u;
  };
  OvUserDraw* first = OvCreateUserDraw(OvAlignViewport, 0, 0, 0, 10, 10, record);
  victim = OvCreateUserDraw(OvAlignViewport, 0, 0, 0, 10, 10, record);
  OvUserDraw* last = OvCreateUserDraw(OvAlignViewport, 0, 0, 100, 10, 10, destroyer);
  OvAddUserDrawToClump(clump, last);
  OvAddUserDrawToClump(clump, first);
  OvAddUserDrawToClump(clump, victim);  // the list: victim, first, last; the queue: last, first, victim
  OvBeginCameraUpdate(camera);
  camera->damage.fill(0);
  const OvScreenRect none{};
  OvQueueUserDraws(clump, &none, camera);
  OvEndCameraUpdate(camera);
  ASSERT_EQ(drawn().size(), 2u);  // last, which destroys victim and itself, then first
  EXPECT_EQ(drawn()[0].object, last);
  EXPECT_EQ(drawn()[1].object, first);
  EXPECT_NE(camera->damage[10], 0u);  // the destroyed object's rectangle is still damaged (rows 335-344)
  EXPECT_EQ(OvGetClumpNumUserDraws(clump), 1);
}

TEST_F(UserDrawTest, CopiedClumps_CarryDuplicatesAndIteratorsKeepTheErrorProtocol) {
  OvUserDraw* a = OvCreateUserDraw(OvAlignVertex, 5, 1, 2, 3, 4, record);
  OvSetUserDrawVertex(a, 3);
  OvSetUserDrawData(a, 77);
  OvAddUserDrawToClump(clump, a);
  OvAddUserDrawToClump(clump, OvCreateUserDraw(OvAlignViewport, 0, 0, 0, 1, 1, record));
  OvClump* copy = OvCopyClumpHierarchy(clump);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(OvGetClumpNumUserDraws(copy), 2);
  EXPECT_EQ(OvGetClumpNumUserDraws(clump), 2);
  // Each duplicate went to the head of the copy's list as it was made, so the order is reversed.
  OvUserDraw* d = copy->userDraws;
  EXPECT_EQ(OvGetUserDrawClump(d), copy);
  EXPECT_EQ(OvGetUserDrawVertex(d), 3);
  EXPECT_EQ(OvGetUserDrawData(d), 77);
  EXPECT_EQ(OvGetUserDrawJustification(d), 5);

  // Moving an object to another clump takes it off the first; adding it again keeps its place.
  OvAddUserDrawToClump(copy, a);
  EXPECT_EQ(OvGetClumpNumUserDraws(clump), 1);
  EXPECT_EQ(OvAddUserDrawToClump(copy, a), copy);
  EXPECT_EQ(copy->userDraws, a);
  EXPECT_EQ(OvGetClumpNumUserDraws(copy), 3);

  // Visiting every object; a pending error survives a walk, a callback's error stops one.
  OvSetError(OvErrReadFailed);
  static int visits;
  visits = 0;
  EXPECT_EQ(OvForAllUserDrawsInClumpInt(copy, [](OvUserDraw* u, int32_t) { ++visits; return u; }, 0), copy);
  EXPECT_EQ(visits, 3);
  EXPECT_EQ(OvGetError(), OvErrReadFailed);
  visits = 0;
  EXPECT_EQ(OvForAllUserDrawsInClump(copy, [](OvUserDraw* u) { ++visits; OvSetError(OvErrOutOfRange); return u; }),
            nullptr);
  EXPECT_EQ(visits, 1);
  EXPECT_EQ(OvGetError(), OvErrOutOfRange);
  OvClump* empty = orvane::testing::clumpWith({});
  OvSetError(OvErrReadFailed);
  EXPECT_EQ(OvForAllUserDrawsInClumpReal(empty, [](OvUserDraw* u, double) { return u; }, 1.0), empty);
  EXPECT_EQ(OvGetError(), OvErrReadFailed);
  EXPECT_EQ(OvGetClumpNumUserDraws(nullptr), -1);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);
  EXPECT_EQ(OvGetClumpNumUserDraws(empty), 0);

  // Destroying the clumps frees every object.
  const size_t before = liveBlocks();
  OvDestroyClump(copy);
  EXPECT_LT(liveBlocks(), before);
  OvDestroyClump(clump);
  clump = nullptr;
}

TEST_F(UserDrawTest, RefusedAllocations_RecordNoMemoryAndChangeNothing) {
  faults().heap.fail_nth(1);
  EXPECT_EQ(OvCreateUserDraw(OvAlignViewport, 0, 0, 0, 1, 1, record), nullptr);
  EXPECT_EQ(OvGetError(), OvErrNoMemory);

  OvUserDraw* u = OvCreateUserDraw(OvAlignViewport, 0, 0, 0, 1, 1, record);
  OvAddUserDrawToClump(clump, u);
  faults().heap.fail_nth(1);
  EXPECT_EQ(OvDuplicateUserDraw(u), nullptr);
  EXPECT_EQ(OvGetError(), OvErrNoMemory);
  EXPECT_EQ(OvGetClumpNumUserDraws(clump), 1);

  // The for-all's list of objects.
  static int visits;
  visits = 0;
  faults().heap.fail_nth(1);
  EXPECT_EQ(OvForAllUserDrawsInClump(clump, [](OvUserDraw* o) { ++visits; return o; }), nullptr);
  EXPECT_EQ(OvGetError(), OvErrNoMemory);
  EXPECT_EQ(visits, 0);

  // A copy of the clump whose object cannot be duplicated is not made.
  faults().heap.fail_if([](uint32_t size) { return size == sizeof(OvUserDraw); });
  EXPECT_EQ(OvCopyClumpHierarchy(clump), nullptr);
  faults().heap.clear();
  EXPECT_EQ(OvGetError(), OvErrNoMemory);
  EXPECT_EQ(OvGetClumpNumUserDraws(clump), 1);
}

}  // namespace user_draw_test
