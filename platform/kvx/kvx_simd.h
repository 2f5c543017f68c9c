// The engine's SIMD kernels (SSE4.1, chosen at run time): the shaded copy span of 16-bit pixels with depth,
// and the lane kernels of the Gouraud fast walk, which the walk inlines: eight 16-bit pixels and their depth
// cells a step, each exactly what the general span kernel writes.
#pragma once

#include <array>
#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/kvx/kvx_engine_common.h"

namespace pc::kvx::detail {

// The widest kernels the engine uses: the best the processor runs, or less where a test asks for less
// (every level draws exactly the same pixels).
enum class Simd : uint8_t { None, Sse41, Avx2 };
extern Simd g_simd_level;  // found at start-up (None until then)
inline Simd simd_level() { return g_simd_level; }
// Caps the level at `most` (tests); Simd::Avx2 lifts the cap.
void limit_simd(Simd most);

// True where the processor runs the 128-bit kernels (and the cap allows them).
inline bool has_sse41() { return simd_level() >= Simd::Sse41; }

#if defined(__x86_64__) || defined(__i386__)
struct ShadedPixel;

// Shaded copy span of 16-bit pixels with depth: four pixels a step, the rest through the scalar loop.
void shaded_span_sse41_16(const ShadedPixel& f, bool z_eq, uint8_t* px, uint8_t* zc, int64_t count, int32_t zv,
                          int32_t rv, int32_t gv, int32_t bv, int32_t dz, int32_t dr, int32_t dg, int32_t db);


// A 16-bit RGB layout known at compile time. A channel field is clamp(acc >> 15, 0, 255) >> cut, which is
// clamp(acc >> (15 + cut), 0, 255 >> cut).
struct Rgb16 {
  int rcut, rpos, gcut, gpos, bcut, bpos;
  bool twice;  // a byte-sized half pixel, repeated in both bytes
};
inline constexpr Rgb16 kRgb565{3, 11, 2, 5, 3, 0, false};
inline constexpr Rgb16 kRgb555{3, 10, 3, 5, 3, 0, false};
constexpr Rgb16 kHalf332{5, 5, 5, 2, 6, 0, true};

// Lanes of 16-bit cells for a group's first n positions.
alignas(16) inline constexpr std::array<std::array<uint16_t, 8>, 9> kFirstLanes = {{
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFF, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0},
    {0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
}};

// Lanes are 32 bits wide. A colour channel's lane holds its value, which the chunk's check shows to fit;
// its field clamp(c >> 15, 0, 255) >> cut is clamp(c >> (15 + cut), 0, 255 >> cut). The depth lane holds
// the depth less a base, a multiple of 2^15 at or below every depth the chunk draws, so that it is an
// unsigned offset u below 2^32 even where depths pass 2^31 (a far plane at 65535 puts them there):
// clamp(z >> 15, 0, 65535) is clamp((u >> 15) + (base >> 15), 0, 65535), with base >> 15 pinned to
// [-2^17, 65535] for the same clamp.
template <int Cut, int Pos>
__attribute__((target("sse4.1"))) inline __m128i colour_field(__m128i lo, __m128i hi) {
  __m128i c = _mm_packus_epi32(_mm_srai_epi32(lo, 15 + Cut), _mm_srai_epi32(hi, 15 + Cut));
  if constexpr (Cut > 0) c = _mm_min_epu16(c, _mm_set1_epi16(255 >> Cut));
  if constexpr (Pos > 0) c = _mm_slli_epi16(c, Pos);
  return c;
}

__attribute__((target("sse4.1"))) inline __m128i depth_field(__m128i lo, __m128i hi, __m128i q) {
  return _mm_packus_epi32(_mm_add_epi32(_mm_srli_epi32(lo, 15), q), _mm_add_epi32(_mm_srli_epi32(hi, 15), q));
}

// The low 32 bits of a value: a lane steps like the 64-bit value modulo 2^32.
inline int32_t lane32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
__attribute__((target("sse4.1"))) inline __m128i lanes32(const Acc4& a) {
  return _mm_setr_epi32(lane32(a.v[0]), lane32(a.v[1]), lane32(a.v[2]), lane32(a.v[3]));
}

// Each accumulator's offsets over a group of positions: k*step for k = 0..3 and 4..7, and 8*step, in
// 32-bit lanes (channel order Z, R, G, B), and the depth base's term (see above) of the chunk drawn.
struct Lanes {
  __m128i lo[4], hi[4], step8[4];
  __m128i zq;
};

template <int K>
__attribute__((target("sse4.1"))) inline void set_ramp(Lanes& l, __m128i steps) {
  const __m128i s = _mm_shuffle_epi32(steps, K * 0x55);
  l.lo[K] = _mm_mullo_epi32(s, _mm_setr_epi32(0, 1, 2, 3));
  l.hi[K] = _mm_add_epi32(l.lo[K], _mm_slli_epi32(s, 2));
  l.step8[K] = _mm_slli_epi32(s, 3);
}

// `steps`: the steps' lanes (lanes32).
__attribute__((target("sse4.1"))) inline void set_ramps(Lanes& l, __m128i steps) {
  set_ramp<0>(l, steps);
  set_ramp<1>(l, steps);
  set_ramp<2>(l, steps);
  set_ramp<3>(l, steps);
}
__attribute__((target("sse4.1"))) inline void set_ramps(Lanes& l, const Acc4& sx) {
  set_ramps(l, lanes32(sx));
}

// Pixels of eight positions from their lanes (positions 0-3 in the first vector, 4-7 in the second; a
// half group passes its four twice).
template <Rgb16 F>
__attribute__((target("sse4.1"))) inline __m128i rgb_pixels(__m128i r0, __m128i r1, __m128i g0, __m128i g1,
                                                            __m128i b0, __m128i b1) {
  const __m128i pix = _mm_or_si128(
      _mm_or_si128(colour_field<F.rcut, F.rpos>(r0, r1), colour_field<F.gcut, F.gpos>(g0, g1)),
      colour_field<F.bcut, F.bpos>(b0, b1));
  if constexpr (F.twice) return _mm_or_si128(pix, _mm_slli_epi16(pix, 8));
  return pix;
}

// Depth passes: z < stored, or z <= stored on equality (unsigned 16-bit lanes).
__attribute__((target("sse4.1"))) inline __m128i depth_ok(bool z_eq, __m128i zq, __m128i stored) {
  return z_eq ? _mm_cmpeq_epi16(_mm_min_epu16(zq, stored), zq)
              : _mm_xor_si128(_mm_cmpeq_epi16(_mm_max_epu16(zq, stored), zq), _mm_set1_epi32(-1));
}

// One group of eight positions, the first `left` of them in the span (all when left >= 8), from their
// lanes (see rgb_pixels); `zqb` is the depth base's term.
template <bool Z, Rgb16 F>
__attribute__((target("sse4.1"), always_inline)) inline void gouraud16_group8(
    uint8_t* cp, uint8_t* zp, int64_t left, bool z_eq, __m128i keep, __m128i zqb, __m128i z0, __m128i z1,
    __m128i r0, __m128i r1, __m128i g0, __m128i g1, __m128i b0, __m128i b1) {
  __m128i pass = _mm_and_si128(
      _mm_load_si128(reinterpret_cast<const __m128i*>(kFirstLanes[left >= 8 ? 8 : left].data())), keep);
  __m128i zq = _mm_setzero_si128(), stored = zq;
  if constexpr (Z) {
    zq = depth_field(z0, z1, zqb);
    stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zp));
    pass = _mm_and_si128(pass, depth_ok(z_eq, zq, stored));
  }
  if (_mm_testz_si128(pass, pass)) return;
  const __m128i pix = rgb_pixels<F>(r0, r1, g0, g1, b0, b1);
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cp));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cp), _mm_blendv_epi8(old, pix, pass));
  if constexpr (Z) _mm_storeu_si128(reinterpret_cast<__m128i*>(zp), _mm_blendv_epi8(stored, zq, pass));
}

