// Rendering and picking one clump (screen rectangle, projection cache, damage, materials, lighting and
// the chain of draw operations) and a whole scene through the draw list its tree traversal makes.
#include "orvane/render.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "orvane/library_state.h"
#include "orvane/submission.h"

using orvane::nullArgument;
using orvane::state;
using orvane::view;

namespace {

int32_t centreOf(int32_t extent) { return int32_t(int64_t(extent) * 65536 / 2); }

// What the screen-rectangle computation found for one clump and one camera.
struct Placement {
  OvMatrix toScreen;  // local-to-world x view
  OvScreenRect rect{};
  float nearest = 0.0f, farthest = 0.0f;
  int32_t flags = OvScreenInvisible;

  bool seen() const { return flags != OvScreenInvisible && rect.w > 0 && rect.h > 0; }
};

// Computes the clump's screen rectangle for the camera and keeps its flags in the clump. An aligned
// clump's matrix stays aligned until `restore`.
Placement place(OvClump* clump, OvCamera* camera) {
  Placement p;
  OvUpdateCameraViewMatrix(camera);
  p.flags = OvComputeClumpScreenRect(clump, &p.toScreen, camera, &p.rect, &p.nearest, &p.farthest);
  clump->screenFlags = p.flags;
  return p;
}

void restore(OvClump* clump) {
  if (clump->axisAlignment != OvAlignNone) OvRestoreClumpLTM(clump);
}

// Projects the clump's vertices for the camera unless the last projection was made for this camera,
// this state of its view and these depth constants. Outside a depth group the clump's own depth range
// sets the constants first, so a clump that has not moved keeps its projection from frame to frame
// however many other clumps were drawn in between.
void project(OvClump* clump, OvCamera* camera, const Placement& p) {
  auto& v = view();
  if (!OvInDepthGroup()) OvSetDepthRange(p.nearest, p.farthest);
  if (clump->projectionCamera == camera && clump->projectionCounter == camera->changeCounter &&
      clump->projectionDepthA == v.depthA && clump->projectionDepthB == v.depthB)
    return;
  const int32_t mode = (p.flags & OvScreenCrossesNear)   ? OvProjectCameraSpace
                       : camera->projection == OvParallel ? OvProjectParallel
                                                          : OvProjectPerspective;
  OvVertexArray* a = clump->vertices;
  OvProjectVertices(a->slots() + OvCornerSlots, a->length - OvCornerSlots, &p.toScreen, centreOf(camera->viewport.w),
                    centreOf(camera->viewport.h), mode);
  clump->projectionCamera = camera;
  clump->projectionCounter = camera->changeCounter;
  clump->projectionDepthA = v.depthA;
  clump->projectionDepthB = v.depthB;
}

// The pixel where a vertex was drawn: from its screen position, or, when the clump crosses the near
// plane and its vertices hold camera-space values, as the near-plane stage projects it (false for a
// vertex it cuts away).
bool pixelOf(const OvVertex* v, int32_t flags, int64_t& x, int64_t& y) {
  if (!(flags & OvScreenCrossesNear)) {
    x = v->screenX >> 16;
    y = v->screenY >> 16;
    return true;
  }
  const auto& stage = orvane::geo().nearStage;
  if (v->cameraDepth < stage.nearDistance) return false;
  OvVertex p{};
  orvane::projectOnNearStage(stage, p, std::bit_cast<float>(v->screenX), std::bit_cast<float>(v->screenY),
                             v->cameraDepth);
  x = p.screenX >> 16;
  y = p.screenY >> 16;
  return true;
}

// The polygon's vertex drawn nearest to the pixel: the first vertex keeps ties against all others,
// among the others the later one wins. -1 when no vertex was drawn.
int32_t nearestVertex(const OvPolygon* polygon, int32_t flags, int32_t x, int32_t y, int32_t& squared) {
  int32_t best = -1;
  int64_t bestDistance = INT64_MAX;
  for (int32_t i = 0; i < polygon->vertexCount; ++i) {
    int64_t px, py;
    if (!pixelOf(polygon->vertices()[i], flags, px, py)) continue;
    const int64_t d = (px - x) * (px - x) + (py - y) * (py - y);
    if (best < 0 || d < bestDistance || (best != 0 && d == bestDistance)) {
      best = i;
      bestDistance = d;
    }
  }
  squared = int32_t(std::min<int64_t>(bestDistance, INT32_MAX));
  return best;
}

// The world point under the pixel on the hit polygon's plane, or the nearest vertex's world position
// when the ray does not meet the plane from its front.
OvVector worldPoint(OvClump* clump, OvPolygon* polygon, int32_t vertex, OvCamera* camera, int32_t x, int32_t y) {
  float plane[4];
  OvVector origin, direction;
  if (OvGetPolygonWorldPlane(polygon, plane) && OvGetCameraPixelRay(camera, x, y, &origin, &direction)) {
    OvNormalizeVector(&direction);
    const double c = double(direction.x) * plane[0] + double(direction.y) * plane[1] + double(direction.z) * plane[2];
    const double e = double(origin.x) * plane[0] + double(origin.y) * plane[1] + double(origin.z) * plane[2] + plane[3];
    if (c < 0 && e > 0) {
      const double t = e / c;
      return {float(origin.x - direction.x * t), float(origin.y - direction.y * t), float(origin.z - direction.z * t)};
    }
  }
  const OvVertex* v = polygon->vertices()[std::max(vertex, 0)];
  OvVector p{v->x, v->y, v->z};
  OvTransformPoint(&p, &clump->ltm);
  return p;
}

auto& traversal() { return state().scenes.traversal; }

// Group set-up from its head: depth cleared inside its clumps' rectangles, its depth range, the depth
// buffer on.
void beginGroup(OvTreeNode* head) {
  OvClearDepthRects(head->groupRects);
  OvSetDepthRange(head->groupDepthMin, head->groupDepthMax);
  OvBeginDepthGroup();
}

// Empties the draw list, releasing what group heads still hold.
void clearDrawList(OvScene* scene) {
  for (int32_t i = 0; i < scene->pendingCount; ++i) {
    OvTreeNode* e = scene->pending[i];
    if (e->flags & OvNodeGroupHead) OvClearGroupRects(e);
    e->flags &= uint8_t(~OvNodeGroupEnd);
  }
  scene->pendingCount = 0;
}

}  // namespace

