// Single vertices of a clump: positions and normals, moves that re-triangulate the polygons using the
// vertex, the screen point of a vertex and the polygon vertex nearest to a screen point.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "orvane/camera.h"
#include "orvane/clump_ops.h"
#include "orvane/library_state.h"
#include "platform/pc.h"

using orvane::nullArgument;
using orvane::state;
using orvane::view;

namespace {

// The mark lives in the high bit of the texture coordinate v and is cleared again by the restore
// step of OvSetClumpVertices.
constexpr uint16_t kMovedMark = 0x8000;  // bit 15 of v: the vertex is being moved

// Scaled values truncate toward zero: 0.6 × 16384 = 9830.4 gives 9830; NaN fails s == s and gives
// 0; out-of-range values clamp to the int32 limits.
int32_t toFixed(double v, double scale) {
  const double s = std::trunc(v * scale);
  if (!(s == s)) return 0;
  return int32_t(std::clamp(s, double(INT32_MIN), double(INT32_MAX)));
}

// The vertex of index -7..n, or null with OvErrBadVertexIndex.
OvVertex* vertexOf(OvClump* clump, int32_t index, int32_t first = 1 - OvCornerSlots) {
  // The default first index admits the corners; callers passing 1 allow ordinary vertices only.
  const int32_t n = OvGetClumpNumVertices(clump);
  if (!clump->vertices || index < first || index > n) {
    OvSetError(OvErrBadVertexIndex);
    return nullptr;
  }
  return OvVertexAt(clump->vertices, index);
}

void recomputeWithPieces(OvPolygon* p) {
  // The head and each of its pieces get a fresh centre and normal.
  orvane::storePolygonCentreNormal(p);
  for (OvPolygon* q = p->nextPiece; q; q = q->nextPiece) orvane::storePolygonCentreNormal(q);
}

// A whole polygon of more than three vertices drawn unsplit leaves the drawable array before a move:
// it may not stay planar, so it comes back as triangles. True when it was taken out.
bool prepare(OvPolygon* p) {
  // Triangles, pieces and groups already split are left where they are and give false.
  if (p->groupHead != p || p->nextPiece || p->vertexCount <= 3) return false;
  OvClump* owner = p->owner;
  // When the owner is being freed the drawable array is not touched, yet the polygon still counts
  // as prepared and is resplit.
  if (owner && !owner->beingFreed) {
    OvRemovePointerShift(owner->drawable, p);
    OvPolygonPieceHook(owner, p);
  }
  return true;
}

// The re-entry of a moved polygon: prepare, new centre and normal, triangles. False when the
// polygon could not re-enter the clump.
bool movePolygon(OvPolygon* p) {
  const bool prepared = prepare(p);
  recomputeWithPieces(p);
  // Only prepared polygons are resplit; others always succeed here.
  return !prepared || OvResplitPolygon(p);
}

void finishMovedVertex(OvVertex* v) {
  OvComputeVertexNormal(v);
  OvComputeVertexMeans(v);
}

void forgetProjection(OvClump* clump) {
  // Clearing the lighting stamp and projection camera discards what was cached for the old
  // positions.
  clump->lightingStamp = 0;
  clump->projectionCamera = nullptr;
}

// Screen centre of a camera in 16.16: the middle of its viewport.
int32_t centreOf(int32_t extent) { return int32_t(int64_t(extent) * 65536 / 2); }

}  // namespace

// ---- Positions and normals
// -----------------------------------------------------------------------------------

OvVector* OvGetClumpVertex(OvClump* clump, int32_t index, OvVector* out) {
  if (nullArgument(clump) || nullArgument(out)) return nullptr;
  const OvVertex* v = vertexOf(clump, index);
  if (!v) return nullptr;
  *out = {v->x, v->y, v->z};
  return out;
}

OvClump* OvSetVertexNormal(OvClump* clump, int32_t index, const OvVector* normal) {
  if (nullArgument(clump) || nullArgument(normal)) return nullptr;
  // Normals can be set only on ordinary vertices, index 1 up; corners are rejected.
  OvVertex* v = vertexOf(clump, index, 1);
  if (!v) return nullptr;
  OvVector n = *normal;
  // A zero vector is refused before normalising, as it has no direction.
  if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f) {
    OvSetError(OvErrZeroVector);
    return nullptr;
  }
  OvNormalizeVector(&n);
  // Unit components become 2.14: 1.0 gives 16384 and -0.6 gives -9830.
  v->normalX = int16_t(toFixed(n.x, 16384.0));
  v->normalY = int16_t(toFixed(n.y, 16384.0));
  v->normalZ = int16_t(toFixed(n.z, 16384.0));
  // The flag keeps OvComputeVertexNormal from replacing this normal later.
  v->flags |= OvVertexGivenNormal;
  clump->lightingStamp = 0;
  return clump;
}