// One row's span of `count` positions: `s` holds the Z, R, G, B lanes at the first, `keep` the lanes the
// stipple lets draw. Groups of eight 16-bit pixels (and depth cells) a step, a span of up to four in one
// half group; the lanes past the span's end read their cells and write them back unchanged.
// (Always inlined: the walk's loop carries its lanes in registers.)
template <bool Z, Rgb16 F>
__attribute__((target("sse4.1"), always_inline)) inline void gouraud16_span(uint8_t* px, uint8_t* zc, int64_t count,
                                                             bool z_eq, __m128i s, __m128i keep,
                                                             const Lanes& l) {
  __m128i z0 = _mm_setzero_si128(), z1 = z0;
  if constexpr (Z) z0 = _mm_add_epi32(_mm_shuffle_epi32(s, 0x00), l.lo[0]);
  __m128i r0 = _mm_add_epi32(_mm_shuffle_epi32(s, 0x55), l.lo[1]);
  __m128i g0 = _mm_add_epi32(_mm_shuffle_epi32(s, 0xAA), l.lo[2]);
  __m128i b0 = _mm_add_epi32(_mm_shuffle_epi32(s, 0xFF), l.lo[3]);
  if (count <= 4) {
    __m128i pass =
        _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFirstLanes[count].data())), keep);
    __m128i zq = _mm_setzero_si128(), stored = zq;
    if constexpr (Z) {
      zq = depth_field(z0, z0, l.zq);
      stored = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(zc));
      pass = _mm_and_si128(pass, depth_ok(z_eq, zq, stored));
    }
    if (_mm_testz_si128(pass, pass)) return;
    const __m128i pix = rgb_pixels<F>(r0, r0, g0, g0, b0, b0);
    const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(px));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(px), _mm_blendv_epi8(old, pix, pass));
    if constexpr (Z) _mm_storel_epi64(reinterpret_cast<__m128i*>(zc), _mm_blendv_epi8(stored, zq, pass));
    return;
  }
  if constexpr (Z) z1 = _mm_add_epi32(_mm_shuffle_epi32(s, 0x00), l.hi[0]);
  __m128i r1 = _mm_add_epi32(_mm_shuffle_epi32(s, 0x55), l.hi[1]);
  __m128i g1 = _mm_add_epi32(_mm_shuffle_epi32(s, 0xAA), l.hi[2]);
  __m128i b1 = _mm_add_epi32(_mm_shuffle_epi32(s, 0xFF), l.hi[3]);
  for (int64_t i = 0;;) {
    gouraud16_group8<Z, F>(px + 2 * i, Z ? zc + 2 * i : nullptr, count - i, z_eq, keep, l.zq, z0, z1, r0, r1, g0,
                           g1, b0, b1);
    i += 8;
    if (i >= count) break;
    if constexpr (Z) {
      z0 = _mm_add_epi32(z0, l.step8[0]);
      z1 = _mm_add_epi32(z1, l.step8[0]);
    }
    r0 = _mm_add_epi32(r0, l.step8[1]);
    r1 = _mm_add_epi32(r1, l.step8[1]);
    g0 = _mm_add_epi32(g0, l.step8[2]);
    g1 = _mm_add_epi32(g1, l.step8[2]);
    b0 = _mm_add_epi32(b0, l.step8[3]);
    b1 = _mm_add_epi32(b1, l.step8[3]);
  }
}

