// Clumps: the record's life cycle (create, copy, destroy), the parent and child links, the modelling,
// joint and lazily recomputed local-to-world matrices, and the clump-wide attributes.
#include <cmath>
#include <cstring>
#include <vector>

#include "orvane/library_state.h"

using orvane::state;
using orvane::nullArgument;
using orvane::geo;

namespace {



// Creates clump records, registers them with the global scene through the optional hooks in
// geo().scene, deep-copies them with their geometry and children, and frees them. Children hang
// off a parent as a doubly linked sibling list with first and last child pointers; detach and
// append keep that list consistent, and callers handle the scene and matrix consequences. The
// local-to-world matrix (ltm) is recomputed lazily: a clump is dirty while its modelling or joint
// matrix is marked changed. The readers call OvUpdateClumpLTM, which recomputes from the topmost
// dirty ancestor downward and clears the flags. The clump-wide setters validate their input and
// push sampling changes down to every polygon.
bool dirty(const OvClump* c) { return c->modelling.changed || c->joint.changed; }

// Precondition: child has a parent, which is dereferenced whenever child is an end of the sibling
// list.
void detach(OvClump* child) {
  OvClump* parent = child->parent;
  if (child->prevSibling)
    child->prevSibling->nextSibling = child->nextSibling;
  else
    parent->firstChild = child->nextSibling;
  if (child->nextSibling)
    child->nextSibling->prevSibling = child->prevSibling;
  else
    parent->lastChild = child->prevSibling;
  child->parent = child->prevSibling = child->nextSibling = nullptr;
  // Marking the modelling matrix changed makes the next update recompute the ltm without the old
  // parent's contribution.
  child->modelling.changed = 1;
}

// Links child at the tail of parent's list. The child must already be unlinked, and the scene and
// the changed flag are left to the caller.
void append(OvClump* parent, OvClump* child) {
  child->parent = parent;
  child->prevSibling = parent->lastChild;
  child->nextSibling = nullptr;
  if (parent->lastChild)
    parent->lastChild->nextSibling = child;
  else
    parent->firstChild = child;
  parent->lastChild = child;
}

}  // namespace

namespace orvane {

// Copies src's logical polygons into dst with their indices moved by `offset`, each with its
// material, user data and tag; false when one cannot be made.
bool copyPolygons(OvClump* dst, OvClump* src, int32_t offset) {
  // The captureless lambda below can only reach this state through the void* argument.
  struct Copy {
    OvClump* dst;
    int32_t offset;
    bool ok;
  } copy{dst, offset, true};
  ++dst->bulkEditDepth;
  OvForAllPolygonsInClumpPointer(
      src,
      [](OvPolygon* p, void* data) -> OvPolygon* {
        auto& c = *static_cast<Copy*>(data);
        // After the first failure, the remaining polygons are passed over so that no partial
        // copies are added.
        if (!c.ok) return p;
        int32_t indices[OvMaxPolygonVertices];
        const int32_t n = OvGetPolygonVertexIndices(p, indices);
        // With an offset of 10, index 3 becomes 13.
        for (int32_t i = 0; i < n; ++i)
          if (indices[i] > 0) indices[i] += c.offset;  // the box corners stay where they are
        OvPolygon* q = OvCreateClumpPolygon(c.dst, n, indices);
        if (!q) {
          c.ok = false;
          return p;
        }
        OvSetPolygonMaterial(q, &p->material);
        q->userData = p->userData;
        q->tag = p->tag;
        return p;
      },
      &copy);
  --dst->bulkEditDepth;
  return copy.ok;
}

}  // namespace orvane

namespace orvane {

// Depth first, so every child enters before the clump itself. A failure returns 0 at once, and
// clumps already entered stay entered. Without an enter hook, only the scene field is set.
int32_t enterHierarchy(OvScene* scene, OvClump* clump) {
  for (OvClump* c = clump->firstChild; c; c = c->nextSibling)
    if (!enterHierarchy(scene, c)) return 0;
  auto& links = geo().scene;
  if (links.enter) {
    // Leave runs only when the clump is moving from a different scene.
    if (clump->scene != scene && links.leave) links.leave(clump);
    if (!links.enter(scene, clump)) return 0;
  }
  clump->scene = scene;
  return 1;
}

}  // namespace orvane

// ---- Life cycle -----------------------------------------------------------------------------------------------

