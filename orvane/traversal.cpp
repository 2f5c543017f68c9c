// Traversal of a scene's separating-plane tree into a back-to-front draw list, and the depth-buffered
// groups formed by the leaves the tree cannot order.
#include <algorithm>
#include <cfloat>

#include "orvane/library_state.h"
#include "orvane/scene_tree.h"

using orvane::state;

namespace {

auto& traversal() { return state().scenes.traversal; }

// Appends a leaf to its scene's draw list (the pending array, empty after the update).
void appendToDrawList(OvTreeNode* leaf) {
  OvScene* s = leaf->scene;
  if (s->pendingCount >= s->pendingCapacity) {
    const int32_t capacity = std::max(s->pendingCount + 1, s->leafCount);
    auto** grown =
        static_cast<OvTreeNode**>(orvane::reallocate(s->pending, size_t(capacity) * sizeof(OvTreeNode*)));
    if (!grown) {
      OvSetError(OvErrNoMemory);
      return;
    }
    s->pending = grown;
    s->pendingCapacity = capacity;
  }
  s->pending[s->pendingCount++] = leaf;
}

void closeGroup(OvScene* s) {
  auto& t = traversal();
  OvTreeNode* head = t.groupHead;
  OvTreeNode* last = s->pendingCount > 0 ? s->pending[s->pendingCount - 1] : nullptr;
  if (!last || last == head) {
    OvClearGroupRects(head);  // a group of one is drawn as an ordinary entry
  } else {
    last->groupHeadOfEnd = head;
    last->flags |= OvNodeGroupEnd;
  }
  t.groupHead = nullptr;
}

// The eye's side of a plane node's middle plane: true when the eye is on the lower side.
bool eyeBelow(const OvTreeNode* plane, const OvCamera* camera) {
  const OvVector& e = camera->position;
  const long double s = (long double)plane->axis.x * e.x + (long double)plane->axis.y * e.y +
                        (long double)plane->axis.z * e.z +
                        ((long double)plane->upperOffset + plane->lowerOffset) * 0.5L;
  return s < 0;
}

void traverse(OvTreeNode* node);

void traverseLeaf(OvTreeNode* leaf) {
  auto& t = traversal();
  leaf->flags &= uint8_t(~(OvNodeGroupHead | OvNodeGroupEnd));
  if (t.lowerSideCount > 0)
    leaf->flags |= OvNodeInGroup;
  else
    leaf->flags &= uint8_t(~OvNodeInGroup);

  bool visible = true;
  if (!t.groupHead && (leaf->flags & (OvNodeGroupMember | OvNodeInGroup))) {
    OvStartGroup(leaf);
    t.groupHead = leaf;
    if (!OvAddToGroup(leaf, leaf)) {
      // The group opens at the next visible leaf instead.
      t.groupHead = nullptr;
      OvClearGroupRects(leaf);
      visible = false;
    }
  } else if (t.groupHead) {
    visible = OvAddToGroup(t.groupHead, leaf) != 0;
  }
  // An unseen leaf is left out of the draw list, but what lies inside it or is drawn after it is
  // still traversed.
  const bool container = (leaf->flags & OvNodeContainer) != 0;
  if (container && visible) appendToDrawList(leaf);

  // A leaf that ends the near side of container planes draws their contents now. The walk stops
  // where it comes up out of a contents subtree: the traversal that entered it goes on from there.
  const OvTreeNode* from = leaf;
  for (OvTreeNode* p = leaf->parent; p && p->kind == OvTreePlane && (p->visitMark & 1);
       from = p, p = p->parent) {
    if (p->contents == from) break;
    if (p->contents) traverse(p->contents);
  }

  if (container) {
    if (leaf->contents) traverse(leaf->contents);
  } else if (visible) {
    appendToDrawList(leaf);
  }
}

void traverse(OvTreeNode* node) {
  auto& t = traversal();
  switch (node->kind) {
    case OvTreeLeaf:
      traverseLeaf(node);
      return;
    case OvTreeList:
      for (int32_t i = 0; i < node->memberCount; ++i) traverse(node->members[i]);
      if (t.groupPlaneDepth == 0 && t.groupHead) closeGroup(node->scene);
      return;
    case OvTreePlane:
      break;
    default:
      OvSetError(OvErrBadTreeNode);
      return;
  }
  const bool below = eyeBelow(node, t.camera);
  node->visitMark = 0;
  if (!(node->flags & OvNodeGroupMember)) {
    traverse(below ? node->upper : node->lower);
    node->visitMark |= 1;
    traverse(below ? node->lower : node->upper);
    return;
  }
  // A plane a straddler could not be kept from: everything under it joins one group, and every
  // leaf on its lower side is drawn with the depth buffer.
  ++t.groupPlaneDepth;
  if (below) {
    traverse(node->upper);
    node->visitMark |= 1;
    ++t.lowerSideCount;
    traverse(node->lower);
    --t.lowerSideCount;
  } else {
    ++t.lowerSideCount;
    traverse(node->lower);
    --t.lowerSideCount;
    node->visitMark |= 1;
    traverse(node->upper);
  }
  if (--t.groupPlaneDepth == 0 && t.groupHead) closeGroup(node->scene);
}

}  // namespace

OvTreeNode* OvTraverseTree(OvTreeNode* node) {
  if (orvane::nullArgument(node)) return nullptr;
  auto& t = traversal();
  t.camera = OvGetCurrentCamera();
  if (orvane::nullArgument(t.camera)) return nullptr;
  OvUpdateCameraViewMatrix(t.camera);
  t.lowerSideCount = 0;
  t.groupPlaneDepth = 0;
  t.groupHead = nullptr;
  traverse(node);
  if (t.groupHead) closeGroup(node->scene);
  return node;
}

int32_t OvAddToGroup(OvTreeNode* head, OvTreeNode* leaf) {
  if (leaf->kind != OvTreeLeaf) {
    OvSetError(OvErrBadTreeNode);
    return 0;
  }
  OvClump* clump = leaf->clump;
  OvMatrix work;
  OvScreenRect rect{};
  float nearest = 0.0f, farthest = 0.0f;
  const int32_t code = OvComputeClumpScreenRect(clump, &work, traversal().camera, &rect, &nearest, &farthest);
  if (clump->axisAlignment != OvAlignNone) OvRestoreClumpLTM(clump);
  if (code == OvScreenInvisible || rect.w <= 0 || rect.h <= 0) return 0;
  leaf->flags |= OvNodeInGroup;
  head->groupDepthMin = std::min(head->groupDepthMin, nearest);
  head->groupDepthMax = std::max(head->groupDepthMax, farthest);
  head->groupRects = OvAddRectToList(head->groupRects, &rect);
  return 1;
}

void OvStartGroup(OvTreeNode* node) {
  node->groupDepthMin = FLT_MAX;
  node->groupDepthMax = FLT_MIN;
  OvFreeRectList(node->groupRects);
  node->groupRects = nullptr;
  node->flags |= OvNodeGroupHead;
}

void OvClearGroupRects(OvTreeNode* node) {
  OvFreeRectList(node->groupRects);
  node->groupRects = nullptr;
  node->flags &= uint8_t(~(OvNodeInGroup | OvNodeGroupHead));
}
