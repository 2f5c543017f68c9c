// The clipped polygon path: near-plane split in double precision, the six side passes by the
// clip-plane mask, the viewport mapping and the fan set-up.
#include "vrek/pipeline/clip_polygon.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vrek/engine_state.h"
#include "vrek/pipeline/hidden_line.h"
#include "vrek/pipeline/send.h"

namespace vrek {
namespace {

// Plane bits of a projected vertex; a vertex exactly on a plane is inside.
uint32_t codeOf(float x, float y, float z) {
  return (x > 1 ? 0x20u : x < -1 ? 0x10u : 0u) | (y > 1 ? 0x08u : y < -1 ? 0x04u : 0u) |
         (z > 1 ? 0x02u : z < -1 ? 0x01u : 0u);
}

// A projected coordinate in single precision: a point next to the eye plane saturates instead of
// leaving the float range.
float narrow(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  return std::isnan(v) ? std::numeric_limits<float>::quiet_NaN() : float(std::clamp(v, -kMax, kMax));
}

// A work slot in homogeneous form with its colour, in double precision.
struct Homogeneous {
  std::array<double, 4> c;
  std::array<double, 3> colour;
};
Homogeneous homogeneous(const MeshWorkSlot& s) {
  return {{s.clip[0], s.clip[1], s.clip[2], s.clip[3]},
          {s.screen.colour[0], s.screen.colour[1], s.screen.colour[2]}};
}

// The point at t from `a` towards `d`, projected: x, y, z divided by the interpolated w; colours
// interpolated without division.
ClipVertex cut(const Homogeneous& a, const Homogeneous& d, double t) {
  std::array<double, 4> p{};
  for (size_t k = 0; k < 4; ++k) p[k] = a.c[k] + (d.c[k] - a.c[k]) * t;
  ClipVertex v{};
  v.x = narrow(p[0] / p[3]);
  v.y = narrow(p[1] / p[3]);
  v.z = narrow(p[2] / p[3]);
  for (size_t k = 0; k < 3; ++k) v.colour[k] = narrow(a.colour[k] + (d.colour[k] - a.colour[k]) * t);
  v.code = codeOf(v.x, v.y, v.z);
  return v;
}

// The intersection with z = -w on the edge from the inner vertex a towards the outer vertex d.
ClipVertex nearCut(const Homogeneous& a, const Homogeneous& d) {
  const double t = (-a.c[3] - a.c[2]) / ((d.c[2] - a.c[2]) + (d.c[3] - a.c[3]));
  return cut(a, d, t);
}

// Exact clipping of the quadrilateral against z + w >= 0 with w > 0, for input the split's rule would
// misplace: a vertex with w > 0 that itself lies beyond z = -w.
uint32_t exactNearClip(const std::array<MeshWorkSlot, 4>& slots, ClipStore& store) {
  std::array<Homogeneous, 4> h{};
  for (size_t i = 0; i < 4; ++i) h[i] = homogeneous(slots[i]);
  auto q = [&](size_t i) { return h[i].c[2] + h[i].c[3]; };
  auto inside = [&](size_t i) { return h[i].c[3] > 0 && q(i) >= 0; };
  std::array<ClipVertex, 8> out{};
  size_t n = 0;
  uint32_t front = 0;
  for (size_t i = 0; i < 4; ++i) {
    const size_t prev = (i + 3) % 4;
    front += h[i].c[3] > 0;
    if (inside(prev) != inside(i)) {
      const size_t a = inside(prev) ? prev : i, d = inside(prev) ? i : prev;
      // The outer end must lie beyond the plane: otherwise it is out only by w <= 0 and the edge runs
      // through infinity on the screen.
      if (!(q(d) < 0)) return 0;
      out[n++] = cut(h[a], h[d], q(a) / (q(a) - q(d)));
    }
    if (inside(i)) out[n++] = store.vertex[i];
  }
  if (n < 3) return 0;
  // The polygon goes behind the four input vertices, which the references no longer need.
  for (size_t k = 0; k < n; ++k) {
    store.vertex[5 + k] = out[k];
    store.refs[0][k] = uint8_t(5 + k);
  }
  store.used = 5 + n;
  store.count = n;
  return front;
}

}  // namespace
}  // namespace vrek

using namespace vrek;

uint32_t cvnSplitNearPlane(const std::array<MeshWorkSlot, 4>& slots, ClipStore& store) {
  auto behind = [&](size_t i) { return slots[i].clip[3] <= 0.0f; };
  size_t first = 0;
  while (first < 4 && !behind(first)) ++first;
  if (first == 4) return 4;
  size_t s = (first + 1) % 4;
  while (behind(s)) s = (s + 1) % 4;
  size_t n = 0;
  while (n < 3 && !behind((s + n) % 4)) ++n;
  const size_t e = (s + n - 1) % 4;

  // Every vertex of the run beyond z = -w: nothing visible. Some of them: clip exactly.
  size_t beyond = 0;
  for (size_t k = 0; k < n; ++k) {
    const auto& c = slots[(s + k) % 4].clip;
    beyond += c[2] < -c[3];
  }
  if (beyond == n) return 0;
  if (beyond != 0) return exactNearClip(slots, store);

  const size_t o1 = (e + 1) % 4, o2 = (s + 3) % 4;
  const ClipVertex i1 = nearCut(homogeneous(slots[e]), homogeneous(slots[o1]));
  const ClipVertex i2 = nearCut(homogeneous(slots[s]), homogeneous(slots[o2]));
  auto& refs = store.refs[0];
  store.vertex[o1] = i1;
  if (n < 3) {
    store.vertex[o2] = i2;
    if (n == 1) refs[(s + 2) % 4] = uint8_t(o1);
    store.count = 4;
  } else {
    store.vertex[4] = i2;
    refs = {};
    refs[0] = 4;
    for (size_t k = 0; k < 3; ++k) refs[1 + k] = uint8_t((s + k) % 4);
    refs[4] = uint8_t(o1);
    store.count = 5;
  }
  return uint32_t(n);
}