// The four lanes of `s` in both halves: one shuffle within the halves then spreads a channel over all eight.
__attribute__((target("avx2"), always_inline)) inline __m256i both_halves(__m128i s) {
  return _mm256_permute4x64_epi64(_mm256_castsi128_si256(s), 0x44);
}

// The 256-bit form of a span of at most eight positions, which is most of a small trapezoid's rows: a
// channel's eight lanes in one vector (lane k: k*step), so that one pass draws any such span, without a
// branch on its length.
struct Lanes8 {
  __m256i ramp[4];  // Z, R, G, B
  __m256i zq;       // the depth base's term
};

__attribute__((target("avx2"))) inline void set_ramps(Lanes8& l, __m128i steps) {
  const __m256i k = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  l.ramp[0] = _mm256_mullo_epi32(_mm256_broadcastd_epi32(steps), k);
  l.ramp[1] = _mm256_mullo_epi32(_mm256_broadcastd_epi32(_mm_shuffle_epi32(steps, 0x55)), k);
  l.ramp[2] = _mm256_mullo_epi32(_mm256_broadcastd_epi32(_mm_shuffle_epi32(steps, 0xAA)), k);
  l.ramp[3] = _mm256_mullo_epi32(_mm256_broadcastd_epi32(_mm_shuffle_epi32(steps, 0xFF)), k);
}
__attribute__((target("avx2"))) inline void set_ramps(Lanes8& l, const Acc4& sx) { set_ramps(l, lanes32(sx)); }
__attribute__((target("avx2"))) inline void set_depth_base(Lanes8& l, int32_t q) { l.zq = _mm256_set1_epi32(q); }
inline void widen(Lanes8&) {}

