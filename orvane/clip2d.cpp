// The screen-edge clipper: cuts a projected polygon at the edges of the viewport in 16.16 screen
// coordinates, one edge after the other, carrying depth, camera depth, light and texture coordinates
// onto the new vertices with a perspective-corrected parameter. It allocates nothing: two drawing
// records and a pool of vertices in the library state serve every polygon in turn.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "orvane/library_state.h"

using orvane::state;

namespace {

using ClipRecord = orvane::SubmissionState::ClipRecord;
constexpr int32_t kCapacity = orvane::SubmissionState::kClipCapacity;

int32_t outcode(const OvVertex* v, const orvane::SubmissionState& s) {
  int32_t code = 0;
  if (v->screenX < 0)
    code |= OvClipLeft;
  else if (v->screenX > s.rightLimit)
    code |= OvClipRight;
  if (v->screenY < 0)
    code |= OvClipTop;
  else if (v->screenY > s.bottomLimit)
    code |= OvClipBottom;
  return code;
}

// One edge: the vertices with coordinate `axis` on the inner side of `value` are kept.
struct Edge {
  bool onY;
  int32_t value;
  bool keepAbove;  // inside when the coordinate is at least the value, else at most

  int32_t along(const OvVertex* v) const { return onY ? v->screenY : v->screenX; }
  int32_t across(const OvVertex* v) const { return onY ? v->screenX : v->screenY; }
  bool inside(const OvVertex* v) const { return keepAbove ? along(v) >= value : along(v) <= value; }
};

// Differences of 16.16 values are 32-bit words, as the screen coordinates are.
int32_t difference(int32_t b, int32_t a) { return int32_t(uint32_t(b) - uint32_t(a)); }

// A + t (B - A) with a 16.16 parameter: the 64-bit product shifted right 16, wrapped to 32 bits.
int32_t mix(int32_t a, int32_t b, int32_t t) {
  return int32_t(uint32_t(a) + uint32_t(int64_t(t) * difference(b, a) >> 16));
}

// The 16.16 fraction num / den of the way from A to B at which the coordinate reaches the edge. A
// quotient that would not fit in 32 bits (coordinates so far apart that their difference wrapped) is
// held at the end of the range its sign points to.
int32_t edgeParameter(int32_t numerator, int32_t denominator) {
  if (numerator == 0) return 0;
  if ((std::llabs(numerator) >> 15) >= std::llabs(denominator))
    return (numerator < 0) == (denominator < 0) ? INT32_MAX : INT32_MIN;
  return int32_t(int64_t(numerator) * 65536 / denominator);
}

// The screen parameter turned into the parameter along the edge in camera space, so that what is
// carried along (camera depth, light, texture) follows the perspective.
int32_t perspectiveParameter(int32_t t, float za, float zb) {
  const double tf = t / 65536.0;
  const double corrected = std::round(tf * za / (zb + (double(za) - zb) * tf) * 65536.0);
  if (!std::isfinite(corrected)) return t;
  return int32_t(std::clamp(corrected, double(INT32_MIN), double(INT32_MAX)));
}

struct Clipper {
  orvane::SubmissionState& s;
  bool textured;
  int32_t poolUsed = 0;

  // The vertex on the edge between A (inside) and B (outside); null when the pool is used up.
  OvVertex* intersect(const Edge& edge, const OvVertex* a, const OvVertex* b) {
    if (poolUsed == kCapacity) return nullptr;
    OvVertex* n = &s.clipPool[size_t(poolUsed++)];
    *n = OvVertex{};
    const int32_t t =
        edgeParameter(difference(edge.value, edge.along(a)), difference(edge.along(b), edge.along(a)));
    const int32_t across = mix(edge.across(a), edge.across(b), t);
    n->screenX = edge.onY ? across : edge.value;
    n->screenY = edge.onY ? edge.value : across;
    int32_t tp = t;
    if (a->depth == b->depth) {
      n->depth = a->depth;
    } else {
      n->depth = mix(a->depth, b->depth, t);
      tp = perspectiveParameter(t, a->cameraDepth, b->cameraDepth);
    }
    n->cameraDepth = float(a->cameraDepth + (double(b->cameraDepth) - a->cameraDepth) * tp / 65536.0);
    if (textured) {
      // v is signed and u unsigned; both carry eight more bits of fraction while they are mixed.
      const int32_t u = mix(int32_t(a->u) << 8, int32_t(b->u) << 8, tp) >> 8;
      const int32_t v = mix(int32_t(int16_t(a->v)) * 256, int32_t(int16_t(b->v)) * 256, tp) >> 8;
      n->u = uint16_t(u);
      n->v = uint16_t(v);
    }
    n->shade = mix(a->shade, b->shade, tp);
    n->flags = OvVertexOnClipEdge;
    return n;
  }

