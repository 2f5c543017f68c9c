// Whole frames of the hidden-line modes on the reference board: a lit torus, cubes in modes 12, 13 and
// 14, a triangle mesh and a floor that runs behind the eye, crossing the near and side planes, then
// triangles by vertex reference with offsets that wrap, in one clip rectangle and in two. The reference
// is written here from the walk, clipping, fill, outline and reference-list arithmetic and the card's
// fill, line and depth rules; it takes only the render context's state and the compiled lights from the
// library. Outlines meet their own fills only up to rounding; the reference rounds both as the engine
// does and compares depths with the engine's "less or equal".
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "platform/kvx/testing/reference_raster.h"
#include "vrek/testing/frame_check.h"
#include "vrek/testing/kvx_frame.h"
#include "vrek/testing/mesh_reference.h"
#include "vrek/testing/packet_list.h"

namespace vrek {
namespace hidden_line_render_test {

namespace ref = pc::kvx::testing;

constexpr int kW = 640, kH = 400;
using Vec = std::array<float, 3>;
using test::unitOf;
using Mat = std::array<float, 16>;

using Rect = test::RefRect;
using test::refFixed;
using test::refNearest;

float dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// ---- The meshes ----------------------------------------------------------------------------------

// Every element sends all its vertices: position and normal.
struct MeshVertex {
  Vec pos, normal;
};
struct Mesh {
  bool quads;
  std::vector<std::vector<MeshVertex>> elements;
};


Mesh torus(int nu, int nv) {
  Mesh m{true, {}};
  auto vertex = [&](int i, int j) {
    const double u = 2 * std::numbers::pi * i / nu, v = 2 * std::numbers::pi * j / nv;
    const double rr = 1.0 + 0.4 * std::cos(v);
    return MeshVertex{{float(rr * std::cos(u)), float(rr * std::sin(u)), float(0.4 * std::sin(v))},
                      unitOf(std::cos(v) * std::cos(u), std::cos(v) * std::sin(u), std::sin(v))};
  };
  for (int j = 0; j < nv; ++j)
    for (int k = 0; k < nu; ++k) m.elements.push_back({vertex(k, j), vertex(k + 1, j), vertex(k + 1, j + 1), vertex(k, j + 1)});
  return m;
}

// A cube of half-size s: six quads with their face normals, and one more element whose fourth vertex
// is its third, a quad drawn as one triangle.
Mesh cube(float s) {
  Mesh m{true, {}};
  const int faces[6][4][3] = {{{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},      {{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}},
                              {{1, -1, 1}, {1, -1, -1}, {1, 1, -1}, {1, 1, 1}},      {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}},
                              {{-1, 1, 1}, {1, 1, 1}, {1, 1, -1}, {-1, 1, -1}},      {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}}};
  for (const auto& f : faces) {
    std::vector<MeshVertex> e;
    const Vec n = unitOf(f[0][0] + f[2][0], f[0][1] + f[2][1], f[0][2] + f[2][2]);
    for (const auto& c : f) e.push_back({{s * float(c[0]), s * float(c[1]), s * float(c[2])}, n});
    m.elements.push_back(e);
  }
  std::vector<MeshVertex> wedge = {{{0, 0, 1.6f * s}, {0, 0, 1}}, {{s, 0, s}, {0, 0, 1}}, {{0, s, s}, {0, 0, 1}}};
  wedge.push_back(wedge[2]);
  m.elements.push_back(wedge);
  return m;
}

// A tetrahedron of triangles.
Mesh tetrahedron(float s) {
  const Vec p[4] = {{s, s, s}, {-s, -s, s}, {-s, s, -s}, {s, -s, -s}};
  const int tris[4][3] = {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}};
  Mesh m{false, {}};
  for (const auto& t : tris) {
    const Vec n = unitOf(-double(p[6 - t[0] - t[1] - t[2]][0]), -double(p[6 - t[0] - t[1] - t[2]][1]),
                         -double(p[6 - t[0] - t[1] - t[2]][2]));
    m.elements.push_back({{p[t[0]], n}, {p[t[1]], n}, {p[t[2]], n}});
  }
  return m;
}

