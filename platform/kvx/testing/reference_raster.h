// Test-only reference model of the KVX engine's pixel rules, written per pixel from the definitions.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pc::kvx::testing {

// A screen in VRAM: pixels of `size` bytes, row r at origin + r*pitch (pixel addresses).
struct RefScreen {
  std::vector<uint8_t>* vram;
  unsigned size = 2;
  int64_t pitch = 0, origin = 0;
  int64_t clip_x0 = 0, clip_x1 = -1, clip_y0 = 0, clip_y1 = -1;  // screen coordinates, inclusive

  bool inside(int64_t x, int64_t y) const {
    return x >= clip_x0 && x <= clip_x1 && y >= clip_y0 && y <= clip_y1;
  }
  uint64_t byte_of(int64_t x, int64_t y) const {
    return static_cast<uint64_t>(origin + y * pitch + x) * size;
  }
  uint32_t get(int64_t x, int64_t y) const {
    uint32_t v = 0;
    const uint64_t b = byte_of(x, y);
    for (unsigned i = 0; i < size; ++i) v |= uint32_t{(*vram)[b + i]} << (8 * i);
    return v;
  }
  void put(int64_t x, int64_t y, uint32_t v) const {
    const uint64_t b = byte_of(x, y);
    for (unsigned i = 0; i < size; ++i) (*vram)[b + i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

// The 16 raster operations as truth tables: output for (source bit, destination bit).
inline uint32_t ref_rop(unsigned op, uint32_t s, uint32_t d) {
  uint32_t r = 0;
  for (unsigned bit = 0; bit < 32; ++bit) {
    const unsigned sb = (s >> bit) & 1, db = (d >> bit) & 1;
    const unsigned row = sb * 2 + db;  // 00, 01, 10, 11
    if ((op >> row) & 1) r |= 1u << bit;
  }
  return r;
}

// The part of a 32-bit pattern word that lands on the pixel at byte address b.
inline uint32_t ref_lane(uint32_t word, unsigned size, uint64_t b) {
  if (size == 4) return word;
  const unsigned lane_bits = size * 8;
  const unsigned lane = static_cast<unsigned>((b / size) % (4 / size));
  return (word >> (lane * lane_bits)) & ((1u << lane_bits) - 1);
}

// Ordered 8x8 dither built by the recursive 2x2 rule; value 0..63.
inline unsigned ref_dither(unsigned x, unsigned y) {
  static constexpr unsigned m2[2][2] = {{0, 2}, {3, 1}};  // [y][x]
  return 16 * m2[y & 1][x & 1] + 4 * m2[(y >> 1) & 1][(x >> 1) & 1] + m2[(y >> 2) & 1][(x >> 2) & 1];
}

// Positions of 64 kept per stipple level: 64 * (100 - percent) / 100 rounded, from the
// transparency percent each level stands for.
inline unsigned ref_stipple_keep(unsigned level) {
  static constexpr unsigned percent[16] = {0, 50, 51, 76, 77, 78, 75, 88, 89, 90, 91, 92, 93, 94, 87, 100};
  return (64 * (100 - percent[level]) + 50) / 100;
}

// 0x00RRGGBB to a pixel of the given access depth code; half = a half-pixel buffer.
inline uint32_t ref_rgb_pixel(uint32_t rgb, unsigned depth_code, bool half, bool rgb565) {
  const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  const uint32_t byte332 = (r & 0xE0) | ((g & 0xE0) >> 3) | (b >> 6);
  if (depth_code == 0) {
    if (!half) return byte332;
    const uint32_t nib = (b >> 7) | ((g >> 6) << 1) | ((r >> 7) << 3);
    return nib * 0x11;
  }
  if (depth_code == 1) {
    if (half) return byte332 * 0x0101;
    if (rgb565) return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
  }
  if (!half) return rgb;
  return ((r >> 4) * 0x11) << 16 | ((g >> 4) * 0x11) << 8 | ((b >> 4) * 0x11);
}

// Fill state of one drawing op.
struct RefPaint {
  unsigned rop = 0xC;
  uint32_t mask = 0xFFFFFFFF, fg = 0, bg = 0;
  bool transparent = false;
  unsigned stipple = 0;
  bool depth = false, depth_equal = false;
  uint64_t zbase = 0;  // Z cell of pixel address a: zbase + 2*(a - zbias)
  int64_t zbias = 0;
};

// One pixel through stipple, depth test, raster op and write mask. `src` is the pixel value
// already chosen from colour/pattern/style; `skip` = a transparent 0 bit.
inline void ref_pixel(const RefScreen& s, const RefPaint& p, int64_t x, int64_t y, uint32_t src, bool skip,
                      int64_t z) {
  if (!s.inside(x, y)) return;
  if (p.stipple && ref_dither(static_cast<unsigned>(x & 7), static_cast<unsigned>(y & 7)) >= ref_stipple_keep(p.stipple))
    return;
  if (skip) return;
  const int64_t a = s.origin + y * s.pitch + x;
  const uint64_t zb = p.zbase + 2 * static_cast<uint64_t>(a - p.zbias);
  uint16_t zz = static_cast<uint16_t>(std::clamp<int64_t>(z, 0, 65535));
  if (p.depth) {
    const uint16_t stored = static_cast<uint16_t>((*s.vram)[zb] | ((*s.vram)[zb + 1] << 8));
    const bool pass = p.depth_equal ? zz <= stored : zz < stored;
    if (!pass) return;
  }
  const uint64_t b = s.byte_of(x, y);
  const uint32_t d = s.get(x, y);
  const uint32_t m = ref_lane(p.mask, s.size, b);
  const uint32_t full = s.size == 4 ? 0xFFFFFFFFu : (1u << (8 * s.size)) - 1;
  s.put(x, y, ((d & ~m) | (ref_rop(p.rop, src, d) & m)) & full);
  if (p.depth) {
    (*s.vram)[zb] = static_cast<uint8_t>(zz);
    (*s.vram)[zb + 1] = static_cast<uint8_t>(zz >> 8);
  }
}

struct RefPoint {
  int64_t x, y;
};

// ceil(n / d) for d > 0.
inline int64_t ref_ceil_div(int64_t n, int64_t d) { return n >= 0 ? (n + d - 1) / d : -((-n) / d); }

// Rows [T.y, B.y) and columns [ceil(xl), ceil(xr)) of the triangle, by exact rationals.
// Calls f(x, y) for each covered pixel.
template <class F>
void ref_triangle_cover(RefPoint a, RefPoint b, RefPoint c, F&& f) {
  std::array<RefPoint, 3> v{a, b, c};
  std::sort(v.begin(), v.end(), [](RefPoint p, RefPoint q) { return p.y < q.y || (p.y == q.y && p.x < q.x); });
  const RefPoint t = v[0], m = v[1], btm = v[2];
  if (t.y == btm.y) return;
  // x on edge p->q at row y, as ceil of the exact rational.
  auto edge_ceil = [](RefPoint p, RefPoint q, int64_t y) {
    return p.x + ref_ceil_div((y - p.y) * (q.x - p.x), q.y - p.y);
  };
  // Which side is the long edge T->B on? Cross product of (M - T) x (B - T).
  const int64_t cross = (m.x - t.x) * (btm.y - t.y) - (btm.x - t.x) * (m.y - t.y);
  for (int64_t y = t.y; y < btm.y; ++y) {
    const int64_t xlong = edge_ceil(t, btm, y);
    const int64_t xshort = y < m.y ? edge_ceil(t, m, y) : edge_ceil(m, btm, y);
    // cross < 0: M lies left of T->B.
    const int64_t xl = cross < 0 ? xshort : xlong, xr = cross < 0 ? xlong : xshort;
    for (int64_t x = xl; x < xr; ++x) f(x, y);
  }
}

// Bresenham pixels of a line, both ends: calls f(i, x, y, diagonal) for step i = 0..n.
template <class F>
void ref_line_pixels(RefPoint p, RefPoint e, F&& f) {
  const int64_t dx = e.x - p.x, dy = e.y - p.y;
  const int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
  const int64_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  const bool xmaj = ax >= ay;
  const int64_t n = xmaj ? ax : ay;
  int64_t prev = 0;
  for (int64_t i = 0; i <= n; ++i) {
    // Minor offset: round(i * minor / major), halves staying on the major axis.
    const int64_t num = i * (xmaj ? ay : ax), den = n;
    int64_t off = 0;
    if (den != 0) {
      off = num / den;
      const int64_t rem = num - off * den;
      if (2 * rem > den) ++off;
    }
    const bool diag = i > 0 && off != prev;
    prev = off;
    if (xmaj) f(i, p.x + sx * i, p.y + sy * off, diag);
    else f(i, p.x + sx * off, p.y + sy * i, diag);
  }
}

}  // namespace pc::kvx::testing
