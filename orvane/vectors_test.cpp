// Vector arithmetic and the table square roots: exact values, sweeps against independent references.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "orvane/test_machine.h"

namespace vectors_test {

using orvane::bitsOf;
using orvane::floatOf;
using orvane::testing::LibraryTest;

struct Vectors : LibraryTest {
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(OvOpenVectorModule(), 1);
  }
  void TearDown() override {
    OvCloseVectorModule();
    LibraryTest::TearDown();
  }
};

// What a table root must be: the root of x with its mantissa rounded to 11 bits, as a float.
float referenceTableSqrt(float x) {
  const uint32_t rounded = ((bitsOf(x) & 0x7FFFFFFF) + 0x800) & 0xFFFFF000;
  return float(std::sqrt(static_cast<long double>(floatOf(rounded))));
}

TEST_F(Vectors, TableSqrt_ExactValues) {
  EXPECT_EQ(OvTableSqrt(4.0f), 2.0f);
  EXPECT_EQ(OvTableSqrt(2.0f), 1.4142135f);
  EXPECT_EQ(OvTableSqrt(0.25f), 0.5f);
  EXPECT_EQ(OvTableSqrt(0.0f), 0.0f);
  EXPECT_EQ(OvTableSqrt(-0.0f), 0.0f);
  EXPECT_EQ(OvTableSqrt(-9.0f), 3.0f);  // the root of the magnitude
  // A mantissa that rounds past 0x7FF000 carries into the exponent: 2 - 2^-23 looks up sqrt(2).
  EXPECT_EQ(OvTableSqrt(floatOf(0x3FFFFFFF)), 1.4142135f);
  EXPECT_EQ(OvTableSqrt(floatOf(0x407FF900)), 2.0f);  // 4 - small, rounds up to 4
}

TEST_F(Vectors, TableSqrt_MatchesTheRoundedRootOverASweepOfNormalFloats) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> bits(0x00800000u, 0x7E7FFFFFu);  // normal, root stays normal
  for (int i = 0; i < 200000; ++i) {
    const float x = floatOf(bits(rng));
    ASSERT_EQ(bitsOf(OvTableSqrt(x)), bitsOf(referenceTableSqrt(x))) << x;
  }
  for (uint32_t m = 0; m < 0x800000; m += 0x7F1) {  // every table entry of both halves
    for (uint32_t e : {0x3F800000u, 0x40000000u}) {
      const float x = floatOf(e | m);
      ASSERT_EQ(bitsOf(OvTableSqrt(x)), bitsOf(referenceTableSqrt(x))) << x;
    }
  }
}

// The fixed-point root from first principles: normalise to 2.30, round the index to 1/1024, take the
// single-precision root of that value as a 24-bit integer and scale back with rounding.
uint32_t referenceFixedSqrt(uint32_t a) {
  if (a == 0) return 0;
  int f = 0;
  while (f < 30 && (uint64_t(a) << (f + 2)) <= 0xFFFFFFFFu) f += 2;
  const double x = double(uint64_t(a) << f) / 1073741824.0;  // 1 <= x < 4
  const int index = int(std::floor((x - 1.0) * 1024.0 + 0.5));
  const float root = std::sqrt(1.0f + float(index) / 1024.0f);
  const uint32_t entry = uint32_t(std::ldexp(double(root), 23));
  const int h = f / 2;
  return h == 0 ? entry : (entry + (1u << (h - 1))) >> h;
}

TEST_F(Vectors, FixedSqrt_ExactValuesAndASweep) {
  EXPECT_EQ(OvFixedSqrt(0), 0u);
  EXPECT_EQ(OvFixedSqrt(0x10000), 0x10000u);
  EXPECT_EQ(OvFixedSqrt(0x40000), 0x20000u);
  EXPECT_EQ(OvFixedSqrt(0x40000000), 0x800000u);
  EXPECT_NEAR(OvFixedSqrt(0x20000) / 65536.0, 1.414215, 1e-6);
  std::mt19937 rng(11);
  for (int i = 0; i < 200000; ++i) {
    const uint32_t a = rng() >> (rng() % 32);
    const uint32_t r = OvFixedSqrt(a);
    ASSERT_EQ(r, referenceFixedSqrt(a)) << a;
    if (a >= 0x100) {
      const double exact = std::sqrt(double(a) * 65536.0);
      ASSERT_NEAR(r, exact, exact / 1500 + 1) << a;
    }
  }
}

// Normalisation as the tables do it, written with ldexp: scale the largest component to 0.125..0.25,
// take the table root of the float sum of squares, divide, scale the length back.
double referenceUnit(const OvVector& v, OvVector& out) {
  const float c[3] = {v.x, v.y, v.z};
  int e = 0;
  float m = std::max({std::fabs(c[0]), std::fabs(c[1]), std::fabs(c[2])});
  std::frexp(m, &e);  // m = f * 2^e, 0.5 <= f < 1
  const int shift = -2 - e;  // brings m to 0.125..0.25
  float s[3];
  for (int i = 0; i < 3; ++i) s[i] = float(std::ldexp(double(c[i]), shift));
  const float sum = float(static_cast<long double>(s[0]) * s[0] + static_cast<long double>(s[1]) * s[1] +
                          static_cast<long double>(s[2]) * s[2]);
  const float l = referenceTableSqrt(sum);
  const long double r = 1.0L / l;
  out = {float(s[0] * r), float(s[1] * r), float(s[2] * r)};
  return std::ldexp(double(l), -shift);
}