  // One edge over `in`, written to `out`; the vertex count, or -1 when the buffers would overflow.
  int32_t stage(const Edge& edge, OvVertex* const* in, int32_t count, OvVertex** out) {
    int32_t written = 0;
    auto emit = [&](OvVertex* v) {
      if (!v || written == kCapacity) return false;
      out[written++] = v;
      return true;
    };
    const OvVertex* prev = in[count - 1];
    bool prevInside = edge.inside(prev);
    for (int32_t i = 0; i < count; ++i) {
      OvVertex* cur = in[i];
      const bool curInside = edge.inside(cur);
      if (prevInside && curInside) {
        if (!emit(cur)) return -1;
      } else if (prevInside) {
        if (!emit(intersect(edge, prev, cur))) return -1;
      } else if (curInside) {
        if (!emit(intersect(edge, cur, prev)) || !emit(cur)) return -1;
      }
      prev = cur;
      prevInside = curInside;
    }
    return written;
  }
};

}  // namespace

void OvSetClipTarget(OvDrawFn operation, int32_t mask, int32_t width, int32_t height) {
  auto& s = state().submission;
  s.clipTarget = operation;
  if (mask != 0) s.clipMask = mask;
  if (width != 0) s.rightLimit = int32_t(uint32_t(width) << 16);
  if (height != 0) s.bottomLimit = int32_t(uint32_t(height) << 16);
}

OvDrawFn OvGetClipTarget() { return state().submission.clipTarget; }

void OvClipPolygon2D(OvPolygon* polygon) {
  auto& s = state().submission;
  if (!polygon || polygon->vertexCount == 0 || !s.clipTarget) return;
  const int32_t n = polygon->vertexCount;
  OvVertex* const* vertices = polygon->vertices();

  int32_t shared = OvClipAllEdges, crossed = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t code = outcode(vertices[i], s);
    shared &= code;
    crossed |= code;
  }
  if (shared != 0) return;  // wholly beyond one edge
  const int32_t edges = crossed & s.clipMask;
  if (edges == 0) {
    s.clipTarget(polygon);
    return;
  }

  const Edge stages[] = {
      {false, 0, true},
      {false, s.rightLimit, false},
      {true, 0, true},
      {true, s.bottomLimit, false},
  };
  Clipper clipper{s, polygon->material.texture != nullptr};
  // The first stage writes into a buffer that is not the polygon itself; the stages then alternate.
  size_t next = polygon == &s.clipBuffers[0].header ? 1 : 0;
  OvVertex* const* in = vertices;
  int32_t count = n;
  ClipRecord* result = nullptr;
  for (int32_t bit = 0; bit < 4; ++bit) {
    if (!(edges & (1 << bit))) continue;
    ClipRecord& out = s.clipBuffers[next];
    count = clipper.stage(stages[bit], in, count, out.vertices.data());
    if (count <= 0) return;  // clipped away, or more vertices than a drawing record counts
    in = out.vertices.data();
    result = &out;
    next ^= 1;
  }
  OvPolygon& header = result->header;
  if (&header != polygon) std::memcpy(static_cast<void*>(&header), polygon, sizeof(OvPolygon));
  header.vertexCount = uint8_t(count);
  header.groupHead = &header;
  s.clipTarget(&header);
}