// The same fields as rgb_pixels for eight positions, a channel's in one vector: red and green packed side
// by side (positions 0-3 of each in the low half, 4-7 in the high), their clamps and places per halfword,
// a place being a product with its power of two (the field fits 16 bits, as a shift's does).
template <Rgb16 F>
__attribute__((target("avx2"), always_inline)) inline __m128i rgb_pixels8(__m256i r, __m256i g, __m256i b) {
  constexpr auto h = [](int v) { return static_cast<int16_t>(v); };
  constexpr int16_t rmax = h(255 >> F.rcut), gmax = h(255 >> F.gcut), rmul = h(1 << F.rpos), gmul = h(1 << F.gpos);
  __m256i rg = _mm256_packus_epi32(_mm256_srai_epi32(r, 15 + F.rcut), _mm256_srai_epi32(g, 15 + F.gcut));
  rg = _mm256_min_epu16(rg, _mm256_setr_epi16(rmax, rmax, rmax, rmax, gmax, gmax, gmax, gmax, rmax, rmax, rmax,
                                              rmax, gmax, gmax, gmax, gmax));
  rg = _mm256_mullo_epi16(rg, _mm256_setr_epi16(rmul, rmul, rmul, rmul, gmul, gmul, gmul, gmul, rmul, rmul, rmul,
                                                rmul, gmul, gmul, gmul, gmul));
  const __m256i bs = _mm256_srai_epi32(b, 15 + F.bcut);
  __m256i bb = _mm256_min_epu16(_mm256_packus_epi32(bs, bs), _mm256_set1_epi16(h(255 >> F.bcut)));
  if constexpr (F.bpos > 0) bb = _mm256_slli_epi16(bb, F.bpos);
  // Each 64 bits: red or green with blue; the two halves of each 128 together, then positions 0-3 and 4-7.
  const __m256i x = _mm256_or_si256(rg, bb);
  const __m256i y = _mm256_or_si256(x, _mm256_shuffle_epi32(x, 0x4E));
  const __m128i pix = _mm256_castsi256_si128(_mm256_permute4x64_epi64(y, 0x08));
  if constexpr (F.twice) return _mm_or_si128(pix, _mm_slli_epi16(pix, 8));
  return pix;
}

// A span of `count` (1 to 8) positions: `s` holds the Z, R, G, B lanes at the first, `keep` the lanes the
// stipple lets draw. The lanes past the span's end read their cells and write them back unchanged.
template <bool Z, Rgb16 F>
__attribute__((target("avx2"), always_inline)) inline void gouraud16_span(uint8_t* px, uint8_t* zc, int64_t count,
                                                                         bool z_eq, __m128i s, __m128i keep,
                                                                         const Lanes8& l) {
  __m128i pass = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(kFirstLanes[count].data())), keep);
  __m128i zq = _mm_setzero_si128(), stored = zq;
  if constexpr (Z) {
    const __m256i z = _mm256_add_epi32(_mm256_srli_epi32(_mm256_add_epi32(_mm256_broadcastd_epi32(s), l.ramp[0]), 15),
                                       l.zq);
    zq = _mm_packus_epi32(_mm256_castsi256_si128(z), _mm256_extracti128_si256(z, 1));
    stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zc));
    pass = _mm_and_si128(pass, depth_ok(z_eq, zq, stored));
  }
  if (_mm_testz_si128(pass, pass)) return;
  const __m256i s2 = both_halves(s);
  const __m256i r = _mm256_add_epi32(_mm256_shuffle_epi32(s2, 0x55), l.ramp[1]);
  const __m256i g = _mm256_add_epi32(_mm256_shuffle_epi32(s2, 0xAA), l.ramp[2]);
  const __m256i b = _mm256_add_epi32(_mm256_shuffle_epi32(s2, 0xFF), l.ramp[3]);
  const __m128i pix = rgb_pixels8<F>(r, g, b);
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(px), _mm_blendv_epi8(old, pix, pass));
  if constexpr (Z) _mm_storeu_si128(reinterpret_cast<__m128i*>(zc), _mm_blendv_epi8(stored, zq, pass));
}

