// Float to engine-integer conversions: clamped to the int32 range, NaN as 0, never undefined.
#pragma once

#include <cmath>
#include <cstddef>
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

// roundInt of n values, two at a time: a pair strictly inside the int32 range (the usual case) takes one
// conversion; a pair with NaN or a value at or past a bound goes value by value.
inline void roundInts(const double* v, int32_t* out, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128d lo = _mm_set1_pd(-2147483648.0), hi = _mm_set1_pd(2147483647.0);
  for (; i + 2 <= n; i += 2) {
    const __m128d x = _mm_loadu_pd(v + i);
    // Ordered compares: NaN fails both.
    if (_mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(x, lo), _mm_cmplt_pd(x, hi))) != 3) {
      out[i] = roundInt(v[i]);
      out[i + 1] = roundInt(v[i + 1]);
      continue;
    }
    const __m128i r = _mm_cvtpd_epi32(x);  // the SSE rounding mode, as roundInt
    out[i] = _mm_cvtsi128_si32(r);
    out[i + 1] = _mm_cvtsi128_si32(_mm_srli_si128(r, 4));
  }
#endif
  for (; i < n; ++i) out[i] = roundInt(v[i]);
}

// Toward zero.
inline int32_t truncInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

}  // namespace vrek
