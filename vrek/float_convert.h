// Float to engine-integer conversions: clamped to the int32 range, NaN as 0, never undefined.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vrek {

// To nearest, ties to even.
inline int32_t roundInt(double v) {
  if (std::isnan(v)) return 0;
  // Every value inside these bounds rounds to an int32; the ones outside round to the bound or past it.
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
#if defined(__SSE2__)
  return _mm_cvtsd_si32(_mm_set_sd(v));  // the SSE rounding mode: to nearest, ties to even
#else
  return int32_t(std::nearbyint(v));
#endif
}

// Two doubles in one SSE register where there is one; the arithmetic of each lane is that of a double.
using Double2 = double __attribute__((vector_size(16)));

// roundInt of both lanes: a pair strictly inside the int32 range (the usual case) takes one conversion;
// NaN or a value at or past a bound goes through roundInt.
inline std::array<int32_t, 2> roundInts(Double2 x) {
#if defined(__SSE2__)
  const __m128d v = x, lo = _mm_set1_pd(-2147483648.0), hi = _mm_set1_pd(2147483647.0);
  // Ordered compares: NaN fails both.
  if (_mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(v, lo), _mm_cmplt_pd(v, hi))) == 3) {
    const __m128i r = _mm_cvtpd_epi32(v);  // the SSE rounding mode, as roundInt
    return {_mm_cvtsi128_si32(r), _mm_cvtsi128_si32(_mm_srli_si128(r, 4))};
  }
#endif
  return {roundInt(x[0]), roundInt(x[1])};
}

// roundInt of every lane of a and b into four dwords at out (two's complement): a[0], a[1], b[0], b[1]
// (concatenated) or a[0], b[0], a[1], b[1] (interleaved). The conversion itself answers 0x80000000 for a
// lane it cannot convert (NaN, at or past a bound): the four results are kept unless one of them is that
// value, which sends all four through roundInt (it also gives INT32_MIN where that is the right answer).
template <bool Interleaved>
inline void roundInts4(Double2 a, Double2 b, uint32_t* out) {
#if defined(__SSE2__)
  const __m128i ra = _mm_cvtpd_epi32(a), rb = _mm_cvtpd_epi32(b);  // the SSE rounding mode, as roundInt
  const __m128i r = Interleaved ? _mm_unpacklo_epi32(ra, rb) : _mm_unpacklo_epi64(ra, rb);
  const __m128i failed = _mm_set1_epi32(std::numeric_limits<int32_t>::min());
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(r, failed)) == 0) [[likely]] {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r);
    return;
  }
#endif
  const double v[4] = {a[0], Interleaved ? b[0] : a[1], Interleaved ? a[1] : b[0], b[1]};
  for (size_t i = 0; i < 4; ++i) out[i] = uint32_t(roundInt(v[i]));
}

// Toward zero.
inline int32_t truncInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

}  // namespace vrek