// A floor of triangles from behind the eye (z = 2) into the distance, at height y.
Mesh floor(float y) {
  Mesh m{false, {}};
  const float zs[] = {2.0f, -1.5f, -3.0f, -4.5f, -6.5f};
  for (size_t r = 0; r + 1 < std::size(zs); ++r)
    for (int c = -3; c < 3; ++c) {
      const float x0 = 1.4f * float(c), x1 = x0 + 1.4f;
      const MeshVertex a{{x0, y, zs[r]}, {0, 1, 0}}, b{{x1, y, zs[r]}, {0, 1, 0}}, d{{x0, y, zs[r + 1]}, {0, 1, 0}},
          e{{x1, y, zs[r + 1]}, {0, 1, 0}};
      m.elements.push_back({a, b, e});
      m.elements.push_back({a, e, d});
    }
  return m;
}

// ---- The reference -------------------------------------------------------------------------------

// What the render context holds while a mesh draws, read back from the library.
struct State {
  uint8_t mode;
  uint32_t flags;
  Mat clip, normals, viewport;
  uint32_t lights;
  uint8_t mask;  // clip-plane mask: bit 0 x < -w, 1 y > w, 2 x > w, 3 y < -w, 4 z < -w, 5 z > w
  std::array<uint32_t, 3> line;  // outline colour bytes
  Vec fill;                      // fill colour of modes 13 and 14, 0..255
  std::vector<Rect> rects;
};

struct Screen {
  int64_t x, y;
  float z;
  Vec colour;
};

struct Slot {
  std::array<float, 4> clip{};
  uint8_t outcode = 0, planeCode = 0;
  Screen screen{};
};

// A vertex of the clipped polygon: clip coordinates over w.
struct ClipPoint {
  float x, y, z;
  Vec colour;
  uint32_t code;
};

uint32_t planeBits(float x, float y, float z) {
  return (x > 1 ? 0x20u : x < -1 ? 0x10u : 0u) | (y > 1 ? 0x08u : y < -1 ? 0x04u : 0u) |
         (z > 1 ? 0x02u : z < -1 ? 0x01u : 0u);
}

enum class Edges { All, AtMark, Opposite };

struct Reference {
  std::vector<uint8_t> vram;
  std::array<Slot, 4> slots;

  ref::RefScreen screen(const Rect& r) { return {&vram, 2, kW, test::kRefOriginB, r.x0, r.x1, r.y0, r.y1}; }
  static ref::RefPaint paint(bool equal) {
    ref::RefPaint p;
    p.depth = true;
    p.depth_equal = equal;
    p.zbase = test::kRefDepthBase;
    return p;
  }

  // A filled triangle of the buffered set-up: starts at the top vertex, steps from the middle one over
  // the reciprocal of the doubled area; flat takes the top vertex's colour.
  void fill(const Rect& rect, const Screen& p, const Screen& q, const Screen& r, bool flat) {
    test::refTriangle(vram, rect, paint(true), p, q, r, false, flat);
  }

  // One engine line from S to E, both ends drawn; the depth adds the axial step where only the major
  // coordinate moves and the diagonal step where both do.
  void line(const Rect& rect, const Screen& S, const Screen& E, int32_t depth, int32_t axial, int32_t diagonal,
            uint32_t pixel) {
    const ref::RefScreen s = screen(rect);
    int64_t z = depth;
    ref::ref_line_pixels({S.x, S.y}, {E.x, E.y}, [&](int64_t i, int64_t x, int64_t y, bool diag) {
      if (i > 0) z += diag ? diagonal : axial;
      ref::ref_pixel(s, paint(true), x, y, pixel, false, z >> 15);
    });
  }

