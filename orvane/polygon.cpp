// Polygons: creation with repeated-index removal, centre and normal in fixed point, entering and
// leaving a clump (vertex lists, splitting, the drawable and split arrays), flipping, the attribute
// calls that forward to the polygon's own material, and the polygon iterators.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "orvane/library_state.h"

using orvane::state;
using orvane::nullArgument;
using orvane::geo;

namespace {



// Float to fixed point truncates toward zero; values beyond the int32 range are held at its ends.
int32_t toFixed(double v, double scale) {
  const double s = std::trunc(v * scale);
  // A NaN fails the self-comparison and maps to 0 instead of reaching the clamp.
  if (!(s == s)) return 0;
  return int32_t(std::clamp(s, double(INT32_MIN), double(INT32_MAX)));
}

OvPolygon* allocatePolygon(int32_t count) {
  // The vertex pointer array sits directly after the struct in one block, so the size grows by one
  // pointer per vertex; a count of 4 asks for sizeof(OvPolygon) plus four pointers.
  const size_t bytes = sizeof(OvPolygon) + size_t(count) * sizeof(OvVertex*);
  auto* p = static_cast<OvPolygon*>(orvane::allocate(bytes));
  if (!p) {
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  // Zeroing the whole block leaves owner, nextPiece, tag, userData and every vertex slot null or
  // zero until set.
  std::memset(static_cast<void*>(p), 0, bytes);
  // vertexCount is a uint8_t, so the count must fit in it; OvCreatePolygon checks against
  // OvMaxPolygonVertices before it gets here.
  p->vertexCount = uint8_t(count);
  p->material.flags = OvMaterialEmbedded;
  // A fresh polygon is its own group head; unlink, snapshot, destroy and flip use groupHead ==
  // self to tell a whole polygon from a piece of a split one.
  p->groupHead = p;
  return p;
}

void storeCentreNormal(OvPolygon* p, const OvVector& centre, const OvVector& normal) {
  // The centre is stored as 16.16 fixed point, so 1.5 becomes 98304.
  p->centreX = toFixed(centre.x, 65536.0);
  p->centreY = toFixed(centre.y, 65536.0);
  p->centreZ = toFixed(centre.z, 65536.0);
  // Normal components use a scale of 16384, so a unit component of 1.0 becomes 16384 and -0.5
  // becomes -8192, which fits in int16_t.
  p->normalX = int16_t(toFixed(normal.x, 16384.0));
  p->normalY = int16_t(toFixed(normal.y, 16384.0));
  p->normalZ = int16_t(toFixed(normal.z, 16384.0));
}

// Gives a new polygon the current material; false (error 1) when there is none.
bool takeCurrentMaterial(OvPolygon* p) {
  const OvMaterial* current = OvGetCurrentMaterial();
  if (!current) {
    OvSetError(OvErrNullArgument);
    return false;
  }
  // The current material is copied into the polygon, so later changes to it do not reach this
  // polygon.
  OvCopyMaterial(current, &p->material);
  return true;
}

// Takes a polygon out of its clump (the arrays, then its pieces, then the vertex lists).
void unlink(OvPolygon* p) {
  OvClump* owner = p->owner;
  // Only the head of a group is registered in vertex lists and counted in polygonCount; a piece is
  // neither.
  const bool whole = p->groupHead == p;
  // When the clump is being freed, the split and drawable arrays and the piece hook are not
  // touched.
  if (owner && !owner->beingFreed) {
    // Only a head that has pieces sits in the split array; the swap removal does not keep that
    // array's order.
    if (whole && p->nextPiece) OvRemovePointerSwap(owner->split, p);
    // The shifting removal keeps the drawable order, which snapshot relies on to place each
    // logical polygon.
    OvRemovePointerShift(owner->drawable, p);
    OvPolygonPieceHook(owner, p);
  }
  // The piece chain is undone from the front: each piece unlinks its own successors before it is
  // released here.
  if (OvPolygon* next = p->nextPiece) {
    unlink(next);
    orvane::release(next);
    p->nextPiece = nullptr;
  }
  if (whole && owner) {
    // Every vertex drops its link back to this polygon before the clump's count falls by one.
    for (int32_t i = 0; i < p->vertexCount; ++i) OvRemoveVertexPolygon(p->vertices()[i], p);
    --owner->polygonCount;
  }
  p->owner = nullptr;
}

void reverseVertices(OvPolygon* p) { std::reverse(p->vertices(), p->vertices() + p->vertexCount); }

// The logical polygons of a clump in drawable order: a split polygon stands where its last piece is.
bool snapshot(OvClump* clump, std::vector<OvPolygon*>& out) {
  out.clear();
  if (clump->drawable) {
    for (int32_t i = 0; i < clump->drawable->count; ++i) {
      auto* p = static_cast<OvPolygon*>(clump->drawable->items()[i]);
      // A head appears in the drawable array only when it has no pieces. A piece with no successor
      // is the last piece of a split polygon and stands for its head. For example, [A, B1, B2, C]
      // with B split into B1 and B2 gives [A, B, C].
      if (p->groupHead == p)
        out.push_back(p);
      else if (!p->nextPiece)
        out.push_back(p->groupHead);
    }
  }
  // A mismatch means the drawable array and polygonCount disagree, and no iteration runs.
  if (int32_t(out.size()) != clump->polygonCount) {
    OvSetError(OvErrPolygonCount);
    return false;
  }
  return true;
}

template <class Call>
OvClump* forAllPolygons(OvClump* clump, Call call) {
  if (nullArgument(clump)) return nullptr;
  // The walk runs over a copy taken before any callback, so changes the callback makes to the
  // drawable array do not shift the walk.
  std::vector<OvPolygon*> list;
  if (!snapshot(clump, list)) return nullptr;
  // The error read before the loop is put back only when every call finishes without raising one.
  // Otherwise the walk stops at the first failing polygon and returns null.
  const int32_t saved = OvGetError();
  for (OvPolygon* p : list) {
    call(p);
    if (OvPeekError() != 0) return nullptr;  // the callback's error stays pending
  }
  OvRestoreError(saved);
  return clump;
}

}  // namespace

namespace orvane {
void unlinkPolygon(OvPolygon* polygon) { unlink(polygon); }
void storePolygonCentreNormal(OvPolygon* polygon) {
  OvVector centre, normal;
  OvComputePolygonCentreNormal(polygon, &centre, &normal);
  storeCentreNormal(polygon, centre, normal);
}
}  // namespace orvane

// ---- Creation -------------------------------------------------------------------------------------------------

OvPolygon* OvCreatePolygon(int32_t count, OvVertexArray* array, const int32_t* indices) {
  // indices may be null only when count is zero or less; the array is always required.
  if (nullArgument(array) || (count > 0 && nullArgument(indices))) return nullptr;
  std::vector<int32_t> kept;
  // Consecutive repeats are dropped, and then a last index equal to the first is dropped. For
  // example, {2, 2, 5, 7, 2} becomes {2, 5, 7, 2} and then {2, 5, 7}.
  for (int32_t i = 0; i < count; ++i)
    if (kept.empty() || indices[i] != kept.back()) kept.push_back(indices[i]);
  if (kept.size() > 1 && kept.back() == kept.front()) kept.pop_back();
  // Fewer than three distinct corners returns null without setting an error.
  if (kept.size() < 3) return nullptr;
  if (kept.size() > size_t(OvMaxPolygonVertices)) {
    OvSetError(OvErrTooManyVertices);
    return nullptr;
  }
  // Valid indices run from 1 - OvCornerSlots up to array->length - OvCornerSlots. Every index is
  // checked before anything is allocated.
  const int32_t vertexCount = array->length - OvCornerSlots;
  for (int32_t index : kept) {
    if (index < 1 - OvCornerSlots || index > vertexCount) {
      OvSetError(OvErrBadVertexIndex);
      return nullptr;
    }
  }
  OvPolygon* p = allocatePolygon(int32_t(kept.size()));
  if (!p) return nullptr;
  for (size_t i = 0; i < kept.size(); ++i) p->vertices()[i] = OvVertexAt(array, kept[i]);
  OvVector centre, normal;
  OvComputePolygonCentreNormal(p, &centre, &normal);
  storeCentreNormal(p, centre, normal);
  // Without a current material the polygon is released and null is returned.
  if (!takeCurrentMaterial(p)) {
    orvane::release(p);
    return nullptr;
  }
  return p;
}

// No argument is checked for null here; the vertex pointers are used as given.
OvPolygon* OvCreateTriangle(OvVertex* a, OvVertex* b, OvVertex* c, const OvVector* normal) {
  OvPolygon* p = allocatePolygon(3);
  if (!p) return nullptr;
  p->vertices()[0] = a;
  p->vertices()[1] = b;
  p->vertices()[2] = c;
  OvVector centre, computed;
  // When a normal is supplied, a null normal pointer makes the computation return right after the
  // centre, so the supplied normal is stored instead.
  OvComputePolygonCentreNormal(p, &centre, normal ? nullptr : &computed);
  storeCentreNormal(p, centre, normal ? *normal : computed);
  // Unlike OvCreatePolygon, a missing current material is not an error; the polygon keeps its
  // zeroed embedded material.
  if (const OvMaterial* current = OvGetCurrentMaterial()) OvCopyMaterial(current, &p->material);
  return p;
}

double OvComputePolygonCentreNormal(const OvPolygon* polygon, OvVector* centre, OvVector* normal) {
  const int32_t n = polygon->vertexCount;
  OvVertex* const* v = polygon->vertices();
  if (centre) {
    float x = 0, y = 0, z = 0;
    for (int32_t i = 0; i < n; ++i) {
      x += v[i]->x;
      y += v[i]->y;
      z += v[i]->z;
    }
    // The centre is the float mean of the vertices; zero vertices give a zero centre instead of
    // dividing by zero.
    const float k = n ? 1.0f / float(n) : 0.0f;
    *centre = {x * k, y * k, z * k};
  }
  // When no normal is asked for, the result is -1; otherwise it is whatever OvUnitVector returns
  // for the summed vector.
  if (!normal) return -1.0;
  OvVector sum{0, 0, 0};
  // The polygon is fanned from vertex 0, and the cross products of the fan triangles are summed.
  // For (0,0,0), (1,0,0), (0,1,0), e1 = (1,0,0) and e2 = (0,1,0) give (0,0,1). With fewer than
  // three vertices the sum stays zero.
  for (int32_t k = 1; k + 1 < n; ++k) {
    const OvVector e1{v[k]->x - v[0]->x, v[k]->y - v[0]->y, v[k]->z - v[0]->z};
    const OvVector e2{v[k + 1]->x - v[0]->x, v[k + 1]->y - v[0]->y, v[k + 1]->z - v[0]->z};
    sum.x += e1.y * e2.z - e1.z * e2.y;
    sum.y += e1.z * e2.x - e1.x * e2.z;
    sum.z += e1.x * e2.y - e1.y * e2.x;
  }
  return OvUnitVector(normal, &sum);
}

void OvRecomputePolygonNormal(OvPolygon* polygon) {
  OvVector normal;
  // Only the normal is refreshed; the stored centre is left as it was.
  OvComputePolygonCentreNormal(polygon, nullptr, &normal);
  polygon->normalX = int16_t(toFixed(normal.x, 16384.0));
  polygon->normalY = int16_t(toFixed(normal.y, 16384.0));
  polygon->normalZ = int16_t(toFixed(normal.z, 16384.0));
}

float* OvGetPolygonWorldPlane(OvPolygon* polygon, float* plane) {
  if (nullArgument(polygon) || nullArgument(plane)) return nullptr;
  // The plane is built from the stored fixed-point values read back as floats, not from the
  // vertices.
  OvVector centre{polygon->centreX / 65536.0f, polygon->centreY / 65536.0f, polygon->centreZ / 65536.0f};
  OvVector normal{polygon->normalX / 16384.0f, polygon->normalY / 16384.0f, polygon->normalZ / 16384.0f};
  OvClump* owner = polygon->owner;
  // A polygon outside a clump, or in one whose matrix is the identity, keeps its local plane.
  if (owner && !owner->ltm.identity) {
    // The inverse is cached in the clump and recomputed only when the changed flag is set, and the
    // flag is then cleared.
    if (owner->ltm.changed) {
      OvMatrixInvert(&owner->ltm, &owner->inverseLtm);
      owner->ltm.changed = 0;
    }
    OvTransformPoint(&centre, &owner->ltm);
    // The normal goes through the transpose of the inverse.
    const auto& r = owner->inverseLtm.m;
    const OvVector n = normal;
    normal = {n.x * r[0][0] + n.y * r[0][1] + n.z * r[0][2], n.x * r[1][0] + n.y * r[1][1] + n.z * r[1][2],
              n.x * r[2][0] + n.y * r[2][1] + n.z * r[2][2]};
    OvNormalizeVector(&normal);
  }
  plane[0] = normal.x;
  plane[1] = normal.y;
  plane[2] = normal.z;
  // d is chosen so that the centre lies on the plane. With normal (0,0,1) and centre z = 2, d =
  // -2.
  plane[3] = -(centre.x * normal.x + centre.y * normal.y + centre.z * normal.z);
  return plane;
}

int32_t OvDestroyPolygon(OvPolygon* polygon) {
  if (nullArgument(polygon)) return 0;
  // A piece is released without any unlinking, so no array or vertex list is updated for it.
  if (polygon->groupHead != polygon) {  // a piece is only freed
    orvane::release(polygon);
    return 1;
  }
  // A whole polygon in a live clump needs the editable hint; if adding it fails, 0 is returned and
  // nothing is removed.
  if (polygon->owner && !polygon->owner->beingFreed && !OvAddClumpHints(polygon->owner, OvHintEditable)) return 0;
  unlink(polygon);
  orvane::release(polygon);
  return 1;
}

OvPolygon* OvFlipPolygon(OvPolygon* polygon) {
  if (nullArgument(polygon)) return nullptr;
  OvClump* owner = polygon->owner;
  // Only a head in a clump needs the editable hint; pieces reached by the recursion below skip it.
  if (owner && polygon->groupHead == polygon && !OvAddClumpHints(owner, OvHintEditable)) return nullptr;
  if (polygon->groupHead == polygon)
    for (OvPolygon* q = polygon->nextPiece; q; q = q->nextPiece) OvFlipPolygon(q);
  // Negating the normal and reversing the vertex order together keep the winding consistent with
  // the normal.
  polygon->normalX = int16_t(-polygon->normalX);
  polygon->normalY = int16_t(-polygon->normalY);
  polygon->normalZ = int16_t(-polygon->normalZ);
  reverseVertices(polygon);
  if (polygon->groupHead == polygon && owner)
    for (int32_t i = 0; i < polygon->vertexCount; ++i) OvComputeVertexNormal(polygon->vertices()[i]);
  // Resetting lightingStamp to 0 marks the clump's lighting as out of date.
  if (owner) owner->lightingStamp = 0;
  return polygon;
}

int32_t OvGetPolygonVertexIndices(const OvPolygon* polygon, int32_t* out) {
  if (nullArgument(polygon) || nullArgument(out)) return 0;
  // out must hold vertexCount entries. A polygon outside a clump, or a clump with no vertex array,
  // gives 0 and writes nothing.
  if (!polygon->owner || !polygon->owner->vertices) return 0;
  for (int32_t i = 0; i < polygon->vertexCount; ++i)
    out[i] = OvVertexIndex(polygon->owner->vertices, polygon->vertices()[i]);
  return polygon->vertexCount;
}

// ---- Entering a clump -------------------------------------------------------------------------------------------

int32_t OvInsertPolygon(OvClump* clump, OvPolygon* p) {
  if (nullArgument(clump) || nullArgument(p)) return 0;
  // In bulk load, vertex-list registration, splitting and the piece hook are all skipped.
  const bool bulk = geo().bulkLoad != 0;
  p->owner = clump;
  p->groupHead = p;
  if (!bulk) {
    for (int32_t i = 0; i < p->vertexCount; ++i) {
      if (OvAddVertexPolygon(p->vertices()[i], p)) continue;
      // If a vertex refuses the link, links already made to earlier vertices are undone, so the
      // polygon leaves no trace.
      for (int32_t j = 0; j < i; ++j) OvRemoveVertexPolygon(p->vertices()[j], p);
      p->owner = nullptr;
      return 0;
    }
  }
  // The count rises before splitting, so a failure later is undone by unlink, which lowers it
  // again.
  ++clump->polygonCount;
  if (!bulk) OvSplitPolygon(p);
  bool ok = true;
  if (p->nextPiece) {
    // Only a head with pieces goes into the split array, which matches the removal in unlink.
    if (OvPointerArray* a = OvAppendPointer(clump->split, p))
      clump->split = a;
    else
      ok = false;
    if (ok) OvSetPolygonMaterial(p, &p->material);
  }
  auto addDrawable = [&](OvPolygon* q) {
    q->owner = clump;
    OvPointerArray* a = OvAppendPointer(clump->drawable, q);
    if (!a) return false;
    clump->drawable = a;
    if (!bulk) OvPolygonPieceHook(clump, q);
    return true;
  };
  // An unsplit polygon is drawn itself; a split one contributes each of its pieces instead, as
  // snapshot expects.
  if (!p->nextPiece)
    ok = ok && addDrawable(p);
  else
    for (OvPolygon* q = p->nextPiece; ok && q; q = q->nextPiece) ok = addDrawable(q);
  if (!ok) {
    // On failure unlink undoes the arrays, vertex links, count and pieces, but the polygon itself
    // stays allocated for the caller.
    unlink(p);
    return 0;
  }
  return 1;
}

OvPolygon* OvCreateClumpPolygon(OvClump* clump, int32_t count, const int32_t* indices) {
  if (nullArgument(clump)) return nullptr;
  // Indices are resolved against the clump's own vertex array.
  OvPolygon* p = OvCreatePolygon(count, clump->vertices, indices);
  if (!p) return nullptr;
  if (!OvInsertPolygon(clump, p)) {
    // After a failed insert the owner is already null, so destroying skips the editable hint and
    // only releases the polygon.
    OvDestroyPolygon(p);
    return nullptr;
  }
  return p;
}

OvPolygon* OvAddPolygonToClump(OvClump* clump, int32_t count, const int32_t* indices) {
  // Unlike OvCreateClumpPolygon, indices is required even when count is zero.
  if (nullArgument(clump) || nullArgument(indices)) return nullptr;
  if (!OvAddClumpHints(clump, OvHintEditable)) return nullptr;
  return OvCreateClumpPolygon(clump, count, indices);
}

int32_t OvAddVertexToClump(OvClump* clump, double x, double y, double z) {
  if (nullArgument(clump)) return 0;
  auto& links = geo().scene;
  // The scene's extent callback, when one is set, runs before the vertex is appended.
  if (links.extentChanging) links.extentChanging(clump);
  return OvAppendVertex(clump->vertices, x, y, z);
}

int32_t OvAddClumpVertex(OvClump* clump, double x, double y, double z) {
  if (nullArgument(clump)) return 0;
  if (!OvAddClumpHints(clump, OvHintEditable)) return 0;
  const int32_t index = OvAddVertexToClump(clump, x, y, z);
  // A zero index means the append failed. Otherwise the new vertex's deferred flag is cleared,
  // which OvAddVertexToClump alone does not do.
  if (index) OvVertexAt(clump->vertices, index)->flags &= uint8_t(~OvVertexDeferred);
  return index;
}

// ---- Iterators --------------------------------------------------------------------------------------------------

OvClump* OvForAllPolygonsInClump(OvClump* clump, OvPolygonFn fn) {
  // Each variant only binds its extra argument; snapshotting, error handling and the return value
  // all come from forAllPolygons.
  return forAllPolygons(clump, [fn](OvPolygon* p) { fn(p); });
}

OvClump* OvForAllPolygonsInClumpInt(OvClump* clump, OvPolygonFnInt fn, int32_t value) {
  return forAllPolygons(clump, [fn, value](OvPolygon* p) { fn(p, value); });
}

OvClump* OvForAllPolygonsInClumpUint(OvClump* clump, OvPolygonFnUint fn, uint32_t value) {
  return forAllPolygons(clump, [fn, value](OvPolygon* p) { fn(p, value); });
}

OvClump* OvForAllPolygonsInClumpReal(OvClump* clump, OvPolygonFnReal fn, double value) {
  return forAllPolygons(clump, [fn, value](OvPolygon* p) { fn(p, value); });
}

OvClump* OvForAllPolygonsInClumpPointer(OvClump* clump, OvPolygonFnPointer fn, void* value) {
  return forAllPolygons(clump, [fn, value](OvPolygon* p) { fn(p, value); });
}

// ---- Attributes: forwarded to the polygon's own material ---------------------------------------------------------

namespace {

// A non-null result from the material call means success and yields the polygon; null passes the
// failure on.
OvPolygon* forward(OvPolygon* p, OvMaterial* result) { return result ? p : nullptr; }

}  // namespace

OvPolygon* OvSetPolygonAmbient(OvPolygon* p, double v) {
  return nullArgument(p) ? nullptr : forward(p, OvSetMaterialAmbient(&p->material, v));
}
double OvGetPolygonAmbient(OvPolygon* p) { return nullArgument(p) ? 0.0 : OvGetMaterialAmbient(&p->material); }
OvPolygon* OvSetPolygonDiffuse(OvPolygon* p, double v) {
  return nullArgument(p) ? nullptr : forward(p, OvSetMaterialDiffuse(&p->material, v));
}
double OvGetPolygonDiffuse(OvPolygon* p) { return nullArgument(p) ? 0.0 : OvGetMaterialDiffuse(&p->material); }
OvPolygon* OvSetPolygonSpecular(OvPolygon* p, double v) {
  return nullArgument(p) ? nullptr : forward(p, OvSetMaterialSpecular(&p->material, v));
}
double OvGetPolygonSpecular(OvPolygon* p) { return nullArgument(p) ? 0.0 : OvGetMaterialSpecular(&p->material); }
OvPolygon* OvSetPolygonSurface(OvPolygon* p, double a, double d, double s) {
  return nullArgument(p) ? nullptr : forward(p, OvSetMaterialSurface(&p->material, a, d, s));
}
OvPolygon* OvSetPolygonColor(OvPolygon* p, double r, double g, double b) {
  return nullArgument(p) ? nullptr : forward(p, OvSetMaterialColor(&p->material, r, g, b));
}
OvPolygon* OvSetPolygonColorStruct(OvPolygon* p, const OvVector* c) {
  return nullArgument(p) ? nullptr : forward(p, OvSetMaterialColorStruct(&p->material, c));
}
OvVector* OvGetPolygonColor(OvPolygon* p, OvVector* out) {
  return nullArgument(p) ? nullptr : OvGetMaterialColor(&p->material, out);
}
OvPolygon* OvSetPolygonOpacity(OvPolygon* p, double v) {
  return nullArgument(p) ? nullptr : forward(p, OvSetMaterialOpacity(&p->material, v));
}
double OvGetPolygonOpacity(OvPolygon* p) { return nullArgument(p) ? 0.0 : OvGetMaterialOpacity(&p->material); }
OvPolygon* OvSetPolygonTexture(OvPolygon* p, OvTexture* t) {
  return nullArgument(p) ? nullptr : forward(p, OvSetMaterialTexture(&p->material, t));
}
// The texture is read straight from the embedded material rather than through a material getter.
OvTexture* OvGetPolygonTexture(OvPolygon* p) { return nullArgument(p) ? nullptr : p->material.texture; }
OvPolygon* OvSetPolygonTextureModes(OvPolygon* p, int32_t m) {
  return nullArgument(p) ? nullptr : forward(p, OvSetMaterialTextureModes(&p->material, m));
}
int32_t OvGetPolygonTextureModes(OvPolygon* p) { return nullArgument(p) ? 0 : OvGetMaterialTextureModes(&p->material); }
OvPolygon* OvAddPolygonTextureModes(OvPolygon* p, int32_t m) {
  return nullArgument(p) ? nullptr : forward(p, OvAddMaterialTextureModes(&p->material, m));
}
OvPolygon* OvRemovePolygonTextureModes(OvPolygon* p, int32_t m) {
  return nullArgument(p) ? nullptr : forward(p, OvRemoveMaterialTextureModes(&p->material, m));
}
OvPolygon* OvSetPolygonGeometrySampling(OvPolygon* p, int32_t g) {
  return nullArgument(p) ? nullptr : forward(p, OvSetMaterialGeometrySampling(&p->material, g));
}
int32_t OvGetPolygonGeometrySampling(OvPolygon* p) {
  return nullArgument(p) ? 0 : OvGetMaterialGeometrySampling(&p->material);
}
OvPolygon* OvSetPolygonLightSampling(OvPolygon* p, int32_t l) {
  return nullArgument(p) ? nullptr : forward(p, OvSetMaterialLightSampling(&p->material, l));
}
int32_t OvGetPolygonLightSampling(OvPolygon* p) { return nullArgument(p) ? 0 : OvGetMaterialLightSampling(&p->material); }

OvPolygon* OvSetPolygonMaterial(OvPolygon* p, const OvMaterial* material) {
  // The material is checked first, so when both are null the error reported is for the material.
  if (nullArgument(material)) return nullptr;
  if (!p) return nullptr;  // ignored without an error
  return forward(p, OvCopyMaterial(material, &p->material));
}

OvMaterial* OvGetPolygonMaterial(OvPolygon* p) { return nullArgument(p) ? nullptr : &p->material; }

OvPolygon* OvSetPolygonTag(OvPolygon* p, int32_t tag) {
  if (nullArgument(p)) return nullptr;
  // The tag is stored as int16_t, so values outside that range are truncated.
  p->tag = int16_t(tag);
  return p;
}
int32_t OvGetPolygonTag(OvPolygon* p) { return nullArgument(p) ? 0 : p->tag; }
OvPolygon* OvSetPolygonData(OvPolygon* p, intptr_t data) {
  if (nullArgument(p)) return nullptr;
  p->userData = data;
  return p;
}
intptr_t OvGetPolygonData(OvPolygon* p) { return nullArgument(p) ? 0 : p->userData; }
OvClump* OvGetPolygonClump(OvPolygon* p) { return nullArgument(p) ? nullptr : p->owner; }
int32_t OvGetPolygonNumVertices(OvPolygon* p) { return nullArgument(p) ? 0 : p->vertexCount; }

OvVector* OvGetPolygonCentre(OvPolygon* p, OvVector* out) {
  if (nullArgument(p) || nullArgument(out)) return nullptr;
  *out = {p->centreX / 65536.0f, p->centreY / 65536.0f, p->centreZ / 65536.0f};
  return out;
}

OvVector* OvGetPolygonNormal(OvPolygon* p, OvVector* out) {
  if (nullArgument(p) || nullArgument(out)) return nullptr;
  *out = {p->normalX / 16384.0f, p->normalY / 16384.0f, p->normalZ / 16384.0f};
  return out;
}

// The renderer is stored in the shared geometry state, so it applies to every polygon; null is
// accepted.
void OvSetPolygonRenderer(OvDrawFn renderer) { geo().polygonRenderer = renderer; }

OvDrawFn OvGetPolygonRenderer() { return geo().polygonRenderer; }
