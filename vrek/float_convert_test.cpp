// Float to engine-integer conversions at their ties and bounds.
#include "vrek/float_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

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
  // Many at once: every case in either lane of a pair, beside an ordinary value and beside every other
  // case, and an odd count whose last value is on its own.
  for (const Case& a : cases)
    for (const Case& b : cases) {
      const double v[3] = {a.v, b.v, a.v};
      int32_t out[3] = {};
      roundInts(v, out, 3);
      EXPECT_EQ(out[0], a.round) << a.v << " beside " << b.v;
      EXPECT_EQ(out[1], b.round) << b.v << " beside " << a.v;
      EXPECT_EQ(out[2], a.round) << a.v;
    }
}

TEST(FloatConvert, RoundIntsMatchesRoundIntAcrossTheRange) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> wide(-4.5e9, 4.5e9), narrow(-64.0, 64.0);
  std::vector<double> v;
  for (int i = 0; i < 20000; ++i) v.push_back(i % 2 ? wide(rng) : std::nearbyint(narrow(rng) * 2) / 2);  // ties
  std::vector<int32_t> out(v.size());
  roundInts(v.data(), out.data(), v.size());
  for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(out[i], roundInt(v[i])) << v[i];
}

}  // namespace float_convert_test
}  // namespace vrek