TEST_F(Vectors, UnitVector_ExactCases) {
  OvVector v{3, 0, 4}, out;
  EXPECT_EQ(OvUnitVector(&out, &v), 5.0);
  EXPECT_NEAR(out.x, 0.6, 1e-3);
  EXPECT_EQ(out.y, 0.0f);
  EXPECT_NEAR(out.z, 0.8, 1e-3);

  OvVector zero{0, -0.0f, 0};
  EXPECT_EQ(OvUnitVector(&out, &zero), 0.0);
  EXPECT_EQ(bitsOf(out.y), 0x80000000u);  // copied as it was

  OvVector far{1e30f, 1e-30f, 0};
  EXPECT_NEAR(OvUnitVector(&out, &far), 1e30, 1e30 / 2048);
  EXPECT_NEAR(out.x, 1.0f, 1.0 / 2048);
  EXPECT_EQ(bitsOf(out.y), 0u);  // too small: forced to +0.0

  OvVector tiny{-1e-30f, 0, 0};
  OvNormalizeVector(&tiny);  // in place
  EXPECT_NEAR(tiny.x, -1.0f, 1.0 / 2048);
}

TEST_F(Vectors, UnitVector_BitExactAgainstTheTableReference_OverASweep) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> mant(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exp(-60, 60);
  for (int i = 0; i < 100000; ++i) {
    const int e = exp(rng);  // components within a factor 2^20 of each other: none is flushed
    const OvVector v{std::ldexp(mant(rng), e), std::ldexp(mant(rng), e - 10), std::ldexp(mant(rng), e)};
    if (v.x == 0 && v.y == 0 && v.z == 0) continue;
    OvVector got, want;
    const double len = OvUnitVector(&got, &v);
    const double wantLen = referenceUnit(v, want);
    ASSERT_EQ(bitsOf(got.x), bitsOf(want.x)) << i;
    ASSERT_EQ(bitsOf(got.y), bitsOf(want.y)) << i;
    ASSERT_EQ(bitsOf(got.z), bitsOf(want.z)) << i;
    ASSERT_EQ(len, wantLen) << i;
    const double exact = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    ASSERT_NEAR(len / exact, 1.0, 1.0 / 2048);
  }
}

TEST_F(Vectors, FixedUnitVector_NormalisesIn1616) {
  OvFixedVector v{3 << 16, 4 << 16, 0};
  EXPECT_EQ(OvFixedUnitVector(&v), 5 << 16);
  EXPECT_EQ(v.x, 39321);  // 0.6
  EXPECT_EQ(v.y, 52428);  // 0.8
  EXPECT_EQ(v.z, 0);
  OvFixedVector zero{0, 0, 0};
  EXPECT_EQ(OvFixedUnitVector(&zero), 0);
  std::mt19937 rng(5);
  for (int i = 0; i < 50000; ++i) {
    const int shift = 1 + int(rng() % 20);
    OvFixedVector w{int32_t(rng()) >> shift, int32_t(rng()) >> shift, int32_t(rng()) >> shift};
    const double x = w.x, y = w.y, z = w.z, len = std::sqrt(x * x + y * y + z * z);
    if (len < 64) continue;
    const int32_t got = OvFixedUnitVector(&w);
    ASSERT_NEAR(got, len, len * 1.5e-3 + 1) << i;  // short vectors lose the bits shifted out
    ASSERT_NEAR(w.x / 65536.0, x / len, 2e-3);
    ASSERT_NEAR(w.y / 65536.0, y / len, 2e-3);
    ASSERT_NEAR(w.z / 65536.0, z / len, 2e-3);
  }
}

TEST_F(Vectors, Arithmetic_AgainstDoubleReference) {
  const OvVector a{1.5f, -2.0f, 3.25f}, b{-4.0f, 0.5f, 2.0f};
  OvVector out;
  OvAddVector(&a, &b, &out);
  EXPECT_EQ(out.x, -2.5f);
  OvSubtractVector(&a, &b, &out);
  EXPECT_EQ(out.z, 1.25f);
  OvScaleVector(&a, 2.0, &out);
  EXPECT_EQ(out.y, -4.0f);
  OvAddScaledVector(&a, &b, 0.5, &out);
  EXPECT_EQ(out.x, -0.5f);
  EXPECT_DOUBLE_EQ(OvDotProduct(&a, &b), -6.0 - 1.0 + 6.5);
  OvCrossProduct(&a, &b, &out);
  EXPECT_FLOAT_EQ(out.x, -2.0f * 2.0f - 3.25f * 0.5f);
  EXPECT_FLOAT_EQ(out.y, 3.25f * -4.0f - 1.5f * 2.0f);
  EXPECT_FLOAT_EQ(out.z, 1.5f * 0.5f - -2.0f * -4.0f);
  const OvVector n{0, 1, 0}, d{1, -1, 0};
  OvReflectVector(&d, &n, &out);
  EXPECT_EQ(out.x, 1.0f);
  EXPECT_EQ(out.y, 1.0f);
  OvVector same = a;
  OvAddVector(&same, &same, &same);  // an operand may be the output
  EXPECT_EQ(same.z, 6.5f);
}

TEST_F(Vectors, OpenWithTheSecondTableFailing_Returns0WithNoMemory) {
  OvCloseVectorModule();
  faults().heap.fail_nth(2);
  EXPECT_EQ(OvOpenVectorModule(), 0);
  EXPECT_EQ(OvGetError(), OvErrNoMemory);
  EXPECT_EQ(OvCloseVectorModule(), 0);  // only one block existed
  EXPECT_EQ(OvOpenVectorModule(), 1);
  EXPECT_EQ(OvCloseVectorModule(), 1);
}

}  // namespace vectors_test
