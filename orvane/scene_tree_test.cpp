// The separating-plane tree and its traversal on small hand-made scenes: the separation tolerance,
// centres inside boxes, empty leaves, re-insertion and rebuilds, containers, aligned clumps, the
// order across a plane and depth-buffered groups.
#include <gtest/gtest.h>

#include <algorithm>

#include "orvane/scene_test_support.h"

namespace scene_tree_test {

using orvane::testing::boxClump;
using orvane::testing::clumpsOf;
using orvane::testing::DrawEntry;
using orvane::testing::traverseScene;

// Each test gets a fresh scene and a 64 by 48 camera whose viewport covers the whole image; the
// base fixture is set up before both and torn down after both are destroyed, so they live inside
// its lifetime.
struct SceneTreeTest : orvane::testing::GeometryTest {
  OvScene* scene = nullptr;
  OvCamera* camera = nullptr;

  void SetUp() override {
    GeometryTest::SetUp();
    scene = OvCreateScene();
    camera = OvCreateCamera(64, 48, nullptr);
    OvSetCameraViewport(camera, 0, 0, 64, 48);
  }
  void TearDown() override {
    OvDestroyScene(scene);
    OvDestroyCamera(camera);
    GeometryTest::TearDown();
  }
  // Adds an axis-aligned box clump to the fixture's scene; the default hints are OvHintHs alone,
  // so containers must ask for OvHintContainer explicitly.
  OvClump* box(OvVector lo, OvVector hi, int32_t hints = OvHintHs) {
    OvClump* c = boxClump(lo, hi);
    OvSetClumpHints(c, hints);
    OvAddClumpToScene(scene, c);
    return c;
  }
  void look(OvVector from, OvVector at) {
    OvSetCameraPosition(camera, from.x, from.y, from.z);
    OvPointCamera(camera, at.x, at.y, at.z);
  }
};

// Two unit boxes along x overlap by 0.005 in one case and by 0.02 in the other: 0.005 is below the
// one-hundredth tolerance, so a plane on axis x splits them, while 0.02 leaves them unseparated in
// a list whose members are group members.
TEST_F(SceneTreeTest, Separation_ToleratesOverlapBelowOneHundredth) {
  struct Case {
    float overlap;
    uint32_t rootKind;
  };
  for (const Case& k : {Case{0.005f, OvTreePlane}, Case{0.02f, OvTreeList}}) {
    // Each case builds its own scene rather than the fixture's, so the two cases cannot share
    // leaves, and destroys it at the end of the iteration.
    OvScene* s = OvCreateScene();
    for (float x : {0.0f, 1.0f - k.overlap}) {
      OvClump* c = boxClump({x, 0, 0}, {x + 1, 1, 1});
      OvAddClumpToScene(s, c);
    }
    ASSERT_EQ(OvUpdateSceneTree(s), 1);
    ASSERT_NE(s->root, nullptr);
    EXPECT_EQ(s->root->kind, k.rootKind) << "overlap " << k.overlap;
    if (s->root->kind == OvTreePlane) {
      EXPECT_EQ(s->root->axis.x, 1.0f);
      EXPECT_EQ(s->root->flags & OvNodeGroupMember, 0);
    } else {
      EXPECT_EQ(s->root->memberCount, 2);
      EXPECT_TRUE(s->root->members[0]->flags & OvNodeGroupMember);
    }
    OvDestroyScene(s);
  }
}

// The thin box spans x 0.992 to 0.998, an overlap of 0.006 with the unit box, which is below the
// tolerance; its centre (0.995, 0.5, 0.5) lies inside the unit box, so no plane is accepted and
// the root is a list.
TEST_F(SceneTreeTest, CentreInsideAnotherBox_IsNeverSeparated) {
  // Along x the thin box would be separated within the tolerance, but its centre is inside.
  box({0, 0, 0}, {1, 1, 1});
  box({0.992f, 0.2f, 0.2f}, {0.998f, 0.8f, 0.8f});
  ASSERT_EQ(OvUpdateSceneTree(scene), 1);
  EXPECT_EQ(scene->root->kind, OvTreeList);
}

// A clump with one vertex and no polygon becomes an empty leaf: size -1, held on
// scene->emptyLeaves, outside the tree and absent from the draw list.
TEST_F(SceneTreeTest, EmptyLeaf_StaysOutOfTheTreeAndTheDrawList) {
  OvClump* solid = box({0, 0, 0}, {1, 1, 1});
  OvClump* points = OvCreateClump(0, 0);
  OvAddClumpVertex(points, 5, 5, 5);
  OvAddClumpToScene(scene, points);
  look({0.5f, 0.5f, 10}, {0.5f, 0.5f, 0});
  const auto list = traverseScene(scene, camera);
  EXPECT_EQ(clumpsOf(list), (std::vector<OvClump*>{solid}));
  EXPECT_EQ(scene->emptyLeaves, points->leaf);
  EXPECT_EQ(points->leaf->size, -1.0f);
  EXPECT_FALSE(points->leaf->flags & OvNodeInTree);

  // Growing it into a solid brings it into the tree at the next update.
  for (int32_t i : {1, 2}) OvAddClumpVertex(points, 5 + i, 5 + (i & 1), 5);
  orvane::testing::addPolygon(points, {1, 2, 3});
  ASSERT_EQ(OvUpdateSceneTree(scene), 1);
  EXPECT_EQ(scene->emptyLeaves, nullptr);
  EXPECT_TRUE(points->leaf->flags & OvNodeInTree);
}

// Three unit boxes spaced three apart along x, so that every pair is separable by a plane.
TEST_F(SceneTreeTest, MovedClump_IsReinsertedAlone_AndARemovalRebuilds) {
  OvClump* a = box({0, 0, 0}, {1, 1, 1});
  OvClump* b = box({3, 0, 0}, {4, 1, 1});
  OvClump* c = box({6, 0, 0}, {7, 1, 1});
  ASSERT_EQ(OvUpdateSceneTree(scene), 1);
  EXPECT_EQ(scene->treeFlags, 0u);

  OvMatrix m;
  OvMatrixTranslate(OvMatrixIdentity(&m), 0, 2, 0, OvReplace);
  OvTransformClump(b, &m, OvPostconcat);
  // Only the moved clump's leaf is queued in the pending array; the other leaves stay in the tree,
  // and the next update clears treeFlags without requesting a full rebuild.
  OvUpdateTopClump(b);
  ASSERT_EQ(scene->pendingCount, 1);
  EXPECT_EQ(scene->pending[0], b->leaf);
  EXPECT_TRUE(a->leaf->flags & OvNodeInTree);
  EXPECT_TRUE(c->leaf->flags & OvNodeInTree);
  ASSERT_EQ(OvUpdateSceneTree(scene), 1);
  EXPECT_EQ(scene->treeFlags, 0u) << "no rebuild for a moved clump";
  EXPECT_EQ(OvGetSceneNumClumps(scene), 3);

  // Removal, unlike a move, sets OvTreeFullRebuild; after the rebuild the pending capacity equals
  // the two remaining leaves.
  OvRemoveClumpFromScene(c);
  EXPECT_TRUE(scene->treeFlags & OvTreeFullRebuild);
  ASSERT_EQ(OvUpdateSceneTree(scene), 1);
  EXPECT_EQ(scene->treeFlags, 0u);
  EXPECT_EQ(OvGetSceneNumClumps(scene), 2);
  EXPECT_EQ(scene->pendingCapacity, 2) << "the pending array shrinks with the leaf count";
}

// The chair lies wholly inside the container room, so its leaf becomes the room leaf's contents,
// with the room as its parent, and it is drawn after the room.
TEST_F(SceneTreeTest, SmallClumpInsideAContainer_GoesIntoItsContentsAndIsDrawnAfterIt) {
  OvClump* room = box({0, 0, 0}, {10, 10, 10}, OvHintHs | OvHintContainer);
  OvClump* chair = box({4, 0, 4}, {5, 1, 5});
  look({5, 5, 30}, {5, 5, 5});
  const auto list = traverseScene(scene, camera);
  EXPECT_EQ(room->leaf->contents, chair->leaf);
  EXPECT_EQ(chair->leaf->parent, room->leaf);
  EXPECT_EQ(clumpsOf(list), (std::vector<OvClump*>{room, chair}));

  // Taking the container hint away sends both back through insertion: now a list.
  OvRemoveClumpHints(room, OvHintContainer);
  ASSERT_EQ(OvUpdateSceneTree(scene), 1);
  EXPECT_EQ(scene->root->kind, OvTreeList);
}

TEST_F(SceneTreeTest, NestedContainerPlanes_DrawEveryContentsOnce) {
  // A room and a pair of rooms make a container plane whose near side is the pair's own container
  // plane; one box straddles each gap and so lies in that plane's contents.
  const int32_t container = OvHintHs | OvHintContainer;
  // The pair d1 and d2 is split by the gap between y 4.5 and 5.5, which x straddles; y spans x 9
  // to 12 and so straddles the gap between c1 and the pair.
  OvClump* c1 = box({0, 0, 0}, {10, 10, 10}, container);
  OvClump* d1 = box({11, 0, 0}, {21, 4.5f, 10}, container);
  OvClump* d2 = box({11, 5.5f, 0}, {21, 10, 10}, container);
  OvClump* y = box({9, 2, 4}, {12, 3, 6});
  OvClump* x = box({14, 4, 4}, {16, 6, 6});
  // The eye at x 40 and y 3 is on d1's side of the pair's gap, so c1 is drawn first, then d2
  // before d1, then the contents x and y.
  look({40, 3, 5}, {10, 5, 5});
  const auto list = traverseScene(scene, camera);
  const OvTreeNode* outer = scene->root;
  ASSERT_EQ(outer->kind, OvTreePlane);
  ASSERT_EQ(outer->contents, y->leaf);
  ASSERT_EQ(outer->upper->kind, OvTreePlane);
  ASSERT_EQ(outer->upper->contents, x->leaf);
  EXPECT_EQ(clumpsOf(list), (std::vector<OvClump*>{c1, d2, d1, x, y}));
}

// Box 2 by 1 by 2 has diagonal sqrt(4 + 1 + 4) = 3, so a cube of side 3 about the centre (1, 0.5,
// 1) gives -0.5 to 2.5, -1 to 2 and -0.5 to 2.5.
TEST_F(SceneTreeTest, AlignedClump_GetsACubeWithTheBoxDiagonalAsSide) {
  OvClump* c = boxClump({0, 0, 0}, {2, 1, 2});
  OvSetClumpAxisAlignment(c, OvAlignXyz);
  OvAddClumpToScene(scene, c);
  ASSERT_EQ(OvUpdateSceneTree(scene), 1);
  const float expected[6] = {-0.5f, 2.5f, -1.0f, 2.0f, -0.5f, 2.5f};  // centre +- 3 / 2
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(c->leaf->box[i], expected[i], 1e-4) << i;
}

// The boxes are separated at x = 0; from x = -10 the right box is farther away and is drawn first,
// and moving the eye to x = 10 reverses the order.
TEST_F(SceneTreeTest, SeparatedClumps_AreDrawnFarFirst_AndSwapWhenTheEyeCrosses) {
  OvClump* left = box({-3, -1, -1}, {-1, 1, 1});
  OvClump* right = box({1, -1, -1}, {3, 1, 1});
  look({-10, 0.5f, 0}, {0, 0, 0});
  EXPECT_EQ(clumpsOf(traverseScene(scene, camera)), (std::vector<OvClump*>{right, left}));
  look({10, 0.5f, 0}, {0, 0, 0});
  EXPECT_EQ(clumpsOf(traverseScene(scene, camera)), (std::vector<OvClump*>{left, right}));
}

TEST_F(SceneTreeTest, ListOfThree_IsOneGroupWithTheirRectanglesAndDepthRange) {
  OvClump* clumps[3] = {box({0, 0, 0}, {2, 2, 2}), box({1, 0, 0}, {3, 2, 2}),
                        box({0.5f, 1, 0}, {2.5f, 3, 2})};
  look({1.5f, 1.5f, 12}, {1.5f, 1.5f, 1});
  const auto list = traverseScene(scene, camera);
  ASSERT_EQ(scene->root->kind, OvTreeList);
  ASSERT_EQ(list.size(), 3u);
  // 0xE0 masks the InGroup, GroupHead and GroupEnd flags: the first entry opens the group, the
  // middle one is only in it, and the last one closes it and points back to the head.
  EXPECT_EQ(list[0].flags & 0xE0, OvNodeInGroup | OvNodeGroupHead);
  EXPECT_EQ(list[1].flags & 0xE0, OvNodeInGroup);
  EXPECT_EQ(list[2].flags & 0xE0, OvNodeInGroup | OvNodeGroupEnd);
  EXPECT_EQ(list[2].groupHead, list[0].clump);

  // The head's list covers exactly the three clumps' screen rectangles; its range spans theirs.
  OvUpdateCameraViewMatrix(camera);
  std::vector<OvScreenRect> rects;
  float nearest = 1e30f, farthest = -1e30f;
  for (OvClump* c : clumps) {
    OvMatrix work;
    OvScreenRect r;
    float n, f;
    ASSERT_NE(OvComputeClumpScreenRect(c, &work, camera, &r, &n, &f), OvScreenInvisible);
    rects.push_back(r);
    nearest = std::min(nearest, n);
    farthest = std::max(farthest, f);
  }
  // Exact equality: the head's depth range must be the minimum near and the maximum far of the
  // three clumps.
  EXPECT_EQ(list[0].depthMin, nearest);
  EXPECT_EQ(list[0].depthMax, farthest);
  auto inside = [](const OvScreenRect& r, int x, int y) {
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
  };
  // Every pixel must be covered once by the head's rectangles when any clump covers it and never
  // otherwise, so the rectangles cover the union without overlapping.
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      const auto hits = [&](const std::vector<OvScreenRect>& v) {
        return std::count_if(v.begin(), v.end(), [&](const OvScreenRect& r) { return inside(r, x, y); });
      };
      ASSERT_EQ(hits(list[0].rects), hits(rects) > 0 ? 1 : 0) << x << "," << y;
    }
  }
}

