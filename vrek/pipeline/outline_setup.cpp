// The outline step: vertex order with its tie-breaks, the plane's depth gradients, the thin test, the
// edge choice and each edge's start and end groups.
#include "vrek/pipeline/outline_setup.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "vrek/engine_state.h"

using namespace vrek;
using namespace vrek::pipe;

namespace {

// An angle counts as right or obtuse when the dot product of its two edges is at most this.
constexpr double kRightAngleLimit = 0.0;
// A right or obtuse triangle whose wide vertex lies within this squared distance (square pixels) of the
// opposite edge carries no usable plane.
constexpr double kThinLimit = 0.5;

struct Gradients {
  bool plane = false;
  uint32_t dzdx = 0, dzdy = 0;  // depth x 32768 per pixel in x and in y
};

// The squared distance from v to the line through a and c when the angle at v is right or obtuse;
// nothing when it is acute.
std::optional<double> wideVertexHeight(const SetupVertex& v, const SetupVertex& a, const SetupVertex& c) {
  const double ax = double(a.x) - v.x, ay = double(a.y) - v.y;
  const double cx = double(c.x) - v.x, cy = double(c.y) - v.y;
  if (ax * cx + ay * cy > kRightAngleLimit) return std::nullopt;
  const double lx = double(c.x) - a.x, ly = double(c.y) - a.y;
  const double vx = double(v.x) - a.x, vy = double(v.y) - a.y;
  const double along = lx * vx + ly * vy;
  return (vx * vx + vy * vy) - along * along / (lx * lx + ly * ly);
}

Gradients gradients(const SetupVertex& T, const SetupVertex& M, const SetupVertex& B) {
  Gradients g;
  const double tx = double(T.x) - M.x, ty = double(T.y) - M.y;
  const double bx = double(B.x) - M.x, by = double(B.y) - M.y;
  const int32_t D = roundInt(tx * by - bx * ty);  // the doubled signed area, kept as a whole number
  if (D == 0) return g;
  // A triangle with a right or obtuse angle can be too thin for its plane to mean anything along its
  // edges; one with three acute angles always keeps it. At most one angle is right or obtuse.
  const std::array<std::array<const SetupVertex*, 3>, 3> corners = {{{&T, &M, &B}, {&M, &T, &B}, {&B, &T, &M}}};
  for (const auto& c : corners) {
    const std::optional<double> h2 = wideVertexHeight(*c[0], *c[1], *c[2]);
    if (!h2) continue;
    if (*h2 <= kThinLimit) return g;
    break;
  }
  const double dT = double(T.z) - double(M.z), dB = double(B.z) - double(M.z);
  const double inv = 1.0 / double(D);
  g.plane = true;
  g.dzdx = toFixed((dT * by - dB * ty) * inv);
  g.dzdy = toFixed((dB * tx - dT * bx) * inv);
  return g;
}

// The two groups of the line S -> E: start point, start y, start depth and the axial depth step; then
// the diagonal depth step and the end point through the starting copy of LineEnd, which draws it.
void line(std::array<uint32_t, 30>& w, size_t& n, const SetupVertex& S, const SetupVertex& E, const Gradients& g) {
  const int64_t adx = std::abs(int64_t(E.x) - S.x), ady = std::abs(int64_t(E.y) - S.y);
  uint32_t axial, diagonal;
  if (g.plane) {
    const uint32_t alongX = E.x < S.x ? 0u - g.dzdx : g.dzdx;
    axial = ady <= adx ? alongX : g.dzdy;  // 45 degrees counts as x-major
    diagonal = alongX + g.dzdy;
  } else {
    const int64_t steps = std::max(adx, ady);
    axial = diagonal = steps == 0 ? 0u : toFixed((double(E.z) - double(S.z)) / double(steps));
  }
  const uint32_t end = packPoint(E.x, E.y);
  const std::array<uint32_t, 10> groups = {kGroupLineStart, packPoint(S.x, S.y), uint32_t(int32_t(int16_t(S.y))),
                                           toFixed(S.z), axial, kGroupLineEnd, diagonal, end, end, end};
  std::copy(groups.begin(), groups.end(), w.begin() + std::ptrdiff_t(n));
  n += groups.size();
}

}  // namespace

uint32_t cvnOutlineTriangle(const SetupVertex& p, const SetupVertex& q, const SetupVertex& r, OutlineEdges edges,
                            size_t marked, uint32_t at) {
  const std::array<const SetupVertex*, 3> v = {&p, &q, &r};
  marked %= 3;

  // Top to bottom; equal y never exchanges. Two vertices on the top or bottom row go left to right,
  // equal x on the top row exchanging.
  size_t t = 0, m = 1, b = 2;
  if (v[t]->y > v[m]->y) std::swap(t, m);
  if (v[t]->y > v[b]->y) std::swap(t, b);
  if (v[m]->y > v[b]->y) std::swap(m, b);
  if (v[m]->y == v[t]->y) {
    if (!(v[t]->x < v[m]->x)) std::swap(t, m);
  } else if (v[m]->y == v[b]->y) {
    if (!(v[m]->x < v[b]->x)) std::swap(m, b);
  }

  const Gradients g = gradients(*v[t], *v[m], *v[b]);
  // Candidates in drawing order: T -> M, T -> B, M -> B, each the edge opposite one vertex.
  struct Edge {
    size_t from, to, opposite;
  };
  const std::array<Edge, 3> candidates = {{{t, m, b}, {t, b, m}, {m, b, t}}};
  std::array<uint32_t, 30> w;
  size_t n = 0;
  for (const Edge& e : candidates) {
    const bool touches = e.opposite != marked;
    if (edges == OutlineEdges::AtMark && !touches) continue;
    if (edges == OutlineEdges::OppositeMark && touches) continue;
    line(w, n, *v[e.from], *v[e.to], g);
  }
  std::memcpy(host(at, n * 4), w.data(), n * 4);
  return at + uint32_t(n * 4);
}
