// The separating-plane tree of a scene's clumps: leaves and their boxes, the separating-axis search,
// insertion with straddles, containers and lists, removal and flattening, and the update that
// brings the tree up to date before a render or pick.
#include "orvane/scene_tree.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "orvane/library_state.h"
#include "orvane/light.h"

using orvane::geo;
using orvane::nullArgument;

namespace {

// Gaps are compared with > -0.01. Projections that overlap by up to 0.01 still count as separated,
// so touching boxes can be split by a plane.
constexpr float kSeparationTolerance = -0.01f;
constexpr std::array<OvVector, 3> kWorldAxes = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// Only leaves carry a clump matrix. A leaf with an identity matrix is treated as already being in
// world space.
bool hasMatrix(const OvTreeNode* n) { return n->kind == OvTreeLeaf && !n->clump->ltm.identity; }

bool isContainer(const OvTreeNode* n) { return (n->flags & OvNodeContainer) != 0; }

// The pending array of a scene grows to hold `count` entries; false when memory runs out.
bool reservePending(OvScene* s, int32_t count) {
  // The array only grows here, and its capacity becomes exactly count.
  if (count <= s->pendingCapacity) return true;
  auto** grown =
      static_cast<OvTreeNode**>(orvane::reallocate(s->pending, size_t(count) * sizeof(OvTreeNode*)));
  if (!grown) return false;
  s->pending = grown;
  s->pendingCapacity = count;
  return true;
}

// Appends a leaf that leaves the tree to its scene's pending array. The array holds every leaf of the
// scene at most once, so its capacity (the leaf count) always suffices; growing is a safety net.
void appendPending(OvTreeNode* leaf) {
  OvScene* s = leaf->scene;
  // A pending leaf is neither in the tree nor attached to any parent.
  leaf->flags &= uint8_t(~OvNodeInTree);
  leaf->parent = nullptr;
  if (!reservePending(s, s->pendingCount + 1)) return;
  s->pending[s->pendingCount++] = leaf;
}

// Replaces `old` by `replacement` wherever `old` hangs: the scene's root, a container's contents or a
// plane's child slot. The replacement takes old's parent.
void replaceInParent(OvTreeNode* old, OvTreeNode* replacement) {
  // Tries the root, then a contents link, then a plane's child slot. A list parent matches none of
  // these and is left unchanged.
  OvTreeNode* parent = old->parent;
  if (replacement) replacement->parent = parent;
  if (!parent) {
    if (old->scene->root == old) old->scene->root = replacement;
  } else if (parent->contents == old) {
    parent->contents = replacement;
  } else if (parent->kind == OvTreePlane) {
    (parent->upper == old ? parent->upper : parent->lower) = replacement;
  }
}

// A point p along the axis is on the upper side when p + upperOffset > 0, and on the lower side
// when p + lowerOffset < 0. For example, with upper spanning [5,7] and lower spanning [1,3],
// upperOffset is -5 and lowerOffset is -3.
OvTreeNode* makePlane(OvTreeNode* parent, OvTreeNode* upper, OvTreeNode* lower, const OvVector& axis,
                      float upperOffset, float lowerOffset) {
  OvTreeNode* p = OvCreateTreeNode(OvTreePlane, upper->scene, parent);
  if (!p) return nullptr;
  p->axis = axis;
  p->upperOffset = upperOffset;
  p->lowerOffset = lowerOffset;
  p->upper = upper;
  p->lower = lower;
  // The plane's box is the union of its two children's world boxes.
  OvUpdatePlaneBox(p, upper, lower);
  upper->parent = lower->parent = p;
  return p;
}

// Inserts a leaf into a node's contents (it becomes the contents when there are none).
bool insertIntoContents(OvTreeNode* node, OvTreeNode* leaf) {
  if (!node->contents) {
    node->contents = leaf;
    leaf->parent = node;
    return true;
  }
  // The existing contents may be replaced by a new plane or list on top, which becomes the
  // contents and takes the node as parent.
  OvTreeNode* top = OvInsertIntoTree(node->contents, leaf);
  if (!top) return false;
  node->contents = top;
  top->parent = node;
  return true;
}

// The box stores lo and hi interleaved per axis. size is the squared diagonal: extents 1, 2, 2
// give size 9.
void setBox(OvTreeNode* n, const float* lo, const float* hi) {
  for (int i = 0; i < 3; ++i) {
    n->box[2 * i] = lo[i];
    n->box[2 * i + 1] = hi[i];
    n->extents[i] = hi[i] - lo[i];
  }
  n->size = n->extents[0] * n->extents[0] + n->extents[1] * n->extents[1] + n->extents[2] * n->extents[2];
}

// The union of the nodes' projections onto the world axes.
void unionBox(OvTreeNode* target, const OvTreeNode* const* nodes, int32_t count) {
  // Each node is projected onto each world axis, so rotated clumps contribute their full extent
  // along x, y and z.
  float lo[3], hi[3];
  for (int i = 0; i < 3; ++i) {
    lo[i] = FLT_MAX;
    hi[i] = -FLT_MAX;
    for (int32_t k = 0; k < count; ++k) {
      float a, b;
      OvProjectNode(nodes[k], &kWorldAxes[size_t(i)], &a, &b);
      lo[i] = std::min(lo[i], a);
      hi[i] = std::max(hi[i], b);
    }
  }
  setBox(target, lo, hi);
}

// The centre of `from`'s box, in world space, then in `into`'s frame; true when it lies inside
// `into`'s box (half-open on every axis).
bool centreInside(const OvTreeNode* from, const OvTreeNode* into) {
  // The box centre is taken in from's local frame, then moved to world space, then into into's
  // local frame.
  OvVector c{(from->box[0] + from->box[1]) * 0.5f, (from->box[2] + from->box[3]) * 0.5f,
             (from->box[4] + from->box[5]) * 0.5f};
  if (hasMatrix(from)) OvTransformPoint(&c, &from->clump->ltm);
  if (hasMatrix(into)) OvTransformPoint(&c, &into->clump->inverseLtm);
  const float v[3] = {c.x, c.y, c.z};
  for (int i = 0; i < 3; ++i)
    if (!(into->box[2 * i] <= v[i] && v[i] < into->box[2 * i + 1])) return false;
  return true;
}

// The face axes of a node: the columns of its clump's inverse matrix, or the world axes.
std::array<OvVector, 3> faceAxes(const OvTreeNode* n) {
  // In the row-vector convention the matrix code uses, the columns of the inverse give the world
  // directions of the box's face normals.
  if (!hasMatrix(n)) return kWorldAxes;
  const auto& m = n->clump->inverseLtm.m;
  return {{{m[0][0], m[1][0], m[2][0]}, {m[0][1], m[1][1], m[2][1]}, {m[0][2], m[1][2], m[2][2]}}};
}

// The edge directions of a node: the rows of its clump's matrix, or the world axes.
std::array<OvVector, 3> edgeAxes(const OvTreeNode* n) {
  // Row i of the matrix is the world direction of local axis i.
  if (!hasMatrix(n)) return kWorldAxes;
  const auto& m = n->clump->ltm.m;
  return {{{m[0][0], m[0][1], m[0][2]}, {m[1][0], m[1][1], m[1][2]}, {m[2][0], m[2][1], m[2][2]}}};
}

// Walks the empty-leaf list, which is linked through contents.
bool listed(const OvTreeNode* head, const OvTreeNode* leaf) {
  for (const OvTreeNode* e = head; e; e = e->contents)
    if (e == leaf) return true;
  return false;
}

// Sorts by size, smallest first. The update pops from the end, so the largest leaves are inserted
// first.
void sortPending(OvScene* s) {
  std::sort(s->pending, s->pending + s->pendingCount,
            [](const OvTreeNode* a, const OvTreeNode* b) { return OvCompareLeafSize(a, b) < 0; });
}

}  // namespace