// ---- One clump ----------------------------------------------------------------------------------------------

int32_t OvRenderClumpNow(OvClump* clump) {
  if (nullArgument(clump)) return 0;
  if (clump->state == OvClumpOff) return 0;
  OvCamera* camera = OvGetCurrentCamera();
  if (nullArgument(camera)) return 0;
  const Placement p = place(clump, camera);
  if (!p.seen()) {
    restore(clump);
    return 0;
  }
  project(clump, camera, p);
  OvDamageCameraRect(camera, p.rect.x, p.rect.y, p.rect.w, p.rect.h);

  if (clump->materialStale) OvSummarizeClumpMaterials(clump);
  OvLightClump(clump);
  const OvDevice& device = state().device;
  if (device.clumpHook) device.clumpHook(clump);

  // In a depth group the group has cleared the depth; an hs clump with editable clears its own.
  const bool grouped = OvInDepthGroup() != 0;
  const bool ownDepth = OvClumpOrderingMode(clump->hints) == 2;
  if (ownDepth && !grouped) device.clearDepthRect(&p.rect);
  const bool depth = grouped || ownDepth;
  OvDrawFn draw = clump->uniform ? (depth ? clump->uniformPair.depth : clump->uniformPair.list)
                                 : (depth ? OvCallDepthRoutine : OvCallListRoutine);
  if (p.flags & (OvScreenCutLeftRight | OvScreenCutTopBottom)) {
    OvSetClipTarget(draw, p.flags & OvClipAllEdges, camera->viewport.w, camera->viewport.h);
    draw = OvClipPolygon2D;
  }
  if (p.flags & OvScreenCrossesNear) {
    OvSetPolygonRenderer(draw);
    draw = OvClipPolygonNear;
  }
  OvDrawClumpPolygons(draw, clump, &p.rect);
  if (clump->userDraws) OvQueueUserDraws(clump, &p.rect, camera);
  restore(clump);
  return 1;
}

OvClump* OvRenderClump(OvClump* clump) {
  if (nullArgument(clump)) return nullptr;
  OvUpdateClumpLTM(clump);
  OvRenderClumpNow(clump);
  return clump;
}

OvPickResult* OvPickClumpAt(OvClump* clump, int32_t x, int32_t y, OvCamera* camera, OvPickResult* result) {
  if (nullArgument(clump) || nullArgument(camera) || nullArgument(result)) return nullptr;
  result->kind = 0;
  const OvScreenRect& viewport = camera->viewport;
  if (x < 0 || y < 0 || x >= viewport.w || y >= viewport.h || clump->state == OvClumpOff) return result;
  const Placement p = place(clump, camera);
  // The rectangle's right and bottom edges still count.
  const OvScreenRect& r = p.rect;
  if (!p.seen() || x < r.x || int64_t(x) > int64_t(r.x) + r.w || y < r.y || int64_t(y) > int64_t(r.y) + r.h) {
    restore(clump);
    return result;
  }
  project(clump, camera, p);
  OvPolygon* hit = OvPickClumpPolygons(p.flags, clump, camera, int32_t(uint32_t(x) << 16), int32_t(uint32_t(y) << 16));
  if (hit) {
    int32_t squared = 0;
    const int32_t vertex = nearestVertex(hit, p.flags, x, y, squared);
    const OvVector w = worldPoint(clump, hit, vertex, camera, x, y);
    result->kind = 1;
    result->clump = clump;
    result->polygon = hit;
    result->vertex = std::max(vertex, 0);
    result->squaredDistance = squared;
    result->worldX = w.x;
    result->worldY = w.y;
    result->worldZ = w.z;
  }
  restore(clump);
  return result;
}

