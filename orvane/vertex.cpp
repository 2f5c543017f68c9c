// Vertex arrays with their bounding-box corners, growth with pointer rebasing, and the per-vertex
// polygon lists with the normals and material means derived from them.
#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "orvane/library_state.h"

using orvane::state;

namespace {

// A vertex's first polygon list holds six pointers; later growth adds half again (see the capacity
// step in OvAddVertexPolygon).
constexpr int16_t kFirstListCapacity = 6;

// The array header is followed in the same block by its slots, the corner slots first.
size_t arrayBytes(int32_t slots) { return sizeof(OvVertexArray) + size_t(slots) * sizeof(OvVertex); }

struct Bounds {
  float minX, maxX, minY, maxY, minZ, maxZ;
};

// Corner k: largest x when bit 0 is set, smallest y when bit 1 is set, smallest z when bit 2 is set.
Bounds boundsOf(const OvVertexArray* a) {
  // The bounds are read from two opposite corners only: by writeBounds, slot 0 holds min x, max y
  // and max z, and slot 7, with all three bits set, holds max x, min y and min z.
  const OvVertex* c = a->slots();
  return {c[0].x, c[7].x, c[7].y, c[0].y, c[7].z, c[0].z};
}

void writeBounds(OvVertexArray* a, const Bounds& b) {
  OvVertex* c = a->slots();
  // Every corner is rewritten on each update, so all of them stay consistent and boundsOf may read
  // just slots 0 and 7.
  for (int k = 0; k < OvCornerSlots; ++k) {
    c[k].x = (k & 1) ? b.maxX : b.minX;
    c[k].y = (k & 2) ? b.minY : b.maxY;
    c[k].z = (k & 4) ? b.minZ : b.maxZ;
  }
}

void widen(Bounds& b, float x, float y, float z) {
  b.minX = std::min(b.minX, x);
  b.maxX = std::max(b.maxX, x);
  b.minY = std::min(b.minY, y);
  b.maxY = std::max(b.maxY, y);
  b.minZ = std::min(b.minZ, z);
  b.maxZ = std::max(b.maxZ, z);
}

// Index 1 is the first slot after the corners and index 0 the last corner; with eight corner
// slots, index -7 maps to slot 0 and index 1 to slot 8.
OvVertex* slotOfIndex(OvVertexArray* a, int32_t index) { return a->slots() + (index + OvCornerSlots - 1); }

// Points every vertex pointer of polygon p from the old array to the same slot of the new one.
void rebase(OvPolygon* p, const OvVertexArray* from, OvVertexArray* to) {
  for (int32_t i = 0; i < p->vertexCount; ++i) {
    OvVertex*& v = p->vertices()[i];
    // Only the pointer offset is taken from the old array, so the slot number is kept without
    // reading the old slot.
    v = to->slots() + (v - from->slots());
  }
}

// Replaces the owner's full array by one with half as much room again. The old array's lists move
// to the new one, then every polygon of the owner is pointed at the new slots.
OvVertexArray* grow(OvVertexArray* old) {
  // length counts the corner slots too; a full array of length 20 asks for 30, and
  // OvCreateVertexArray adds the corners on top.
  OvVertexArray* fresh = OvCreateVertexArray(old->length + old->length / 2);
  if (!fresh) return nullptr;
  // On failure the new array is freed and the old one stays in place, unchanged.
  if (!OvAppendVertices(fresh, old)) {
    OvFreeVertexArray(fresh);
    return nullptr;
  }
  // Whole slots are copied again so the polygon lists follow, and the old pointers are cleared so
  // freeing the old array does not release lists the new one now holds.
  for (int32_t s = OvCornerSlots; s < old->length; ++s) {
    fresh->slots()[s] = old->slots()[s];
    old->slots()[s].polygons = nullptr;
  }
  // Polygons may use the corners too (indices -7..0): their lists move with them.
  for (int32_t s = 0; s < OvCornerSlots; ++s) {
    OvVertex& from = old->slots()[s];
    OvVertex& to = fresh->slots()[s];
    // Corners are not copied whole: their coordinates already hold the bounds merged by
    // OvAppendVertices.
    to.polygons = std::exchange(from.polygons, nullptr);
    to.polygonCount = std::exchange(from.polygonCount, int16_t(0));
    to.polygonCapacity = std::exchange(from.polygonCapacity, int16_t(0));
  }
  OvClump* owner = old->owner;
  if (owner && owner->drawable) {
    for (int32_t i = 0; i < owner->drawable->count; ++i) {
      auto* p = static_cast<OvPolygon*>(owner->drawable->items()[i]);
      // A polygon heading its own group is rebased alone; a split group is rebased head and pieces
      // together, only when its last piece is met, so each polygon is rebased once.
      if (p->groupHead == p) {
        rebase(p, old, fresh);
      } else if (!p->nextPiece) {  // the last piece stands for its whole group
        rebase(p->groupHead, old, fresh);
        for (OvPolygon* q = p->groupHead->nextPiece; q; q = q->nextPiece) rebase(q, old, fresh);
      }
    }
  }
  // The owner is cleared first because OvFreeVertexArray refuses an owned array.
  old->owner = nullptr;
  OvFreeVertexArray(old);
  fresh->owner = owner;
  // The old array is gone from here on: callers must take the array from owner->vertices.
  if (owner) owner->vertices = fresh;
  return fresh;
}

}  // namespace