// The boxes overlap by 0.1 along x and form a list, but the second one is off screen; a group with
// one visible member is reverted to a plain entry with no rectangles.
TEST_F(SceneTreeTest, Groups_OfOneAreRevertedAndOpenAtTheFirstVisibleLeaf) {
  // The camera sees x from about -4 to 6; the long box's far end and the box beyond it are off screen.
  look({1, 0.5f, 6}, {1, 0.5f, 0.5f});
  OvClump* a = box({0, 0, 0}, {10, 1, 1});
  OvClump* unseen = box({9.9f, 0, 0}, {11, 1, 1});
  auto list = traverseScene(scene, camera);
  ASSERT_EQ(scene->root->kind, OvTreeList);
  ASSERT_EQ(clumpsOf(list), (std::vector<OvClump*>{a}));
  EXPECT_EQ(list[0].flags & 0xE0, 0) << "a group of one is an ordinary entry";
  EXPECT_TRUE(list[0].rects.empty());

  // Now the first member is the unseen one: the group opens at the next.
  OvDestroyClump(unseen);
  // The list's first member (x 9.9 to 30) is off screen, so the group opens at the next visible
  // leaf and holds the two visible boxes, which overlap along z.
  OvClump* first = box({9.9f, 0, 0}, {30, 1, 1});
  OvClump* c = box({0, 0, 0.5f}, {10, 1, 1.5f});
  list = traverseScene(scene, camera);
  ASSERT_EQ(scene->root->kind, OvTreeList);
  ASSERT_EQ(scene->root->members[0]->clump, first);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].flags & 0xE0, OvNodeInGroup | OvNodeGroupHead);
  EXPECT_EQ(list[1].flags & 0xE0, OvNodeInGroup | OvNodeGroupEnd);
  EXPECT_EQ(list[1].groupHead, list[0].clump);
  const auto drawn = clumpsOf(list);
  EXPECT_NE(std::find(drawn.begin(), drawn.end(), c), drawn.end());
}

}  // namespace scene_tree_test
