// Float to engine-integer conversions: clamped to the int32 range, NaN as 0, never undefined.
#pragma once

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

// Toward zero.
inline int32_t truncInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

}  // namespace vrek