OvPickResult* OvPickClump(OvClump* clump, int32_t x, int32_t y, OvCamera* camera, OvPickResult* result) {
  if (nullArgument(clump) || nullArgument(camera) || nullArgument(result)) return nullptr;
  auto& v = view();
  OvCamera* const saved = v.current;
  v.current = camera;
  OvUpdateClumpLTM(clump);
  OvPickResult* out = OvPickClumpAt(clump, x, y, camera, result);
  v.current = saved;
  return out;
}

// ---- Scenes -------------------------------------------------------------------------------------------------

int32_t OvDrawLeaf(OvTreeNode* entry) {
  if (nullArgument(entry)) return 0;
  if (entry->kind != OvTreeLeaf) {
    OvSetError(OvErrBadTreeNode);
    return 0;
  }
  if (entry->flags & OvNodeInGroup) {
    if (entry->flags & OvNodeGroupHead) {
      beginGroup(entry);
      OvClearGroupRects(entry);
    }
    entry->flags &= uint8_t(~OvNodeGroupEnd);
  } else {
    OvEndDepthGroup();
  }
  OvRenderClumpNow(entry->clump);
  return 1;
}

int32_t OvPickLeaf(OvTreeNode* leaf, OvPickResult* result) {
  if (nullArgument(leaf) || nullArgument(result)) return 0;
  if (leaf->kind != OvTreeLeaf) {
    OvSetError(OvErrBadTreeNode);
    return 0;
  }
  const auto& t = traversal();
  return OvPickClumpAt(leaf->clump, t.pickX, t.pickY, t.camera, result) ? 1 : 0;
}

OvScene* OvRenderScene(OvScene* scene) {
  if (nullArgument(scene)) return nullptr;
  OvCamera* camera = OvGetCurrentCamera();
  if (nullArgument(camera)) return nullptr;
  if (scene->leafCount == 0) return scene;
  OvUpdateCameraViewMatrix(camera);
  if (!OvUpdateSceneTree(scene)) return nullptr;
  if (scene->root) OvTraverseTree(scene->root);
  bool complete = true;
  for (int32_t i = 0; i < scene->pendingCount && complete; ++i) complete = OvDrawLeaf(scene->pending[i]) != 0;
  // The list is emptied after a failed pass too: between updates it holds the leaves waiting to be
  // inserted, and drawn leaves are already in the tree.
  clearDrawList(scene);
  OvEndDepthGroup();
  return complete ? scene : nullptr;
}

OvPickResult* OvPickScene(OvScene* scene, int32_t x, int32_t y, OvCamera* camera, OvPickResult* result) {
  auto& t = traversal();
  t.pickX = x;
  t.pickY = y;
  if (nullArgument(scene) || nullArgument(camera) || nullArgument(result)) return nullptr;
  result->kind = 0;
  if (scene->leafCount == 0) return result;
  if (!OvUpdateSceneTree(scene)) return nullptr;

  auto& v = view();
  OvCamera* const saved = v.current;
  v.current = camera;
  state().device.beginUpdate(camera);
  if (scene->root) OvTraverseTree(scene->root);

  // Front to back. A hit outside a group ends the search; inside one, every member is picked (the
  // clump pick takes only what is nearer than the group's best so far) and the search ends after it.
  OvEndDepthGroup();
  bool done = false, failed = false, groupHit = false;
  const OvTreeNode* groupHead = nullptr;
  for (int32_t i = scene->pendingCount - 1; i >= 0; --i) {
    OvTreeNode* e = scene->pending[i];
    if ((e->flags & OvNodeGroupEnd) && e->groupHeadOfEnd) {
      OvTreeNode* head = e->groupHeadOfEnd;
      if (!done && !failed) beginGroup(head);
      OvClearGroupRects(head);
      e->flags &= uint8_t(~OvNodeGroupEnd);
      groupHead = head;
      groupHit = false;
    }
    if (!done && !failed) {
      OvPickResult hit{};
      if (!OvPickLeaf(e, &hit)) {
        failed = true;
      } else if (hit.kind == 1) {
        *result = hit;
        if (groupHead) groupHit = true;
        else done = true;
      }
    }
    if (e == groupHead) {
      OvEndDepthGroup();
      groupHead = nullptr;
      if (groupHit) done = true;
    }
  }
  OvEndDepthGroup();
  clearDrawList(scene);
  v.current = saved;
  if (saved) state().device.beginUpdate(saved);
  return failed ? nullptr : result;
}
