// Polygon order of a clump: the ordering mode taken from its hints, and the presorted order built once
// from mutual plane tests, which holds for every view with back-face culling; polygons it cannot
// order are conflicts, drawn with the depth buffer.
#include <algorithm>
#include <cmath>
#include <vector>

#include "orvane/library_state.h"

namespace {

constexpr float kPlaneTolerance = 0.001f;

// Counts the vertices of `p` in front of and on the plane of `n`.
void sideCounts(const OvPolygonNode* n, const OvPolygon* p, int32_t& front, int32_t& on) {
  front = on = 0;
  for (int32_t i = 0; i < p->vertexCount; ++i) {
    const OvVertex* v = p->vertices()[i];
    const double e = double(n->normal.x) * v->x + double(n->normal.y) * v->y + double(n->normal.z) * v->z -
                     double(n->planeConstant);
    if (e > kPlaneTolerance)
      ++front;
    else if (float(e) >= -kPlaneTolerance)
      ++on;
  }
}

void markConflicts(const std::vector<OvPolygonNode*>& set, OvPolygonNode* n) {
  for (OvPolygonNode* k : set) k->conflict = 1;
  n->conflict = 1;
}

// -1: N goes before the chain, 1: after it, 3: N needs no order against it and joins it.
int32_t OvClassifyPolygonChain(OvPolygonNode* chain, OvPolygonNode* n) {
  std::vector<OvPolygonNode*> before, after;
  double beforeWeight = 0, afterWeight = 0;
  bool ordered = false;
  for (OvPolygonNode* k = chain; k; k = k->next) {
    switch (OvComparePolygonNodes(k, n)) {
      case 1:
        after.push_back(k);
        afterWeight += k->weight;
        ordered = true;
        break;
      case -1:
        before.push_back(k);
        beforeWeight += k->weight;
        ordered = true;
        break;
      case 2:
        k->conflict = 1;
        n->conflict = 1;
        ordered = true;
        break;
      default:
        break;
    }
  }
  if (!ordered) return 3;
  // The side with the larger area keeps its order; the other side becomes conflicts.
  if (beforeWeight > afterWeight) {
    if (!after.empty()) markConflicts(after, n);
    return -1;
  }
  if (!before.empty()) markConflicts(before, n);
  return 1;
}

void OvInsertPolygonNode(OvPolygonNode* root, OvPolygonNode* n) {
  for (OvPolygonNode* at = root;;) {
    const int32_t side = OvClassifyPolygonChain(at, n);
    if (side == 3) {
      n->next = at->next;
      at->next = n;
      return;
    }
    OvPolygonNode*& child = side == 1 ? at->after : at->before;
    if (!child) {
      child = n;
      return;
    }
    at = child;
  }
}

// In order: before subtree, the node's chain, after subtree. A chain writes its nodes of the current
// state first, so that runs stay long.
std::vector<OvPolygonNode*> OvFlattenPolygonTree(OvPolygonNode* root, size_t count) {
  std::vector<OvPolygonNode*> out;
  out.reserve(count);
  std::vector<OvPolygonNode*> stack;
  stack.reserve(count);
  int32_t current = -1;
  OvPolygonNode* at = root;
  while (at || !stack.empty()) {
    for (; at; at = at->before) stack.push_back(at);
    OvPolygonNode* node = stack.back();
    stack.pop_back();
    if (current < 0) current = node->conflict;
    for (int32_t pass = 0; pass < 2; ++pass)
      for (OvPolygonNode* k = node; k; k = k->next)
        if ((k->conflict == current) == (pass == 0)) out.push_back(k);
    current = out.back()->conflict;
    at = node->after;
  }
  return out;
}

// The tree places a polygon only against the chains on its way down, so a polygon elsewhere in the
// tree can still end up drawn after one that may hide it. Every pair the final order gets wrong, and
// every pair that cuts through each other's planes, is made a conflict: the depth buffer orders them.
void markMisorderedPairs(const std::vector<OvPolygonNode*>& flat) {
  for (size_t i = 0; i < flat.size(); ++i)
    for (size_t j = i + 1; j < flat.size(); ++j) {
      OvPolygonNode* a = flat[i];
      OvPolygonNode* b = flat[j];
      if (a->conflict && b->conflict) continue;
      const int32_t r = OvComparePolygonNodes(a, b);
      if (r == -1 || r == 2) a->conflict = b->conflict = 1;
    }
}

// Larger polygons first: they split the space best.
bool OvComparePolygonWeight(const OvPolygonNode* a, const OvPolygonNode* b) { return a->weight > b->weight; }

}  // namespace

// ---- Ordering mode from the hints ----------------------------------------------------------------------------

int32_t OvClumpOrderingMode(int32_t hints) {
  if (!(hints & OvHintHs)) return 0;
  return (hints & OvHintEditable) ? 2 : 1;
}

int32_t OvApplyClumpHints(OvClump* clump, int32_t hints) {
  if ((hints & OvHintHs) && !(hints & OvHintEditable) && clump->drawable &&
      clump->drawable->count > OvPresortPolygonLimit)
    hints |= OvHintEditable;
  if (OvClumpOrderingMode(hints) != OvClumpOrderingMode(clump->hints)) {
    OvFreeClumpPolygonOrder(clump);
    OvStoreClumpHints(clump, hints);
    OvRebuildClumpPolygonOrder(clump);
  }
  return hints;
}

