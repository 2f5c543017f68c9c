// Polygon splitting: a polygon the device cannot draw as it is (too many vertices, not planar, or a
// reflex or nearly straight corner) is cut into triangles by ear clipping; the triangles become its
// pieces.
#include <algorithm>
#include <cmath>
#include <limits>

#include "orvane/library_state.h"

using orvane::state;
using orvane::geo;

namespace {


constexpr float kPlanarTolerance = 0.001f;
constexpr float kBadCorner = 0.01f;     // a tip below this is reflex or nearly straight
constexpr float kReflexCorner = 0.001f;  // vertices whose corner is at most this can lie inside an ear

struct V3 {
  float x, y, z;
};

V3 of(const OvVertex* v) { return {v->x, v->y, v->z}; }
V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 scale(V3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }

// The work of one split: the polygon's normal, whether it is planar, and the ring's size.
struct Ring {
  V3 normal;
  bool planar = true;
  int32_t size = 0;
  bool droppedRepeat = false;

  // unit(v), first projected onto the polygon's plane when it is not planar; 0 for a null vector.
  V3 direction(V3 v) const {
    if (!planar) v = sub(v, scale(normal, dot(v, normal)));
    const float length = std::sqrt(dot(v, v));
    return length > 0.0f ? scale(v, 1.0f / length) : V3{0, 0, 0};
  }

  void unlink(OvSplitCorner* e) {
    e->previous->next = e->next;
    e->next->previous = e->previous;
    e->next = e->previous = nullptr;
    --size;
  }

  // Direction from `from` towards the entry after `after`, dropping entries that repeat `from`.
  V3 edgeAfter(OvSplitCorner* owner, OvSplitCorner* after, V3 from) {
    for (;;) {
      OvSplitCorner* next = after->next;
      const V3 u = direction(sub(from, of(next->vertex)));
      if (u.x != 0.0f || u.y != 0.0f || u.z != 0.0f || next == owner) return u;
      unlink(next);
      droppedRepeat = true;
    }
  }

  float OvSetupCorner(OvSplitCorner* e) {
    const V3 a = of(e->vertex);
    const V3 u1 = edgeAfter(e, e, a);
    const V3 b = of(e->next->vertex);
    const V3 u2 = edgeAfter(e, e->next, b);
    const V3 c = of(e->next->next->vertex);
    const V3 u3 = direction(sub(c, a));
    const V3& n = normal;

    V3 na = cross(u2, n);
    float oa = -dot(na, b);
    if (const float at = dot(na, a) + oa; at > 0.0f) {
      na = scale(na, 1.0f / at);
      oa /= at;
    }
    V3 nc = cross(u1, n);
    float oc = -dot(nc, b);
    if (const float at = dot(nc, c) + oc; at > 0.0f) {
      nc = scale(nc, 1.0f / at);
      oc /= at;
    }
    e->planeA[0] = na.x, e->planeA[1] = na.y, e->planeA[2] = na.z, e->planeA[3] = oa;
    e->planeC[0] = nc.x, e->planeC[1] = nc.y, e->planeC[2] = nc.z, e->planeC[3] = oc;

    const float k1 = dot(u1, cross(u2, n));
    e->tipConvexity = k1;
    e->earQuality = std::min({k1, dot(u3, cross(u1, n)), dot(n, cross(u2, u3))});
    return k1;
  }

  static bool inEar(const OvSplitCorner* p, V3 v) {
    const float wa = p->planeA[0] * v.x + p->planeA[1] * v.y + p->planeA[2] * v.z + p->planeA[3];
    const float wc = p->planeC[0] * v.x + p->planeC[1] * v.y + p->planeC[2] * v.z + p->planeC[3];
    const float sum = wa + wc;
    return wa >= 0.0f && wa <= 1.0f && wc >= 0.0f && wc <= 1.0f && sum >= 0.0f && sum <= 1.0f;
  }

