// Float to engine-integer conversions: clamped to the int32 range, NaN as 0, never undefined.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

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

#if defined(__SSE2__)
namespace detail {
// The four conversions of roundInts4 in their order, as the SSE conversion answers them (in its rounding
// mode, as roundInt): 0x80000000 for a lane it cannot convert (NaN, at or past a bound).
template <bool Interleaved>
inline __m128i convertInts4(Double2 a, Double2 b) {
  const __m128i ra = _mm_cvtpd_epi32(a), rb = _mm_cvtpd_epi32(b);
  return Interleaved ? _mm_unpacklo_epi32(ra, rb) : _mm_unpacklo_epi64(ra, rb);
}
// Lanes of r holding 0x80000000, as a mask that is 0 when there are none.
inline __m128i unconverted(__m128i r) { return _mm_cmpeq_epi32(r, _mm_set1_epi32(std::numeric_limits<int32_t>::min())); }
}  // namespace detail
#endif

// roundInt of every lane of a and b into four dwords at out (two's complement): a[0], a[1], b[0], b[1]
// (concatenated) or a[0], b[0], a[1], b[1] (interleaved). The conversion itself answers 0x80000000 for a
// lane it cannot convert (NaN, at or past a bound): the four results are kept unless one of them is that
// value, which sends all four through roundInt (it also gives INT32_MIN where that is the right answer).
template <bool Interleaved>
inline void roundInts4(Double2 a, Double2 b, uint32_t* out) {
#if defined(__SSE2__)
  const __m128i r = detail::convertInts4<Interleaved>(a, b);
  if (_mm_movemask_epi8(detail::unconverted(r)) == 0) [[likely]] {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r);
    return;
  }
#endif
  const double v[4] = {a[0], Interleaved ? b[0] : a[1], Interleaved ? a[1] : b[0], b[1]};
  for (size_t i = 0; i < 4; ++i) out[i] = uint32_t(roundInt(v[i]));
}

// One group of four for roundInts4All: the arguments of a roundInts4 call.
template <bool Interleaved>
struct Ints4 {
  Double2 a, b;
  uint32_t* out;
};

// roundInts4 of every group, the usual case (every lane of every group converts) decided by one test.
template <bool... Interleaved>
inline void roundInts4All(const Ints4<Interleaved>&... groups) {
#if defined(__SSE2__)
  const __m128i r[] = {detail::convertInts4<Interleaved>(groups.a, groups.b)...};
  const bool converted = [&]<size_t... I>(std::index_sequence<I...>) {
    return _mm_movemask_epi8((detail::unconverted(r[I]) | ...)) == 0;
  }(std::index_sequence_for<Ints4<Interleaved>...>{});
  if (converted) [[likely]] {
    const __m128i* next = r;
    (_mm_storeu_si128(reinterpret_cast<__m128i*>(groups.out), *next++), ...);
    return;
  }
#endif
  (roundInts4<Interleaved>(groups.a, groups.b, groups.out), ...);
}

// Toward zero.
inline int32_t truncInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

}  // namespace vrek
