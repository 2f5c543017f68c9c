// Test support for reference-board frames of the 3D pipeline: the frames' projection and viewport, the
// number forms, and one screen triangle as the card draws the set-up's starts and steps, written from
// the set-up rules and the card's fill rule without any of the pipeline's code.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/kvx/testing/reference_raster.h"
#include "vrek/testing/kvx_frame.h"

namespace vrek::test {

// Looking down -z from the origin: near 1, far 20, 2 units across the screen's height at distance 2.
inline constexpr float kFrameNear = 1, kFrameFar = 20;
inline constexpr std::array<float, 16> kFramePerspective = {
    1.25f, 0, 0, 0, 0, 2, 0, 0, 0, 0, (kFrameFar + kFrameNear) / (kFrameNear - kFrameFar), -1,
    0,     0, 2 * kFrameFar * kFrameNear / (kFrameNear - kFrameFar), 0};
// Clip x, y onto the 640 x 400 screen (y up), depth from -1 .. 1 onto 768 .. 64768.
inline constexpr std::array<float, 16> kFrameViewport = {320, 0, 0, 0, 0, -200, 0, 0, 0, 0, 32000, 0, 320, 200, 32768, 1};

// The unit vector along (x, y, z).
inline std::array<float, 3> unitOf(double x, double y, double z) {
  const double l = std::sqrt(x * x + y * y + z * z);
  return {float(x / l), float(y / l), float(z / l)};
}

// A register value from a number: nearest, clamped to 32 bits; in 17.15 (`fixed`) 0 where not finite.
inline int64_t refNearest(double v) { return int64_t(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0)); }
inline int64_t refFixed(double v) { return std::isfinite(v * 32768.0) ? refNearest(v * 32768.0) : 0; }
inline int64_t refWord(double v) { return std::isfinite(v) ? refNearest(v) : 0; }

// A clip rectangle in screen pixels, inclusive.
struct RefRect {
  int32_t x0, y0, x1, y1;
};

// Rows [T.y, B.y) and columns [ceil(xl), ceil(xr)) of a triangle by exact rationals, only inside
// `rect`: vertices that only the engine's clip rectangle cuts can lie far off the screen.
template <class F>
void refClippedCover(pc::kvx::testing::RefPoint a, pc::kvx::testing::RefPoint b, pc::kvx::testing::RefPoint c,
                     const RefRect& rect, F&& f) {
  using pc::kvx::testing::RefPoint;
  std::array<RefPoint, 3> v{a, b, c};
  std::sort(v.begin(), v.end(), [](RefPoint p, RefPoint q) { return p.y < q.y || (p.y == q.y && p.x < q.x); });
  const RefPoint t = v[0], m = v[1], btm = v[2];
  auto edge = [](RefPoint p, RefPoint q, int64_t y) {
    return p.x + pc::kvx::testing::ref_ceil_div((y - p.y) * (q.x - p.x), q.y - p.y);
  };
  const bool leftBend = double(m.x - t.x) * double(btm.y - t.y) < double(btm.x - t.x) * double(m.y - t.y);
  for (int64_t y = std::max<int64_t>(t.y, rect.y0); y < std::min<int64_t>(btm.y, int64_t(rect.y1) + 1); ++y) {
    const int64_t xlong = edge(t, btm, y), xshort = y < m.y ? edge(t, m, y) : edge(m, btm, y);
    const int64_t xl = leftBend ? xshort : xlong, xr = leftBend ? xlong : xshort;
    for (int64_t x = std::max<int64_t>(xl, rect.x0); x < std::min<int64_t>(xr, int64_t(rect.x1) + 1); ++x) f(x, y);
  }
}