  // The best ear once around the ring from `start`: a convex tip with the largest smallest corner
  // sine whose triangle holds no vertex of a reflex corner.
  static OvSplitCorner* OvFindEar(OvSplitCorner* start) {
    OvSplitCorner* best = nullptr;
    float bestQuality = -std::numeric_limits<float>::infinity();
    OvSplitCorner* p = start;
    do {
      if (p->tipConvexity >= 0.0f && p->earQuality > bestQuality) {
        const OvSplitCorner* tip = p->next;
        const OvSplitCorner* last = tip->next;
        bool rejected = false;
        for (const OvSplitCorner* v = last->next; v != p && !rejected; v = v->next)
          rejected = v->previous->tipConvexity <= kReflexCorner && inEar(p, of(v->vertex));
        if (!rejected) {
          best = p;
          bestQuality = p->earQuality;
        }
      }
      p = p->next;
    } while (p != start);
    return best;
  }
};

}  // namespace

OvPolygon* OvSplitPolygon(OvPolygon* polygon) {
  const int32_t n = polygon->vertexCount;
  if (n <= 3) return polygon;
  OvSplitCorner* work = OvGetSplitWork(n);
  if (!work) return polygon;

  Ring ring;
  OvVector centre, normal;
  OvComputePolygonCentreNormal(polygon, &centre, &normal);
  ring.normal = {normal.x, normal.y, normal.z};
  const float d = dot(ring.normal, {centre.x, centre.y, centre.z});
  ring.size = n;
  for (int32_t k = 0; k < n; ++k) {
    OvSplitCorner& e = work[k];
    e = OvSplitCorner{};
    e.vertex = polygon->vertices()[k];
    e.next = &work[(k + 1) % n];
    e.previous = &work[(k + n - 1) % n];
    if (std::fabs(dot(ring.normal, of(e.vertex)) - d) > kPlanarTolerance) ring.planar = false;
  }
  bool badCorner = false;
  for (int32_t k = 0; k < n && ring.size >= 3; ++k) {
    if (!work[k].next) continue;  // dropped as a repeat of the vertex before it
    if (ring.OvSetupCorner(&work[k]) < kBadCorner) badCorner = true;
  }
  if (ring.droppedRepeat) {  // corners set up before a repeat was dropped saw the old ring
    for (int32_t k = 0; k < n && ring.size >= 3; ++k)
      if (work[k].next) ring.OvSetupCorner(&work[k]);
  }
  if (ring.size < 3) return polygon;  // nothing but repeats of one or two points
  const int32_t limit = state().device.maxPolygonVertices;
  if (n <= limit && ring.planar && !badCorner && !ring.droppedRepeat) return polygon;

  OvSplitCorner* first = &work[0];
  while (!first->next) ++first;
  const OvVector* pieceNormal = ring.planar ? &normal : nullptr;
  for (OvSplitCorner* ear = Ring::OvFindEar(first); ear;) {
    OvPolygon* piece = OvMakeEarPolygon(ear, pieceNormal);
    if (!piece) break;
    piece->groupHead = polygon;
    piece->nextPiece = polygon->nextPiece;
    polygon->nextPiece = piece;
    ring.unlink(ear->next);
    if (ring.size <= 2) break;
    ring.OvSetupCorner(ear);
    if (ring.size <= 2) break;
    OvSplitCorner* previous = ear->previous;
    ring.OvSetupCorner(previous);
    if (ring.size <= 2 || !previous->next) break;
    ear = Ring::OvFindEar(previous);
  }
  return polygon;
}

OvPolygon* OvMakeEarPolygon(const OvSplitCorner* entry, const OvVector* normal) {
  return OvCreateTriangle(entry->vertex, entry->next->vertex, entry->next->next->vertex, normal);
}

OvSplitCorner* OvGetSplitWork(int32_t count) {
  auto& g = geo();
  if (g.splitWork && g.splitCapacity >= count) return g.splitWork;
  auto* work = static_cast<OvSplitCorner*>(orvane::reallocate(g.splitWork, size_t(count) * sizeof(OvSplitCorner)));
  if (!work) {
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  g.splitWork = work;
  g.splitCapacity = count;
  return work;
}

int32_t OvFreeSplitWork() {
  auto& g = geo();
  orvane::release(g.splitWork);
  g.splitWork = nullptr;
  g.splitCapacity = 0;
  return 0;
}

int32_t OvOpenSplitModule() {
  OvFreeSplitWork();
  return 1;
}

void OvCloseSplitModule() { OvFreeSplitWork(); }
