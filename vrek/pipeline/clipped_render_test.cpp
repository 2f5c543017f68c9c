// Whole frames of seeded terrains and polylines that cross the near plane and every side of the view
// volume, on the reference board: quads and triangles in the flat and Gouraud modes and as outlines, and
// 3D polylines, with the clip-plane mask 0x3F and
// 0, in one, two and three clip rectangles, with depth buffering on and off. The reference is written
// here from the walk, the near-plane cut, the side passes, the fan and the card's fill and line rules; where a
// vertex in front of the eye lies beyond z = -w next to one behind the eye, it clips the polygon exactly
// against z = -w in homogeneous coordinates. It takes only the render context's state and the compiled
// lights from the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/kvx/testing/reference_raster.h"
#include "vrek/testing/frame_check.h"
#include "vrek/testing/kvx_frame.h"
#include "vrek/testing/mesh_reference.h"
#include "vrek/testing/packet_list.h"

namespace vrek {
namespace clipped_render_test {

namespace ref = pc::kvx::testing;

constexpr int kW = 640, kH = 400;
using Vec = std::array<float, 3>;
using test::unitOf;
using Mat = std::array<float, 16>;

using Rect = test::RefRect;

// ---- The terrains --------------------------------------------------------------------------------

// An element whose every vertex is new: positions and vertex normals by slot, and its face normal.
struct Element {
  std::array<Vec, 4> pos, normal;
  Vec face;
};


// A bumpy grid seen from above its near edge: x across -14 .. 14, z from 2.5 behind the eye to 25 in
// front, so that it runs through the eye plane, the near plane, the far plane and out of every side;
// the points are jittered so that some cells have corners on both sides of the eye and between the eye
// and the near plane. Quads are the cells, a few of them crossing themselves; triangles split each cell
// in two.
std::vector<std::vector<Element>> terrain(uint32_t seed, bool quads, int nx, int nz) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> jitter(-0.45f, 0.45f), bump(0.0f, 1.0f), tilt(-0.6f, 0.6f);
  const float dx = 28.0f / float(nx), dz = 27.5f / float(nz);
  std::vector<std::vector<Vec>> p(size_t(nz + 1), std::vector<Vec>(size_t(nx + 1)));
  std::vector<std::vector<Vec>> n = p;
  for (int j = 0; j <= nz; ++j)
    for (int i = 0; i <= nx; ++i) {
      const float x = -14.0f + dx * (float(i) + jitter(rng)), z = 2.5f - dz * (float(j) + jitter(rng));
      const float b = bump(rng);
      p[size_t(j)][size_t(i)] = {x, -1.6f + 4.2f * b * b * b, z};
      n[size_t(j)][size_t(i)] = unitOf(tilt(rng), 1.0, tilt(rng));
    }
  auto faceOf = [](const Vec& a, const Vec& b, const Vec& c) {
    const double ux = double(b[0]) - a[0], uy = double(b[1]) - a[1], uz = double(b[2]) - a[2];
    const double vx = double(c[0]) - a[0], vy = double(c[1]) - a[1], vz = double(c[2]) - a[2];
    return unitOf(uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx);
  };
  std::vector<std::vector<Element>> rows;
  for (int j = 0; j < nz; ++j) {
    std::vector<Element> row;
    for (int i = 0; i < nx; ++i) {
      const size_t a = size_t(j), b = size_t(j + 1), l = size_t(i), r = size_t(i + 1);
      const std::array<Vec, 4> cp = {p[a][l], p[a][r], p[b][r], p[b][l]}, cn = {n[a][l], n[a][r], n[b][r], n[b][l]};
      if (quads) {
        Element e{cp, cn, faceOf(cp[0], cp[1], cp[2])};
        // Now and then a self-crossing quad: its last two corners exchanged.
        if ((i * 7 + j * 3) % 11 == 0) std::swap(e.pos[2], e.pos[3]), std::swap(e.normal[2], e.normal[3]);
        row.push_back(e);
      } else {
        row.push_back({{cp[0], cp[1], cp[2], {}}, {cn[0], cn[1], cn[2], {}}, faceOf(cp[0], cp[1], cp[2])});
        row.push_back({{cp[0], cp[2], cp[3], {}}, {cn[0], cn[2], cn[3], {}}, faceOf(cp[0], cp[2], cp[3])});
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// Face normal, then each vertex's position and normal (face and vertex layout codes 1).
std::vector<uint32_t> encode(const Element& e, bool quads) {
  std::vector<uint32_t> w{quads ? 0xFu : 0x7u};
  auto put = [&](const Vec& v) {
    for (float f : v) w.push_back(std::bit_cast<uint32_t>(f));
  };
  put(e.face);
  for (size_t i = 0; i < (quads ? 4u : 3u); ++i) put(e.pos[i]), put(e.normal[i]);
  return w;
}

// ---- The reference -------------------------------------------------------------------------------

using test::refFixed;
float dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// What the render context holds while a terrain draws, read back from the library.
struct State {
  uint8_t mode;
  uint32_t flags;
  uint8_t mask;  // clip planes: bit 0 x < -w, 1 y > w, 2 x > w, 3 y < -w, 4 z < -w, 5 z > w
  bool depth;
  Mat clip, normals, viewport;
  Vec toViewer, base, toLight, diffuse;
  std::vector<Rect> rects;
  Vec lineColour;  // the material's diffuse colour, for outlines
};

// A screen vertex as the triangle set-up takes it.
struct Screen {
  int64_t x, y;
  float z;
  Vec colour;
};

// A polygon vertex between the cuts: projected coordinates, colour and plane bits.
struct PolyVertex {
  float x, y, z;
  Vec colour;
  uint32_t code;
};

// What the frame went through, so that the test can show it covered what it claims.
struct Seen {
  uint32_t planes = 0;  // plane bits of the vertices of elements that went to the clipped path
  int nearSplits = 0, exactNearCuts = 0, vanished = 0, fans = 0;
  int lines = 0, lineNearCuts = 0, lineNearDrops = 0;
};

uint32_t projectedCode(float x, float y, float z) {
  return (x > 1 ? 0x20u : x < -1 ? 0x10u : 0u) | (y > 1 ? 0x08u : y < -1 ? 0x04u : 0u) |
         (z > 1 ? 0x02u : z < -1 ? 0x01u : 0u);
}

struct Reference {
  std::vector<uint8_t> vram;
  Seen seen;

  // Directional diffuse light on the base colour, clamped and scaled to 0 .. 255.
  static Vec light(const State& s, const Vec& n) {
    Vec acc = s.base;
    const float d = dot(n, s.toLight);
    if (d >= 1.0e-9f)
      for (size_t c = 0; c < 3; ++c) acc[c] += d * s.diffuse[c];
    Vec out;
    for (size_t c = 0; c < 3; ++c) out[c] = !(acc[c] > 0.0f) ? 0.0f : acc[c] > 1.0f ? 255.0f : acc[c] * 255.0f;
    return out;
  }
  static Vec byNormals(const State& s, const Vec& v) {
    const Mat& m = s.normals;
    return {v[0] * m[0] + v[1] * m[4] + v[2] * m[8], v[0] * m[1] + v[1] * m[5] + v[2] * m[9],
            v[0] * m[2] + v[1] * m[6] + v[2] * m[10]};
  }
  static Vec unitUnlessKept(const State& s, Vec v) {
    if (s.flags & kFlagOrthoNormalMatrix) return v;
    const float l = std::sqrt(dot(v, v));
    return {v[0] / l, v[1] / l, v[2] / l};
  }

  void element(const State& s, bool quads, const Element& e) {
    const size_t n = quads ? 4 : 3;
    std::array<std::array<float, 4>, 4> clip{};
    std::array<uint32_t, 4> plane{};
    uint32_t any = 0, common = 0xFF;
    for (size_t i = 0; i < n; ++i) {
      const Vec& v = e.pos[i];
      for (size_t j = 0; j < 4; ++j) clip[i][j] = v[0] * s.clip[j] + v[1] * s.clip[4 + j] + v[2] * s.clip[8 + j] + s.clip[12 + j];
      const float x = clip[i][0], y = clip[i][1], z = clip[i][2], w = clip[i][3];
      plane[i] = w <= 0 ? 0x80u
                        : uint32_t((x > w ? 0x20 : 0) | (x < -w ? 0x10 : 0) | (y > w ? 0x08 : 0) | (y < -w ? 0x04 : 0) |
                                   (z > w ? 0x02 : 0) | (z < -w ? 0x01 : 0));
      any |= plane[i];
      common &= plane[i];
    }
    if (common != 0) return;

    // Facing by the face normal; colours by mode.
    Vec fn = byNormals(s, e.face);
    if (s.flags & kFlagOrthoNormalMatrix) {
      const float l = std::sqrt(dot(fn, fn));
      fn = {fn[0] / l, fn[1] / l, fn[2] / l};
    }
    const bool back = dot(fn, s.toViewer) < 0;
    std::array<Vec, 4> colour{};
    if (s.mode == kModeConstant) {
      // Outlines are not lit.
    } else if (s.mode == kModeFlat) {
      Vec f = unitUnlessKept(s, byNormals(s, e.face));
      if (back) f = {-f[0], -f[1], -f[2]};
      colour.fill(light(s, f));
    } else {
      for (size_t i = 0; i < n; ++i) {
        Vec v = unitUnlessKept(s, byNormals(s, e.normal[i]));
        if (back) v = {-v[0], -v[1], -v[2]};
        colour[i] = light(s, v);
      }
    }

    if (any != 0) {
      for (size_t i = 0; i < n; ++i) seen.planes |= plane[i];
      if (!quads) clip[3] = clip[2], plane[3] = plane[2], colour[3] = colour[2];
      const std::vector<Screen> polygon = clipped(s, clip, plane, colour);
      if (polygon.size() < 3) {
        ++seen.vanished;
        return;
      }
      ++seen.fans;
      if (s.mode == kModeConstant) {
        outline(s, polygon);
        return;
      }
      for (auto rect = s.rects.rbegin(); rect != s.rects.rend(); ++rect)
        for (size_t k = polygon.size(); k >= 3; --k)
          triangle(s, *rect, polygon[0], polygon[k - 2], polygon[k - 1], false);
      return;
    }

    std::array<Screen, 4> v{};
    for (size_t i = 0; i < n; ++i) {
      float x = clip[i][0], y = clip[i][1], z = clip[i][2];
      if (clip[i][3] != 1.0f) x /= clip[i][3], y /= clip[i][3], z /= clip[i][3];
      v[i] = {int64_t(std::nearbyint(x * s.viewport[0] + s.viewport[12])),
              int64_t(std::nearbyint(y * s.viewport[5] + s.viewport[13])), z * s.viewport[10] + s.viewport[14], colour[i]};
    }
    if (s.mode == kModeConstant) {
      outline(s, std::vector<Screen>(v.begin(), v.begin() + std::ptrdiff_t(n)));
      return;
    }
    const bool direct = s.mode == kModeGouraud && s.rects.size() == 1;
    for (auto rect = s.rects.rbegin(); rect != s.rects.rend(); ++rect) {
      triangle(s, *rect, v[0], v[1], v[2], direct);
      if (quads) triangle(s, *rect, v[0], v[2], v[3], direct);
    }
  }

  // The crossing quadrilateral cut at the near plane, clipped by the enabled planes and mapped.
  std::vector<Screen> clipped(const State& s, const std::array<std::array<float, 4>, 4>& c,
                              const std::array<uint32_t, 4>& plane, const std::array<Vec, 4>& colour) {
    std::vector<PolyVertex> poly(4);
    for (size_t i = 0; i < 4; ++i) {
      const float w = c[i][3];
      poly[i] = w > 0 ? PolyVertex{c[i][0] / w, c[i][1] / w, c[i][2] / w, colour[i], plane[i]}
                      : PolyVertex{0, 0, 0, colour[i], plane[i]};
    }
    if ((plane[0] | plane[1] | plane[2] | plane[3]) & 0x80) {
      ++seen.nearSplits;
      poly = nearCut(c, colour, poly);
      if (poly.size() < 3) return {};
    }
    struct Pass {
      uint32_t code, maskBit;
      int axis;
      float p;
    };
    static constexpr Pass kPasses[] = {{0x20, 0x04, 0, 1}, {0x10, 0x01, 0, -1}, {0x08, 0x02, 1, 1},
                                       {0x04, 0x08, 1, -1}, {0x02, 0x20, 2, 1}, {0x01, 0x10, 2, -1}};
    auto q = [](const PolyVertex& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; };
    for (const Pass& pass : kPasses) {
      if (!(s.mask & pass.maskBit)) continue;
      std::vector<PolyVertex> out;
      for (size_t i = 0; i < poly.size(); ++i) {
        const PolyVertex& prev = poly[(i + poly.size() - 1) % poly.size()];
        const PolyVertex& cur = poly[i];
        const bool prevIn = !(prev.code & pass.code), curIn = !(cur.code & pass.code);
        if (prevIn) out.push_back(prev);
        if (prevIn == curIn) continue;
        const PolyVertex& a = prevIn ? prev : cur;
        const PolyVertex& d = prevIn ? cur : prev;
        const float t = (pass.p - q(a, pass.axis)) * (1.0f / (q(d, pass.axis) - q(a, pass.axis)));
        PolyVertex v{a.x + (d.x - a.x) * t, a.y + (d.y - a.y) * t, a.z + (d.z - a.z) * t, {}, 0};
        for (size_t k = 0; k < 3; ++k) v.colour[k] = a.colour[k] + (d.colour[k] - a.colour[k]) * t;
        (pass.axis == 0 ? v.x : pass.axis == 1 ? v.y : v.z) = pass.p;
        if (pass.axis < 2) v.code = (v.y > 1 ? 0x08u : v.y < -1 ? 0x04u : 0u) | (v.z > 1 ? 0x02u : v.z < -1 ? 0x01u : 0u);
        out.push_back(v);
      }
      poly = out;
      if (poly.size() <= 2) return {};
    }
    std::vector<Screen> screen;
    for (const PolyVertex& v : poly)
      screen.push_back({int64_t(std::nearbyint(v.x * s.viewport[0] + s.viewport[12])),
                        int64_t(std::nearbyint(v.y * s.viewport[5] + s.viewport[13])), v.z * s.viewport[10] + s.viewport[14],
                        v.colour});
    return screen;
  }

  // The cut at z = -w of a quadrilateral with some vertices behind the eye. The run of vertices in
  // front is s .. e; the cuts are on the edges leaving it, from the vertex in front, in double precision.
  // A run with a vertex beyond z = -w is clipped exactly against z + w >= 0 instead.
  std::vector<PolyVertex> nearCut(const std::array<std::array<float, 4>, 4>& c, const std::array<Vec, 4>& colour,
                                  const std::vector<PolyVertex>& projected) {
    auto front = [&](size_t i) { return c[i][3] > 0.0f; };
    auto qOf = [&](size_t i) { return double(c[i][2]) + double(c[i][3]); };
    auto cutAt = [&](size_t a, size_t d, double t) {
      std::array<double, 4> h{};
      for (size_t k = 0; k < 4; ++k) h[k] = double(c[a][k]) + (double(c[d][k]) - double(c[a][k])) * t;
      PolyVertex v{float(h[0] / h[3]), float(h[1] / h[3]), float(h[2] / h[3]), {}, 0};
      for (size_t k = 0; k < 3; ++k)
        v.colour[k] = float(double(colour[a][k]) + (double(colour[d][k]) - double(colour[a][k])) * t);
      v.code = projectedCode(v.x, v.y, v.z);
      return v;
    };
    size_t first = 0;
    while (front(first)) ++first;
    size_t s = (first + 1) % 4;
    while (!front(s)) s = (s + 1) % 4;
    size_t run = 0;
    while (run < 3 && front((s + run) % 4)) ++run;
    size_t beyond = 0;
    for (size_t k = 0; k < run; ++k) beyond += c[(s + k) % 4][2] < -c[(s + k) % 4][3];
    if (beyond == run) return {};
    if (beyond != 0) {
      ++seen.exactNearCuts;
      auto inside = [&](size_t i) { return front(i) && qOf(i) >= 0; };
      std::vector<PolyVertex> out;
      for (size_t i = 0; i < 4; ++i) {
        const size_t prev = (i + 3) % 4;
        if (inside(prev) != inside(i)) {
          const size_t a = inside(prev) ? prev : i, d = inside(prev) ? i : prev;
          if (!(qOf(d) < 0)) return {};
          out.push_back(cutAt(a, d, qOf(a) / (qOf(a) - qOf(d))));
        }
        if (inside(i)) out.push_back(projected[i]);
      }
      return out;
    }
    const size_t e = (s + run - 1) % 4, o1 = (e + 1) % 4, o2 = (s + 3) % 4;
    auto t = [&](size_t a, size_t d) {
      return (-double(c[a][3]) - double(c[a][2])) /
             ((double(c[d][2]) - double(c[a][2])) + (double(c[d][3]) - double(c[a][3])));
    };
    const PolyVertex i1 = cutAt(e, o1, t(e, o1)), i2 = cutAt(s, o2, t(s, o2));
    std::vector<PolyVertex> out = projected;
    out[o1] = i1;
    if (run == 3) return {i2, out[s], out[(s + 1) % 4], out[(s + 2) % 4], i1};
    out[o2] = i2;
    if (run == 1) out[(s + 2) % 4] = i1;
    return out;
  }

  // A closed outline by the engine's line rules, once per clip rectangle from the last: the start point
  // arms the first pixel; every later end point draws on from the one before without its first pixel.
  // With depth each edge starts at its own start depth and steps by the depth difference over its
  // longer axis; the colour is the diffuse colour, through the colour accumulators or as the pixel.
  void outline(const State& s, const std::vector<Screen>& v) {
    const size_t n = v.size();
    const uint32_t pixel = linePixel(s);
    auto unpack = [](const Screen& p) {
      return ref::RefPoint{int16_t(uint16_t(uint32_t(p.x))), int16_t(uint16_t(uint32_t(p.y)))};
    };
    for (auto rect = s.rects.rbegin(); rect != s.rects.rend(); ++rect) {
      const ref::RefScreen screen{&vram, 2, kW, test::kRefOriginB, rect->x0, rect->x1, rect->y0, rect->y1};
      const ref::RefPaint paint = paintOf(s);
      bool armed = true;
      for (size_t b = 1; b <= n; ++b) {
        const Screen &from = v[b - 1], &to = v[b % n];
        const int64_t length = std::max(std::abs(to.x - from.x), std::abs(to.y - from.y));
        const int64_t z0 = refFixed(from.z), step = length == 0 ? 0 : refFixed((double(to.z) - double(from.z)) / double(length));
        ref::ref_line_pixels(unpack(from), unpack(to), [&](int64_t i, int64_t x, int64_t y, bool) {
          if (i > 0 || armed) ref::ref_pixel(screen, paint, x, y, pixel, false, (z0 + i * step) >> 15);
        });
        armed = false;
      }
    }
  }

  // A 3D polyline: each point transformed and, inside the view volume, mapped; segments inside drawn as
  // lines that continue from one another, the others cut at z = -w from the point in front and moved onto
  // the enabled planes (x, then y, then z), then drawn as started lines. With several clip rectangles
  // every segment is started in each. Where the point in front lies beyond z = -w, nothing of the
  // segment lies in front of that plane.
  void polyline(const State& s, const std::vector<Vec>& points) {
    struct Point {
      std::array<float, 4> c;
      uint32_t out, code;
      Screen screen;
    };
    static constexpr int kBitTo[6] = {4, 2, 5, 3, 0, 1};  // mask bit -> plane code bit
    uint32_t enabled = 0x80;
    for (int i = 0; i < 6; ++i)
      if (s.mask >> i & 1) enabled |= 1u << kBitTo[i];
    auto codes = [&](Point& p) {
      const float x = p.c[0], y = p.c[1], z = p.c[2], w = p.c[3];
      p.out = w <= 0 ? 0xFFu : uint32_t((std::fabs(z) > w) | (std::fabs(y) > w) << 1 | (std::fabs(x) > w) << 2);
      p.code = w <= 0 ? 0x80u
                      : uint32_t((p.out & 4 ? (x > w ? 0x20 : 0x10) : 0) | (p.out & 2 ? (y > w ? 0x08 : 0x04) : 0) |
                                 (p.out & 1 ? (z > w ? 0x02 : 0x01) : 0));
      p.code &= enabled;
    };
    auto map = [&](Point& p) {
      float x = p.c[0], y = p.c[1], z = p.c[2];
      if (p.c[3] != 1.0f) x /= p.c[3], y /= p.c[3], z /= p.c[3];
      p.screen = {int64_t(std::nearbyint(x * s.viewport[0] + s.viewport[12])),
                  int64_t(std::nearbyint(y * s.viewport[5] + s.viewport[13])), z * s.viewport[10] + s.viewport[14], {}};
    };
    auto at = [&](const Vec& v) {
      Point p{};
      for (size_t j = 0; j < 4; ++j) p.c[j] = v[0] * s.clip[j] + v[1] * s.clip[4 + j] + v[2] * s.clip[8 + j] + s.clip[12 + j];
      codes(p);
      if (p.out == 0) map(p);
      return p;
    };
    const uint32_t pixel = linePixel(s);
    const ref::RefPaint paint = paintOf(s);
    auto unpack = [](const Screen& p) {
      return ref::RefPoint{int16_t(uint16_t(uint32_t(p.x))), int16_t(uint16_t(uint32_t(p.y)))};
    };
    ref::RefPoint cur{};
    bool armed = false, startNeeded = true;
    int64_t z = 0;
    auto draw = [&](const Screen& a, const Screen& e) {
      const int64_t n = std::max(std::abs(e.x - a.x), std::abs(e.y - a.y));
      const int64_t step = n == 0 ? 0 : refFixed((double(e.z) - double(a.z)) / double(n));
      for (auto rect = s.rects.rbegin(); rect != s.rects.rend(); ++rect) {
        if (startNeeded || s.rects.size() > 1) cur = unpack(a), armed = true, z = refFixed(a.z);
        const ref::RefScreen screen{&vram, 2, kW, test::kRefOriginB, rect->x0, rect->x1, rect->y0, rect->y1};
        const ref::RefPoint end = unpack(e);
        ref::ref_line_pixels(cur, end, [&](int64_t i, int64_t x, int64_t y, bool) {
          if (i > 0 || armed) ref::ref_pixel(screen, paint, x, y, pixel, false, (z + i * step) >> 15);
        });
        z += std::max(std::abs(end.x - cur.x), std::abs(end.y - cur.y)) * step;
        cur = end, armed = false;
      }
      startNeeded = false;
      ++seen.lines;
    };
    // Moves `a` onto the plane of its first code bit, x planes before y, y before z, towards `b`.
    auto handler = [&](Point& a, const Point& b) {
      const uint32_t c = a.code & 0x3F;
      int axis = -1;
      float p = 0;
      if (c >= 0x30) axis = -1;
      else if (c & 0x20) axis = 0, p = 1;
      else if (c & 0x10) axis = 0, p = -1;
      else if (c >= 0x0C) axis = -1;
      else if (c & 0x08) axis = 1, p = 1;
      else if (c & 0x04) axis = 1, p = -1;
      else if (c == 0x02) axis = 2, p = 1;
      else if (c == 0x01) axis = 2, p = -1;
      if (axis < 0) return;
      const size_t q = size_t(axis);
      const float t = (p - a.c[q]) / (b.c[q] - a.c[q]);
      for (size_t k = 0; k < 3; ++k)
        if (k != q) a.c[k] = a.c[k] + (b.c[k] - a.c[k]) * t;
      a.c[q] = p;
      codes(a);
    };
    auto nearPoint = [&](Point& copy, const Point& P, const Point& N) {
      if (!(N.c[2] + N.c[3] >= 0.0f) || !(P.c[2] + P.c[3] < 0.0f)) {
        ++seen.lineNearDrops;
        return false;
      }
      ++seen.lineNearCuts;
      const float t = (-N.c[3] - N.c[2]) / ((P.c[2] - N.c[2]) + (P.c[3] - N.c[3]));
      const float w = std::fabs(N.c[3] + (P.c[3] - N.c[3]) * t);
      copy.c = {(N.c[0] + (P.c[0] - N.c[0]) * t) / w, (N.c[1] + (P.c[1] - N.c[1]) * t) / w, -1.0f, 1.0f};
      codes(copy);
      return true;
    };
    if (points.size() < 2) return;
    Point prev = at(points[0]);
    for (size_t k = 1; k < points.size(); ++k) {
      const Point cur0 = at(points[k]);
      if ((prev.out | cur0.out) == 0) {
        draw(prev.screen, cur0.screen);
      } else if (!(prev.code & cur0.code)) {
        seen.planes |= prev.code | cur0.code;
        auto projected = [](const Point& p) {
          Point c = p;
          if (p.c[3] != 1.0f) c.c = {p.c[0] / p.c[3], p.c[1] / p.c[3], p.c[2] / p.c[3], 1.0f};
          c.c[3] = 1.0f;
          return c;
        };
        Point a = projected(prev), b = projected(cur0);
        bool keep = true;
        if (prev.code & 0x80) keep = nearPoint(a, prev, cur0);
        if (keep && (cur0.code & 0x80)) keep = nearPoint(b, cur0, prev);
        if (keep && (a.code & b.code)) keep = false;
        for (int i = 0; keep && i < 3 && a.code != 0; ++i) {
          handler(a, b);
          if (a.code & b.code) keep = false;
        }
        if (keep && a.code != 0) keep = false;
        for (int i = 0; keep && i < 3 && b.code != 0; ++i) handler(b, a);
        if (keep) {
          map(a), map(b);
          startNeeded = true;  // a clipped segment is started
          draw(a.screen, b.screen);
        }
      }
      prev = cur0;
    }
  }

  static uint32_t linePixel(const State& s) {
    uint32_t rgb = 0;
    for (float c : s.lineColour) {
      const int64_t channel = s.depth ? int64_t(double(c) * 8355840.0) >> 15 : int64_t(double(c) * 255.0);
      rgb = rgb << 8 | uint32_t(std::clamp<int64_t>(channel, 0, 255));
    }
    return ref::ref_rgb_pixel(rgb, 1, false, false);
  }
  // Depth tested and written when the frame buffers depth.
  static ref::RefPaint paintOf(const State& s) {
    ref::RefPaint paint;
    paint.depth = s.depth;
    paint.zbase = test::kRefDepthBase;
    return paint;
  }

  // One screen triangle, as the buffered set-up or the direct way sends it.
  void triangle(const State& s, const Rect& rect, const Screen& p, const Screen& q, const Screen& r, bool direct) {
    test::refTriangle(vram, rect, paintOf(s), p, q, r, direct, s.mode == kModeFlat);
  }

  uint32_t shown(int x, int y) const { return test::refShown(vram, x, y); }
};

// ---- Frames --------------------------------------------------------------------------------------

constexpr Mat kPerspective = test::kFramePerspective, kViewport = test::kFrameViewport;

Mat turnedAndMoved(double ay, Vec at) {
  const double c = std::cos(ay), s = std::sin(ay);
  return {float(c), 0, float(-s), 0, 0, 1, 0, 0, float(s), 0, float(c), 0, at[0], at[1], at[2], 1};
}

struct FrameCase {
  const char* name;
  uint8_t mask;
  int rects;
  bool depth;
};

class ClippedFrame : public ::testing::TestWithParam<FrameCase> {
 protected:
  const FrameCase fc = GetParam();
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope{m};
  test::RefFrameBoard board{m};
  uint32_t rc = cvnAllocRC();
  test::PacketList packets{rc, 16384};
  uint32_t& p = packets.p;
  uint32_t lightMemory = cvnAllocBuffer(256).off;
};

TEST_P(ClippedFrame, TerrainsAcrossEveryPlane_ShowTheReferencePictureAndDepths) {
  packets.clearFrame(0.1f, 0.1f, 0.2f);
  ASSERT_EQ(packets.post(), 1);

  Reference model;
  model.vram.assign(board.card->vram().begin(), board.card->vram().end());
  const std::vector<std::vector<Rect>> rectSets = {
      {{0, 0, kW - 1, kH - 1}},
      {{0, 0, 639, 230}, {40, 170, 600, 399}},
      {{0, 0, 300, 399}, {280, 0, 639, 200}, {320, 150, 620, 390}}};
  const std::vector<Rect>& rects = rectSets[size_t(fc.rects - 1)];
  test::setClipRects(rc, rects, kW, kH);

  packets.matrix(1, kPerspective);
  packets.matrix(2, kViewport);
  p += cvnMakeSetZBuffer(p, rc, fc.depth ? 1 : 0, 0);
  p += cvnMakeSetPixelCode(p, rc, fc.mask);
  const float viewer[6] = {0, 0, 0, 0, 0, -1};
  p += cvnMakeSetViewer(p, rc, 0, viewer);
  const std::array<float, 13> material = {0.05f, 0.05f, 0.1f, 0.3f, 0.3f, 0.3f, 0.8f, 0.7f, 0.5f, 0, 0, 0, 0};
  p += cvnMakeSetMaterial(p, rc, material.data());
  const float light[] = {1, 0.4f, 0.4f, 0.4f, 2, 0.9f, 0.9f, 0.8f, 0, 0, 0, -0.3f, -0.8f, -0.5f};
  packets.lights(lightMemory, light);
  p += cvnMakeSetWordPair(p, rc, 0x0101);
  ASSERT_EQ(packets.post(), 1);

  struct Object {
    const char* name;
    bool quads;
    uint8_t mode;
    uint32_t seed;
    double turn;
    Vec at;
    Vec diffuse;
  };
  const Object objects[] = {{"Gouraud quads", true, kModeGouraud, 11, 0.0, {0, 0, 0}, {0.8f, 0.7f, 0.5f}},
                            {"flat triangles", false, kModeFlat, 12, 0.35, {-2, 0.3f, 0.2f}, {0.8f, 0.7f, 0.5f}},
                            {"outlined quads", true, kModeConstant, 15, -0.2, {-1, 0.8f, 0.4f}, {0.3f, 1.0f, 0.4f}},
                            {"flat quads", true, kModeFlat, 13, -0.3, {1.5f, 0.5f, 0.1f}, {0.6f, 0.6f, 0.8f}},
                            {"Gouraud triangles", false, kModeGouraud, 14, 0.15, {0.5f, -0.2f, -0.3f}, {0.8f, 0.7f, 0.5f}},
                            {"outlined triangles", false, kModeConstant, 16, 0.4, {1, 1.2f, -0.5f}, {1.0f, 0.3f, 0.2f}}};
  for (const Object& ob : objects) {
    SCOPED_TRACE(ob.name);
    const auto rows = terrain(ob.seed, ob.quads, 14, 18);
    packets.matrix(0, turnedAndMoved(ob.turn, ob.at));
    std::array<float, 13> mat = material;
    std::copy(ob.diffuse.begin(), ob.diffuse.end(), mat.begin() + 6);
    p += cvnMakeSetMaterial(p, rc, mat.data());
    p += cvnMakeSetRenderMode(p, rc, ob.mode);
    for (const auto& row : rows) {
      std::vector<uint32_t> data;
      for (const Element& e : row) {
        const auto w = encode(e, ob.quads);
        data.insert(data.end(), w.begin(), w.end());
      }
      wr16(p, ob.quads ? kOpQuadMesh : kOpTriangleMesh);
      wr16(p + 2, uint16_t(data.size()));
      wr32(p + 4, rc);
      std::memcpy(host(p + 8), data.data(), 4 * data.size());
      p += 8 + 4 * uint32_t(data.size());
    }
    ASSERT_LT(p, packets.start() + 16384 * 4);
    ASSERT_EQ(packets.post(), 1);

    const RenderContext& c = *pc::ptr<RenderContext>(rc);
    const uint32_t lightsAt = c.compiledLights;
    ASSERT_EQ(rd32(lightsAt + 12), 2u);
    ASSERT_EQ(rd32(lightsAt + 40), 0u) << "no specular term";
    ASSERT_TRUE(rd32(lightsAt + 72) < 2 || rd32(lightsAt + 72) > 4) << "one light";
    auto vec = [](uint32_t a) { return Vec{rdf(a), rdf(a + 4), rdf(a + 8)}; };
    const State s{ob.mode, c.flags, uint8_t(c.pixelCode & 0x3F), fc.depth, c.modelViewMatrix, c.normalMatrix,
                  c.projMatrix, c.viewerDir, vec(lightsAt), vec(lightsAt + 16), vec(lightsAt + 28), rects, ob.diffuse};
    ASSERT_EQ(bool(s.flags & kFlagManyClipRects), fc.rects > 1);
    for (const auto& row : rows)
      for (const Element& e : row) model.element(s, ob.quads, e);
  }

  // Seeded polylines from behind the eye to beyond the far plane and out of every side, some packets
  // directly after another for the same context.
  {
    SCOPED_TRACE("polylines");
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> x(-12, 12), y(-6, 6), z(-26, 3);
    packets.matrix(0, turnedAndMoved(0, {0, 0, 0}));
    std::array<float, 13> mat = material;
    mat[6] = 1.0f, mat[7] = 0.9f, mat[8] = 0.2f;
    p += cvnMakeSetMaterial(p, rc, mat.data());
    std::vector<std::vector<Vec>> lines;
    for (int l = 0; l < 10; ++l) {
      // The first runs from between the eye and the near plane to behind the eye, then out in front.
      std::vector<Vec> points = {{0.3f, 0.2f, -0.5f}, {0.5f, -0.3f, 1.5f}, {-2, 1, -6}};
      if (l > 0) points.clear();
      for (int k = 0; k < 12; ++k) points.push_back({x(rng), y(rng), z(rng)});
      wr16(p, kOpPolyline3D);
      wr16(p + 2, uint16_t(3 * points.size()));
      wr32(p + 4, rc);
      for (size_t k = 0; k < points.size(); ++k)
        for (size_t j = 0; j < 3; ++j) wrf(p + 8 + 12 * uint32_t(k) + 4 * uint32_t(j), points[k][j]);
      p += 8 + 12 * uint32_t(points.size());
      if (l == 4) p += cvnMakeSetRenderMode(p, rc, kModeFlat);  // a packet between: the run starts again
      lines.push_back(points);
    }
    ASSERT_EQ(packets.post(), 1);
    const RenderContext& c = *pc::ptr<RenderContext>(rc);
    const State s{kModeFlat, c.flags, uint8_t(c.pixelCode & 0x3F), fc.depth, c.modelViewMatrix, c.normalMatrix,
                  c.projMatrix, c.viewerDir, {}, {}, {}, rects, {mat[6], mat[7], mat[8]}};
    for (const auto& l : lines) model.polyline(s, l);
  }

  // Every plane was crossed; the near plane both by the cut and exactly; some elements vanished.
  EXPECT_EQ(model.seen.planes, 0xBFu);
  EXPECT_GT(model.seen.nearSplits, 20);
  EXPECT_GT(model.seen.exactNearCuts, 0);
  EXPECT_GT(model.seen.fans, 100);
  EXPECT_GT(model.seen.lines, 40);
  EXPECT_GT(model.seen.lineNearCuts, 5);
  EXPECT_GT(model.seen.lineNearDrops, 0);

  test::setClipRects(rc, std::vector<Rect>{{0, 0, kW - 1, kH - 1}}, kW, kH);
  p += cvnMakeSelectBuffers(p, rc, 2, 1);
  ASSERT_EQ(packets.post(), 1);
  std::copy_n(model.vram.begin() + 2 * test::kRefOriginB, 2 * kW * kH, model.vram.begin());
  test::expectBoardShowsModel(m, board, model, kW, kH, std::string("clipped_frame_") + fc.name + ".png");
}

INSTANTIATE_TEST_SUITE_P(Planes, ClippedFrame,
                         ::testing::Values(FrameCase{"all_planes_one_rect_depth", 0x3F, 1, true},
                                           FrameCase{"all_planes_two_rects", 0x3F, 2, false},
                                           FrameCase{"all_planes_three_rects_depth", 0x3F, 3, true},
                                           FrameCase{"near_only_one_rect", 0, 1, false},
                                           FrameCase{"near_only_two_rects_depth", 0, 2, true},
                                           FrameCase{"near_only_three_rects", 0, 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace clipped_render_test
}  // namespace vrek
