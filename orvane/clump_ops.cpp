// Operations on a clump's whole geometry: the finishing pass after bulk building, merging another
// clump, hierarchy walks and finds with the error protocol, tag searches, vertex transforms,
// normalising, the world box and the screen rectangle.
#include "orvane/clump_ops.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#include "orvane/camera.h"
#include "orvane/library_state.h"

using orvane::geo;
using orvane::nullArgument;
using orvane::state;
using orvane::view;

namespace {

// The six faces of the bounding box as corner slots (corner k: bit 0 largest x, bit 1 smallest y,
// bit 2 smallest z).
constexpr std::array<std::array<int32_t, 4>, 6> kBoxFaces = {{
    {0, 1, 3, 2},
    {4, 5, 7, 6},
    {0, 1, 5, 4},
    {0, 4, 6, 2},
    {2, 6, 7, 3},
    {1, 3, 7, 5},
}};
// Finishes clump geometry after bulk building, merges one clump's geometry into another, walks and
// searches clump hierarchies, and computes bounding boxes and screen rectangles. Walks call back
// in post-order (children first) and finds test in pre-order. Both take the pending error before
// each call, treat an error raised by the callback as a failure left pending, and otherwise
// restore the earlier error. The box and screen code work only from the eight corner slots at the
// start of each vertex array. The screen code projects them through the ltm and the camera's view
// matrix and, when the box crosses the near plane, clips its faces using a temporary polygon
// renderer.
constexpr float kFarthestNearest = 1000.0f;

// Linear search of the vertex's polygon list. OvFinishClumpGeometry uses it to tell a polygon that
// is already wired.
bool listsPolygon(const OvVertex* v, const OvPolygon* p) {
  for (int32_t i = 0; i < v->polygonCount; ++i)
    if (v->polygons[i] == p) return true;
  return false;
}

template <class Call>
OvClump* forAllInHierarchy(OvClump* clump, const Call& call) {
  for (OvClump* child = clump->firstChild; child;) {
    OvClump* next = child->nextSibling;  // the callback may take the child out
    // A failure anywhere below aborts the whole walk, and nullptr propagates up to the caller.
    if (!forAllInHierarchy(child, call)) return nullptr;
    child = next;
  }
  const int32_t saved = OvGetError();
  call(clump);
  if (OvPeekError() != 0) return nullptr;  // the callback's error stays pending
  OvRestoreError(saved);
  return clump;
}

template <class Test>
OvClump* findInHierarchy(OvClump* clump, const Test& test) {
  const int32_t saved = OvGetError();
  const int32_t match = test(clump);
  if (match) {
    OvRestoreError(saved);
    return clump;
  }
  if (OvPeekError() != 0) return nullptr;  // this subtree is skipped; the error stays pending
  OvRestoreError(saved);
  for (OvClump* child = clump->firstChild; child; child = child->nextSibling)
    if (OvClump* found = findInHierarchy(child, test)) return found;
  return nullptr;
}

template <class Call>
OvClump* walk(OvClump* clump, const void* fn, const Call& call) {
  if (nullArgument(clump) || nullArgument(fn)) return nullptr;
  return forAllInHierarchy(clump, call);
}

template <class Test>
OvClump* find(OvClump* clump, const void* fn, const Test& test) {
  if (nullArgument(clump) || nullArgument(fn)) return nullptr;
  return findInHierarchy(clump, test);
}

// Converts the function pointer so the walk and find helpers can null-check it before any call.
const void* address(auto fn) { return reinterpret_cast<const void*>(fn); }

}  // namespace

// ---- Building -------------------------------------------------------------------------------------------

