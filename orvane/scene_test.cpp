// Scenes: membership of clumps and lights with their errors, the light lists and change counter,
// destruction, and the for-all iterators with their error protocol.
#include <gtest/gtest.h>

#include <vector>

#include "orvane/geometry_test_support.h"

namespace scene_test {

using orvane::testing::addPolygon;
using orvane::testing::clumpWith;

// A function-local static, so capture-free lambdas, which convert to the callback function-pointer
// types, can record what they visit.
std::vector<void*>& visits() {
  static std::vector<void*> v;
  return v;
}

struct SceneTest : orvane::testing::GeometryTest {
  void SetUp() override {
    GeometryTest::SetUp();
    // Each test starts with an empty record.
    visits().clear();
  }
  // A unit square in the z = 0 plane from x to x + 1, with one quadrilateral. The polygon's vertex
  // indices start at 1.
  static OvClump* square(float x) {
    OvClump* c = clumpWith({{x, 0, 0}, {x + 1, 0, 0}, {x + 1, 1, 0}, {x, 1, 0}});
    addPolygon(c, {1, 2, 3, 4});
    return c;
  }
};

TEST_F(SceneTest, NewScene_IsEmptyAndTheGlobalSceneCannotBeDestroyed) {
  OvScene* s = OvCreateScene();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(OvGetSceneNumClumps(s), 0);
  EXPECT_EQ(OvGetSceneNumLights(s), 0);
  // A fresh scene's counter starts at the initial value the lighting code compares against.
  EXPECT_EQ(s->lightCounter, 999999);
  // Updating a scene with nothing pending still succeeds.
  EXPECT_EQ(OvUpdateSceneTree(s), 1);
  EXPECT_EQ(OvSetSceneData(s, 42), s);
  EXPECT_EQ(OvGetSceneData(s), 42);

  // The refusal leaves the global scene in place, as the next check confirms.
  EXPECT_EQ(OvDestroyScene(OvGetGlobalScene()), 0);
  EXPECT_EQ(OvGetError(), OvErrGlobalScene);
  EXPECT_NE(OvGetGlobalScene(), nullptr);
  EXPECT_EQ(OvDestroyScene(nullptr), 0);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);
  EXPECT_EQ(OvGetSceneNumClumps(nullptr), -1);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);
  EXPECT_EQ(OvDestroyScene(s), 1);
}

TEST_F(SceneTest, ClumpMembership_MovesWholeHierarchiesWithErrors15And25) {
  OvScene* s = OvCreateScene();
  OvClump* top = square(0);
  OvClump* child = square(2);
  OvClump* grandchild = square(4);
  OvAddChildToClump(top, child);
  OvAddChildToClump(child, grandchild);
  // Creating a clump alone puts it in the global scene.
  EXPECT_EQ(OvGetClumpScene(top), OvGetGlobalScene()) << "new clumps start in the global scene";

  // A child cannot change scene by itself; it stays with its parent.
  EXPECT_EQ(OvAddClumpToScene(s, child), nullptr);
  EXPECT_EQ(OvGetError(), OvErrClumpHasParent);
  EXPECT_EQ(OvGetClumpScene(child), OvGetGlobalScene());
  // A clump already in the global scene cannot be removed from it.
  EXPECT_EQ(OvRemoveClumpFromScene(top), nullptr);
  EXPECT_EQ(OvGetError(), OvErrGlobalScene);

  // Adding the top clump moves all three clumps, and the global scene's count drops to 0.
  EXPECT_EQ(OvAddClumpToScene(s, top), s);
  for (OvClump* c : {top, child, grandchild}) EXPECT_EQ(OvGetClumpScene(c), s);
  EXPECT_EQ(OvGetSceneNumClumps(s), 3);
  EXPECT_EQ(OvGetSceneNumClumps(OvGetGlobalScene()), 0);
  // The update moves the three pending leaves into the tree without changing the count.
  ASSERT_EQ(OvUpdateSceneTree(s), 1);
  EXPECT_EQ(OvGetSceneNumClumps(s), 3) << "counted in the tree as when pending";

  EXPECT_EQ(OvRemoveClumpFromScene(child), nullptr);
  EXPECT_EQ(OvGetError(), OvErrClumpHasParent);
  // Removing the top clump sends the whole hierarchy back to the global scene.
  EXPECT_EQ(OvRemoveClumpFromScene(top), top);
  for (OvClump* c : {top, child, grandchild}) EXPECT_EQ(OvGetClumpScene(c), OvGetGlobalScene());
  EXPECT_EQ(OvGetSceneNumClumps(s), 0);
  EXPECT_EQ(OvGetSceneNumClumps(OvGetGlobalScene()), 3);

  // A child attached later follows its parent's scene; a detached one stays.
  OvAddClumpToScene(s, top);
  // The later child takes its parent's scene when attached, and keeps that scene after detaching.
  // That makes four clumps.
  OvClump* late = square(6);
  OvAddChildToClump(grandchild, late);
  EXPECT_EQ(OvGetClumpScene(late), s);
  OvRemoveChildFromClump(late);
  EXPECT_EQ(OvGetClumpScene(late), s);
  EXPECT_EQ(OvGetSceneNumClumps(s), 4);

  // Destroying a clump takes its leaf out; destroying the scene takes the rest.
  OvDestroyClump(late);
  // OvDestroyClump takes the leaf out of the scene, so the count drops to 3.
  EXPECT_EQ(OvGetSceneNumClumps(s), 3);
  // liveBlocks counts the allocator's live blocks. Destroying the scene frees its clumps, so fewer
  // remain afterwards.
  const size_t before = liveBlocks();
  EXPECT_EQ(OvDestroyScene(s), 1);
  EXPECT_LT(liveBlocks(), before);
  // The destroyed scene's clumps were freed, not handed to the global scene.
  EXPECT_EQ(OvGetSceneNumClumps(OvGetGlobalScene()), 0);
}