// One depth and Gouraud (or, `flat`, one-colour) triangle into buffer B of the 640 x 400 x 16 frame in
// `vram`: the buffered set-up (ordered with its tie rules, steps from the middle vertex over the doubled
// area) or the direct way (steps from the top vertex), starting at the top vertex, covered by the
// top-left rule inside `rect`. `V` has integer x, y, a float z and three float colours 0 .. 255.
template <class V>
void refTriangle(std::vector<uint8_t>& vram, const RefRect& rect, const pc::kvx::testing::RefPaint& paint, const V& p,
                 const V& q, const V& r, bool direct, bool flat) {
  namespace ref = pc::kvx::testing;
  const V *T = &p, *M = &q, *B = &r;
  if (T->y > M->y) std::swap(T, M);
  if (T->y > B->y) std::swap(T, B);
  if (M->y > B->y) std::swap(M, B);
  if (direct) {
    if (M->y == T->y && T->x > M->x) std::swap(T, M);
  } else if (M->y == T->y) {
    if (!(T->x < M->x)) std::swap(T, M);
  } else if (M->y == B->y) {
    if (!(M->x < B->x)) std::swap(M, B);
  }
  auto attr = [](const V* v, size_t i) { return i == 0 ? double(v->z) : double(v->colour[i - 1]); };
  std::array<int64_t, 4> start{}, sx{}, sy{};
  for (size_t i = 0; i < 4; ++i) start[i] = refFixed(attr(T, i));
  if (direct) {
    const double dx1 = double(M->x - T->x), dy1 = double(M->y - T->y), dx2 = double(B->x - T->x),
                 dy2 = double(B->y - T->y);
    const double D = dx1 * dy2 - dx2 * dy1, k = 32768.0 / D;
    for (size_t i = 0; i < 4 && D != 0; ++i) {
      const double q1 = attr(M, i) - attr(T, i), q2 = attr(B, i) - attr(T, i);
      sx[i] = refWord((q1 * dy2 - q2 * dy1) * k);
      sy[i] = refWord((q2 * dx1 - q1 * dx2) * k);
    }
  } else {
    const double a = double(B->x - M->x), b = double(T->x - M->x), c = double(B->y - M->y), d = double(T->y - M->y);
    const double inv = 1.0 / (a * d - b * c);
    for (size_t i = 0; i < (flat ? 1u : 4u); ++i) {
      const double vB = attr(B, i) - attr(M, i), vT = attr(T, i) - attr(M, i);
      sx[i] = refFixed((vB * d - vT * c) * inv);
      sy[i] = refFixed((vT * a - vB * b) * inv);
    }
  }
  const ref::RefScreen screen{&vram, 2, 640, kRefOriginB, rect.x0, rect.x1, rect.y0, rect.y1};
  refClippedCover({T->x, T->y}, {M->x, M->y}, {B->x, B->y}, rect, [&](int64_t x, int64_t y) {
    std::array<int64_t, 4> at;
    for (size_t i = 0; i < 4; ++i) at[i] = start[i] + (x - T->x) * sx[i] + (y - T->y) * sy[i];
    auto channel = [](int64_t v) { return uint32_t(std::clamp<int64_t>(v >> 15, 0, 255)); };
    const uint32_t pixel =
        ref::ref_rgb_pixel(channel(at[1]) << 16 | channel(at[2]) << 8 | channel(at[3]), 1, false, false);
    ref::ref_pixel(screen, paint, x, y, pixel, false, at[0] >> 15);
  });
}

// The picture the display shows for a 5:5:5 pixel of buffer B in `vram`, through the identity palette.
inline uint32_t refShown(const std::vector<uint8_t>& vram, int x, int y) {
  const size_t a = 2 * (size_t(kRefOriginB) + size_t(y) * 640 + size_t(x));
  const uint32_t p = uint32_t(vram[a] | vram[a + 1] << 8);
  auto expand = [](uint32_t c) { return c << 3 | c >> 2; };
  return expand(p >> 10 & 31) << 16 | expand(p >> 5 & 31) << 8 | expand(p & 31);
}

}  // namespace vrek::test