OvClump* OvResetVertexNormal(OvClump* clump, int32_t index) {
  if (nullArgument(clump)) return nullptr;
  OvVertex* v = vertexOf(clump, index, 1);
  if (!v) return nullptr;
  // The flag is cleared first so the recomputation runs, unless the vertex is deferred.
  v->flags &= uint8_t(~OvVertexGivenNormal);
  OvComputeVertexNormal(v);
  clump->lightingStamp = 0;
  return clump;
}

OvVector* OvGetVertexNormal(OvClump* clump, int32_t index, OvVector* out) {
  if (nullArgument(clump) || nullArgument(out)) return nullptr;
  const OvVertex* v = vertexOf(clump, index, 1);
  if (!v) return nullptr;
  *out = {v->normalX / 16384.0f, v->normalY / 16384.0f, v->normalZ / 16384.0f};
  return out;
}

// ---- Moves
// ---------------------------------------------------------------------------------------------------

int32_t OvResplitPolygon(OvPolygon* p) {
  OvClump* clump = p->owner;
  if (!clump) return 0;
  if (p->vertexCount > 3) {
    // The device limit is set to 3 for the split, so OvSplitPolygon yields triangles, then put
    // back.
    int32_t& limit = state().device.maxPolygonVertices;
    const int32_t saved = std::exchange(limit, 3);
    OvSplitPolygon(p);
    limit = saved;
  }
  bool ok = true;
  // After the first failure every later append is skipped; a successful append may return a new
  // array, which replaces the clump's field.
  auto append = [&](OvPointerArray*& array, OvPolygon* q) {
    if (!ok) return;
    if (OvPointerArray* a = OvAppendPointer(array, q))
      array = a;
    else
      ok = false;
  };
  // A split polygon goes into the clump's split list and its pieces into the drawable array; an
  // unsplit one goes into the drawable array itself.
  if (p->nextPiece) {
    append(clump->split, p);
    if (ok) OvSetPolygonMaterial(p, &p->material);
    for (OvPolygon* q = p->nextPiece; ok && q; q = q->nextPiece) {
      q->owner = clump;
      append(clump->drawable, q);
      if (ok) OvPolygonPieceHook(clump, q);
    }
  } else {
    append(clump->drawable, p);
    if (ok) OvPolygonPieceHook(clump, p);
  }
  // Any failed append unlinks and destroys the polygon and returns 0.
  if (!ok) {
    orvane::unlinkPolygon(p);
    OvDestroyPolygon(p);  // no longer in the clump: nothing refers to it
    return 0;
  }
  return 1;
}

OvClump* OvSetClumpVertex(OvClump* clump, int32_t index, const OvVector* position) {
  if (nullArgument(clump) || nullArgument(position)) return nullptr;
  OvVertex* v = vertexOf(clump, index);
  if (!v) return nullptr;
  // The users are copied, so the loop below no longer depends on the vertex's own list.
  const int32_t users = v->polygonCount;
  OvPolygon** list = nullptr;
  if (users > 0) {
    list = static_cast<OvPolygon**>(orvane::allocateScratch(size_t(users) * sizeof(OvPolygon*)));
    if (!list) {
      OvSetError(OvErrNoMemory);
      return nullptr;
    }
    std::memcpy(list, v->polygons, size_t(users) * sizeof(OvPolygon*));
  }
  // The copy is released on every return path through this destructor.
  struct Release {
    OvPolygon** list;
    ~Release() {
      pc::StopHold hold;
      orvane::release(list);
    }
  } release{list};
  // Adding the hint can change the clump's vertex array, so the vertex is looked up again.
  if (!OvAddClumpHints(clump, OvHintEditable)) return nullptr;
  v = OvVertexAt(clump->vertices, index);
  v->x = position->x;
  v->y = position->y;
  v->z = position->z;
  // The copy is walked last to first; the first polygon that fails to re-enter stops the whole
  // move.
  for (int32_t i = users - 1; i >= 0; --i)
    if (!movePolygon(list[i])) return nullptr;
  finishMovedVertex(v);
  // The bounds only widen: a vertex moved inward leaves them as they were.
  OvGrowBounds(clump->vertices, position);
  forgetProjection(clump);
  return clump;
}

