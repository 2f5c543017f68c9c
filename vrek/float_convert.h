// Float to engine-integer conversions: clamped to the int32 range, NaN as 0, never undefined.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace vrek {

// To nearest, ties to even.
inline int32_t roundInt(double v) {
  if (std::isnan(v)) return 0;
  v = std::nearbyint(v);
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

// Toward zero.
inline int32_t truncInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

}  // namespace vrek
