// Test support for scenes and their tree: box-shaped clumps and one traversal captured as a list.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "orvane/geometry_test_support.h"

namespace orvane::testing {

// A clump whose geometry is the box [lo, hi]: eight corners and six quadrilaterals.
inline OvClump* boxClump(OvVector lo, OvVector hi) {
  OvClump* c = OvCreateClump(0, 0);
  for (int k = 0; k < 8; ++k)
    OvAddClumpVertex(c, (k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z);
  static constexpr int32_t kFaces[6][4] = {{1, 3, 4, 2}, {5, 6, 8, 7}, {1, 2, 6, 5},
                                           {3, 7, 8, 4}, {1, 5, 7, 3}, {2, 4, 8, 6}};
  for (const auto& f : kFaces) OvAddPolygonToClump(c, 4, f);
  return c;
}

// One draw-list entry as the traversal left it.
struct DrawEntry {
  OvClump* clump;
  uint8_t flags;
  OvClump* groupHead;               // on a group's last entry
  float depthMin, depthMax;         // on a group's head
  std::vector<OvScreenRect> rects;  // on a group's head
};

// Updates the scene's tree, traverses it for the camera and returns the draw list; the list is then
// emptied and the group records released, as drawing does.
inline std::vector<DrawEntry> traverseScene(OvScene* scene, OvCamera* camera) {
  std::vector<DrawEntry> out;
  EXPECT_EQ(OvUpdateSceneTree(scene), 1);
  if (!scene->root) return out;
  OvBeginCameraUpdate(camera);
  EXPECT_EQ(OvTraverseTree(scene->root), scene->root);
  OvEndCameraUpdate(camera);
  for (int32_t i = 0; i < scene->pendingCount; ++i) {
    OvTreeNode* n = scene->pending[i];
    DrawEntry e{n->clump, n->flags, nullptr, n->groupDepthMin, n->groupDepthMax, {}};
    if (n->flags & OvNodeGroupEnd) e.groupHead = n->groupHeadOfEnd->clump;
    if (n->flags & OvNodeGroupHead)
      for (const OvRectNode* r = n->groupRects; r; r = r->next) e.rects.push_back(r->rect);
    out.push_back(std::move(e));
  }
  for (int32_t i = 0; i < scene->pendingCount; ++i)
    if (scene->pending[i]->flags & OvNodeGroupHead) OvClearGroupRects(scene->pending[i]);
  scene->pendingCount = 0;
  return out;
}

inline std::vector<OvClump*> clumpsOf(const std::vector<DrawEntry>& list) {
  std::vector<OvClump*> out;
  for (const DrawEntry& e : list) out.push_back(e.clump);
  return out;
}

}  // namespace orvane::testing
