// Float to engine-integer conversions at their ties and bounds.
#include "vrek/float_convert.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>

namespace vrek {
namespace float_convert_test {

// Each row gives the expected roundInt result (nearest, ties to even) and truncInt result (toward
// zero). Values past the int32 range and the infinities clamp to kMin or kMax, and NaN gives 0.
TEST(FloatConvert, RoundIntTiesToEvenAndClampsAtTheInt32Bounds) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    double v;
    int32_t round, trunc;
  };
  // 2147483646.75 rounds up to kMax, while -2147483647.5 is a tie whose even neighbour is kMin.
  // 2.4999999999999996 is the largest double below 2.5, so it must give 2, not 3.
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
      // Pairing every case with every other checks that a clamped or NaN lane leaves its
      // neighbour's result unchanged.
      const auto r = roundInts(Double2{a.v, b.v});
      EXPECT_EQ(r[0], a.round) << a.v << " beside " << b.v;
      EXPECT_EQ(r[1], b.round) << b.v << " beside " << a.v;
    }
  // Four at once, in both orders: every case in each lane, the other lanes ordinary values.
  for (size_t lane = 0; lane < 4; ++lane)
    for (const Case& c : cases) {
      double v[4] = {1.5, -3.25, 9.5, 0.75};
      const int32_t plain[4] = {2, -3, 10, 1};
      v[lane] = c.v;
      // roundInts4<false> stores the dwords in input order; roundInts4<true> stores the first lane
      // of each pair, then the second lanes.
      uint32_t concatenated[4], interleaved[4];
      roundInts4<false>(Double2{v[0], v[1]}, Double2{v[2], v[3]}, concatenated);
      roundInts4<true>(Double2{v[0], v[1]}, Double2{v[2], v[3]}, interleaved);
      for (size_t i = 0; i < 4; ++i) {
        // Negative results are compared as uint32_t bit patterns, since the output arrays hold
        // them that way.
        const uint32_t want = uint32_t(i == lane ? c.round : plain[i]);
        EXPECT_EQ(concatenated[i], want) << c.v << " in lane " << lane;
        // When interleaved, input lane i lands at dword i % 2 * 2 + i / 2: lane 1 goes to dword 2,
        // lane 2 to dword 1, and lanes 0 and 3 stay in place.
        EXPECT_EQ(interleaved[i % 2 * 2 + i / 2], want) << c.v << " in lane " << lane;
      }
    }
  // Three groups at once (two interleaved, one concatenated): every case in each of the twelve lanes, the
  // others ordinary values; one lane that does not convert changes none of the others.
  for (size_t lane = 0; lane < 12; ++lane)
    for (const Case& c : cases) {
      double v[12];
      for (size_t i = 0; i < 12; ++i) v[i] = double(i) - 5.25;  // rounds to i - 5
      v[lane] = c.v;
      const auto pair = [&](size_t i) { return Double2{v[i], v[i + 1]}; };
      uint32_t out[3][4];
      roundInts4All(Ints4<true>{pair(0), pair(2), out[0]}, Ints4<true>{pair(4), pair(6), out[1]},
                    Ints4<false>{pair(8), pair(10), out[2]});
      for (size_t g = 0; g < 3; ++g)
        for (size_t i = 0; i < 4; ++i) {
          // Groups 0 and 1 are interleaved, so dword i comes from lane 4 * g + i % 2 * 2 + i / 2
          // (group 1, dword 1: lane 6). Group 2 keeps input order.
          const size_t from = 4 * g + (g < 2 ? i % 2 * 2 + i / 2 : i);
          const int32_t want = from == lane ? c.round : int32_t(from) - 5;
          EXPECT_EQ(out[g][i], uint32_t(want)) << c.v << " in lane " << lane << ", group " << g << " dword " << i;
        }
    }
}

TEST(FloatConvert, RoundIntsMatchesRoundIntAcrossTheRange) {
  // The fixed seed makes the draws, and so any failure, reproducible.
  std::mt19937_64 rng(5);
  // The wide range reaches about twice past both int32 bounds, so clamping is tested alongside
  // ordinary values.
  std::uniform_real_distribution<double> wide(-4.5e9, 4.5e9), narrow(-64.0, 64.0);
  // Even arguments give multiples of 0.5 in [-64, 64], about half of them exact ties.
  const auto draw = [&](int i) { return i % 2 ? wide(rng) : std::nearbyint(narrow(rng) * 2) / 2; };  // or a tie
  for (int i = 0; i < 20000; ++i) {
    // Drawing by i / 2, i / 3 and i / 5 mixes wide and tie-prone values across the lanes in
    // changing combinations.
    const double a = draw(i), b = draw(i / 2);
    const auto r = roundInts(Double2{a, b});
    ASSERT_EQ(r[0], roundInt(a)) << a;
    ASSERT_EQ(r[1], roundInt(b)) << b;
    const double c = draw(i / 3), d = draw(i / 5);
    std::array<uint32_t, 4> four, mixed;
    roundInts4<false>(Double2{a, b}, Double2{c, d}, four.data());
    roundInts4<true>(Double2{a, b}, Double2{c, d}, mixed.data());
    // The expected dwords come from the scalar roundInt, cast to their uint32_t bit patterns.
    const auto dwords = [](double w, double x, double y, double z) {
      return std::array<uint32_t, 4>{uint32_t(roundInt(w)), uint32_t(roundInt(x)), uint32_t(roundInt(y)),
                                     uint32_t(roundInt(z))};
    };
    ASSERT_EQ(four, dwords(a, b, c, d)) << a << ' ' << c;
    // The interleaved store is expected in the order a, c, b, d.
    ASSERT_EQ(mixed, dwords(a, c, b, d)) << a << ' ' << c;
  }
}

}  // namespace float_convert_test
}  // namespace vrek
