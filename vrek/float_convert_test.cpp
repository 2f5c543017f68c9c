// Float to engine-integer conversions at their ties and bounds.
#include "vrek/float_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace vrek {
namespace float_convert_test {

TEST(FloatConvert, RoundIntTiesToEvenAndClampsAtTheInt32Bounds) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    double v;
    int32_t round, trunc;
  };
  const Case cases[] = {
      {0.5, 0, 0},
      {1.5, 2, 1},
      {2.5, 2, 2},
      {-0.5, 0, 0},
      {-1.5, -2, -1},
      {-2.5, -2, -2},
      {2.4999999999999996, 2, 2},
      {-7.75, -8, -7},
      {2147483646.5, 2147483646, 2147483646},
      {2147483646.75, kMax, 2147483646},
      {2147483647.0, kMax, kMax},
      {1e300, kMax, kMax},
      {-2147483647.5, kMin, -2147483647},
      {-2147483648.0, kMin, kMin},
      {-1e300, kMin, kMin},
      {std::numeric_limits<double>::infinity(), kMax, kMax},
      {-std::numeric_limits<double>::infinity(), kMin, kMin},
      {std::nan(""), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(roundInt(c.v), c.round) << c.v;
    EXPECT_EQ(truncInt(c.v), c.trunc) << c.v;
  }
  // Two at once: every case in either lane, beside every other case.
  for (const Case& a : cases)
    for (const Case& b : cases) {
      const auto r = roundInts(Double2{a.v, b.v});
      EXPECT_EQ(r[0], a.round) << a.v << " beside " << b.v;
      EXPECT_EQ(r[1], b.round) << b.v << " beside " << a.v;
    }
}

TEST(FloatConvert, RoundIntsMatchesRoundIntAcrossTheRange) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> wide(-4.5e9, 4.5e9), narrow(-64.0, 64.0);
  const auto draw = [&](int i) { return i % 2 ? wide(rng) : std::nearbyint(narrow(rng) * 2) / 2; };  // or a tie
  for (int i = 0; i < 20000; ++i) {
    const double a = draw(i), b = draw(i / 2);
    const auto r = roundInts(Double2{a, b});
    ASSERT_EQ(r[0], roundInt(a)) << a;
    ASSERT_EQ(r[1], roundInt(b)) << b;
  }
}

}  // namespace float_convert_test
}  // namespace vrek