OvClump* OvFinishClumpGeometry(OvClump* clump) {
  if (nullArgument(clump)) return nullptr;
  OvPointerArray* old = clump->drawable;
  const int32_t count = old ? old->count : 0;
  OvPointerArray* fresh = OvCreatePointerArray(count);
  if (!fresh) return nullptr;
  // The drawable array and polygon count are rebuilt from scratch. Wired polygons are re-added and
  // counted here, and the rest go through OvInsertPolygon.
  clump->polygonCount = 0;
  clump->drawable = fresh;
  bool ok = true;
  for (int32_t i = 0; i < count; ++i) {
    auto* p = static_cast<OvPolygon*>(old->items()[i]);
    // A polygon counts as wired if it is part of a split group or its first vertex already lists
    // it.
    if (p->groupHead != p || p->nextPiece || (p->vertexCount > 0 && listsPolygon(p->vertices()[0], p))) {
      // Already wired (the clump was not bulk built): kept as it stands.
      OvPointerArray* a = OvAppendPointer(clump->drawable, p);
      if (!a) {
        ok = false;
        continue;
      }
      clump->drawable = a;
      if (p->groupHead == p || !p->nextPiece) ++clump->polygonCount;
      continue;
    }
    // Failures do not stop the loop: the remaining polygons are still processed, and the function
    // returns nullptr at the end.
    if (!OvInsertPolygon(clump, p)) {
      OvDestroyPolygon(p);  // unlinked already: nothing refers to it any more
      ok = false;
    }
  }
  OvFreePointerArray(old);
  if (OvVertexArray* a = clump->vertices) {
    // The corner slots are skipped. Each real vertex loses its deferred flag before its normal and
    // means are computed.
    for (int32_t s = a->length - 1; s >= OvCornerSlots; --s) {
      OvVertex* v = a->slots() + s;
      v->flags &= uint8_t(~OvVertexDeferred);
      OvComputeVertexNormal(v);
      OvComputeVertexMeans(v);
    }
  }
  // A presorted order built while bulk loading names the polygons before they were split.
  if (!OvRebuildClumpPolygonOrder(clump)) ok = false;
  return ok ? clump : nullptr;
}

OvClump* OvAddClumpGeometry(OvClump* destination, OvClump* source) {
  if (nullArgument(destination) || nullArgument(source)) return nullptr;
  // The destination is made editable before the merge. If that fails, nothing is appended.
  if (!OvAddClumpHints(destination, OvHintEditable)) return nullptr;
  return OvAppendClumpGeometry(destination, source);
}

OvClump* OvAppendClumpGeometry(OvClump* dst, OvClump* src) {
  if (nullArgument(dst) || nullArgument(src)) return nullptr;
  // Source vertices are moved by src's world matrix alone; dst's matrices are not inverted.
  OvUpdateClumpLTM(src);
  const int32_t count = OvGetClumpNumVertices(src);
  // first is replaced by the index actually returned for the first vertex. Its initial value
  // matters only when src has no vertices.
  int32_t first = OvGetClumpNumVertices(dst) + 1;
  for (int32_t i = 1; i <= count; ++i) {
    const OvVertex from = *OvVertexAt(src->vertices, i);
    OvVector p{from.x, from.y, from.z};
    OvTransformPoint(&p, &src->ltm);
    const int32_t index = OvAddVertexToClump(dst, p.x, p.y, p.z);
    // A failure leaves the vertices added so far in dst.
    if (!index) return nullptr;
    if (i == 1) first = index;
    OvVertex* to = OvVertexAt(dst->vertices, index);
    to->u = from.u;
    to->v = from.v;
    to->flags = uint8_t((to->flags & ~OvVertexGivenUV) | (from.flags & OvVertexGivenUV));
    if (from.flags & OvVertexGivenNormal) {
      // Normals are fixed point with 16384 as 1.0. For example, 8192 reads as 0.5, and the
      // transformed value is scaled back and truncated toward zero.
      const OvVector n{from.normalX / 16384.0f, from.normalY / 16384.0f, from.normalZ / 16384.0f};
      OvVector moved;
      OvTransformNormal(&moved, &n, &src->ltm);
      to->normalX = int16_t(std::trunc(moved.x * 16384.0f));
      to->normalY = int16_t(std::trunc(moved.y * 16384.0f));
      to->normalZ = int16_t(std::trunc(moved.z * 16384.0f));
      to->flags |= OvVertexGivenNormal;
    }
  }
  // copyPolygons raises the depth again, so it is 2 while polygons are copied.
  ++dst->bulkEditDepth;
  const bool copied = orvane::copyPolygons(dst, src, first - 1);
  --dst->bulkEditDepth;
  // The polygon order is rebuilt even when the copy failed. Either failure returns nullptr.
  if (!OvRebuildClumpPolygonOrder(dst) || !copied) return nullptr;
  return dst;
}