int32_t OvStoreClumpHints(OvClump* clump, int32_t hints) {
  const int32_t bits = OvHintHs | OvHintEditable;
  clump->hints = (clump->hints & ~bits) | (hints & bits);
  if (OvClumpOrderingMode(clump->hints) == 1) clump->order = {nullptr, nullptr, 0};
  return 1;
}

void OvFreeClumpPolygonOrder(OvClump* clump) {
  orvane::release(clump->order.polygons);
  orvane::release(clump->order.runs);
  clump->order = {nullptr, nullptr, 0};
}

int32_t OvRebuildClumpPolygonOrder(OvClump* clump) {
  if (clump->bulkEditDepth == 0 && OvClumpOrderingMode(clump->hints) == 1)
    if (!OvBuildPolygonOrder(clump)) return 0;
  return OvClumpOrderHook(clump);
}

int32_t OvClumpOrderHook(OvClump*) { return 1; }

int32_t OvCopyClumpHints(OvClump* destination, const OvClump* source) {
  if (OvClumpOrderingMode(destination->hints) != OvClumpOrderingMode(source->hints)) {
    OvFreeClumpPolygonOrder(destination);
    OvStoreClumpHints(destination, source->hints);
  }
  destination->bulkEditDepth = source->bulkEditDepth;
  OvRebuildClumpPolygonOrder(destination);
  return 1;
}

void OvPolygonPieceHook(OvClump*, OvPolygon*) {}

// ---- The presorted order ------------------------------------------------------------------------------------

int32_t OvComparePolygonNodes(const OvPolygonNode* a, const OvPolygonNode* b) {
  if (a->polygon == b->polygon) return 0;
  int32_t fB, oB, fA, oA;
  sideCounts(a, b->polygon, fB, oB);
  sideCounts(b, a->polygon, fA, oA);
  const int32_t nB = b->polygon->vertexCount, nA = a->polygon->vertexCount;
  if (fB == 0 && fA == 0) return 3;                    // each lies behind the other's plane
  if (fB + oB == nB && fA + oA == nA) return 3;        // each lies in front of the other's plane
  if (fB == 0) return -1;                              // B is drawn before A
  if (fB + oB == nB) return 1;                         // B is drawn after A
  if (fA == 0) return 1;
  if (fA + oA == nA) return -1;
  return 2;  // each cuts the other's plane
}

int32_t OvBuildPolygonOrder(OvClump* clump) {
  OvFreeClumpPolygonOrder(clump);
  const int32_t count = clump->drawable ? clump->drawable->count : 0;
  if (count == 0) return 1;

  std::vector<OvPolygonNode> nodes(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    OvPolygonNode& n = nodes[size_t(i)];
    n = OvPolygonNode{};
    n.polygon = static_cast<OvPolygon*>(clump->drawable->items()[i]);
    OvVector centre;
    n.weight = float(OvComputePolygonCentreNormal(n.polygon, &centre, &n.normal));
    n.planeConstant = n.normal.x * centre.x + n.normal.y * centre.y + n.normal.z * centre.z;
  }
  std::vector<OvPolygonNode*> sorted;
  sorted.reserve(nodes.size());
  for (OvPolygonNode& n : nodes) sorted.push_back(&n);
  std::stable_sort(sorted.begin(), sorted.end(), OvComparePolygonWeight);
  for (size_t i = 1; i < sorted.size(); ++i) OvInsertPolygonNode(sorted[0], sorted[i]);
  const std::vector<OvPolygonNode*> flat = OvFlattenPolygonTree(sorted[0], sorted.size());
  markMisorderedPairs(flat);

  auto* polygons = static_cast<OvPolygon**>(orvane::allocate(size_t(count) * sizeof(OvPolygon*)));
  auto* runs = static_cast<int32_t*>(orvane::allocate(size_t(count + 1) * sizeof(int32_t)));
  if (!polygons || !runs) {
    orvane::release(polygons);
    orvane::release(runs);
    OvSetError(OvErrNoMemory);
    return 0;
  }
  int32_t run = 0, length = 0;
  for (size_t i = 0; i < flat.size(); ++i) {
    polygons[i] = flat[i]->polygon;
    if (i > 0 && flat[i]->conflict != flat[i - 1]->conflict) {
      runs[run++] = length;
      length = 0;
    }
    ++length;
  }
  runs[run++] = length;
  runs[run] = 0;
  clump->order = {polygons, runs, flat.front()->conflict};
  return 1;
}

void OvSubmitOrderedPolygons(OvDrawFn draw, OvClump* clump, OvPolygon* const* polygons, const int32_t* runs,
                             int32_t firstRunState) {
  if (!draw || !clump) return;
  // The clump's shared renderer pair, or the routines that call each polygon's own.
  const OvDrawPair pair = clump->uniform ? clump->uniformPair : OvDrawPair{OvCallListRoutine, OvCallDepthRoutine};
  if (draw == OvClipPolygonNear) {
    if (OvGetPolygonRenderer() == OvClipPolygon2D)
      OvSubmitRunsNearClipped(&pair, polygons, runs, firstRunState);
    else
      OvSubmitRunsNearClip(&pair, polygons, runs, firstRunState);
  } else if (draw == OvClipPolygon2D) {
    OvSubmitRunsClipped(&pair, polygons, runs, firstRunState);
  } else {
    OvSubmitRunsDirect(&pair, polygons, runs, firstRunState);
  }
}