OvClump* OvCreateClumpRecord(int32_t polygonCapacity) {
  // A zero or negative capacity falls back to the default.
  if (polygonCapacity <= 0) polygonCapacity = OvDefaultPolygonCapacity;
  auto* c = static_cast<OvClump*>(orvane::allocate(sizeof(OvClump)));
  if (!c) {
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  // Zero-filling leaves every link, count, pointer and flag not set below at null or zero.
  std::memset(static_cast<void*>(c), 0, sizeof(OvClump));
  c->lightSampling = OvFacet;
  c->geometrySampling = OvSolid;
  c->materialStale = 1;
  c->uniform = 1;
  c->uniformPair = {state().device.drawSolidFacet, state().device.drawSolidFacetDepth};
  c->axisAlignment = 1;
  c->state = OvClumpOn;
  for (OvMatrix* m : {&c->ltm, &c->inverseLtm, &c->modelling, &c->joint}) OvMatrixIdentity(m);
  // The split array always gets the default capacity. The drawable array is tried only if the
  // split array was made.
  c->split = OvCreatePointerArray(OvDefaultPolygonCapacity);
  c->drawable = c->split ? OvCreatePointerArray(polygonCapacity) : nullptr;
  if (!c->drawable) {
    OvFreePointerArray(c->split);
    orvane::release(c);
    return nullptr;
  }
  // Only the Hs and editable bits are stored before the record enters the global scene. The full
  // defaults go through OvSetClumpHints afterwards, so the container hook sees a clump that is
  // already in a scene.
  const int32_t defaults = geo().defaultClumpHints;
  OvStoreClumpHints(c, defaults & (OvHintHs | OvHintEditable));
  if (!orvane::enterHierarchy(geo().globalScene, c)) {
    OvFreeClump(c);
    return nullptr;
  }
  OvSetClumpHints(c, defaults);
  return c;
}

// Takes ownership of array: it is freed on failure, so the caller must not use it after a null
// return.
OvClump* orvane::clumpOwning(OvVertexArray* array, int32_t polygonCapacity) {
  OvClump* c = OvCreateClumpRecord(polygonCapacity);
  if (!c) {
    OvFreeVertexArray(array);
    return nullptr;
  }
  c->vertices = array;
  array->owner = c;
  return c;
}

OvClump* OvCreateClump(int32_t vertexCapacity, int32_t polygonCapacity) {
  OvVertexArray* array = OvCreateVertexArray(vertexCapacity);
  return array ? orvane::clumpOwning(array, polygonCapacity) : nullptr;
}

OvClump* OvCopyClumpHierarchy(OvClump* src) {
  if (nullArgument(src)) return nullptr;
  // The copy is created in the global scene. OvDuplicateClump moves it into src's scene.
  OvClump* c = OvCreateClump(OvGetClumpNumVertices(src), src->polygonCount);
  if (!c) return nullptr;
  // OvDestroyClump also destroys children already attached, so one call removes the whole partial
  // copy.
  auto fail = [c]() -> OvClump* {
    OvDestroyClump(c);
    return nullptr;
  };
  c->tag = src->tag;
  OvMatrixCopy(&src->modelling, &c->modelling);
  OvMatrixCopy(&src->joint, &c->joint);
  OvMatrixCopy(&src->ltm, &c->ltm);
  OvSetClumpLightSampling(c, src->lightSampling);
  OvSetClumpGeometrySampling(c, src->geometrySampling);
  c->userData = src->userData;
  c->axisAlignment = src->axisAlignment;
  c->state = src->state;
  if (!OvCopyClumpUserDraws(c, src)) return fail();
  // With no source vertices, first stays 1 and polygon indices are copied unshifted. If the
  // vertices were appended starting at index 5, polygon index 3 becomes 7.
  int32_t first = 1;
  if (src->vertices) {
    first = OvAppendVertices(c->vertices, src->vertices);
    if (!first) return fail();
  }
  if (!orvane::copyPolygons(c, src, first - 1)) return fail();
  OvCopyClumpHints(c, src);
  if (!OvSetClumpHints(c, src->hints)) return fail();
  // Each child is deep-copied and attached in order, so sibling order is preserved.
  for (OvClump* child = src->firstChild; child; child = child->nextSibling) {
    OvClump* copy = OvCopyClumpHierarchy(child);
    if (!copy) return fail();
    if (!OvAddChildToClump(c, copy)) {
      // A failed OvAddChildToClump leaves copy detached, so it must be destroyed on its own.
      OvDestroyClump(copy);
      return fail();
    }
  }
  return c;
}

OvClump* OvDuplicateClump(OvClump* src) {
  if (nullArgument(src)) return nullptr;
  OvClump* c = OvCopyClumpHierarchy(src);
  if (!c) return nullptr;
  if (!orvane::enterHierarchy(src->scene, c)) {
    OvDestroyClump(c);  // a copy the scene refuses is not left behind
    return nullptr;
  }
  return c;
}

// Frees this one record only. It neither unlinks it nor frees its children; OvDestroyClump does
// both.
void OvFreeClump(OvClump* c) {
  if (!c) return;
  auto& links = geo().scene;
  if (c->leaf && links.leave) links.leave(c);
  c->beingFreed = true;
  OvDestroyClumpUserDraws(c);
  OvFreeClumpPolygonOrder(c);
  // The group heads are gathered before any polygon is destroyed, so the walk over drawable never
  // runs into a polygon already destroyed.
  std::vector<OvPolygon*> logical;
  if (c->drawable) {
    for (int32_t i = 0; i < c->drawable->count; ++i) {
      auto* p = static_cast<OvPolygon*>(c->drawable->items()[i]);
      if (p->groupHead == p || !p->nextPiece) logical.push_back(p->groupHead);
    }
  }
  for (OvPolygon* p : logical) OvDestroyPolygon(p);
  OvFreePointerArray(c->drawable);
  OvFreePointerArray(c->split);
  if (c->vertices) {
    // The back-pointer is cleared before the array is freed.
    c->vertices->owner = nullptr;
    OvFreeVertexArray(c->vertices);
  }
  orvane::release(c);
}

// Returns 0 only for a null clump, otherwise 1.
int32_t OvDestroyClump(OvClump* c) {
  if (nullArgument(c)) return 0;
  // Unlinking first keeps the former parent's list valid. The children below are freed without
  // unlinking.
  if (c->parent) detach(c);
  for (OvClump* child = c->firstChild; child;) {
    OvClump* next = child->nextSibling;
    child->parent = nullptr;  // the whole subtree goes; no need to unlink one by one
    OvDestroyClump(child);
    child = next;
  }
  OvFreeClump(c);
  return 1;
}

// ---- Hierarchy --------------------------------------------------------------------------------------------------

OvClump* OvAddChildToClump(OvClump* parent, OvClump* child) {
  if (nullArgument(parent) || nullArgument(child)) return nullptr;
  // Reparenting: a clump that already has a parent is first removed from that parent's list.
  if (child->parent) detach(child);
  append(parent, child);
  if (!orvane::enterHierarchy(parent->scene, child)) {
    // A child always lives in its parent's scene: one that cannot follow is not kept as a child.
    detach(child);
    return nullptr;
  }
  // Forces the ltm to be recomputed against the new parent's ltm.
  child->modelling.changed = 1;
  return parent;
}

OvClump* OvRemoveChildFromClump(OvClump* child) {
  if (nullArgument(child)) return nullptr;
  // A clump without a parent is returned unchanged. The scene is not changed here.
  if (child->parent) detach(child);
  return child;
}

OvClump* OvGetClumpParent(OvClump* c) { return nullArgument(c) ? nullptr : c->parent; }
OvClump* OvGetClumpFirstChild(OvClump* c) { return nullArgument(c) ? nullptr : c->firstChild; }
OvClump* OvGetClumpNextSibling(OvClump* c) { return nullArgument(c) ? nullptr : c->nextSibling; }

OvClump* OvGetClumpRoot(OvClump* c) {
  if (nullArgument(c)) return nullptr;
  while (c->parent) c = c->parent;
  return c;
}

int32_t OvGetClumpNumChildren(OvClump* c) {
  // -1 marks a null clump, so 0 always means no children.
  if (nullArgument(c)) return -1;
  int32_t n = 0;
  for (OvClump* k = c->firstChild; k; k = k->nextSibling) ++n;
  return n;
}

// ---- Matrices ---------------------------------------------------------------------------------------------------

OvClump* OvTransformClump(OvClump* c, const OvMatrix* m, int32_t mode) {
  if (nullArgument(c) || nullArgument(m)) return nullptr;
  // Only the local matrix changes here. The ltm is brought up to date later by the readers that
  // call OvUpdateClumpLTM.
  return OvMatrixTransform(&c->modelling, m, mode) ? c : nullptr;
}

OvClump* OvTransformClumpJoint(OvClump* c, const OvMatrix* m, int32_t mode) {
  if (nullArgument(c) || nullArgument(m)) return nullptr;
  return OvMatrixTransform(&c->joint, m, mode) ? c : nullptr;
}

OvMatrix* OvGetClumpMatrix(OvClump* c, OvMatrix* out) {
  if (nullArgument(c) || nullArgument(out)) return nullptr;
  // Returns the local modelling matrix, not the world one; OvGetClumpLTM gives the world matrix.
  return OvMatrixCopy(&c->modelling, out);
}

OvMatrix* OvGetClumpJointMatrix(OvClump* c, OvMatrix* out) {
  if (nullArgument(c) || nullArgument(out)) return nullptr;
  return OvMatrixCopy(&c->joint, out);
}

OvMatrix* OvGetClumpLTM(OvClump* c, OvMatrix* out) {
  if (nullArgument(c) || nullArgument(out)) return nullptr;
  OvUpdateClumpLTM(c);
  return OvMatrixCopy(&c->ltm, out);
}

OvVector* OvGetClumpOrigin(OvClump* c, OvVector* out) {
  if (nullArgument(c) || nullArgument(out)) return nullptr;
  OvUpdateClumpLTM(c);
  *out = {c->ltm.m[3][0], c->ltm.m[3][1], c->ltm.m[3][2]};
  return out;
}

double OvGetClumpDistanceToPoint(OvClump* c, const OvVector* point) {
  // A null argument gives 0.0, which cannot be told apart from a point at the origin.
  if (nullArgument(c) || nullArgument(point)) return 0.0;
  OvVector o;
  OvGetClumpOrigin(c, &o);
  const double dx = double(o.x) - point->x, dy = double(o.y) - point->y, dz = double(o.z) - point->z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Precondition: the parent's ltm is current, which holds when this runs from the topmost dirty
// ancestor. The ltm is built as multiply(joint, multiply(modelling, parentLtm)), and identity
// operands skip their multiply or copy.
void OvComputeClumpLTM(OvClump* c) {
  const bool mIdentity = c->modelling.identity, jIdentity = c->joint.identity;
  if (OvClump* parent = c->parent) {
    const OvMatrix* p = &parent->ltm;
    if (mIdentity && jIdentity)
      OvMatrixCopy(p, &c->ltm);
    else if (mIdentity)
      OvMatrixMultiply(&c->joint, p, &c->ltm);
    else if (jIdentity)
      OvMatrixMultiply(&c->modelling, p, &c->ltm);
    else {
      OvMatrix mp;
      OvMatrixMultiply(&c->modelling, p, &mp);
      OvMatrixMultiply(&c->joint, &mp, &c->ltm);
    }
  } else if (mIdentity && jIdentity) {
    // A root with two identity matrices is reset only if its ltm is not identity already.
    if (!c->ltm.identity) OvMatrixIdentity(&c->ltm);
  } else if (mIdentity) {
    OvMatrixCopy(&c->joint, &c->ltm);
  } else if (jIdentity) {
    OvMatrixCopy(&c->modelling, &c->ltm);
  } else {
    OvMatrixMultiply(&c->joint, &c->modelling, &c->ltm);
  }
  if (auto moved = geo().scene.moved) moved(c);
  // Clearing the projection camera and lighting stamp makes projection and lighting run again with
  // the new matrix.
  c->projectionCamera = nullptr;
  c->lightingStamp = 0;
  // Every child is recomputed whether dirty or not, since each child's ltm is built from this one.
  for (OvClump* child = c->firstChild; child; child = child->nextSibling) OvComputeClumpLTM(child);
  c->modelling.changed = 0;
  c->joint.changed = 0;
}

// Walks up to the root and remembers the highest dirty clump. Recomputing from there covers c. For
// example, if the root is clean, the parent is dirty and c is clean, the recomputation starts at
// the parent. With no dirty clump on the path, nothing is done.
void OvUpdateClumpLTM(OvClump* c) {
  if (!c) return;
  OvClump* top = nullptr;
  for (OvClump* k = c; k; k = k->parent)
    if (dirty(k)) top = k;
  if (top) OvComputeClumpLTM(top);
}

// Descends each branch only until its first dirty clump, then recomputes that whole subtree.
// Precondition: every ancestor of c is clean.
void OvUpdateHierarchyLTM(OvClump* c) {
  if (!c) return;
  if (dirty(c)) {
    OvComputeClumpLTM(c);
    return;
  }
  for (OvClump* child = c->firstChild; child; child = child->nextSibling) OvUpdateHierarchyLTM(child);
}

// ---- Attributes -------------------------------------------------------------------------------------------------

OvClump* OvSetClumpTag(OvClump* c, int32_t tag) {
  if (nullArgument(c)) return nullptr;
  c->tag = tag;
  return c;
}
// Null gives -1, which looks the same as a real tag of -1.
int32_t OvGetClumpTag(OvClump* c) { return nullArgument(c) ? -1 : c->tag; }

OvClump* OvSetClumpData(OvClump* c, intptr_t data) {
  if (nullArgument(c)) return nullptr;
  c->userData = data;
  return c;
}
intptr_t OvGetClumpData(OvClump* c) { return nullArgument(c) ? 0 : c->userData; }

OvClump* OvSetClumpLightSampling(OvClump* c, int32_t sampling) {
  if (nullArgument(c)) return nullptr;
  // The shortcut applies only to a uniform clump. Otherwise polygons may differ from the stored
  // value, so the new value is still pushed to every polygon.
  if (c->uniform && c->lightSampling == sampling) return c;
  // Resetting the lighting stamp and marking materials stale makes lighting and materials run
  // again.
  c->lightingStamp = 0;
  c->materialStale = 1;
  c->lightSampling = sampling;
  // The first polygon refuses a bad value, which ends the walk; the stored value has changed.
  return OvForAllPolygonsInClumpInt(c, [](OvPolygon* p, int32_t v) { return OvSetPolygonLightSampling(p, v); },
                                    sampling);
}
int32_t OvGetClumpLightSampling(OvClump* c) { return nullArgument(c) ? 0 : c->lightSampling; }

OvClump* OvSetClumpGeometrySampling(OvClump* c, int32_t sampling) {
  if (nullArgument(c)) return nullptr;
  if (c->uniform && c->geometrySampling == sampling) return c;
  c->lightingStamp = 0;
  c->materialStale = 1;
  c->geometrySampling = sampling;
  return OvForAllPolygonsInClumpInt(c, [](OvPolygon* p, int32_t v) { return OvSetPolygonGeometrySampling(p, v); },
                                    sampling);
}
int32_t OvGetClumpGeometrySampling(OvClump* c) { return nullArgument(c) ? 0 : c->geometrySampling; }

int32_t OvSetDefaultClumpHints(int32_t hints) {
  // Valid hints are 0 to 7, the three hint bits.
  if (hints < 0 || hints > 7) return OvSetError(OvErrBadHints);
  geo().defaultClumpHints = hints;
  return hints;
}
int32_t OvGetDefaultClumpHints() { return geo().defaultClumpHints; }

OvClump* OvSetClumpHints(OvClump* c, int32_t hints) {
  if (nullArgument(c)) return nullptr;
  if (hints < 0 || hints > 7) {
    OvSetError(OvErrBadHints);
    return nullptr;
  }
  // The container bit is stored before the hook runs, so the hook sees the new state. The stored
  // hints are then whatever OvApplyClumpHints returns, which may differ from the hints requested.
  const bool containerChanged = ((c->hints ^ hints) & OvHintContainer) != 0;
  c->hints = (c->hints & ~OvHintContainer) | (hints & OvHintContainer);
  if (containerChanged)
    if (auto changed = geo().scene.containerChanged) changed(c);
  c->hints = OvApplyClumpHints(c, hints);
  return c;
}
int32_t OvGetClumpHints(OvClump* c) { return nullArgument(c) ? 0 : c->hints; }

OvClump* OvAddClumpHints(OvClump* c, int32_t bits) {
  if (nullArgument(c)) return nullptr;
  // The range check happens in OvSetClumpHints, so bits above 7 make it fail.
  return OvSetClumpHints(c, c->hints | bits);
}

OvClump* OvRemoveClumpHints(OvClump* c, int32_t bits) {
  if (bits < 0 || bits > 7) {  // checked before the clump
    OvSetError(OvErrBadHints);
    return nullptr;
  }
  if (nullArgument(c)) return nullptr;
  return OvSetClumpHints(c, c->hints & ~bits);
}

OvClump* OvSwitchClump(OvClump* c, int32_t s) {
  if (nullArgument(c)) return nullptr;
  // Only the on and off states are accepted.
  if (s != OvClumpOff && s != OvClumpOn) {
    OvSetError(OvErrBadState);
    return nullptr;
  }
  c->state = s;
  return c;
}
int32_t OvGetClumpState(OvClump* c) { return nullArgument(c) ? 0 : c->state; }
int32_t OvGetClumpNumPolygons(OvClump* c) { return nullArgument(c) ? -1 : c->polygonCount; }
int32_t OvGetClumpNumVertices(OvClump* c) {
  if (nullArgument(c)) return -1;
  // The corner slots at the start of the array are not counted. A clump without an array has 0
  // vertices.
  return c->vertices ? c->vertices->length - OvCornerSlots : 0;
}
