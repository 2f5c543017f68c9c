// The Gouraud trapezoid's fast walk.
#include "platform/kvx/kvx_walks.h"

namespace pc::kvx::detail {

// The Gouraud trapezoid's fast walk: 16-bit pixels, shaded, raster op copy, full write mask, no pattern or
// tags, with or without depth and stipple. The rows go in chunks of up to kChunkRows: a first pass steps
// the edges and notes each row's span; a check on what the chunk touches shows that no row is cut by
// VRAM or the op's budget, that no accumulator saturates and that every drawn value fits 32 bits; then a
// second pass draws the spans, whose every pixel is exactly what the general walk computes. A chunk that
// fails the check is left untouched for the general walk.

#if defined(__x86_64__) || defined(__i386__)
namespace {

template <bool Z, Rgb16 F>
__attribute__((target("sse4.1"))) bool gouraud16_chunk(const Gouraud16& g, Lanes& lanes, Edge& le, Edge& re,
                                                       Acc4& v, int64_t& arow, int64_t y, int rows,
                                                       WalkTotals& tot) {
  // Far from the limits the edges step unclamped; the accumulators start far from saturation.
  constexpr int64_t kStart = int64_t{1} << 61;
  if (!le.steps_inside_limits() || !re.steps_inside_limits()) return false;
  for (int k = 0; k < 4; ++k)
    if (v.v[k] <= -kStart || v.v[k] >= kStart) return false;
  // Each row's first and last column inside the clip (empty when first > last).
  std::array<int64_t, kChunkRows> first, last;
  EdgeRun left(le), right(re);
  int64_t ar = arow;
  for (int i = 0; i < rows; ++i, ar += g.pitch) {
    first[i] = std::max(left.edge.x, g.cl);
    last[i] = std::min(right.edge.x - 1, g.cr);
    if (first[i] <= last[i]) {
      // The drawing pass comes back for these cells (a hint only: the address is not yet checked).
      const uintptr_t cells =
          reinterpret_cast<uintptr_t>(g.vram) + static_cast<uintptr_t>(2 * (ar + first[i]));
      _mm_prefetch(reinterpret_cast<const char*>(cells), _MM_HINT_T0);
      if constexpr (Z)
        _mm_prefetch(reinterpret_cast<const char*>(cells + static_cast<uintptr_t>(g.zoff)), _MM_HINT_T0);
    }
    left.step();
    right.step();
  }
  const Edge l = left.end(), r = right.end();
  // An edge moves one way only, so the left edge's travel is its end less its start. Register-sized steps
  // over these rows and at most 2^29 columns keep the accumulators at the left edge below 2^62: they are
  // the plane's values, never saturated.
  constexpr int64_t kTravel = int64_t{1} << 29;
  const int64_t x0 = le.x;
  if (l.x - x0 >= kTravel || x0 - l.x >= kTravel) return false;
  // Drawn columns lie in [xlo, xhi] and drawn cells in [alo, ahi]: the rows' first and last columns move one
  // way, so their extremes are at the chunk's ends. Near the memory's ends or the op's budget, the
  // drawn rows alone are looked at.
  const int64_t ar_last = arow + (rows - 1) * g.pitch;
  int64_t xlo = std::min(first[0], first[rows - 1]), xhi = std::max(last[0], last[rows - 1]);
  int64_t alo = std::min(arow, ar_last) + xlo, ahi = std::max(arow, ar_last) + xhi;
  const uint64_t used = tot.positions + tot.rows + static_cast<uint64_t>(rows);
  const uint64_t budget = g.budget - std::min(g.budget, used);
  auto inside = [&] {
    return alo >= 0 && ahi + 8 <= g.vram_px && (!Z || (alo >= g.zlo && ahi + 7 <= g.zhi));
  };
  bool any = xlo <= xhi;
  if (any && (!inside() || static_cast<uint64_t>(xhi - xlo + 1) * static_cast<uint64_t>(rows) > budget)) {
    xlo = alo = std::numeric_limits<int64_t>::max(), xhi = ahi = std::numeric_limits<int64_t>::min();
    uint64_t positions = 0;
    int64_t a = arow;
    for (int i = 0; i < rows; ++i, a += g.pitch) {
      if (first[i] > last[i]) continue;
      xlo = std::min(xlo, first[i]), xhi = std::max(xhi, last[i]);
      alo = std::min(alo, a + first[i]), ahi = std::max(ahi, a + last[i]);
      positions += static_cast<uint64_t>(last[i] - first[i] + 1);
    }
    any = positions != 0;
    if (positions > budget || (any && !inside())) return false;
  }
  if (used > g.budget) return false;
  uint64_t drawn = 0;
  if (any) {
    // A group's colour and depth cells must not overlap.
    if (Z && g.zoff > -16 && g.zoff < 16) return false;
    // Every drawn value lies between the plane's values at the corners of the box of rows and columns.
    const int64_t d0 = xlo - x0, d1 = xhi - x0;
    if (d0 <= -kTravel * 4 || d1 >= kTravel * 4) return false;
    int64_t zbase = 0;
    for (int k = Z ? 0 : 1; k < 4; ++k) {
      const int64_t a = (rows - 1) * g.sy.v[k], b0 = d0 * g.sx.v[k], b1 = d1 * g.sx.v[k];
      const int64_t lo = v.v[k] + std::min<int64_t>(0, a) + std::min(b0, b1);
      const int64_t hi = v.v[k] + std::max<int64_t>(0, a) + std::max(b0, b1);
      if (k == 0) {
        zbase = lo & ~int64_t{0x7FFF};
        if (hi - zbase > std::numeric_limits<uint32_t>::max()) return false;
      } else if (lo < std::numeric_limits<int32_t>::min() || hi > std::numeric_limits<int32_t>::max()) {
        return false;
      }
    }
    if constexpr (Z) lanes.zq = _mm_set1_epi32(lane32(std::clamp<int64_t>(zbase >> 15, -(1 << 17), 65535)));
    // Lanes wrap like the 64-bit sums, and hold exact values (depth: offsets) wherever one is drawn.
    const __m128i sx = lanes32(g.sx), sy = lanes32(g.sy);
    // The plane's lanes at column 0 of each row.
    __m128i row = _mm_setr_epi32(lane32(v.v[0] - zbase - x0 * g.sx.v[0]), lane32(v.v[1] - x0 * g.sx.v[1]),
                                 lane32(v.v[2] - x0 * g.sx.v[2]), lane32(v.v[3] - x0 * g.sx.v[3]));
    int64_t lo_a = std::numeric_limits<int64_t>::max(), hi_a = std::numeric_limits<int64_t>::min();
    ar = arow;
    for (int i = 0; i < rows; ++i, ar += g.pitch, row = _mm_add_epi32(row, sy)) {
      if (first[i] > last[i]) continue;
      const int64_t a = ar + first[i], count = last[i] - first[i] + 1;
      const __m128i s = _mm_add_epi32(row, _mm_mullo_epi32(_mm_set1_epi32(lane32(first[i])), sx));
      __m128i keep = _mm_set1_epi32(-1);
      if (g.stipple != 0) {
        // Lane k is column first + k (+ 8 per group): the row's stipple bits turned to start there.
        const unsigned bits = stipple_row(g.stipple, y + i), turn = static_cast<unsigned>(first[i] & 7);
        const int lanes_kept = static_cast<int>(((bits >> turn) | (bits << (8 - turn))) & 0xFF);
        const __m128i bit = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
        keep = _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(static_cast<int16_t>(lanes_kept)), bit), bit);
      }
      gouraud16_span<Z, F>(g.vram + 2 * a, Z ? g.vram + (g.zoff + 2 * a) : nullptr, count, g.z_eq, s, keep,
                           lanes);
      drawn += static_cast<uint64_t>(count);
      lo_a = std::min(lo_a, a), hi_a = std::max(hi_a, a + count);
    }
    tot.lo_a = std::min(tot.lo_a, lo_a);
    tot.hi_a = std::max(tot.hi_a, hi_a);
  }
  for (int k = 0; k < 4; ++k) v.v[k] += rows * g.sy.v[k] + (l.x - x0) * g.sx.v[k];
  le = l;
  re = r;
  arow += rows * g.pitch;
  tot.positions += drawn;
  tot.rows += static_cast<uint64_t>(rows);
  return true;
}

}  // namespace

Gouraud16Chunk pick_gouraud16(bool z, bool half, bool rgb565) {
  if (half) return z ? &gouraud16_chunk<true, kHalf332> : &gouraud16_chunk<false, kHalf332>;
  if (rgb565) return z ? &gouraud16_chunk<true, kRgb565> : &gouraud16_chunk<false, kRgb565>;
  return z ? &gouraud16_chunk<true, kRgb555> : &gouraud16_chunk<false, kRgb555>;
}
#endif

}  // namespace pc::kvx::detail