// The 256-bit form: sixteen positions a step. Lane k of a channel's `lo` vector is position k for k = 0-3
// and k + 4 for k = 4-7, of `hi` position k + 4 and k + 8, so that packing the two in their 128-bit
// halves puts positions 0-15 in order; the low halves are the 128-bit form's lanes (`narrow`), which
// draw spans of up to eight and the last eight or fewer of a longer one.
struct Lanes256 {
  __m256i lo[4], hi[4], step16[4];
  __m256i zq;
  Lanes narrow;
  Lanes8 eight;  // spans of up to eight positions
};

// The lanes of spans of up to eight positions only (set_ramps) or all (set_ramps and widen): most rows of a
// small trapezoid are that short.
__attribute__((target("avx2"))) inline void set_ramps(Lanes256& l, __m128i steps) { set_ramps(l.eight, steps); }
__attribute__((target("avx2"))) inline void set_ramps(Lanes256& l, const Acc4& sx) { set_ramps(l, lanes32(sx)); }
inline void widen(Lanes&) {}
// The lanes that draw a span of up to eight positions.
inline const Lanes& short_lanes(const Lanes& l) { return l; }
inline const Lanes8& short_lanes(const Lanes8& l) { return l; }
inline const Lanes8& short_lanes(const Lanes256& l) { return l.eight; }
__attribute__((target("avx2"))) inline void widen(Lanes256& l) {
  // The 128-bit form's lanes are the eight-lane ramp's halves (positions 0-3 and 4-7, four steps apart);
  // positions 8-15 are positions 0-7 one step of eight on.
  for (int k = 0; k < 4; ++k) {
    const __m128i lo = _mm256_castsi256_si128(l.eight.ramp[k]), hi = _mm256_extracti128_si256(l.eight.ramp[k], 1);
    const __m128i step8 = _mm_slli_epi32(_mm_sub_epi32(hi, lo), 1);
    l.narrow.lo[k] = lo, l.narrow.hi[k] = hi, l.narrow.step8[k] = step8;
    l.lo[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), _mm_add_epi32(lo, step8), 1);
    l.hi[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(hi), _mm_add_epi32(hi, step8), 1);
    l.step16[k] = _mm256_broadcastsi128_si256(_mm_add_epi32(step8, step8));
  }
}

// The depth base's term in every lane of both forms.
__attribute__((target("sse4.1"))) inline void set_depth_base(Lanes& l, int32_t q) { l.zq = _mm_set1_epi32(q); }
__attribute__((target("avx2"))) inline void set_depth_base(Lanes256& l, int32_t q) {
  l.zq = _mm256_set1_epi32(q);
  l.narrow.zq = _mm_set1_epi32(q);
  set_depth_base(l.eight, q);
}

template <int Cut, int Pos>
__attribute__((target("avx2"))) inline __m256i colour_field256(__m256i lo, __m256i hi) {
  __m256i c = _mm256_packus_epi32(_mm256_srai_epi32(lo, 15 + Cut), _mm256_srai_epi32(hi, 15 + Cut));
  if constexpr (Cut > 0) c = _mm256_min_epu16(c, _mm256_set1_epi16(255 >> Cut));
  if constexpr (Pos > 0) c = _mm256_slli_epi16(c, Pos);
  return c;
}

template <Rgb16 F>
__attribute__((target("avx2"))) inline __m256i rgb_pixels256(__m256i r0, __m256i r1, __m256i g0, __m256i g1,
                                                              __m256i b0, __m256i b1) {
  const __m256i pix = _mm256_or_si256(
      _mm256_or_si256(colour_field256<F.rcut, F.rpos>(r0, r1), colour_field256<F.gcut, F.gpos>(g0, g1)),
      colour_field256<F.bcut, F.bpos>(b0, b1));
  if constexpr (F.twice) return _mm256_or_si256(pix, _mm256_slli_epi16(pix, 8));
  return pix;
}