OvVertexArray* OvCreateVertexArray(int32_t capacity) {
  // The capacity counts ordinary vertices; zero or less takes the default, and the corner slots
  // are added on top.
  if (capacity <= 0) capacity = OvDefaultVertexCapacity;
  const int32_t slots = capacity + OvCornerSlots;
  auto* a = static_cast<OvVertexArray*>(orvane::allocate(arrayBytes(slots)));
  if (!a) {
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  // Zeroing leaves every polygon list null with zero count and capacity, and every flag clear.
  std::memset(static_cast<void*>(a), 0, arrayBytes(slots));
  a->owner = nullptr;
  a->capacity = slots;
  a->length = OvCornerSlots;
  // Only ordinary slots get the default texture coordinates; corners hold bounds.
  for (int32_t s = OvCornerSlots; s < slots; ++s) a->slots()[s].u = a->slots()[s].v = OvDefaultTexCoord;
  // The bounds start inverted, with min at FLT_MAX and max at -FLT_MAX, so the first widen sets
  // them to the first point.
  writeBounds(a, {FLT_MAX, -FLT_MAX, FLT_MAX, -FLT_MAX, FLT_MAX, -FLT_MAX});
  return a;
}

void OvFreeVertexArray(OvVertexArray* array) {
  // Null and owned arrays are left alone.
  if (!array || array->owner) return;
  // Lists are released for every slot below length, corners included; slots beyond length never
  // received one.
  for (int32_t s = 0; s < array->length; ++s) orvane::release(array->slots()[s].polygons);
  orvane::release(array);
}

OvVertex* OvVertexAt(OvVertexArray* array, int32_t index) { return slotOfIndex(array, index); }

// Inverse of slotOfIndex: slot OvCornerSlots gives index 1.
int32_t OvVertexIndex(const OvVertexArray* array, const OvVertex* vertex) {
  return int32_t(vertex - array->slots()) - (OvCornerSlots - 1);
}

int32_t OvAppendVertex(OvVertexArray* array, double x, double y, double z) {
  if (!array) {
    OvSetError(OvErrNullArgument);
    return 0;
  }
  if (array->length == array->capacity) {
    // Only an owned array can be replaced: the owner is how the caller finds the new one.
    if (!array->owner) {
      OvSetError(OvErrNoMemory);
      return 0;
    }
    // grow frees the passed array, so the local pointer is replaced; the caller's pointer is no
    // longer valid after a growth.
    array = grow(array);
    if (!array) return 0;
  }
  OvVertex& v = array->slots()[array->length];
  v.x = float(x);
  v.y = float(y);
  v.z = float(z);
  // During a bulk load the vertex is marked deferred, which makes the normal and mean computations
  // skip it.
  v.flags = state().geometry.bulkLoad ? OvVertexDeferred : 0;
  ++array->length;
  const OvVector p{v.x, v.y, v.z};
  // The bounds widen with the coordinates already rounded to float.
  OvGrowBounds(array, &p);
  if (OvClump* owner = array->owner) {
    // Any cached projection of the owner is dropped, since the vertex set changed.
    owner->projectionCamera = nullptr;
    owner->projectionCounter = 0;
  }
  // The result is the 1-based index, so the first vertex appended to a new array gives 1.
  return array->length - OvCornerSlots;
}

int32_t OvAppendVertices(OvVertexArray* destination, const OvVertexArray* source) {
  const int32_t count = source->length - OvCornerSlots;
  // Too little room returns 0 without setting an error or copying anything; polygon lists are
  // never copied here.
  if (destination->capacity - destination->length < count) return 0;
  // Index of the first copied vertex: a destination already holding 3 vertices returns 4.
  const int32_t first = destination->length - OvCornerSlots + 1;
  for (int32_t s = OvCornerSlots; s < source->length; ++s) {
    const OvVertex& from = source->slots()[s];
    OvVertex& to = destination->slots()[destination->length++];
    to.x = from.x;
    to.y = from.y;
    to.z = from.z;
    to.u = from.u;
    to.v = from.v;
    to.flags = from.flags;
    if (from.flags & OvVertexGivenNormal) {
      to.normalX = from.normalX;
      to.normalY = from.normalY;
      to.normalZ = from.normalZ;
    }
  }
  // The source's bounds are merged from its corners instead of rescanning its vertices.
  Bounds b = boundsOf(destination);
  for (int k = 0; k < OvCornerSlots; ++k) {
    const OvVertex& c = source->slots()[k];
    widen(b, c.x, c.y, c.z);
  }
  writeBounds(destination, b);
  return first;
}

void OvGrowBounds(OvVertexArray* array, const OvVector* point) {
  Bounds b = boundsOf(array);
  widen(b, point->x, point->y, point->z);
  writeBounds(array, b);
}

// ---- Polygon lists ---------------------------------------------------------------------------------------------

int32_t OvAddVertexPolygon(OvVertex* vertex, OvPolygon* polygon) {
  // A list that exists with zero capacity is refused with OvErrVertexInUse and left unchanged.
  if (vertex->polygonCapacity == 0 && vertex->polygons) {
    OvSetError(OvErrVertexInUse);
    return 0;
  }
  if (!vertex->polygons) {
    auto* list = static_cast<OvPolygon**>(orvane::allocate(kFirstListCapacity * sizeof(OvPolygon*)));
    if (!list) {
      OvSetError(OvErrNoMemory);
      return 0;
    }
    std::memset(list, 0, kFirstListCapacity * sizeof(OvPolygon*));
    vertex->polygons = list;
    vertex->polygonCapacity = kFirstListCapacity;
    vertex->polygonCount = 0;
  } else if (vertex->polygonCount >= vertex->polygonCapacity) {
    // Growth adds half, rounded up: 6, 9, 14, 21; the count and capacity are int16, hence the
    // INT16_MAX limit.
    const int32_t capacity = vertex->polygonCapacity + (vertex->polygonCapacity + 1) / 2;
    if (capacity > INT16_MAX) {
      OvSetError(OvErrNoMemory);
      return 0;
    }
    auto* list = static_cast<OvPolygon**>(orvane::reallocate(vertex->polygons, size_t(capacity) * sizeof(OvPolygon*)));
    if (!list) {
      OvSetError(OvErrNoMemory);
      return 0;
    }
    // The vertex keeps its old list pointer whenever the reallocation fails, since it is replaced
    // only here.
    vertex->polygons = list;
    vertex->polygonCapacity = int16_t(capacity);
  }
  // Duplicates are not checked: adding one polygon twice lists it twice.
  vertex->polygons[vertex->polygonCount++] = polygon;
  // Each addition recomputes the vertex normal and material means at once.
  OvComputeVertexNormal(vertex);
  OvComputeVertexMeans(vertex);
  return 1;
}

void OvRemoveVertexPolygon(OvVertex* vertex, OvPolygon* polygon) {
  for (int32_t i = 0; i < vertex->polygonCount; ++i) {
    if (vertex->polygons[i] != polygon) continue;
    // The last entry fills the hole, so order is not kept; only the first match goes, and an
    // absent polygon changes nothing but still triggers the recomputation.
    vertex->polygons[i] = vertex->polygons[--vertex->polygonCount];
    vertex->polygons[vertex->polygonCount] = nullptr;
    break;
  }
  OvComputeVertexNormal(vertex);
  OvComputeVertexMeans(vertex);
}

void OvComputeVertexNormal(OvVertex* vertex) {
  // A given normal is never overwritten, and deferred vertices wait.
  if (vertex->flags & (OvVertexDeferred | OvVertexGivenNormal)) return;
  OvFixedVector sum{0, 0, 0};
  for (int32_t i = 0; i < vertex->polygonCount; ++i) {
    const OvPolygon* p = vertex->polygons[i];
    // Polygon normals are 2.14; times 4 gives 16.16, since 16384 × 4 = 65536.
    sum.x += int32_t(p->normalX) * 4;  // 2.14 to 16.16
    sum.y += int32_t(p->normalY) * 4;
    sum.z += int32_t(p->normalZ) * 4;
  }
  // A sum within 256 in every component, below 1/256 in 16.16, is taken as cancelled.
  if (std::abs(sum.x) > 256 || std::abs(sum.y) > 256 || std::abs(sum.z) > 256) {
    OvNormalizeFixedVector(&sum);
    // Shifting right by 2 turns the normalised 16.16 sum back into 2.14.
    vertex->normalX = int16_t(sum.x >> 2);
    vertex->normalY = int16_t(sum.y >> 2);
    vertex->normalZ = int16_t(sum.z >> 2);
  } else if (vertex->polygonCount > 0) {  // the normals cancel: take the first polygon's
    const OvPolygon* p = vertex->polygons[0];
    vertex->normalX = p->normalX;
    vertex->normalY = p->normalY;
    vertex->normalZ = p->normalZ;
  } else {
    vertex->normalX = vertex->normalY = vertex->normalZ = 0;
  }
}

void OvComputeVertexMeans(OvVertex* vertex) {
  if (vertex->flags & OvVertexDeferred) return;
  int32_t a = 0, d = 0, s = 0;
  const int32_t n = vertex->polygonCount;
  for (int32_t i = 0; i < n; ++i) {
    const OvMaterial& m = vertex->polygons[i]->material;
    a += m.ambient;
    d += m.diffuse;
    s += m.specular;
  }
  // The means truncate: ambients 10 and 11 give 10; no polygons gives 0.
  vertex->ambient = uint8_t(n ? a / n : 0);
  vertex->diffuse = uint8_t(n ? d / n : 0);
  vertex->specular = uint8_t(n ? s / n : 0);
}