  // The outline of one triangle: top to bottom with the row ties, the plane's gradients unless the
  // triangle has no area or a right or obtuse angle within sqrt(0.5) of its opposite edge, the chosen
  // edges in the order T-M, T-B, M-B.
  void outline(const Rect& rect, std::array<const Screen*, 3> v, Edges choice, size_t mark, uint32_t pixel) {
    size_t t = 0, m = 1, b = 2;
    if (v[t]->y > v[m]->y) std::swap(t, m);
    if (v[t]->y > v[b]->y) std::swap(t, b);
    if (v[m]->y > v[b]->y) std::swap(m, b);
    if (v[m]->y == v[t]->y) {
      if (!(v[t]->x < v[m]->x)) std::swap(t, m);
    } else if (v[m]->y == v[b]->y) {
      if (!(v[m]->x < v[b]->x)) std::swap(m, b);
    }
    const Screen &T = *v[t], &M = *v[m], &B = *v[b];
    const int64_t D = (T.x - M.x) * (B.y - M.y) - (B.x - M.x) * (T.y - M.y);
    bool plane = D != 0;
    if (plane) {
      for (const auto& [V, A, C] : {std::array{&T, &M, &B}, std::array{&M, &T, &B}, std::array{&B, &T, &M}}) {
        const int64_t d = (A->x - V->x) * (C->x - V->x) + (A->y - V->y) * (C->y - V->y);
        if (d > 0) continue;
        const double lx = double(C->x - A->x), ly = double(C->y - A->y), vx = double(V->x - A->x), vy = double(V->y - A->y);
        const double along = lx * vx + ly * vy;
        if (vx * vx + vy * vy - along * along / (lx * lx + ly * ly) <= 0.5) plane = false;
        break;
      }
    }
    int32_t dzdx = 0, dzdy = 0;
    if (plane) {
      const double dT = double(T.z) - double(M.z), dB = double(B.z) - double(M.z), inv = 1.0 / double(D);
      dzdx = int32_t(refFixed((dT * double(B.y - M.y) - dB * double(T.y - M.y)) * inv));
      dzdy = int32_t(refFixed((dB * double(T.x - M.x) - dT * double(B.x - M.x)) * inv));
    }
    const std::array<std::array<size_t, 3>, 3> edges = {{{t, m, b}, {t, b, m}, {m, b, t}}};
    for (const auto& [from, to, opposite] : edges) {
      if (choice == Edges::AtMark && opposite == mark) continue;
      if (choice == Edges::Opposite && opposite != mark) continue;
      const Screen &S = *v[from], &E = *v[to];
      const int64_t adx = std::abs(E.x - S.x), ady = std::abs(E.y - S.y);
      int32_t axial, diagonal;
      if (plane) {
        const int32_t alongX = E.x < S.x ? int32_t(0u - uint32_t(dzdx)) : dzdx;
        axial = ady <= adx ? alongX : dzdy;
        diagonal = int32_t(uint32_t(alongX) + uint32_t(dzdy));
      } else {
        const int64_t n = std::max(adx, ady);
        axial = diagonal = n == 0 ? 0 : int32_t(refFixed((double(E.z) - double(S.z)) / double(n)));
      }
      line(rect, S, E, int32_t(refFixed(S.z)), axial, diagonal, pixel);
    }
  }

  // The lighting of a vertex with unit normal n by the compiled list: its base colour and its
  // directional lights' diffuse terms.
  static Vec light(const State& s, const Vec& n) {
    auto vec = [](uint32_t a) { return Vec{rdf(a), rdf(a + 4), rdf(a + 8)}; };
    Vec acc = vec(s.lights);
    for (float& a : acc) a += 0.0f;  // no colour from the element data
    for (uint32_t r = s.lights + 12; rd32(r) == 2; r += 60) {
      EXPECT_EQ(rd32(r + 28), 0u) << "no specular light in these frames";
      const float d = dot(n, vec(r + 4));
      if (d < 1.0e-9f) continue;
      const Vec dif = vec(r + 16);
      for (size_t c = 0; c < 3; ++c) acc[c] += d * dif[c];
    }
    Vec out;
    for (size_t c = 0; c < 3; ++c) out[c] = !(acc[c] > 0.0f) ? 0.0f : acc[c] > 1.0f ? 255.0f : acc[c] * 255.0f;
    return out;
  }