OvClump* OvSetClumpVertices(OvClump* clump, const int32_t* indices, const OvVector* positions,
                            int32_t count) {
  // Every bad argument, null or non-positive count alike, is reported as OvErrBadVertexIndex.
  if (!clump || !indices || !positions || count <= 0) {
    OvSetError(OvErrBadVertexIndex);
    return nullptr;
  }
  const int32_t n = OvGetClumpNumVertices(clump);
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    // All indices are checked before anything changes, so one bad index leaves the clump
    // untouched.
    if (!clump->vertices || indices[i] < 1 - OvCornerSlots || indices[i] > n) {
      OvSetError(OvErrBadVertexIndex);
      return nullptr;
    }
    total += OvVertexAt(clump->vertices, indices[i])->polygonCount;
  }
  // At least one slot is allocated, so neither allocation is of size zero.
  const size_t slots = size_t(std::max<int64_t>(total, 1));
  auto* listed = static_cast<OvPolygon**>(orvane::allocate(slots * sizeof(OvPolygon*)));
  auto* savedData = static_cast<intptr_t*>(orvane::allocate(slots * sizeof(intptr_t)));
  struct Release {
    void* a;
    void* b;
    ~Release() {
      pc::StopHold hold;
      orvane::release(a);
      orvane::release(b);
    }
  } release{listed, savedData};
  if (!listed || !savedData) {
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  if (!OvAddClumpHints(clump, OvHintEditable)) return nullptr;

  OvVertexArray* array = clump->vertices;
  int32_t length = 0;
  for (int32_t i = count - 1; i >= 0; --i) {
    OvVertex* v = OvVertexAt(array, indices[i]);
    v->x = positions[i].x;
    v->y = positions[i].y;
    v->z = positions[i].z;
    // A polygon shared by several moved vertices is listed once for each of them.
    for (int32_t k = 0; k < v->polygonCount; ++k) listed[length++] = v->polygons[k];
    // The mark tags every moved vertex, corners included, for the restore step.
    v->v |= kMovedMark;
  }
  // A polygon's user data marks it done while the moves run, so a polygon shared by several moved
  // vertices is handled once; the data is put back afterwards, the first saved value last.
  for (int32_t k = 0; k < length; ++k) {
    savedData[k] = listed[k]->userData;
    listed[k]->userData = 0;
  }
  auto restore = [&]() {
    // Take a polygon listed at k=2 and k=5: slot 2 saved its real data and slot 5 saved the 0
    // written at k=2, so writing back from the end leaves the real data in place.
    for (int32_t k = length - 1; k >= 0; --k) listed[k]->userData = savedData[k];
    // Every slot is scanned; corners lose their mark but get no normal or means.
    for (int32_t s = array->length - 1; s >= 0; --s) {
      OvVertex* v = array->slots() + s;
      if (!(v->v & kMovedMark)) continue;
      v->v &= uint16_t(~kMovedMark);
      if (s >= OvCornerSlots) finishMovedVertex(v);
    }
  };
  for (int32_t k = 0; k < length; ++k) {
    OvPolygon* p = listed[k];
    // A user data of 1 means this polygon was already moved in this call.
    if (p->userData != 0) continue;
    p->userData = 1;
    if (!movePolygon(p)) {
      // The polygon left the clump: its entries must not be written back.
      for (int32_t j = 0; j < length; ++j)
        if (listed[j] == p) listed[j] = nullptr;
      for (int32_t j = length - 1; j >= 0; --j)
        if (listed[j]) listed[j]->userData = savedData[j];
      // With length 0 the restore step only clears the marks, as the user data was already written
      // back above.
      length = 0;
      restore();
      return nullptr;
    }
  }
  restore();
  // As in the single move, the bounds only widen.
  for (int32_t i = 0; i < count; ++i) OvGrowBounds(array, &positions[i]);
  forgetProjection(clump);
  return clump;
}

// ---- Screen points
// -------------------------------------------------------------------------------------------