// Sixteen ones, then sixteen zeros: the sixteen halfwords from element 16 - n are the first n lanes.
alignas(32) inline constexpr std::array<uint16_t, 32> kOnesThenZeros = {
    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

template <bool Z, Rgb16 F>
__attribute__((target("avx2"), always_inline)) inline void gouraud16_span(uint8_t* px, uint8_t* zc, int64_t count,
                                                                         bool z_eq, __m128i s, __m128i keep,
                                                                         const Lanes256& l) {
  if (count <= 8) {
    gouraud16_span<Z, F>(px, zc, count, z_eq, s, keep, l.eight);
    return;
  }
  const __m256i keep16 = _mm256_broadcastsi128_si256(keep);
  __m256i z0 = _mm256_setzero_si256(), z1 = z0;
  if constexpr (Z) {
    const __m256i at = _mm256_broadcastd_epi32(s);
    z0 = _mm256_add_epi32(at, l.lo[0]);
    z1 = _mm256_add_epi32(at, l.hi[0]);
  }
  const __m256i s2 = both_halves(s);
  const __m256i ra = _mm256_shuffle_epi32(s2, 0x55), ga = _mm256_shuffle_epi32(s2, 0xAA);
  const __m256i ba = _mm256_shuffle_epi32(s2, 0xFF);
  __m256i r0 = _mm256_add_epi32(ra, l.lo[1]), r1 = _mm256_add_epi32(ra, l.hi[1]);
  __m256i g0 = _mm256_add_epi32(ga, l.lo[2]), g1 = _mm256_add_epi32(ga, l.hi[2]);
  __m256i b0 = _mm256_add_epi32(ba, l.lo[3]), b1 = _mm256_add_epi32(ba, l.hi[3]);
  for (int64_t i = 0;;) {
    const int64_t left = count - i;
    if (left <= 8) {
      // The last eight or fewer: the low halves hold their lanes in the 128-bit form's order.
      gouraud16_group8<Z, F>(px + 2 * i, Z ? zc + 2 * i : nullptr, left, z_eq, keep, l.narrow.zq,
                             _mm256_castsi256_si128(z0), _mm256_castsi256_si128(z1), _mm256_castsi256_si128(r0),
                             _mm256_castsi256_si128(r1), _mm256_castsi256_si128(g0), _mm256_castsi256_si128(g1),
                             _mm256_castsi256_si128(b0), _mm256_castsi256_si128(b1));
      return;
    }
    __m256i pass = keep16;
    if (left < 16)
      pass = _mm256_and_si256(
          pass, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kOnesThenZeros.data() + (16 - left))));
    __m256i zq = _mm256_setzero_si256(), stored = zq;
    uint8_t* zp = Z ? zc + 2 * i : nullptr;
    if constexpr (Z) {
      zq = _mm256_packus_epi32(_mm256_add_epi32(_mm256_srli_epi32(z0, 15), l.zq),
                               _mm256_add_epi32(_mm256_srli_epi32(z1, 15), l.zq));
      stored = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(zp));
      const __m256i ok = z_eq ? _mm256_cmpeq_epi16(_mm256_min_epu16(zq, stored), zq)
                              : _mm256_xor_si256(_mm256_cmpeq_epi16(_mm256_max_epu16(zq, stored), zq),
                                                 _mm256_set1_epi32(-1));
      pass = _mm256_and_si256(pass, ok);
    }
    if (!_mm256_testz_si256(pass, pass)) {
      const __m256i pix = rgb_pixels256<F>(r0, r1, g0, g1, b0, b1);
      uint8_t* cp = px + 2 * i;
      const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cp));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(cp), _mm256_blendv_epi8(old, pix, pass));
      if constexpr (Z) _mm256_storeu_si256(reinterpret_cast<__m256i*>(zp), _mm256_blendv_epi8(stored, zq, pass));
    }
    i += 16;
    if (i >= count) return;
    if constexpr (Z) {
      z0 = _mm256_add_epi32(z0, l.step16[0]);
      z1 = _mm256_add_epi32(z1, l.step16[0]);
    }
    r0 = _mm256_add_epi32(r0, l.step16[1]);
    r1 = _mm256_add_epi32(r1, l.step16[1]);
    g0 = _mm256_add_epi32(g0, l.step16[2]);
    g1 = _mm256_add_epi32(g1, l.step16[2]);
    b0 = _mm256_add_epi32(b0, l.step16[3]);
    b1 = _mm256_add_epi32(b1, l.step16[3]);
  }
}
#endif

}  // namespace pc::kvx::detail