  // The clipped polygon of the four slots: the near-plane split in double precision, the six side
  // passes by mask, the viewport mapping.
  std::vector<Screen> clipToScreen(const State& s) {
    std::vector<ClipPoint> poly;
    for (const Slot& sl : slots) {
      const float w = sl.clip[3];
      poly.push_back(w > 0 ? ClipPoint{sl.clip[0] / w, sl.clip[1] / w, sl.clip[2] / w, sl.screen.colour, sl.planeCode}
                           : ClipPoint{0, 0, 0, sl.screen.colour, sl.planeCode});
    }
    if (std::any_of(slots.begin(), slots.end(), [](const Slot& sl) { return sl.planeCode & 0x80; })) {
      auto behind = [&](size_t i) { return slots[i].clip[3] <= 0.0f; };
      size_t first = 0;
      while (!behind(first)) ++first;
      size_t st = (first + 1) % 4;
      while (behind(st)) st = (st + 1) % 4;
      size_t n = 0;
      while (n < 3 && !behind((st + n) % 4)) ++n;
      const size_t e = (st + n - 1) % 4;
      size_t beyond = 0;
      for (size_t k = 0; k < n; ++k) beyond += slots[(st + k) % 4].clip[2] < -slots[(st + k) % 4].clip[3];
      EXPECT_NE(beyond, n) << "no element of these frames lies wholly between the eye and the near plane";
      EXPECT_EQ(beyond, 0u) << "nor partly";
      auto cut = [&](size_t a, size_t d) {
        const auto &A = slots[a].clip, &Dc = slots[d].clip;
        const double t = (-double(A[3]) - A[2]) / ((double(Dc[2]) - A[2]) + (double(Dc[3]) - A[3]));
        std::array<double, 4> p;
        for (size_t k = 0; k < 4; ++k) p[k] = A[k] + (double(Dc[k]) - A[k]) * t;
        ClipPoint c{float(p[0] / p[3]), float(p[1] / p[3]), float(p[2] / p[3]), {}, 0};
        for (size_t k = 0; k < 3; ++k)
          c.colour[k] = float(slots[a].screen.colour[k] + (double(slots[d].screen.colour[k]) - slots[a].screen.colour[k]) * t);
        c.code = planeBits(c.x, c.y, c.z);
        return c;
      };
      const size_t o1 = (e + 1) % 4, o2 = (st + 3) % 4;
      const ClipPoint i1 = cut(e, o1), i2 = cut(st, o2);
      if (n == 3) {
        poly = {i2, poly[st], poly[(st + 1) % 4], poly[(st + 2) % 4], i1};
      } else {
        poly[o1] = i1;
        poly[o2] = i2;
        if (n == 1) poly[(st + 2) % 4] = i1;
      }
    }
    struct Pass {
      uint32_t code, maskBit;
      int axis;
      float plane;
    };
    const Pass passes[] = {{0x20, 0x04, 0, 1}, {0x10, 0x01, 0, -1}, {0x08, 0x02, 1, 1},
                           {0x04, 0x08, 1, -1}, {0x02, 0x20, 2, 1}, {0x01, 0x10, 2, -1}};
    auto q = [](ClipPoint& p, int axis) -> float& { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; };
    for (const Pass& pass : passes) {
      if (!(s.mask & pass.maskBit)) continue;
      std::vector<ClipPoint> out;
      for (size_t i = 0; i < poly.size(); ++i) {
        ClipPoint prev = poly[(i + poly.size() - 1) % poly.size()], cur = poly[i];
        const bool prevIn = !(prev.code & pass.code), curIn = !(cur.code & pass.code);
        if (prevIn) out.push_back(prev);
        if (prevIn == curIn) continue;
        ClipPoint A = prevIn ? prev : cur, D = prevIn ? cur : prev;
        const float t = (pass.plane - q(A, pass.axis)) * (1.0f / (q(D, pass.axis) - q(A, pass.axis)));
        ClipPoint v{A.x + (D.x - A.x) * t, A.y + (D.y - A.y) * t, A.z + (D.z - A.z) * t, {}, 0};
        for (size_t k = 0; k < 3; ++k) v.colour[k] = A.colour[k] + (D.colour[k] - A.colour[k]) * t;
        q(v, pass.axis) = pass.plane;
        if (pass.axis < 2) v.code = planeBits(0, v.y, v.z);
        out.push_back(v);
      }
      poly = out;
      if (poly.size() <= 2) return {};
    }
    std::vector<Screen> screenPoly;
    for (const ClipPoint& p : poly)
      screenPoly.push_back({refNearest(p.x * s.viewport[0] + s.viewport[12]), refNearest(p.y * s.viewport[5] + s.viewport[13]),
                            p.z * s.viewport[10] + s.viewport[14], p.colour});
    return screenPoly;
  }