namespace vrek {
namespace {

// One side pass: plane bit, the mask bit that enables it, the coordinate and the plane value.
struct ClipPass {
  uint32_t code, maskBit;
  size_t axis;
  float plane;
};
constexpr std::array<ClipPass, 6> kPasses = {{
    {0x20, 0x04, 0, 1.0f},
    {0x10, 0x01, 0, -1.0f},
    {0x08, 0x02, 1, 1.0f},
    {0x04, 0x08, 1, -1.0f},
    {0x02, 0x20, 2, 1.0f},
    {0x01, 0x10, 2, -1.0f},
}};

float& coord(ClipVertex& v, size_t axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
float coord(const ClipVertex& v, size_t axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// Runs the passes on list 0 of the store; returns the list holding the result and leaves its length in
// `count`, or -1 when the polygon is gone or outgrew the store.
int clipPasses(ClipStore& st, uint8_t mask) {
  int from = 0;
  for (const ClipPass& pass : kPasses) {
    if (!(mask & pass.maskBit)) continue;  // a disabled pass keeps every vertex: the list stays
    const auto& in = st.refs[size_t(from)];
    auto& out = st.refs[size_t(1 - from)];
    size_t n = 0;
    for (size_t i = 0; i < st.count; ++i) {
      const uint8_t prev = in[(i + st.count - 1) % st.count], cur = in[i];
      const bool prevIn = !(st.vertex[prev].code & pass.code), curIn = !(st.vertex[cur].code & pass.code);
      if (prevIn) {
        if (n == kClipRefs) return -1;
        out[n++] = prev;
      }
      if (prevIn == curIn) continue;
      if (n == kClipRefs || st.used == kClipVertices) return -1;
      const ClipVertex& a = st.vertex[prevIn ? prev : cur];
      const ClipVertex& d = st.vertex[prevIn ? cur : prev];
      const float qa = coord(a, pass.axis);
      const float t = (pass.plane - qa) * (1.0f / (coord(d, pass.axis) - qa));
      ClipVertex v{};
      v.x = a.x + (d.x - a.x) * t;
      v.y = a.y + (d.y - a.y) * t;
      v.z = a.z + (d.z - a.z) * t;
      for (size_t k = 0; k < 3; ++k) v.colour[k] = a.colour[k] + (d.colour[k] - a.colour[k]) * t;
      coord(v, pass.axis) = pass.plane;
      if (pass.axis < 2)
        v.code = (v.y > 1 ? 0x08u : v.y < -1 ? 0x04u : 0u) | (v.z > 1 ? 0x02u : v.z < -1 ? 0x01u : 0u);
      st.vertex[st.used] = v;
      out[n++] = uint8_t(st.used++);
    }
    st.count = n;
    from = 1 - from;
    if (n <= 2) return -1;
  }
  return from;
}

}  // namespace
}  // namespace vrek

ClippedPolygon cvnClipToScreen(const std::array<MeshWorkSlot, 4>& slots, uint8_t mask,
                               const std::array<float, 16>& viewport) {
  ClipStore st;
  for (size_t i = 0; i < 4; ++i) {
    const MeshWorkSlot& s = slots[i];
    // A vertex behind the eye is replaced by the split before its projection is read.
    const float w = s.clip[3];
    st.vertex[i] = w > 0 ? ClipVertex{s.clip[0] / w, s.clip[1] / w, s.clip[2] / w, s.screen.colour, s.planeCode}
                         : ClipVertex{0, 0, 0, s.screen.colour, s.planeCode};
    st.refs[0][i] = uint8_t(i);
  }
  for (const MeshWorkSlot& s : slots)
    if (s.planeCode & 0x80) {
      if (cvnSplitNearPlane(slots, st) == 0) return {};
      break;
    }
  const int list = clipPasses(st, mask);
  ClippedPolygon out;
  if (list < 0) return out;
  for (size_t i = 0; i < st.count; ++i) {
    const ClipVertex& v = st.vertex[st.refs[size_t(list)][i]];
    out.vertex[i] = {roundInt(v.x * viewport[0] + viewport[12]), roundInt(v.y * viewport[5] + viewport[13]),
                     v.z * viewport[10] + viewport[14], v.colour};
  }
  out.count = st.count;
  return out;
}

ClippedPolygon cvnClipPolygon() {
  const RenderContext& rc = currentRc();
  return cvnClipToScreen(lib().pipeline.slots, uint8_t(rc.pixelCode & 0x3F), rc.projMatrix);
}

uint32_t cvnClipPolygon(ClipEntry entry, uint32_t at) {
  const ClippedPolygon p = cvnClipPolygon();
  if (entry == ClipEntry::Wireframe) return pipe::hiddenLineFan(p, at);
  const SetupShading shading = entry == ClipEntry::Flat ? SetupShading::Flat : SetupShading::Gouraud;
  // Five trapezoid groups at most per triangle; a full buffer goes out and the fan goes on in the other.
  constexpr uint32_t kTriangleBytes = 8 * pipe::kGroupBytes;
  for (size_t k = p.count; k >= 3; --k) {
    at = pipe::setupRoom(at, kTriangleBytes);
    at = cvnSetupTriangle(p.vertex[0], p.vertex[k - 2], p.vertex[k - 1], shading, at);
  }
  return at;
}
