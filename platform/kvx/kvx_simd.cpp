// The SIMD kernel of shaded copy spans of 16-bit pixels with depth.
#include "platform/kvx/kvx_simd.h"

#include <algorithm>

#include "platform/kvx/kvx_spans.h"

namespace pc::kvx::detail {

namespace {
// Reports the widest of AVX2 and SSE4.1 that the CPU supports; non-x86 builds always get None.
Simd detect_simd() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();  // may run before the run-time library's own start-up
  if (__builtin_cpu_supports("avx2")) return Simd::Avx2;
  if (__builtin_cpu_supports("sse4.1")) return Simd::Sse41;
#endif
  return Simd::None;
}
// The static caches the result so detection runs only once.
Simd detected() {
  static const Simd s = detect_simd();
  return s;
}
}  // namespace

Simd g_simd_level = detected();
// The level becomes the smaller of the request and the detected level in Simd's ordering.
void limit_simd(Simd most) { g_simd_level = std::min(most, detected()); }

#if defined(__x86_64__) || defined(__i386__)

// Four 16-bit pixels and their depth cells per step: depth compared in 32-bit lanes of 16-bit values,
// colour and depth stored under the pass mask. The last partial group goes through the scalar loop.
// (128-bit lanes: on the machines measured, 256-bit lanes interleaved with the per-row scalar work ran
// at half the speed of this.)
__attribute__((target("sse4.1"))) void shaded_span_sse41_16(const ShadedPixel& f, bool z_eq, uint8_t* px,
                                                             uint8_t* zc, int64_t count, int32_t zv, int32_t rv,
                                                             int32_t gv, int32_t bv, int32_t dz, int32_t dr,
                                                             int32_t dg, int32_t db) {
  auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
  // Lane k starts at v + k*d, computed in unsigned arithmetic so any overflow wraps instead of
  // being undefined.
  auto at = [&](int32_t v, int32_t d, uint32_t k) { return static_cast<int32_t>(u(v) + k * u(d)); };
  __m128i z = _mm_setr_epi32(zv, at(zv, dz, 1), at(zv, dz, 2), at(zv, dz, 3));
  __m128i r = _mm_setr_epi32(rv, at(rv, dr, 1), at(rv, dr, 2), at(rv, dr, 3));
  __m128i g = _mm_setr_epi32(gv, at(gv, dg, 1), at(gv, dg, 2), at(gv, dg, 3));
  __m128i b = _mm_setr_epi32(bv, at(bv, db, 1), at(bv, db, 2), at(bv, db, 3));
  // Each iteration covers four pixels, so every lane steps by four times the per-pixel delta.
  const __m128i z4 = _mm_set1_epi32(static_cast<int32_t>(u(dz) * 4u)), r4 = _mm_set1_epi32(static_cast<int32_t>(u(dr) * 4u));
  const __m128i g4 = _mm_set1_epi32(static_cast<int32_t>(u(dg) * 4u)), b4 = _mm_set1_epi32(static_cast<int32_t>(u(db) * 4u));
  const __m128i zero = _mm_setzero_si128(), c255 = _mm_set1_epi32(255), c65535 = _mm_set1_epi32(65535);
  const __m128i rcut = _mm_cvtsi32_si128(static_cast<int>(f.rcut)), rpos = _mm_cvtsi32_si128(static_cast<int>(f.rpos));
  const __m128i gcut = _mm_cvtsi32_si128(static_cast<int>(f.gcut)), gpos = _mm_cvtsi32_si128(static_cast<int>(f.gpos));
  const __m128i bcut = _mm_cvtsi32_si128(static_cast<int>(f.bcut)), bpos = _mm_cvtsi32_si128(static_cast<int>(f.bpos));
  const __m128i rep = _mm_set1_epi32(static_cast<int32_t>(f.rep)), keep = _mm_set1_epi32(static_cast<int32_t>(f.keep));
  const bool replicate = f.rep != 1;
  int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    // Depth carries 15 fraction bits. The integer part is clamped to 0..65535 to fit a 16-bit
    // depth cell, so a signed 32-bit compare against the zero-extended stored depths is exact.
    const __m128i zq = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(z, 15), zero), c65535);
    const __m128i stored16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(zc + 2 * i));
    const __m128i stored = _mm_cvtepu16_epi32(stored16);
    // Pass: z < stored, or z <= stored on equality.
    const __m128i pass = z_eq ? _mm_xor_si128(_mm_cmpgt_epi32(zq, stored), _mm_set1_epi32(-1))
                              : _mm_cmpgt_epi32(stored, zq);
    // movemask gives four bits per lane. Zero means no pixel passes, which skips the stores but
    // still steps the interpolants.
    const int bits = _mm_movemask_epi8(pass);
    if (bits != 0) {
      // Colours use the same 15-bit fraction, clamped to 0..255. Each channel is then shifted
      // right by its cut and left by its position into the 16-bit layout.
      const __m128i rc = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(r, 15), zero), c255);
      const __m128i gc = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(g, 15), zero), c255);
      const __m128i bc = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(b, 15), zero), c255);
      __m128i pix = _mm_or_si128(_mm_or_si128(_mm_sll_epi32(_mm_srl_epi32(rc, rcut), rpos),
                                              _mm_sll_epi32(_mm_srl_epi32(gc, gcut), gpos)),
                                 _mm_sll_epi32(_mm_srl_epi32(bc, bcut), bpos));
      if (replicate) pix = _mm_mullo_epi32(pix, rep);
      pix = _mm_and_si128(pix, keep);
      // Both inputs already fit 0..65535, so unsigned saturation leaves them unchanged. The low
      // half holds the four colours and the high half the four depths, which unpackhi moves down
      // for storing.
      const __m128i packed = _mm_packus_epi32(pix, zq);  // pixels 0-3 | depths 0-3
      // Narrowing the all-zeros/all-ones lanes to 16 bits gives a per-pixel byte mask for blendv.
      const __m128i m = _mm_packs_epi32(pass, pass);
      uint8_t* cp = px + 2 * i;
      uint8_t* zp = zc + 2 * i;
      // When all four pass, the old colour need not be loaded.
      if (bits == 0xFFFF) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cp), packed);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(zp), _mm_unpackhi_epi64(packed, packed));
      } else {
        // Partial passes blend with the old colour and the stored depth, so failing pixels keep
        // both unchanged.
        const __m128i oldc = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cp));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cp), _mm_blendv_epi8(oldc, packed, m));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(zp),
                         _mm_blendv_epi8(stored16, _mm_unpackhi_epi64(packed, packed), m));
      }
    }
    z = _mm_add_epi32(z, z4);
    r = _mm_add_epi32(r, r4);
    g = _mm_add_epi32(g, g4);
    b = _mm_add_epi32(b, b4);
  }
  // Fewer than four pixels remain. Lane 0 of each accumulator now holds the start value for pixel
  // i, which the scalar loop continues from.
  if (i < count)
    shaded_span_scalar<2, true>(f, z_eq, px + 2 * i, zc + 2 * i, count - i, _mm_cvtsi128_si32(z), _mm_cvtsi128_si32(r),
                                _mm_cvtsi128_si32(g), _mm_cvtsi128_si32(b), dz, dr, dg, db);
}
#endif

}  // namespace pc::kvx::detail