  void element(const State& s, bool quads, const std::vector<MeshVertex>& e) {
    const size_t n = quads ? 4 : 3;
    for (size_t i = 0; i < n; ++i) {
      Slot& sl = slots[i];
      const Vec& p = e[i].pos;
      for (size_t j = 0; j < 4; ++j) sl.clip[j] = p[0] * s.clip[j] + p[1] * s.clip[4 + j] + p[2] * s.clip[8 + j] + s.clip[12 + j];
      const float x = sl.clip[0], y = sl.clip[1], z = sl.clip[2], w = sl.clip[3];
      sl.outcode = w <= 0 ? 0xFF : uint8_t((std::fabs(z) > w) | (std::fabs(y) > w) << 1 | (std::fabs(x) > w) << 2);
    }
    uint8_t any = 0;
    for (size_t i = 0; i < n; ++i) any |= slots[i].outcode;
    if (any) {
      uint8_t common = 0xFF;
      for (size_t i = 0; i < n; ++i) {
        const float x = slots[i].clip[0], y = slots[i].clip[1], z = slots[i].clip[2], w = slots[i].clip[3];
        slots[i].planeCode = w <= 0 ? 0x80
                                    : uint8_t((x > w ? 0x20 : 0) | (x < -w ? 0x10 : 0) | (y > w ? 0x08 : 0) |
                                              (y < -w ? 0x04 : 0) | (z > w ? 0x02 : 0) | (z < -w ? 0x01 : 0));
        common &= slots[i].planeCode;
      }
      if (common) return;
    }
    const bool lit = s.mode == kModeLitLines;
    for (size_t i = 0; i < n; ++i) {
      if (!lit) {
        slots[i].screen.colour = s.fill;
        continue;
      }
      const Mat& m = s.normals;
      const Vec& v = e[i].normal;
      Vec nn = {v[0] * m[0] + v[1] * m[4] + v[2] * m[8], v[0] * m[1] + v[1] * m[5] + v[2] * m[9],
                v[0] * m[2] + v[1] * m[6] + v[2] * m[10]};
      if (!(s.flags & kFlagOrthoNormalMatrix)) {
        const float l = std::sqrt(dot(nn, nn));
        nn = {nn[0] / l, nn[1] / l, nn[2] / l};
      }
      slots[i].screen.colour = light(s, nn);
    }
    const uint32_t pixel = ref::ref_rgb_pixel(s.line[0] << 16 | s.line[1] << 8 | s.line[2], 1, false, false);
    if (any) {
      if (!quads) slots[3] = slots[2];
      const std::vector<Screen> v = clipToScreen(s);
      if (v.size() < 3) return;
      const size_t k0 = v.size();
      for (auto rect = s.rects.rbegin(); rect != s.rects.rend(); ++rect) {
        for (size_t k = k0; k >= 3; --k) {
          fill(*rect, v[0], v[k - 2], v[k - 1], false);
          outline(*rect, {&v[k - 2], &v[0], &v[k - 1]}, Edges::Opposite, 1, pixel);
        }
        outline(*rect, {&v[0], &v[1], &v[2]}, Edges::AtMark, 1, pixel);
        outline(*rect, {&v[0], &v[k0 - 1], &v[k0 - 2]}, Edges::AtMark, 1, pixel);
      }
      return;
    }
    for (size_t i = 0; i < n; ++i) {
      Slot& sl = slots[i];
      float x = sl.clip[0], y = sl.clip[1], z = sl.clip[2];
      if (sl.clip[3] != 1.0f) x /= sl.clip[3], y /= sl.clip[3], z /= sl.clip[3];
      sl.screen.x = refNearest(x * s.viewport[0] + s.viewport[12]);
      sl.screen.y = refNearest(y * s.viewport[5] + s.viewport[13]);
      sl.screen.z = z * s.viewport[10] + s.viewport[14];
    }
    const Screen &v0 = slots[0].screen, &v1 = slots[1].screen, &v2 = slots[2].screen, &v3 = slots[3].screen;
    const bool one = !quads || (v3.x == v2.x && v3.y == v2.y && v3.z == v2.z);
    for (auto rect = s.rects.rbegin(); rect != s.rects.rend(); ++rect) {
      fill(*rect, v0, v1, v2, !lit);
      if (!one) fill(*rect, v0, v2, v3, !lit);
      if (one) {
        outline(*rect, {&v0, &v1, &v2}, Edges::All, 0, pixel);
      } else {
        outline(*rect, {&v0, &v1, &v2}, Edges::AtMark, 1, pixel);
        outline(*rect, {&v0, &v3, &v2}, Edges::AtMark, 1, pixel);
      }
    }
  }