// ---- Hierarchy walks and searches -------------------------------------------------------------------------

OvClump* OvForAllClumpsInHierarchy(OvClump* clump, OvClumpFn fn) {
  // Each typed variant captures its value by copy and adapts fn to the shared walker. The walker
  // checks fn for null before any call.
  return walk(clump, address(fn), [fn](OvClump* c) { fn(c); });
}
OvClump* OvForAllClumpsInHierarchyInt(OvClump* clump, OvClumpFnInt fn, int32_t value) {
  return walk(clump, address(fn), [fn, value](OvClump* c) { fn(c, value); });
}
OvClump* OvForAllClumpsInHierarchyUint(OvClump* clump, OvClumpFnUint fn, uint32_t value) {
  return walk(clump, address(fn), [fn, value](OvClump* c) { fn(c, value); });
}
OvClump* OvForAllClumpsInHierarchyReal(OvClump* clump, OvClumpFnReal fn, double value) {
  return walk(clump, address(fn), [fn, value](OvClump* c) { fn(c, value); });
}
OvClump* OvForAllClumpsInHierarchyPointer(OvClump* clump, OvClumpFnPointer fn, void* value) {
  return walk(clump, address(fn), [fn, value](OvClump* c) { fn(c, value); });
}

OvClump* OvFindClumpInHierarchy(OvClump* clump, OvClumpTestFn fn) {
  // A nonzero result from the test counts as a match.
  return find(clump, address(fn), [fn](OvClump* c) { return fn(c); });
}
OvClump* OvFindClumpInHierarchyInt(OvClump* clump, OvClumpTestFnInt fn, int32_t value) {
  return find(clump, address(fn), [fn, value](OvClump* c) { return fn(c, value); });
}
OvClump* OvFindClumpInHierarchyUint(OvClump* clump, OvClumpTestFnUint fn, uint32_t value) {
  return find(clump, address(fn), [fn, value](OvClump* c) { return fn(c, value); });
}
OvClump* OvFindClumpInHierarchyReal(OvClump* clump, OvClumpTestFnReal fn, double value) {
  return find(clump, address(fn), [fn, value](OvClump* c) { return fn(c, value); });
}
OvClump* OvFindClumpInHierarchyPointer(OvClump* clump, OvClumpTestFnPointer fn, void* value) {
  return find(clump, address(fn), [fn, value](OvClump* c) { return fn(c, value); });
}

// Returns the first match in pre-order, so a matching parent wins over its children.
OvClump* OvFindTaggedClump(OvClump* clump, int32_t tag) {
  return OvFindClumpInHierarchyInt(
      clump, [](OvClump* c, int32_t t) { return c->tag == t ? 1 : 0; }, tag);
}

OvPolygon* OvFindTaggedPolygon(OvClump* clump, int32_t tag) {
  if (nullArgument(clump)) return nullptr;
  // The captureless lambda can only hand its result back through view() state, so the result is
  // cleared first.
  view().taggedPolygon = nullptr;
  OvForAllPolygonsInClumpInt(
      clump,
      [](OvPolygon* p, int32_t t) {
        // The tag is cut to 16 bits before comparing, so tag 65537 matches a polygon tagged 1.
        if (p->tag == int16_t(t)) view().taggedPolygon = p;  // the last match wins
        return p;
      },
      tag);
  return view().taggedPolygon;
}

