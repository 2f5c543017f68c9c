// Random scenes against brute force: after every update and traversal each visible clump is in the
// draw list once, no clump drawn later lies behind an earlier one outside their common group (rays
// cast through a pixel grid), and every leaf is in exactly one of the tree, the empty list and the
// pending array.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "orvane/scene_test_support.h"

namespace traversal_test {

using orvane::testing::DrawEntry;
using orvane::testing::traverseScene;

// The helpers used here without qualification (shapes, rng, uniform, make, randomClump, hit,
// removeFromShapes) come from the two bases. scene and camera are rebuilt for each seed.
struct TraversalTest : orvane::testing::GeometryTest, orvane::testing::RandomScene {
  OvScene* scene = nullptr;
  OvCamera* camera = nullptr;
  // These are the viewport size in pixels. The ray grid in checkDrawList samples every third
  // pixel, which gives 16 by 12 = 192 rays.
  static constexpr int32_t kWidth = 48, kHeight = 36;

  void checkLeafInvariant() {
    // This runs after traverseScene, when the update has already emptied the pending array, so
    // every leaf must be either in the tree or in the empty list.
    ASSERT_EQ(scene->pendingCount, 0);
    // There is one leaf per tracked clump, so a clump that is removed or destroyed has to leave
    // shapes first through removeFromShapes.
    ASSERT_EQ(scene->leafCount, int32_t(shapes.size()));
    std::map<OvClump*, int> seen;
    // Every node's children point back at it.
    std::function<void(const OvTreeNode*)> walk = [&](const OvTreeNode* n) {
      // A contents subtree can hang below a node of any kind, so it is checked before the kind.
      if (n->contents) {
        ASSERT_EQ(n->contents->parent, n);
        walk(n->contents);
      }
      if (n->kind == OvTreeLeaf) {
        ++seen[n->clump];
        ASSERT_TRUE(n->flags & OvNodeInTree);
        // The leaf and its clump must point at each other.
        ASSERT_EQ(n->clump->leaf, n);
      } else if (n->kind == OvTreeList) {
        for (int32_t i = 0; i < n->memberCount; ++i) {
          ASSERT_EQ(n->members[i]->parent, n);
          walk(n->members[i]);
        }
      } else {
        ASSERT_EQ(n->kind, OvTreePlane);
        ASSERT_EQ(n->upper->parent, n);
        ASSERT_EQ(n->lower->parent, n);
        walk(n->upper);
        walk(n->lower);
      }
    };
    if (scene->root) {
      ASSERT_EQ(scene->root->parent, nullptr);
      walk(scene->root);
    }
    // The empty list is chained through contents, and its leaves must not carry the in-tree flag.
    for (const OvTreeNode* e = scene->emptyLeaves; e; e = e->contents) {
      ++seen[e->clump];
      ASSERT_FALSE(e->flags & OvNodeInTree);
    }
    // If a tracked clump is found nowhere, operator[] on seen adds a zero count for it, so the
    // check fails here. The size check that follows catches leaves whose clump is not tracked.
    for (const auto& [c, s] : shapes) ASSERT_EQ(seen[c], 1) << "a leaf is in the tree or the empty list once";
    ASSERT_EQ(seen.size(), shapes.size());
  }

  void checkDrawList(const std::vector<DrawEntry>& list) {
    // Group of every entry, -1 outside groups.
    std::vector<int> group(list.size(), -1);
    // This holds the index of the current group's head, or -1. Every entry flagged as in a group
    // maps to that head. The head maps to itself too, since OvAddToGroup flags the head when it
    // adds it to its own group.
    int open = -1;
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].flags & OvNodeGroupHead) open = int(i);
      if (list[i].flags & OvNodeInGroup) {
        ASSERT_NE(open, -1) << "a group entry before its head";
        group[i] = open;
      }
      if (list[i].flags & OvNodeGroupEnd) {
        // The closing entry names its head's clump, and that must be the entry that opened the
        // group.
        ASSERT_EQ(list[i].groupHead, list[size_t(open)].clump);
        open = -1;
      }
    }
    ASSERT_EQ(open, -1) << "a group left open";

    // The screen rectangles computed below need the camera's current view matrix.
    OvUpdateCameraViewMatrix(camera);
    for (const auto& [c, s] : shapes) {
      const auto n =
          std::count_if(list.begin(), list.end(), [c](const DrawEntry& e) { return e.clump == c; });
      // An invisible clump may still be drawn once, but no clump may be drawn twice.
      ASSERT_LE(n, 1);
      OvMatrix work;
      OvScreenRect r;
      const bool visible =
          OvComputeClumpScreenRect(c, &work, camera, &r, nullptr, nullptr) != OvScreenInvisible;
      if (visible) {
        ASSERT_EQ(n, 1) << "a visible clump is drawn";
      }
    }

    for (int32_t py = 0; py < kHeight; py += 3) {
      for (int32_t px = 0; px < kWidth; px += 3) {
        OvVector origin, dir;
        OvGetCameraPixelRay(camera, px, py, &origin, &dir);
        // Each entry gets its hit distance along the ray. The distance is negative when the ray
        // misses.
        std::vector<float> t(list.size());
        for (size_t i = 0; i < list.size(); ++i)
          t[i] = hit(list[i].clump, shapes[list[i].clump], origin, dir);
        for (size_t i = 0; i < list.size(); ++i) {
          for (size_t j = i + 1; j < list.size(); ++j) {
            // For a pair drawn in order i then j, both hit and not in a shared group, the later
            // entry must not lie farther away. With t[i] = 4.0, t[j] = 4.01 passes the 0.02
            // tolerance, while t[j] = 4.03 fails.
            if (t[i] < 0 || t[j] < 0 || (group[i] >= 0 && group[i] == group[j])) continue;
            ASSERT_LE(t[j], t[i] + 0.02f)
                << "entry " << j << " drawn over the nearer entry " << i << " at " << px << "," << py;
          }
        }
      }
    }
  }
};