  // A triangle by reference: the direct way, sorted from the second corner; depth "less than".
  void refTriangle(const Rect& rect, const Screen& c1, const Screen& c2, const Screen& c3) {
    test::refTriangle(vram, rect, paint(false), c2, c1, c3, true, false);
  }

  uint32_t shown(int x, int y) const { return test::refShown(vram, x, y); }
};

// ---- Frames --------------------------------------------------------------------------------------

Mat placed(double ax, double ay, double az, Vec at) {
  const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay), cz = std::cos(az),
               sz = std::sin(az);
  // Row vectors: about z, then x, then y, then moved to `at`.
  const double r[3][3] = {{cz * cy + sz * sx * sy, sz * cx, -cz * sy + sz * sx * cy},
                          {-sz * cy + cz * sx * sy, cz * cx, sz * sy + cz * sx * cy},
                          {cx * sy, -sx, cx * cy}};
  return {float(r[0][0]), float(r[0][1]), float(r[0][2]), 0, float(r[1][0]), float(r[1][1]), float(r[1][2]), 0,
          float(r[2][0]), float(r[2][1]), float(r[2][2]), 0, at[0], at[1], at[2], 1};
}

constexpr Mat kPerspective = test::kFramePerspective, kViewport = test::kFrameViewport;

struct Object {
  const char* name;
  const Mesh* mesh;
  uint8_t mode;
  Vec at;
  Vec colour, back;  // drawing and back colour, 0..1
};

class HiddenLineFrame : public ::testing::TestWithParam<bool> {
 protected:
  const bool twoRects = GetParam();
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope{m};
  test::RefFrameBoard board{m};
  uint32_t rc = cvnAllocRC();
  test::PacketList packets{rc, 32768};
  uint32_t& p = packets.p;
  uint32_t lightMemory = cvnAllocBuffer(512).off;
  uint32_t records = cvnAllocBuffer(2048).off;

  int post() { return packets.post(); }
  void matrix(uint16_t which, const Mat& v) { packets.matrix(which, v); }
  void lights(const std::vector<float>& all) { packets.lights(lightMemory, all); }
};