// ---- Geometry
// -------------------------------------------------------------------------------------------------

OvClump* OvTransformClumpVertices(OvClump* clump, const OvMatrix* matrix) {
  if (nullArgument(clump) || nullArgument(matrix)) return nullptr;
  if (OvVertexArray* a = clump->vertices) {
    // The loop starts at slot 0, so the corner slots move too and the box keeps enclosing the
    // vertices.
    for (int32_t s = 0; s < a->length; ++s) {
      OvVertex& v = a->slots()[s];
      OvVector p{v.x, v.y, v.z};
      OvTransformPoint(&p, matrix);
      v.x = p.x;
      v.y = p.y;
      v.z = p.z;
    }
  }
  // The matrices are left alone. Only the cached projection is cleared.
  clump->projectionCamera = nullptr;
  return clump;
}

OvClump* OvNormalizeClump(OvClump* clump) {
  if (nullArgument(clump)) return nullptr;
  // The pushed transform matrix serves as scratch and is popped before returning. The early return
  // on failure happens before any change.
  OvMatrix* top = OvPushTransformMatrix();
  if (!top) return nullptr;
  OvMatrix t;
  OvMatrixMultiply(&clump->modelling, &clump->joint, &t);
  for (OvClump* child = clump->firstChild; child; child = child->nextSibling)
    OvMatrixTransform(&child->modelling, &t, OvPostconcat);
  clump->projectionCamera = nullptr;
  // The clump's own placement goes into its vertices as it went into its children, so that the box
  // below is the one the vertices keep once the matrices are identity.
  OvTransformClumpVertices(clump, &t);
  OvMatrixIdentity(top);
  OvMatrixCopy(top, &clump->modelling);
  OvMatrixCopy(top, &clump->joint);
  OvVector lo, hi;
  OvGetClumpBBox(clump, &lo, &hi);
  // The largest extent becomes 1. For example, with x from 2 to 6, y from 0 to 1 and z from 0 to
  // 2: size is 4, k is 0.25 and the x translation is -1, so x = 6 maps to 0.5 and the box spans
  // -0.5 to 0.5. A zero-size box gets k = 1 and is only centred.
  const double size = std::max({double(hi.x) - lo.x, double(hi.y) - lo.y, double(hi.z) - lo.z});
  const double k = size > 0.0 ? 1.0 / size : 1.0;
  // (p - m) k: the scale, then the centre's image -m k as the translation (a scale postconcatenated onto
  // a translation would leave the translation unscaled and the box off centre).
  OvMatrixScale(top, k, k, k, OvReplace);
  OvMatrixTranslate(top, -(double(lo.x) + hi.x) / 2 * k, -(double(lo.y) + hi.y) / 2 * k,
                    -(double(lo.z) + hi.z) / 2 * k, OvPostconcat);
  OvTransformClumpVertices(clump, top);
  OvPopTransformMatrix();
  return clump;
}