int32_t OvGetVertexRenderedPoint(OvClump* clump, int32_t index, int32_t* x, int32_t* y) {
  if (nullArgument(clump)) return 0;
  const OvVertex* v = vertexOf(clump, index);
  if (!v) return 0;
  // A clump that is wholly invisible gives 0 and leaves x and y untouched.
  if (clump->screenFlags == OvScreenInvisible) return 0;
  int32_t px, py;
  if (!(clump->screenFlags & OvScreenCrossesNear)) {
    // The last render left 16.16 screen coordinates; the shift keeps the whole pixel.
    px = v->screenX >> 16;
    py = v->screenY >> 16;
  } else {
    // The last render left camera-space values: project them as the near-plane stage would.
    const OvCamera* camera = OvGetCurrentCamera();
    // A vertex at or behind the near plane gives 0.
    if (!camera || !(v->cameraDepth > camera->nearClipping)) return 0;
    const orvane::GeometryState::NearStage perspective{camera->nearClipping, 0, 0, OvPerspective, 0.0f, 0.0f};
    OvVertex p{};
    // Here screenX and screenY hold the bits of camera-space floats, not fixed-point values.
    orvane::projectOnNearStage(perspective, p, std::bit_cast<float>(v->screenX),
                               std::bit_cast<float>(v->screenY), v->cameraDepth);
    px = p.screenX / 65536 + camera->viewport.w / 2;  // truncated toward zero
    py = p.screenY / 65536 + camera->viewport.h / 2;
  }
  if (x) *x = px;
  if (y) *y = py;
  return 1;
}

int32_t OvGetVertexScreenPoint(OvClump* clump, int32_t index, OvCamera* camera, int32_t* x, int32_t* y,
                               int32_t* inside) {
  if (nullArgument(clump) || nullArgument(camera)) return 0;
  OvVertex* v = vertexOf(clump, index);
  if (!v) return 0;
  // Both matrices are brought up to date before their product is taken.
  OvUpdateClumpLTM(clump);
  OvUpdateCameraViewMatrix(camera);
  const bool aligned = clump->axisAlignment != OvAlignNone;
  if (aligned) {
    // An aligned clump is turned toward the camera only for this projection; its matrix is
    // restored right after.
    OvSaveClumpLTM(clump);
    OvAlignClump(clump, camera);
  }
  OvMatrix m;
  OvMatrixMultiply(&clump->ltm, &camera->viewMatrix, &m);
  // The whole vertex is copied so the projection fields can be put back below.
  const OvVertex saved = *v;
  const int32_t w = camera->viewport.w, h = camera->viewport.h;
  OvProjectVertices(v, 1, &m, centreOf(w), centreOf(h),
                    camera->projection == OvParallel ? OvProjectParallel : OvProjectPerspective);
  if (aligned) OvRestoreClumpLTM(clump);
  const int32_t sx = v->screenX >> 16, sy = v->screenY >> 16;
  // Inside means within the viewport and not nearer than the near clipping plane; outside leaves x
  // and y unwritten.
  const bool in = !(sx < 0 || sy < 0 || sx >= w || sy >= h || v->cameraDepth < camera->nearClipping);
  if (in) {
    if (x) *x = sx;
    if (y) *y = sy;
  }
  if (inside) *inside = in ? 1 : 0;
  // The last render's projection stays as it was.
  v->screenX = saved.screenX;
  v->screenY = saved.screenY;
  v->depth = saved.depth;
  v->cameraDepth = saved.cameraDepth;
  // The result is 1 even for a point outside; inside tells which.
  return 1;
}

int32_t OvNearestPolygonVertex(OvPolygon* polygon, int32_t x, int32_t y, int32_t* squaredDistance) {
  if (nullArgument(polygon)) return 0;
  int32_t best = 0;
  int64_t bestDistance = INT64_MAX;
  for (int32_t i = 0; i < polygon->vertexCount; ++i) {
    const OvVertex* v = polygon->vertices()[i];
    // Differences and squares use 64 bits, so far points cannot overflow.
    const int64_t dx = int64_t(v->screenX >> 16) - x, dy = int64_t(v->screenY >> 16) - y;
    const int64_t d = dx * dx + dy * dy;
    // The first vertex keeps ties against all others; among the others the later one wins.
    if (i == 0 || d < bestDistance || (best != 0 && d == bestDistance)) {
      best = i;
      bestDistance = d;
    }
  }
  // The distance is clamped to INT32_MAX; a polygon with no vertices gives index 0 and INT32_MAX.
  if (squaredDistance) *squaredDistance = int32_t(std::min<int64_t>(bestDistance, INT32_MAX));
  // The result is a position in the polygon's own vertex list, not a clump vertex index.
  return best;
}
