// Test support for scenes and their tree: box-shaped clumps and one traversal captured as a list.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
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

// The random scenes of the tree tests: boxes turned, stretched and placed in an open region, rooms
// (containers) with things inside, and the first surface a ray meets in each.
struct RandomScene {
  struct Shape {
    OvVector lo, hi;
    bool container;
    bool inRoom;
  };
  std::mt19937 rng;
  std::map<OvClump*, Shape> shapes;  // every clump made

  float uniform(float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); }

  OvClump* make(OvVector lo, OvVector hi, bool container, bool inRoom = false) {
    OvClump* c = boxClump(lo, hi);
    if (container) OvAddClumpHints(c, OvHintContainer);
    shapes[c] = {lo, hi, container, inRoom || container};
    return c;
  }
  // A unit box turned, stretched and placed in the open region x -6..6, y and z -3..3.
  OvClump* randomClump() {
    OvClump* c = make({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, false);
    OvMatrix m;
    OvMatrixScale(OvMatrixIdentity(&m), uniform(0.4f, 1.6f), uniform(0.4f, 1.6f), uniform(0.4f, 1.6f),
                  OvReplace);
    OvMatrixRotate(&m, uniform(-1, 1), uniform(-1, 1), uniform(0.1f, 1), uniform(0, 360), OvPostconcat);
    OvMatrixTranslate(&m, uniform(-6, 6), uniform(-3, 3), uniform(-3, 3), OvPostconcat);
    OvTransformClump(c, &m, OvReplace);
    return c;
  }
  void removeFromShapes(OvClump* c) {
    for (OvClump* k = c->firstChild; k; k = k->nextSibling) removeFromShapes(k);
    shapes.erase(c);
  }

  // The ray parameter of the first surface a clump shows along origin + t dir, or -1: the outside
  // of an ordinary box, the inside of a container (a room seen from anywhere).
  static float hit(OvClump* c, const Shape& s, const OvVector& origin, const OvVector& dir) {
    OvMatrix inverse;
    OvInvertFullMatrix(&c->ltm, &inverse);
    OvVector o = origin, d = dir;
    OvTransformPoint(&o, &inverse);
    OvTransformVector(&d, &inverse);
    const float ov[3] = {o.x, o.y, o.z}, dv[3] = {d.x, d.y, d.z};
    const float lo[3] = {s.lo.x, s.lo.y, s.lo.z}, hi[3] = {s.hi.x, s.hi.y, s.hi.z};
    double enter = -1e30, exit = 1e30;
    for (int i = 0; i < 3; ++i) {
      if (dv[i] == 0) {
        if (ov[i] < lo[i] || ov[i] > hi[i]) return -1;
        continue;
      }
      double t1 = (lo[i] - ov[i]) / double(dv[i]), t2 = (hi[i] - ov[i]) / double(dv[i]);
      if (t1 > t2) std::swap(t1, t2);
      enter = std::max(enter, t1);
      exit = std::min(exit, t2);
    }
    if (enter > exit) return -1;
    const double t = s.container ? exit : enter;
    return t > 1e-4 ? float(t) : -1;
  }
};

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