// The box is the world-axis box around the eight transformed corners, not around every vertex. A
// clump without vertices gives zeros.
OvClump* OvGetClumpBBox(OvClump* clump, OvVector* minimum, OvVector* maximum) {
  if (nullArgument(clump) || nullArgument(minimum) || nullArgument(maximum)) return nullptr;
  OvUpdateClumpLTM(clump);
  OvVector lo{0, 0, 0}, hi{0, 0, 0};
  if (const OvVertexArray* a = clump->vertices) {
    for (int32_t k = 0; k < OvCornerSlots; ++k) {
      OvVector p{a->slots()[k].x, a->slots()[k].y, a->slots()[k].z};
      OvTransformPoint(&p, &clump->ltm);
      if (k == 0) {
        lo = hi = p;
        continue;
      }
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
  }
  *minimum = lo;
  *maximum = hi;
  return clump;
}

OvClump* OvGetClumpScreenRect(OvClump* clump, OvCamera* camera, int32_t* x, int32_t* y, int32_t* w,
                              int32_t* h) {
  if (nullArgument(clump) || nullArgument(camera)) return nullptr;
  OvUpdateCameraViewMatrix(camera);
  OvUpdateClumpLTM(clump);
  OvMatrix work;
  OvScreenRect rect{};
  OvComputeClumpScreenRect(clump, &work, camera, &rect, nullptr, nullptr);
  // OvComputeClumpScreenRect aligned and saved the ltm in this case, so it is restored here.
  if (clump->axisAlignment != OvAlignNone) OvRestoreClumpLTM(clump);
  // Each output is optional. An invisible clump gives four zeros, and the flags are not returned.
  if (x) *x = rect.x;
  if (y) *y = rect.y;
  if (w) *w = rect.w;
  if (h) *h = rect.h;
  return clump;
}

// Installed as the polygon renderer while box faces are clipped. It widens the view() extents with
// each clipped polygon's screen coordinates.
void OvAccumulateScreenRect(OvPolygon* polygon) {
  auto& v = view();
  for (int32_t i = 0; i < polygon->vertexCount; ++i) {
    const OvVertex* p = polygon->vertices()[i];
    v.accumMinX = std::min(v.accumMinX, p->screenX);
    v.accumMaxX = std::max(v.accumMaxX, p->screenX);
    v.accumMinY = std::min(v.accumMinY, p->screenY);
    v.accumMaxY = std::max(v.accumMaxY, p->screenY);
  }
}

int32_t OvComputeClumpScreenRect(OvClump* clump, OvMatrix* work, OvCamera* camera, OvScreenRect* rect,
                                 float* nearest, float* farthest) {
  // The screen is the camera's viewport: its size places the centre and bounds the rectangle.
  const int32_t width = camera->viewport.w, height = camera->viewport.h;
  // The centre is in 16.16 fixed point; width 640 gives 320 << 16. The 64-bit product keeps widths
  // from 32768 upward from overflowing.
  const int32_t cx = int32_t(int64_t(width) * 65536 / 2), cy = int32_t(int64_t(height) * 65536 / 2);
  auto invisible = [rect]() {
    *rect = {0, 0, 0, 0};
    return OvScreenInvisible;
  };
  if (!clump->vertices) return invisible();
  if (clump->axisAlignment != OvAlignNone) {
    OvSaveClumpLTM(clump);
    OvAlignClump(clump, camera);
  }
  // work = ltm × view matrix, and the corner slots are projected into camera space.
  OvMatrixMultiply(&clump->ltm, &camera->viewMatrix, work);
  OvVertex* corners = clump->vertices->slots();
  OvProjectVertices(corners, OvCornerSlots, work, cx, cy, OvProjectCameraSpace);

  float far = corners[0].cameraDepth, near = corners[0].cameraDepth;
  for (int32_t k = 1; k < OvCornerSlots; ++k) {
    far = std::max(far, corners[k].cameraDepth);
    near = std::min(near, corners[k].cameraDepth);
  }
  far = std::max(far, 0.0f);
  // Clamping keeps far at 0 or above and near at most kFarthestNearest.
  near = std::min(near, kFarthestNearest);
  const float nearDistance = camera->nearClipping;
  // The negated test also treats a NaN depth as invisible.
  if (!(far > nearDistance)) return invisible();

  int32_t flags = 0;
  int64_t minX, minY, maxX, maxY;
  // All corners are in front of the near plane. The camera-space coordinates left in the screen
  // fields are read back as floats and projected directly.
  if (near >= nearDistance) {
    minX = minY = INT64_MAX;
    maxX = maxY = INT64_MIN;
    const orvane::GeometryState::NearStage stage{nearDistance, cx, cy, camera->projection, 0.0f, 0.0f};
    for (int32_t k = 0; k < OvCornerSlots; ++k) {
      const OvVertex& c = corners[k];
      OvVertex p{};
      orvane::projectOnNearStage(stage, p, std::bit_cast<float>(c.screenX), std::bit_cast<float>(c.screenY),
                                 c.cameraDepth);
      minX = std::min<int64_t>(minX, p.screenX);
      maxX = std::max<int64_t>(maxX, p.screenX);
      minY = std::min<int64_t>(minY, p.screenY);
      maxY = std::max<int64_t>(maxY, p.screenY);
    }
  } else {
    // Clip the box's faces at the near plane and take the extent of what is left. Each face goes
    // in both windings so that one of them passes the device's facing test.
    auto& v = view();
    auto& stage = geo().nearStage;
    // The current camera and the renderer are restored after clipping; the near stage fields keep
    // the values written here.
    OvCamera* const savedCamera = v.current;
    const OvDrawFn savedRenderer = OvGetPolygonRenderer();
    v.current = camera;
    stage.nearDistance = nearDistance;
    stage.centreX = cx;
    stage.centreY = cy;
    stage.projection = camera->projection;
    stage.depthA = v.depthA;
    stage.depthB = v.depthB;
    // If nothing survives clipping, these bounds give x = 32767 and w = -65534, so the off-screen
    // test reports the clump invisible.
    v.accumMinX = v.accumMinY = 2147483647;
    v.accumMaxX = v.accumMaxY = -2147483647;
    OvSetPolygonRenderer(OvAccumulateScreenRect);
    alignas(OvPolygon) unsigned char record[sizeof(OvPolygon) + 4 * sizeof(OvVertex*)] = {};
    auto* face = reinterpret_cast<OvPolygon*>(record);
    face->vertexCount = 4;
    face->groupHead = face;
    for (const auto& f : kBoxFaces) {
      for (int32_t k = 0; k < 4; ++k) face->vertices()[k] = &corners[f[size_t(k)]];
      OvClipPolygonNear(face);
      // Swapping entries 1 and 3 turns 0,1,2,3 into 0,3,2,1, which reverses the winding.
      std::swap(face->vertices()[1], face->vertices()[3]);
      OvClipPolygonNear(face);
    }
    OvSetPolygonRenderer(savedRenderer);
    v.current = savedCamera;
    minX = v.accumMinX;
    minY = v.accumMinY;
    maxX = v.accumMaxX;
    maxY = v.accumMaxY;
    // The box crosses the near plane, so the near distance is reported as the nearest depth.
    near = nearDistance;
    flags = OvScreenCrossesNear;
  }

  // Shifting by 16 floors to whole pixels, and the +1 includes the last pixel. For example, minX
  // 10.5 and maxX 20.25 give x 10 and w 11.
  int64_t x = minX >> 16, y = minY >> 16;
  int64_t w = (maxX >> 16) + 1 - x, h = (maxY >> 16) + 1 - y;
  // A rectangle starting exactly at the right edge passes this test, but its width is then clamped
  // to 0 and it is rejected below.
  if (x + w < 0 || x > width || y + h < 0 || y > height) return invisible();
  if (x < 0) {
    w += x;
    x = 0;
    flags |= OvScreenCutLeftRight;
  }
  if (y < 0) {
    h += y;
    y = 0;
    flags |= OvScreenCutTopBottom;
  }
  if (x + w > width) {
    w = width - x;
    flags |= OvScreenCutLeftRight;
  }
  if (y + h > height) {
    h = height - y;
    flags |= OvScreenCutTopBottom;
  }
  if (w <= 0 || h <= 0) return invisible();
  *rect = {int32_t(x), int32_t(y), int32_t(w), int32_t(h)};
  // The depths are written only for a visible clump.
  if (nearest) *nearest = near;
  if (farthest) *farthest = far;
  return flags;
}
