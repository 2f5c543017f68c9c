// The near-plane stage: cuts a polygon in camera space at the camera's near plane, projects the
// vertices that remain and the new ones on the plane, and hands the result to the polygon renderer.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#include "orvane/library_state.h"

using orvane::state;

namespace {

// Output records: every input vertex plus one more per cut edge (a convex polygon has two).
constexpr int32_t kOutputVertices = OvMaxPolygonVertices + 2;
constexpr double kCoordinateLimit = 917504000.0;  // 14000 pixels in 16.16
constexpr int32_t kNearPlaneDepth = 32703;

// NaN gives 0; other values are truncated toward zero and clamped, so -2.7 gives -2 and 3e10 gives
// INT32_MAX.
int32_t clampToInt(double v) {
  if (!(v == v)) return 0;
  return int32_t(std::clamp(std::trunc(v), double(INT32_MIN), double(INT32_MAX)));
}

struct Stage {
  const orvane::GeometryState::NearStage& in;

  void project(OvVertex& out, double x, double y, double z) const { orvane::projectOnNearStage(in, out, x, y, z); }
};

float xOf(const OvVertex* v) { return std::bit_cast<float>(v->screenX); }
float yOf(const OvVertex* v) { return std::bit_cast<float>(v->screenY); }

}  // namespace

namespace orvane {

void projectOnNearStage(const GeometryState::NearStage& in, OvVertex& out, double x, double y, double z) {
  double px, py;
  // Projection 2 scales x and y into 16.16 without dividing by depth; any other value divides by
  // z, and a zero z gives 0.
  if (in.projection == 2) {
    px = 65536.0 * x;
    py = 65536.0 * y;
  } else {
    px = z != 0.0 ? x / z : 0.0;
    py = z != 0.0 ? y / z : 0.0;
  }
  // Both coordinates are scaled by the same factor, keeping their direction: px at twice the limit
  // and py at the limit become the limit and half of it.
  const double larger = std::max(std::fabs(px), std::fabs(py));
  if (larger > kCoordinateLimit) {
    px *= kCoordinateLimit / larger;
    py *= kCoordinateLimit / larger;
  }
  // The centre is added in unsigned arithmetic, so an overflow wraps rather than overflowing a
  // signed value.
  out.screenX = int32_t(uint32_t(clampToInt(px)) + uint32_t(in.centreX));
  out.screenY = int32_t(uint32_t(clampToInt(py)) + uint32_t(in.centreY));
  out.depth = in.projection == 2 ? clampToInt((double(in.depthA) - z) * in.depthB)
                                 : clampToInt(z != 0.0 ? in.depthA / z + in.depthB : 0.0);
}

}  // namespace orvane

void OvClipPolygonNear(OvPolygon* polygon) {
  auto& g = state().geometry;
  const OvDrawFn renderer = g.polygonRenderer;
  if (!polygon || !renderer) return;
  const Stage stage{g.nearStage};
  const float near = g.nearStage.nearDistance;
  const int32_t n = polygon->vertexCount;
  OvVertex* const* in = polygon->vertices();

  int32_t behind = 0;
  // A vertex is behind when it is nearer than the near distance; a polygon with every vertex
  // behind draws nothing.
  for (int32_t i = 0; i < n; ++i) behind += in[i]->cameraDepth < near ? 1 : 0;
  if (behind == n) return;

  OvVertex out[kOutputVertices];
  // Room for the polygon header and one vertex pointer per output record; the header copied from
  // the input carries every field except the vertex list, which is rewritten.
  alignas(OvPolygon) unsigned char record[sizeof(OvPolygon) + kOutputVertices * sizeof(OvVertex*)];
  auto* clipped = reinterpret_cast<OvPolygon*>(record);
  std::memcpy(static_cast<void*>(clipped), polygon, sizeof(OvPolygon));
  int32_t count = 0;

  auto keep = [&](const OvVertex* v) {
    OvVertex& o = out[count];
    o = OvVertex{};
    o.cameraDepth = v->cameraDepth;
    o.shade = v->shade;
    o.u = v->u;
    o.v = v->v;
    o.flags = OvVertexProjected;
    // The input vertices hold camera x and y as float bits in their screen fields; xOf and yOf
    // read them back.
    stage.project(o, xOf(v), yOf(v), v->cameraDepth);
    clipped->vertices()[count] = &out[count];
    ++count;
  };
  // The point of edge (front, back) on the near plane, with shade and texture coordinates carried by
  // the same 16.16 fraction.
  auto cut = [&](const OvVertex* front, const OvVertex* back) {
    // The fraction along the edge from front to back. For example, a front depth of 10, a back
    // depth of 0 and a near distance of 2 give t = 0.8 and f = 52428.
    const double t = (double(front->cameraDepth) - near) / (double(front->cameraDepth) - back->cameraDepth);
    const int64_t f = int64_t(t * 65536.0);
    auto mix = [f](int64_t a, int64_t b) { return a + (((b - a) * f) >> 16); };
    OvVertex& o = out[count];
    o = OvVertex{};
    o.cameraDepth = near;
    o.shade = int32_t(mix(front->shade, back->shade));
    // u and v are shifted up 8 bits so that the 16.16 mix keeps more fraction, then shifted back
    // down.
    o.u = uint16_t(mix(int64_t(front->u) << 8, int64_t(back->u) << 8) >> 8);
    o.v = uint16_t(mix(int64_t(front->v) << 8, int64_t(back->v) << 8) >> 8);
    o.flags = OvVertexOnNearPlane;
    const double x = xOf(front) + t * (double(xOf(back)) - xOf(front));
    const double y = yOf(front) + t * (double(yOf(back)) - yOf(front));
    stage.project(o, x, y, near);
    // The computed depth is replaced by a fixed depth for every point on the plane.
    o.depth = kNearPlaneDepth;
    clipped->vertices()[count] = &out[count];
    ++count;
  };

  if (behind == 0) {
    for (int32_t i = 0; i < n; ++i) keep(in[i]);
  } else {
    // Walks each edge (previous, current) in order, which keeps the winding: an edge with both
    // ends behind adds nothing, a crossing edge adds its cut point, and a current vertex in front
    // is kept.
    for (int32_t i = 0, previous = n - 1; i < n; previous = i++) {
      const OvVertex* p = in[previous];
      const OvVertex* c = in[i];
      const bool pBehind = p->cameraDepth < near, cBehind = c->cameraDepth < near;
      if (pBehind && cBehind) continue;
      // The cut is always computed from the front end; the count checks keep the writes inside
      // out.
      if (pBehind != cBehind && count < kOutputVertices) cBehind ? cut(p, c) : cut(c, p);
      if (!cBehind && count < kOutputVertices) keep(c);
    }
  }
  if (count < 3) return;
  // Clamped so the count fits the polygon's vertex limit.
  clipped->vertexCount = uint8_t(std::min(count, OvMaxPolygonVertices));
  // The clipped polygon is drawn only when the device reports its projected vertices as facing the
  // front.
  if (state().device.frontFacing(clipped->vertices())) renderer(clipped);
}