TEST_P(HiddenLineFrame, MeshesInEveryHiddenLineModeAndReferenceTriangles_ShowTheReferencePictureAndDepths) {
  packets.clearFrame(0.1f, 0.1f, 0.2f);
  ASSERT_EQ(post(), 1);

  Reference model;
  model.vram.assign(board.card->vram().begin(), board.card->vram().end());
  const std::vector<Rect> rects = twoRects ? std::vector<Rect>{{0, 0, 639, 219}, {0, 180, 500, 399}}
                                           : std::vector<Rect>{{4, 4, 635, 395}};
  test::setClipRects(rc, rects, kW, kH);

  std::mt19937 seed(33);
  std::uniform_real_distribution<double> angle(0, 2 * std::numbers::pi);
  const Mesh ring = torus(24, 12), box = cube(0.6f), tetra = tetrahedron(0.7f), ground = floor(-0.7f);
  const Object objects[] = {
      {"lit torus across the left edge", &ring, kModeLitLines, {-3.7f, 0.6f, -6}, {1, 1, 0.3f}, {0, 0, 0}},
      {"lit cube across the top edge", &box, kModeLitLines, {0.4f, 2.3f, -5}, {0.2f, 1, 0.2f}, {1, 0, 0}},
      {"cube in the back colour", &box, kModeLines, {2.6f, -0.2f, -4.5f}, {1, 1, 1}, {0.3f, 0.3f, 0.6f}},
      {"cube in the drawing colour", &box, kModeLinesSwapped, {-1.2f, -0.4f, -3.6f}, {0.8f, 0.5f, 0.2f}, {0, 1, 1}},
      {"tetrahedron across the right edge", &tetra, kModeLines, {4.3f, 0.5f, -5}, {1, 0.4f, 0.4f}, {0.2f, 0.2f, 0.2f}},
      {"floor from behind the eye", &ground, kModeLitLines, {0, 0, 0}, {0.9f, 0.9f, 0.9f}, {0, 0, 0}},
  };
  matrix(1, kPerspective);
  matrix(2, kViewport);
  const std::array<float, 13> material = {0.05f, 0.05f, 0.05f, 0.3f, 0.3f, 0.3f, 0.7f, 0.6f, 0.9f, 0, 0, 0, 0};
  p += cvnMakeSetMaterial(p, rc, material.data());
  lights({1, 0.25f, 0.25f, 0.25f, 2, 0.9f, 0.9f, 0.8f, 0, 0, 0, -0.4f, -0.5f, -0.77f});
  p += cvnMakeSetWordPair(p, rc, 0x00010001);  // a vertex normal per vertex, used
  ASSERT_EQ(post(), 1);

  for (const Object& ob : objects) {
    SCOPED_TRACE(ob.name);
    const double ax = angle(seed), ay = angle(seed), az = angle(seed);
    matrix(0, ob.mesh == &ground ? placed(0, 0, 0, ob.at) : placed(ax, ay, az, ob.at));
    p += cvnMakeSetColor(p, rc, ob.colour[0], ob.colour[1], ob.colour[2]);
    p += cvnMakeSetBackColor(p, rc, ob.back[0], ob.back[1], ob.back[2]);
    p += cvnMakeSetRenderMode(p, rc, ob.mode);
    std::vector<uint32_t> data;
    for (const auto& e : ob.mesh->elements) {
      data.push_back(ob.mesh->quads ? 0xF : 0x7);
      for (const MeshVertex& v : e)
        for (float f : {v.pos[0], v.pos[1], v.pos[2], v.normal[0], v.normal[1], v.normal[2]})
          data.push_back(std::bit_cast<uint32_t>(f));
    }
    for (size_t at = 0; at < data.size();) {
      // Packets of whole elements, well inside the 16-bit count.
      const size_t per = (ob.mesh->quads ? 25 : 19) * 40, n = std::min(per, data.size() - at);
      p = test::writePacket(p, ob.mesh->quads ? kOpQuadMesh : kOpTriangleMesh, rc, std::span(data).subspan(at, n));
      at += n;
    }
    ASSERT_EQ(post(), 1);

    const RenderContext& c = *pc::ptr<RenderContext>(rc);
    auto bytes = [](uint32_t rgb) { return std::array<uint32_t, 3>{rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF}; };
    const bool swapped = ob.mode == kModeLinesSwapped;
    const auto lineBytes = bytes(swapped ? c.backRgb : c.colorRgb), fillBytes = bytes(swapped ? c.colorRgb : c.backRgb);
    const State s{ob.mode, c.flags, c.modelViewMatrix, c.normalMatrix, c.projMatrix, c.compiledLights,
                  uint8_t(c.pixelCode & 0x3F), lineBytes,
                  {float(fillBytes[0]), float(fillBytes[1]), float(fillBytes[2])}, rects};
    ASSERT_EQ(s.mask, 0x3F);
    ASSERT_EQ(bool(s.flags & kFlagManyClipRects), twoRects);
    for (const auto& e : ob.mesh->elements) ASSERT_NO_FATAL_FAILURE(model.element(s, ob.mesh->quads, e));
  }

  // Triangles by reference, offset by (0.5, -0.25) pixels, small and mostly behind the meshes; the
  // first two have a corner whose sum wraps past 0 to the far side of the 16-bit range, in x and in y.
  std::uniform_int_distribution<int32_t> cx(0, 639), cy(0, 399), spread(-50, 50), depth(50000, 65535);
  std::uniform_int_distribution<uint32_t> colour(0, 0xFFFFFF);
  const int32_t xOffset = 0x8000, yOffset = -0x4000;
  std::vector<Screen> corners;
  wr16(p, kOpTriangleRefList);
  wr32(p + 4, rc);
  wr32(p + 8, uint32_t(xOffset));
  wr32(p + 12, uint32_t(yOffset));
  constexpr uint32_t kTriangles = 16;
  wr16(p + 2, uint16_t(6 * kTriangles));
  for (uint32_t t = 0; t < kTriangles; ++t) {
    const int32_t centreX = cx(seed), centreY = cy(seed);
    for (uint32_t k = 0; k < 3; ++k) {
      int32_t x = (centreX + spread(seed)) << 16 | int32_t(seed() & 0xFFFF);
      int32_t y = (centreY + spread(seed)) << 16 | int32_t(seed() & 0xFFFF);
      if (t == 0 && k == 1) x = -0x20000;  // -2 + 0.5: -1.5, which wraps to 65534
      if (t == 1 && k == 2) y = -0x8000;   // -0.5 - 0.25 wraps to 65535
      const uint32_t i = 3 * t + k, d = uint32_t(depth(seed)), rgb = colour(seed), rec = records + 24 * i;
      wr32(rec + 12, uint32_t(x));
      wr32(rec + 16, uint32_t(y));
      wr32(rec + 20, d ^ 0xFFFF);
      wr32(p + 16 + 8 * i, rec);
      wr32(p + 20 + 8 * i, rgb);
      corners.push_back({int64_t((uint32_t(x) + uint32_t(xOffset)) >> 16), int64_t((uint32_t(y) + uint32_t(yOffset)) >> 16),
                         float(d), {float(rgb >> 16 & 0xFF), float(rgb >> 8 & 0xFF), float(rgb & 0xFF)}});
    }
  }
  p += 16 + 24 * kTriangles;
  ASSERT_EQ(post(), 1);
  ASSERT_EQ(corners[1].x, 65534);
  ASSERT_EQ(corners[5].y, 65535);
  // Drawn straight into the engine, once, in the rectangle loaded with the render context: the last.
  for (uint32_t t = 0; t < kTriangles; ++t)
    model.refTriangle(rects.back(), corners[3 * t], corners[3 * t + 1], corners[3 * t + 2]);

  test::setClipRects(rc, std::vector<Rect>{{0, 0, kW - 1, kH - 1}}, kW, kH);
  p += cvnMakeSelectBuffers(p, rc, 2, 1);
  ASSERT_EQ(post(), 1);
  std::copy_n(model.vram.begin() + 2 * test::kRefOriginB, 2 * kW * kH, model.vram.begin());
  test::expectBoardShowsModel(m, board, model, kW, kH, twoRects ? "hidden_line_two_rects.png" : "hidden_line_one_rect.png");
}

INSTANTIATE_TEST_SUITE_P(ClipRects, HiddenLineFrame, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("TwoRects") : std::string("OneRect"); });

}  // namespace hidden_line_render_test
}  // namespace vrek