// ---- Nodes
// ---------------------------------------------------------------------------------------------------

OvTreeNode* OvCreateTreeNode(uint32_t kind, OvScene* scene, OvTreeNode* parent) {
  // Only kinds from leaf to plane are accepted.
  if (kind < OvTreeLeaf || kind > OvTreePlane) {
    OvSetError(OvErrBadTreeNode);
    return nullptr;
  }
  auto* n = static_cast<OvTreeNode*>(orvane::allocate(sizeof(OvTreeNode)));
  if (!n) {
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  std::memset(static_cast<void*>(n), 0, sizeof(OvTreeNode));
  n->kind = kind;
  n->scene = scene;
  n->parent = parent;
  return n;
}

// Frees the node's own list array and group rects. Children, members and the clump are left to the
// caller.
void OvFreeTreeNode(OvTreeNode* node) {
  if (!node) return;
  if (node->kind == OvTreeList) orvane::release(node->members);
  OvFreeRectList(node->groupRects);
  orvane::release(node);
}

int32_t OvCountList(const OvLight* head) {
  int32_t n = 0;
  for (; head; head = head->next) ++n;
  return n;
}

OvLight* OvUnlinkFromList(OvLight* head, const OvLight* item) {
  // Walking a pointer to each link lets the head itself be removed. A list without the item comes
  // back unchanged.
  for (OvLight** at = &head; *at; at = &(*at)->next) {
    if (*at == item) {
      *at = item->next;
      break;
    }
  }
  return head;
}

// Only switched-on lights are returned. A clump with no scene gets none.
OvLight* OvGetClumpSceneLights(OvClump* clump) {
  if (nullArgument(clump)) return nullptr;
  return clump->scene ? clump->scene->onLights : nullptr;
}

int32_t OvGetClumpSceneLightCounter(OvClump* clump) {
  // A clump with no scene reports the initial counter value.
  if (nullArgument(clump)) return OvInitialLightCounter;
  return clump->scene ? clump->scene->lightCounter : OvInitialLightCounter;
}

// ---- Boxes and projections
// -----------------------------------------------------------------------------------

void OvUpdateLeafBox(OvTreeNode* leaf) {
  const OvClump* c = leaf->clump;
  const OvVertexArray* a = c->vertices;
  // A clump with no vertex array, no vertices past the corner slots, or no polygons goes on the
  // empty list. Its size of -1 sorts it first, so it is inserted last.
  if (!a || a->length <= OvCornerSlots || c->polygonCount == 0) {
    leaf->flags |= OvNodeEmpty;
    leaf->size = -1.0f;
    return;
  }
  // Corner slot 6 holds the three minima, slot 1 the three maxima.
  const OvVertex& mn = a->slots()[6];
  const OvVertex& mx = a->slots()[1];
  float lo[3] = {mn.x, mn.y, mn.z}, hi[3] = {mx.x, mx.y, mx.z};
  leaf->flags &= uint8_t(~OvNodeEmpty);
  // For example, a 2 × 2 × 1 box has diagonal 3, so it becomes a cube of side 3 around the same
  // centre.
  if (c->axisAlignment != OvAlignNone) {
    // A cube around the centre whose side is the box's diagonal holds the clump in any turn.
    const float e[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
    const float d = OvTableSqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    for (int i = 0; i < 3; ++i) {
      const float centre = (lo[i] + hi[i]) * 0.5f;
      lo[i] = centre - d * 0.5f;
      hi[i] = centre + d * 0.5f;
    }
  }
  setBox(leaf, lo, hi);
}

void OvUpdateNodeSize(OvTreeNode* node) {
  OvVector e{node->extents[0], node->extents[1], node->extents[2]};
  // The extents are taken through the clump's matrix, so a scaled clump sorts by its world size.
  if (hasMatrix(node)) OvTransformVector(&e, &node->clump->ltm);
  node->size = e.x * e.x + e.y * e.y + e.z * e.z;
}

void OvUpdateLeaf(OvTreeNode* leaf) {
  if (!(leaf->flags & OvNodeEmpty)) OvUpdateNodeSize(leaf);
}

void OvProjectNode(const OvTreeNode* node, const OvVector* axis, float* minimum, float* maximum) {
  // r becomes the axis expressed in the node's local frame, and base is the translation projected
  // onto the axis. Each box corner is then picked by sign. For example, with r = (-1,0,0) and x in
  // [2,5], the range is [-5,-2].
  double r[3] = {axis->x, axis->y, axis->z}, base = 0.0;
  if (hasMatrix(node)) {
    const auto& m = node->clump->ltm.m;
    for (int i = 0; i < 3; ++i)
      r[i] = double(m[i][0]) * axis->x + double(m[i][1]) * axis->y + double(m[i][2]) * axis->z;
    base = double(m[3][0]) * axis->x + double(m[3][1]) * axis->y + double(m[3][2]) * axis->z;
  }
  double lo = base, hi = base;
  for (int i = 0; i < 3; ++i) {
    const double mn = node->box[2 * i], mx = node->box[2 * i + 1];
    lo += r[i] * (r[i] < 0 ? mx : mn);
    hi += r[i] * (r[i] < 0 ? mn : mx);
  }
  *minimum = float(lo);
  *maximum = float(hi);
}

void OvUpdateListBox(OvTreeNode* list) { unionBox(list, list->members, list->memberCount); }

void OvUpdatePlaneBox(OvTreeNode* target, const OvTreeNode* a, const OvTreeNode* b) {
  const OvTreeNode* both[2] = {a, b};
  unionBox(target, both, 2);
}

// ---- The separating-axis search
// ----------------------------------------------------------------------------

int32_t OvFindSeparatingPlane(OvTreeNode* a, OvTreeNode* b, OvVector* axis, float* upperOffset,
                              float* lowerOffset) {
  // The inverse matrices are refreshed first, because centreInside and faceAxes read inverseLtm.
  for (OvTreeNode* n : {a, b}) {
    if (hasMatrix(n) && n->clump->ltm.changed) {
      OvMatrixInvert(&n->clump->ltm, &n->clump->inverseLtm);
      n->clump->ltm.changed = 0;
    }
  }
  // If either centre lies inside the other's box, the two can never be split by a plane, so no
  // axis is tried.
  if (centreInside(b, a) || centreInside(a, b)) return OvSideStraddle;

  auto tryAxis = [&](const OvVector& candidate) -> int32_t {
    OvVector n;
    if (OvUnitVector(&n, &candidate) == 0.0) return 0;
    float a0, a1, b0, b1;
    OvProjectNode(a, &n, &a0, &a1);
    OvProjectNode(b, &n, &b0, &b1);
    // a lies above b, so a becomes the upper child and the offsets are taken from a's minimum and
    // b's maximum.
    if (a0 - b1 > kSeparationTolerance) {
      *axis = n;
      *upperOffset = -a0;
      *lowerOffset = -b1;
      return OvSideUpper;
    }
    if (b0 - a1 > kSeparationTolerance) {
      *axis = n;
      *upperOffset = -b0;
      *lowerOffset = -a1;
      return OvSideLower;
    }
    return 0;
  };
  // When neither node is rotated, both have only the world axes, which a has already tried.
  // Otherwise b's faces and the nine edge cross products follow. Parallel edges give a zero
  // vector, which tryAxis skips.
  for (const OvVector& n : faceAxes(a))
    if (int32_t r = tryAxis(n)) return r;
  if (!hasMatrix(a) && !hasMatrix(b)) return OvSideStraddle;
  for (const OvVector& n : faceAxes(b))
    if (int32_t r = tryAxis(n)) return r;
  const auto ea = edgeAxes(a), eb = edgeAxes(b);
  for (const OvVector& i : ea) {
    for (const OvVector& j : eb) {
      OvVector c;
      OvCrossProduct(&i, &j, &c);
      if (int32_t r = tryAxis(c)) return r;
    }
  }
  return OvSideStraddle;
}

// u > 0 means the node starts past where the upper side begins, and w < 0 means it ends before the
// lower side ends. A node in the gap widens one side to take it. For example, with the upper side
// at 5 and the lower side at 3, a node [2,4] makes lowerOffset -4. A node [3.5,6] makes
// upperOffset -3.5.
int32_t OvClassifyNodeToPlane(OvTreeNode* plane, const OvTreeNode* node) {
  float lo, hi;
  OvProjectNode(node, &plane->axis, &lo, &hi);
  const float u = lo + plane->upperOffset, w = hi + plane->lowerOffset;
  if (w < 0) return OvSideLower;
  if (u > 0) return OvSideUpper;
  if (u + w < 0 && hi < -plane->upperOffset) {
    plane->lowerOffset -= w;  // the lower side moves up to the node's far end
    return OvSideLower;
  }
  if (lo > -plane->lowerOffset) {
    plane->upperOffset += -u;  // the upper side moves down to the node's near end
    return OvSideUpper;
  }
  return OvSideStraddle;
}

// The point is compared with the middle of the gap, so every point gets a side. For offsets -5 and
// -3, the split is at 4, and 4 itself counts as upper.
int32_t OvClassifyPointToPlane(const OvTreeNode* plane, const OvVector* p) {
  const double s = double(plane->axis.x) * p->x + double(plane->axis.y) * p->y +
                   double(plane->axis.z) * p->z + (double(plane->upperOffset) + plane->lowerOffset) * 0.5;
  return s < 0 ? OvSideLower : OvSideUpper;
}

// ---- Insertion
// -----------------------------------------------------------------------------------------------

OvTreeNode* OvInsertIntoTree(OvTreeNode* node, OvTreeNode* leaf) {
  // Returns the node that now stands where node stood, or null on failure, so callers can re-hang
  // it.
  switch (node->kind) {
    case OvTreePlane:
      return OvInsertIntoPlane(node, leaf);
    case OvTreeLeaf:
    case OvTreeList:
      return OvInsertIntoNode(node, leaf);
    default:
      OvSetError(OvErrBadTreeNode);
      return nullptr;
  }
}

// A leaf is wrapped in a new two-member list that takes the leaf's parent. An existing list grows
// by one slot. The returned node replaces the old one in its parent.
OvTreeNode* OvMakeList(OvTreeNode* node, OvTreeNode* leaf) {
  if (node->kind == OvTreeLeaf) {
    OvTreeNode* list = OvCreateTreeNode(OvTreeList, node->scene, node->parent);
    if (!list) return nullptr;
    list->members = static_cast<OvTreeNode**>(orvane::allocate(2 * sizeof(OvTreeNode*)));
    if (!list->members) {
      OvFreeTreeNode(list);
      OvSetError(OvErrNoMemory);
      return nullptr;
    }
    list->members[0] = node;
    list->members[1] = leaf;
    list->memberCount = 2;
    node->flags |= OvNodeGroupMember;
    node->parent = list;
    node = list;
  } else {
    auto** grown = static_cast<OvTreeNode**>(
        orvane::reallocate(node->members, size_t(node->memberCount + 1) * sizeof(OvTreeNode*)));
    if (!grown) {
      OvSetError(OvErrNoMemory);
      return nullptr;
    }
    node->members = grown;
    node->members[node->memberCount++] = leaf;
  }
  leaf->flags |= OvNodeGroupMember;
  leaf->parent = node;
  OvUpdateListBox(node);
  return node;
}

OvTreeNode* OvInsertIntoNode(OvTreeNode* node, OvTreeNode* leaf) {
  OvVector axis;
  float upper, lower;
  // When separated, the new plane takes node's place and puts whichever side is above as the upper
  // child.
  const int32_t side = OvFindSeparatingPlane(node, leaf, &axis, &upper, &lower);
  if (side != OvSideStraddle) {
    OvTreeNode* up = side == OvSideLower ? leaf : node;
    OvTreeNode* down = side == OvSideLower ? node : leaf;
    OvTreeNode* p = makePlane(node->parent, up, down, axis, upper, lower);
    if (!p) return nullptr;
    // A plane between two containers becomes a container too, so later straddlers go into its
    // contents.
    if (isContainer(up) && isContainer(down)) p->flags |= OvNodeContainer;
    return p;
  }
  // A straddler with a container goes inside it. A container leaf with nothing inside takes the
  // node as its contents. Anything else is grouped into a list.
  if (isContainer(node)) return insertIntoContents(node, leaf) ? node : nullptr;
  if (isContainer(leaf) && !leaf->contents) {
    leaf->parent = node->parent;
    leaf->contents = node;
    node->parent = leaf;
    return leaf;
  }
  return OvMakeList(node, leaf);
}

// Returns -1 on failure, 1 when the leaf was placed with *top set, and 0 when it was not placed.
// First it tries separating the leaf from the whole plane, then putting it into a container child
// it straddles.
int32_t OvPlaceStraddler(OvTreeNode* plane, OvTreeNode* leaf, OvTreeNode** top) {
  OvVector axis;
  float upper, lower;
  const int32_t side = OvFindSeparatingPlane(plane, leaf, &axis, &upper, &lower);
  if (side != OvSideStraddle) {
    OvTreeNode* up = side == OvSideLower ? leaf : plane;
    OvTreeNode* down = side == OvSideLower ? plane : leaf;
    OvTreeNode* p = makePlane(plane->parent, up, down, axis, upper, lower);
    if (!p) return -1;
    *top = p;
    return 1;
  }
  for (OvTreeNode* child : {plane->upper, plane->lower}) {
    if (isContainer(child) && OvFindSeparatingPlane(child, leaf, &axis, &upper, &lower) == OvSideStraddle) {
      if (!insertIntoContents(child, leaf)) return -1;
      *top = plane;
      return 1;
    }
  }
  return 0;
}

OvTreeNode* OvInsertIntoPlane(OvTreeNode* plane, OvTreeNode* leaf) {
  OvScene* s = plane->scene;
  const int32_t side = OvClassifyNodeToPlane(plane, leaf);
  if (side != OvSideStraddle) {
    // The box is widened before descending, so it covers the leaf whichever subtree takes it.
    OvUpdatePlaneBox(plane, plane, leaf);
    OvTreeNode*& child = side == OvSideLower ? plane->lower : plane->upper;
    OvTreeNode* top = OvInsertIntoTree(child, leaf);
    if (!top) return nullptr;
    child = top;
    top->parent = plane;
    return plane;
  }
  if (isContainer(plane)) return insertIntoContents(plane, leaf) ? plane : nullptr;
  // While building, an unplaceable straddler is marked as a group member along with the plane, and
  // goes into the upper subtree. The scene records that the tree now holds groups.
  if (s->treeFlags & OvTreeBuilding) {
    OvTreeNode* top = plane;
    const int32_t placed = OvPlaceStraddler(plane, leaf, &top);
    if (placed < 0) return nullptr;
    if (placed > 0) return top;
    OvUpdatePlaneBox(plane, plane, leaf);
    leaf->flags |= OvNodeGroupMember;
    plane->flags |= OvNodeGroupMember;
    s->treeFlags |= OvTreeGroupsPresent;
    OvTreeNode* upperTop = OvInsertIntoTree(plane->upper, leaf);
    if (!upperTop) return nullptr;
    plane->upper = upperTop;
    upperTop->parent = plane;
    return plane;
  }
  s->treeFlags |= OvTreeFullRebuild;  // left out of the tree: the update rebuilds it
  return plane;
}

int32_t OvInsertLeaf(OvScene* scene, OvTreeNode* leaf) {
  // Only the low four flag bits survive.
  leaf->parent = nullptr;
  leaf->flags &= 0x0F;
  // Empty leaves bypass the tree. They are prepended to the empty list through contents and not
  // marked in-tree.
  if (leaf->flags & OvNodeEmpty) {
    leaf->contents = scene->emptyLeaves;
    scene->emptyLeaves = leaf;
    return 1;
  }
  if (!scene->root) {
    scene->root = leaf;
  } else {
    OvTreeNode* top = OvInsertIntoTree(scene->root, leaf);
    if (!top) return 0;
    scene->root = top;
    top->parent = nullptr;
  }
  leaf->flags |= OvNodeInTree;
  return 1;
}

// ---- Removal
// -------------------------------------------------------------------------------------------------

void OvFlattenTree(OvTreeNode** subtree) {
  // The slot is cleared before descending, so nothing keeps pointing at freed nodes. Contents go
  // first, then children. Leaves go to pending, and plane and list nodes are freed once they are
  // empty.
  OvTreeNode* n = *subtree;
  if (!n) return;
  *subtree = nullptr;
  OvFlattenTree(&n->contents);
  switch (n->kind) {
    case OvTreeLeaf:
      appendPending(n);
      return;
    case OvTreeList:
      for (int32_t i = 0; i < n->memberCount; ++i) OvFlattenTree(&n->members[i]);
      break;
    case OvTreePlane:
      OvFlattenTree(&n->upper);
      OvFlattenTree(&n->lower);
      break;
    default:
      OvSetError(OvErrBadTreeNode);
      return;
  }
  OvFreeTreeNode(n);
}

void OvUnlinkFromPlane(OvTreeNode* node) {
  OvTreeNode* plane = node->parent;
  // The plane is dropped and the sibling takes its place in the plane's parent.
  OvTreeNode* sibling = plane->upper == node ? plane->lower : plane->upper;
  // Whatever lay inside a container plane waits for reinsertion rather than going with the node.
  OvFlattenTree(&plane->contents);
  replaceInParent(plane, sibling);
  node->parent = nullptr;
  OvFreeTreeNode(plane);
}

void OvDissolveList(OvTreeNode* leaf) {
  OvTreeNode* list = leaf->parent;
  // A list in a plane's child slot leaves together with its plane. A list at the root or in
  // contents just leaves an empty slot.
  if (list->parent && list->parent->kind == OvTreePlane && list->parent->contents != list) {
    OvUnlinkFromPlane(list);
  } else {
    replaceInParent(list, nullptr);
  }
  // The other members are requeued for insertion on their own.
  for (int32_t i = 0; i < list->memberCount; ++i)
    if (list->members[i] != leaf) appendPending(list->members[i]);
  leaf->parent = nullptr;
  OvFreeTreeNode(list);
}

void OvUnlinkLeaf(OvTreeNode* leaf) {
  // A container's contents go to pending before the leaf leaves, so they are not lost with it.
  if (isContainer(leaf)) OvFlattenTree(&leaf->contents);
  OvTreeNode* parent = leaf->parent;
  if (!parent) {
    if (leaf->scene->root == leaf) leaf->scene->root = nullptr;
  } else if (parent->contents == leaf) {
    parent->contents = nullptr;
  } else if (parent->kind == OvTreeList) {
    OvDissolveList(leaf);
  } else if (parent->kind == OvTreePlane) {
    OvUnlinkFromPlane(leaf);
  }
  // Also called when requeuing, so the leaf ends up pending in every case.
  appendPending(leaf);
}

void OvUnlinkEmptyLeaf(OvTreeNode* leaf) {
  OvScene* s = leaf->scene;
  for (OvTreeNode** at = &s->emptyLeaves; *at; at = &(*at)->contents) {
    if (*at == leaf) {
      *at = leaf->contents;
      break;
    }
  }
  leaf->contents = nullptr;
  appendPending(leaf);
}

void OvRemoveLeafFromScene(OvTreeNode* leaf) {
  OvScene* s = leaf->scene;
  if (!s) return;
  if (leaf->flags & OvNodeInTree)
    OvUnlinkLeaf(leaf);
  else if (listed(s->emptyLeaves, leaf))
    OvUnlinkEmptyLeaf(leaf);
  for (int32_t i = 0; i < s->pendingCount; ++i) {
    if (s->pending[i] == leaf) {
      // Swap removal does not keep the order. The update sorts again anyway.
      s->pending[i] = s->pending[--s->pendingCount];
      break;
    }
  }
  --s->leafCount;
  // The tree is rebuilt at the next update, whatever the leaf's position was.
  s->treeFlags |= OvTreeFullRebuild;
  // The pending array shrinks to the leaf count. When no leaves are left, its capacity stays as it
  // was.
  if (s->leafCount > 0 && s->leafCount < s->pendingCapacity) {
    if (auto** shrunk = static_cast<OvTreeNode**>(
            orvane::reallocate(s->pending, size_t(s->leafCount) * sizeof(OvTreeNode*)))) {
      s->pending = shrunk;
      s->pendingCapacity = s->leafCount;
    }
  }
  leaf->scene = nullptr;
}

void OvDeleteClumpLeaf(OvTreeNode* leaf) {
  if (!leaf) return;
  OvRemoveLeafFromScene(leaf);
  OvFreeTreeNode(leaf);
}

// ---- Membership
// ----------------------------------------------------------------------------------------------

OvScene* OvAddLeafToScene(OvScene* scene, OvClump* clump) {
  // The clump keeps one leaf across scenes. An existing leaf is first taken out of its old scene.
  if (nullArgument(scene) || nullArgument(clump)) return nullptr;
  OvTreeNode* leaf = clump->leaf;
  const bool made = leaf == nullptr;
  if (made) {
    leaf = OvCreateTreeNode(OvTreeLeaf, scene, nullptr);
    if (!leaf) return nullptr;
    leaf->clump = clump;
    // A new leaf starts with a stale box and takes its container flag from the clump's hints.
    leaf->flags = OvNodeBoxStale | ((clump->hints & OvHintContainer) ? OvNodeContainer : 0);
  } else if (leaf->scene) {
    OvRemoveLeafFromScene(leaf);
  }
  // Reserving max(leafCount, pendingCount) + 1 keeps room for every leaf of the scene in the
  // pending array. A leaf made here is freed when the reservation fails.
  if (!reservePending(scene, std::max(scene->leafCount, scene->pendingCount) + 1)) {
    if (made) OvFreeTreeNode(leaf);
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  clump->leaf = leaf;
  leaf->scene = scene;
  leaf->parent = nullptr;
  leaf->flags &= uint8_t(~OvNodeInTree);
  scene->pending[scene->pendingCount++] = leaf;
  ++scene->leafCount;
  clump->scene = scene;
  clump->lightingStamp = 0;
  return scene;
}

OvScene* OvAddHierarchyToScene(OvScene* scene, OvClump* clump) {
  if (nullArgument(scene) || nullArgument(clump)) return nullptr;
  return orvane::enterHierarchy(scene, clump) ? scene : nullptr;
}

void OvRemoveHierarchyFromScene(OvClump* clump) {
  // Children are removed first, then the clump itself.
  for (OvClump* c = clump->firstChild; c; c = c->nextSibling) OvRemoveHierarchyFromScene(c);
  OvRemoveClumpLeaf(clump);
}

void OvRemoveClumpLeaf(OvClump* clump) {
  if (clump->leaf) OvRemoveLeafFromScene(clump->leaf);
}

void OvRequeueClumpLeaf(OvClump* clump) {
  OvTreeNode* leaf = clump->leaf;
  // A leaf that is already pending, or has no scene, is left as it is.
  if (!leaf || !leaf->scene) return;
  if (leaf->flags & OvNodeInTree)
    OvUnlinkLeaf(leaf);
  else if (listed(leaf->scene->emptyLeaves, leaf))
    OvUnlinkEmptyLeaf(leaf);
}

void OvSetLeafContainer(OvClump* clump, int32_t on) {
  // The leaf is requeued while the old flag still holds, so a former container's contents are
  // flattened before the flag goes.
  OvRequeueClumpLeaf(clump);
  if (OvTreeNode* leaf = clump->leaf) {
    if (on)
      leaf->flags |= OvNodeContainer;
    else
      leaf->flags &= uint8_t(~OvNodeContainer);
  }
}

void OvMarkLeafBoxDirty(OvTreeNode* leaf) { leaf->flags |= OvNodeBoxStale; }

// ---- Update
// --------------------------------------------------------------------------------------------------

int32_t OvCompareLeafSize(const OvTreeNode* a, const OvTreeNode* b) {
  return a->size < b->size ? -1 : (a->size > b->size ? 1 : 0);
}

// With a null array, this only counts. It returns the next free index: for a leaf at start 0, it
// returns 1.
int32_t OvCollectTreeClumps(OvClump** array, int32_t start, const OvTreeNode* node) {
  if (!node) return start;
  switch (node->kind) {
    case OvTreeLeaf:
      if (array) array[start] = node->clump;
      ++start;
      break;
    case OvTreeList:
      for (int32_t i = 0; i < node->memberCount; ++i)
        start = OvCollectTreeClumps(array, start, node->members[i]);
      break;
    case OvTreePlane:
      start = OvCollectTreeClumps(array, start, node->upper);
      start = OvCollectTreeClumps(array, start, node->lower);
      break;
    default:
      return start;
  }
  return OvCollectTreeClumps(array, start, node->contents);
}

void OvUpdateTopClump(OvClump* clump) { OvUpdateHierarchyLTM(clump); }

// Brings top-clump matrices up to date, then inserts the pending leaves. Returns 1 when done, or 0
// when an insertion fails.
int32_t OvUpdateSceneTree(OvScene* s) {
  if (nullArgument(s)) return 0;
  {
    // Bringing matrices up to date can take leaves out of the tree, so the clumps are listed first.
    std::vector<OvClump*> clumps(size_t(OvCollectTreeClumps(nullptr, 0, s->root)));
    OvCollectTreeClumps(clumps.data(), 0, s->root);
    for (int32_t i = 0; i < s->pendingCount; ++i) clumps.push_back(s->pending[i]->clump);
    for (const OvTreeNode* e = s->emptyLeaves; e; e = e->contents) clumps.push_back(e->clump);
    for (OvClump* c : clumps)
      if (!c->parent) OvUpdateTopClump(c);
  }
  // With nothing pending and no rebuild requested, only the matrices needed updating.
  if (s->pendingCount == 0 && !(s->treeFlags & OvTreeFullRebuild)) return 1;
  // A requested rebuild moves every leaf back to pending and inserts it again with straddlers
  // allowed.
  if ((s->treeFlags & OvTreeFullRebuild) && s->root) {
    OvFlattenTree(&s->root);
    s->treeFlags |= OvTreeBuilding;
  }
  if (!s->root) {
    s->treeFlags |= OvTreeBuilding;
  } else if (s->treeFlags & OvTreeGroupsPresent) {
    OvFlattenTree(&s->root);
    s->treeFlags &= ~(OvTreeBuilding | OvTreeGroupsPresent);
    s->treeFlags |= OvTreeBuilding;
  }
  for (int32_t i = 0; i < s->pendingCount; ++i) {
    OvTreeNode* leaf = s->pending[i];
    // Boxes are measured only when stale. Sizes are recomputed for every pending leaf, because
    // their matrices may have changed.
    if (leaf->flags & OvNodeBoxStale) {
      OvUpdateLeafBox(leaf);
      leaf->flags &= uint8_t(~OvNodeBoxStale);
    }
    OvUpdateLeaf(leaf);
  }
  sortPending(s);
  // Leaves are taken from the end, so the largest go in first.
  while (s->pendingCount > 0) {
    OvTreeNode* leaf = s->pending[--s->pendingCount];
    if (!OvInsertLeaf(s, leaf)) {
      // The leaf is still in its slot, so restoring the count puts it back in pending.
      ++s->pendingCount;  // stays pending for the next update
      leaf->flags &= uint8_t(~OvNodeInTree);
      return 0;
    }
    if ((s->treeFlags & OvTreeFullRebuild) && !(s->treeFlags & OvTreeBuilding)) {
      // A straddle outside a rebuild: start again from scratch, largest leaves first.
      leaf->flags &= uint8_t(~OvNodeInTree);
      ++s->pendingCount;
      OvFlattenTree(&s->root);
      s->treeFlags |= OvTreeBuilding;
      sortPending(s);
    }
  }
  // After a successful pass, no rebuild is owed and no build is in progress.
  s->treeFlags &= ~(OvTreeFullRebuild | OvTreeBuilding);
  return 1;
}

void OvFreeSceneContents(OvScene* s) {
  // Lights are destroyed through the snapshot walk, which lets each callback destroy the light it
  // gets.
  OvForAllLightsInScene(s, [](OvLight* l) {
    OvDestroyLight(l);
    return l;
  });
  // Flattening turns every tree leaf into a pending one, so the two loops below free every clump
  // in the scene.
  OvFlattenTree(&s->root);
  auto freeLeaf = [](OvTreeNode* leaf) {
    OvClump* c = leaf->clump;
    // Both links are cleared before the node and clump are freed.
    leaf->scene = nullptr;
    c->leaf = nullptr;
    c->scene = nullptr;
    OvFreeTreeNode(leaf);
    OvFreeClump(c);
  };
  while (s->pendingCount > 0) freeLeaf(s->pending[--s->pendingCount]);
  while (OvTreeNode* e = s->emptyLeaves) {
    s->emptyLeaves = e->contents;
    freeLeaf(e);
  }
  orvane::release(s->pending);
  orvane::release(s);
}

// ---- Links from the clumps
// -----------------------------------------------------------------------------------

namespace orvane {

// Installs the hooks the clump code calls to enter and leave scenes, and to report moves, size
// changes and container changes.
void installSceneLinks() {
  auto& links = geo().scene;
  links.enter = [](OvScene* scene, OvClump* clump) -> int32_t {
    return OvAddLeafToScene(scene, clump) ? 1 : 0;
  };
  links.leave = [](OvClump* clump) {
    // The leaf is deleted and the clump's pointer cleared, so it cannot be reached again.
    OvDeleteClumpLeaf(clump->leaf);
    clump->leaf = nullptr;
  };
  links.moved = OvRequeueClumpLeaf;
  // A clump that grows is measured again: it leaves the tree (or the empty list) until the update.
  links.extentChanging = [](OvClump* clump) {
    if (!clump->leaf) return;
    OvMarkLeafBoxDirty(clump->leaf);
    OvRequeueClumpLeaf(clump);
  };
  // The container flag follows the clump's current hints.
  links.containerChanged = [](OvClump* clump) { OvSetLeafContainer(clump, clump->hints & OvHintContainer); };
}

}  // namespace orvane
