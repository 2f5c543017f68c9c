// Float to engine-integer conversions at their ties and bounds.
#include "vrek/float_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
}

}  // namespace float_convert_test
}  // namespace vrek