TEST_F(TraversalTest, RandomScenes_DrawVisibleClumpsOnceBackToFront) {
  // The test runs forty seeds. Odd seeds also build a closed room with two small clumps inside it.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    rng.seed(seed);
    shapes.clear();
    scene = OvCreateScene();
    camera = OvCreateCamera(kWidth, kHeight, nullptr);
    OvSetCameraViewport(camera, 0, 0, kWidth, kHeight);
    std::vector<OvClump*> outside;  // clumps taken out to the global scene

    if (seed % 2) {
      // A room well away from the open region, with things inside it.
      OvClump* room = make({-3, -3, -15}, {3, 3, -9}, true);
      OvAddClumpToScene(scene, room);
      for (int k = 0; k < 2; ++k) {
        const OvVector at{uniform(-2, 1), uniform(-2, 1), uniform(-14, -11)};
        // The corners span (-2,-2,-14) to (1.8,1.8,-10.2), which stays inside the room's box from
        // (-3,-3,-15) to (3,3,-9).
        OvAddClumpToScene(scene, make(at, {at.x + 0.8f, at.y + 0.8f, at.z + 0.8f}, false, true));
      }
    }
    for (int k = 0; k < 6; ++k) OvAddClumpToScene(scene, randomClump());
    {
      // A small hierarchy: a child placed beside its parent.
      OvClump* parent = randomClump();
      OvClump* child = make({-0.3f, -0.3f, -0.3f}, {0.3f, 0.3f, 0.3f}, false);
      OvMatrix m;
      // The child is a 0.6 cube placed 1.2 along x from its parent's origin. Only the parent is
      // added to the scene.
      OvMatrixTranslate(OvMatrixIdentity(&m), 1.2, 0, 0, OvReplace);
      OvTransformClump(child, &m, OvReplace);
      OvAddChildToClump(parent, child);
      OvAddClumpToScene(scene, parent);
    }

    for (int step = 0; step < 5; ++step) {
      SCOPED_TRACE(step);
      // Eyes around the cloud, inside it, and inside the room.
      OvVector eye;
      // Steps 0 and 3 put the eye on a sphere of radius 14 around (0,0,-3). Steps 1 and 4 put it
      // inside the cloud. Step 2 puts it inside the room, with z between -14 and -10.
      if (step % 3 == 0) {
        const float a = uniform(0, 6.2831f), b = uniform(-1.2f, 1.2f);
        eye = {14 * std::cos(a) * std::cos(b), 14 * std::sin(b), 14 * std::sin(a) * std::cos(b) - 3};
      } else if (step % 3 == 1) {
        eye = {uniform(-6, 6), uniform(-3, 3), uniform(-3, 3)};
      } else {
        eye = {uniform(-2, 2), uniform(-2, 2), uniform(-14, -10)};
      }
      OvSetCameraPosition(camera, eye.x, eye.y, eye.z);
      OvPointCamera(camera, uniform(-3, 3), uniform(-2, 2), uniform(-10, 2));

      const auto list = traverseScene(scene, camera);
      ASSERT_NO_FATAL_FAILURE(checkLeafInvariant());
      ASSERT_NO_FATAL_FAILURE(checkDrawList(list));

      // Moves, additions and removals before the next update, among the clumps of the open region.
      auto pick = [&]() -> OvClump* {
        // Only top-level clumps outside the room are moved or removed. The lambda returns nullptr
        // when none is left.
        std::vector<OvClump*> open;
        for (const auto& [c, s] : shapes)
          if (!c->parent && !s.inRoom) open.push_back(c);
        if (open.empty()) return nullptr;
        return open[std::uniform_int_distribution<size_t>(0, open.size() - 1)(rng)];
      };
      for (int k = 0; k < 2; ++k) {
        if (OvClump* c = pick()) {
          OvMatrix m;
          // An angle in -40..40 about the y axis is combined with OvPreconcat. A shift of up to
          // 0.6 per axis is then combined with OvPostconcat.
          OvMatrixRotate(OvMatrixIdentity(&m), 0, 1, 0, uniform(-40, 40), OvReplace);
          OvTransformClump(c, &m, OvPreconcat);
          OvMatrixTranslate(&m, uniform(-0.6f, 0.6f), uniform(-0.6f, 0.6f), uniform(-0.6f, 0.6f), OvReplace);
          OvTransformClump(c, &m, OvPostconcat);
        }
      }
      // Even steps add a clump. Odd steps take one out to the global scene and keep it in outside.
      // Step 3 also destroys one outright. Each removed clump leaves shapes first, so the next
      // invariant check counts the right clumps.
      if (step % 2 == 0) OvAddClumpToScene(scene, randomClump());
      if (OvClump* c = step % 2 ? pick() : nullptr) {
        removeFromShapes(c);
        ASSERT_EQ(OvRemoveClumpFromScene(c), c);
        outside.push_back(c);
      }
      if (OvClump* c = step == 3 ? pick() : nullptr) {
        removeFromShapes(c);
        OvDestroyClump(c);
      }
    }
    // Clumps taken out no longer belong to the scene, so they are destroyed separately after it.
    OvDestroyScene(scene);
    for (OvClump* c : outside) OvDestroyClump(c);
    OvDestroyCamera(camera);
  }
}

}  // namespace traversal_test