TEST_F(SceneTest, LightLists_CounterAdvancesOnlyWhenTheOnListChanges) {
  OvScene* s = OvCreateScene();
  OvLight* on = OvCreateLight(OvLightPoint, 0, 0, 0, 1);
  OvLight* off = OvCreateLight(OvLightPoint, 0, 0, 0, 1);
  // Switching off while still in the global scene puts this light on the global scene's off list.
  OvSwitchLight(off, OvLightOff);
  EXPECT_EQ(OvGetSceneNumLights(OvGetGlobalScene()), 2);

  // Counter values are compared relative to this starting point, whatever it is.
  int32_t counter = s->lightCounter;
  OvAddLightToScene(s, off);
  EXPECT_EQ(s->lightCounter, counter) << "an off light joins without a change";
  EXPECT_EQ(s->offLights, off);
  OvAddLightToScene(s, on);
  EXPECT_EQ(s->lightCounter, ++counter);
  EXPECT_EQ(s->onLights, on);
  EXPECT_EQ(OvGetSceneNumLights(s), 2);
  EXPECT_EQ(OvGetSceneNumLights(OvGetGlobalScene()), 0);

  // The light moves from the off list to the on list, and the counter advances once.
  OvSwitchLight(off, OvLightOn);
  EXPECT_EQ(s->lightCounter, ++counter);
  EXPECT_EQ(OvCountList(s->onLights), 2);
  EXPECT_EQ(s->offLights, nullptr);
  // Switching to the state the light already has must leave both the lists and the counter alone.
  OvSwitchLight(off, OvLightOn);
  EXPECT_EQ(s->lightCounter, counter) << "the same state changes nothing";
  OvMarkSceneLightsChanged(s);
  EXPECT_EQ(s->lightCounter, ++counter);

  // Removal sends the light to the global scene. Because the light was on, this scene's counter
  // advances.
  EXPECT_EQ(OvRemoveLightFromScene(on), on);
  EXPECT_EQ(s->lightCounter, ++counter);
  EXPECT_EQ(OvGetLightScene(on), OvGetGlobalScene());
  EXPECT_EQ(OvRemoveLightFromScene(on), nullptr);
  EXPECT_EQ(OvGetError(), OvErrGlobalScene);
  EXPECT_EQ(OvAddLightToScene(nullptr, on), nullptr);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);

  // Destroying a light takes it out of its scene's list.
  OvDestroyLight(off);
  EXPECT_EQ(OvGetSceneNumLights(s), 0);
  EXPECT_EQ(OvDestroyScene(s), 1);
}

TEST_F(SceneTest, Iterators_VisitASnapshotAndStopAtACallbackError) {
  OvScene* s = OvCreateScene();
  OvClump* a = square(0);
  OvClump* b = square(3);
  OvClump* empty = OvCreateClump(0, 0);
  for (OvClump* c : {a, b, empty}) OvAddClumpToScene(s, c);
  // After the update, a and b are in the tree, and the empty clump, which has no vertices, is on
  // the empty list.
  ASSERT_EQ(OvUpdateSceneTree(s), 1);
  OvClump* pending = square(6);
  // This clump stays pending because no update follows.
  OvAddClumpToScene(s, pending);

  // Tree clumps, then pending ones, then empty ones; the callback may destroy what it visits.
  OvSetError(OvErrNoMemory);
  // The callback destroys every clump it visits. This works because all four were collected into
  // an array before the first call.
  EXPECT_EQ(OvForAllClumpsInScene(s,
                                  [](OvClump* c) {
                                    visits().push_back(c);
                                    OvDestroyClump(c);
                                    return c;
                                  }),
            s);
  EXPECT_EQ(OvGetError(), OvErrNoMemory) << "the pending error is put back";
  // The two tree clumps come first, in tree order, so only the pending and empty positions are
  // checked.
  ASSERT_EQ(visits().size(), 4u);
  EXPECT_EQ(visits()[2], pending);
  EXPECT_EQ(visits()[3], empty);
  // Every clump was destroyed, so the scene is empty.
  EXPECT_EQ(OvGetSceneNumClumps(s), 0);

  OvLight* l1 = OvCreateLight(OvLightPoint, 0, 0, 0, 1);
  OvLight* l2 = OvCreateLight(OvLightPoint, 0, 0, 0, 1);
  OvAddLightToScene(s, l1);
  OvAddLightToScene(s, l2);
  // Switching l2 off moves it to the off list, which the light walk visits first.
  OvSwitchLight(l2, OvLightOff);
  visits().clear();
  // The callback sets an error on its first visit. The walk then stops and returns null, so only
  // l2 is recorded.
  EXPECT_EQ(OvForAllLightsInSceneInt(
                s,
                [](OvLight* l, int32_t code) {
                  visits().push_back(l);
                  OvSetError(code);
                  return l;
                },
                OvErrBadState),
            nullptr);
  EXPECT_EQ(OvGetError(), OvErrBadState) << "the callback's error stays";
  EXPECT_EQ(visits(), (std::vector<void*>{l2})) << "off list first; the walk stops after the error";
  EXPECT_EQ(OvDestroyScene(s), 1);
}

}  // namespace scene_test
