// The flight game's vectors and matrices: points against directions, rotations built from double cos and
// sin, the rigid inverse, the zero-length guard, and the string helpers.
#include "common/matrix.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "platform/dos/test_folder.h"
#include "testing/headless_stop.h"

namespace matrix_test {

using namespace common;

constexpr float kPi = 3.14159265f;

Mat4 identity() {
  Mat4 m;
  return mat_identity(m);
}

// A rigid matrix: a rotation by the three angles, then a translation.
Mat4 rigid(float rx, float ry, float rz, float tx, float ty, float tz) {
  Mat4 m;
  rotate_xyz(identity(), rx, ry, rz, m);
  m.m[0][3] = tx, m.m[1][3] = ty, m.m[2][3] = tz;
  return m;
}

void expect_near(const Vec4& v, std::array<float, 4> want, float tolerance) {
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(v.e[i], want[i], tolerance) << "component " << i;
}

TEST(Matrix, TransformAddsThePositionToPointsOnlyAndHalfWStopsTheProgram) {
  // z axis turned onto y, standing at (10, 20, 30).
  const Mat4 m = rigid(0, 0, kPi / 2, 10, 20, 30);
  const struct {
    Vec4 in;
    std::array<float, 4> out;
  } cases[] = {
      {{{1, 0, 0, 1}}, {10, 21, 30, 1}},     // a point
      {{{1, 0, 0, 0}}, {0, 1, 0, 0}},        // a direction
      {{{0, 2, 3, 0.75f}}, {8, 20, 33, 1}},  // w above a half: a point
      {{{0, 2, 3, 0.25f}}, {-2, 0, 3, 0}},   // below: a direction
  };
  for (const auto& c : cases) {
    Vec4 out;
    expect_near(mat_transform(m, c.in, out), c.out, 1e-5f);
  }
  // The output may be the input.
  Vec4 v{{1, 0, 0, 1}};
  expect_near(mat_transform(m, v, v), {10, 21, 30, 1}, 1e-5f);

  pc::testing::TestFolder c;
  const pc::RunResult r = suite_testing::run_stopping(
      [](int, char**) {
        Vec4 out;
        mat_transform(identity(), Vec4{{1, 2, 3, 0.5f}}, out);
        return 0;
      },
      c.str());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.console, ::testing::HasSubstr("assertion failed : ..\\common\\matrix : 259 : v.e[3] < 0.5\n"));
}

TEST(Matrix, RotationsAreDoubleCosAndSinStoredAsFloatsAppliedInXYZOrderAndZeroSkipsAFactor) {
  for (float a : {0.1f, 1.0f, -2.5f, 3.14159f}) {
    const auto c = float(std::cos(double(a))), s = float(std::sin(double(a)));
    Mat4 x, y, z;
    rotate_x(identity(), a, x);
    rotate_y(identity(), a, y);
    rotate_z(identity(), a, z);
    EXPECT_EQ(x.m[1][1], c);
    EXPECT_EQ(x.m[1][2], -s);
    EXPECT_EQ(x.m[2][1], s);
    EXPECT_EQ(y.m[0][2], s);
    EXPECT_EQ(y.m[2][0], -s);
    EXPECT_EQ(z.m[0][1], -s);
    EXPECT_EQ(z.m[1][0], s);
    EXPECT_EQ(z.m[1][1], c);
    EXPECT_EQ(y.m[2][2], c);
  }
  // m * Rx * Ry * Rz, bit for bit.
  const Mat4 m = rigid(0.3f, -1.2f, 2.0f, 5, -7, 9);
  Mat4 steps, all;
  rotate_z(rotate_y(rotate_x(m, 0.4f, steps), -0.9f, steps), 1.7f, steps);
  rotate_xyz(m, 0.4f, -0.9f, 1.7f, all);
  EXPECT_EQ(std::memcmp(&steps, &all, sizeof all), 0);
  // Zero of either sign is no factor at all: the matrix comes back bit for bit, not merely close.
  for (float zero : {0.0f, -0.0f}) {
    Mat4 out;
    rotate_xyz(m, zero, zero, zero, out);
    EXPECT_EQ(std::memcmp(&out, &m, sizeof m), 0);
    rotate_xyz(m, zero, 0.5f, zero, out);
    Mat4 only_y;
    EXPECT_EQ(std::memcmp(&out, &rotate_y(m, 0.5f, only_y), sizeof m), 0);
  }
}

TEST(Matrix, TheRigidInverseTimesTheMatrixIsTheIdentity) {
  std::mt19937 rng(59);
  std::uniform_real_distribution<float> angle(-kPi, kPi), place(-2000, 2000);
  for (int i = 0; i < 200; ++i) {
    const Mat4 m = rigid(angle(rng), angle(rng), angle(rng), place(rng), place(rng), place(rng));
    Mat4 inv, product;
    mat_mul(mat_rigid_inverse(m, inv), m, product);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(product.m[r][c], r == c ? 1.0f : 0.0f, c == 3 ? 2e-3f : 1e-5f) << r << "," << c;
    EXPECT_EQ(inv.m[3], (std::array<float, 4>{0, 0, 0, 1}));
  }
}

TEST(Matrix, LocalMovesFollowTheObjectsAxesAndColumnsHoldThePosition) {
  // Turned a quarter about y, the object's forward (z) axis is the parent's x.
  const Mat4 m = rigid(0, kPi / 2, 0, 100, 200, 300);
  Mat4 moved;
  mat_translate_local_xyz(m, 0, 0, 5, moved);
  Vec4 position;
  expect_near(mat_get_column(moved, 3, position), {105, 200, 300, 1}, 1e-4f);
  Vec4 v{{0, 2, 0, 1}};  // w is forced to 0 and the vector becomes the moved-by direction, w 1
  mat_translate_local(m, v, moved);
  expect_near(v, {0, 2, 0, 1}, 1e-5f);
  expect_near(mat_get_column(moved, 3, position), {100, 202, 300, 1}, 1e-4f);

  Mat4 rows = identity();
  mat_set_row(rows, 2, Vec4{{1, 2, 3, 4}});
  mat_set_column(rows, 0, Vec4{{9, 8, 7, 6}});
  Vec4 got;
  expect_near(mat_get_row(rows, 2, got), {7, 2, 3, 4}, 0);
  expect_near(mat_get_column(rows, 0, got), {9, 8, 7, 6}, 0);
}

TEST(Vectors, ArithmeticGivesDirectionsAndShortVectorsNormalizeToZero) {
  const Vec4 a{{1, 2, 3, 1}}, b{{4, -5, 6, 1}};
  Vec4 out;
  expect_near(vec_add(a, b, out), {5, -3, 9, 0}, 0);
  expect_near(vec_sub(a, b, out), {-3, 7, -3, 0}, 0);
  expect_near(vec_scale(a, 2, out), {2, 4, 6, 0}, 0);
  expect_near(vec_cross(Vec4{{1, 0, 0, 0}}, Vec4{{0, 1, 0, 0}}, out), {0, 0, 1, 0}, 0);
  expect_near(vec_cross(a, b, out), {27, 6, -13, 0}, 0);
  EXPECT_FLOAT_EQ(vec_length(Vec4{{3, 4, 12, 9}}), 13);
  const struct {
    Vec4 in;
    std::array<float, 4> out;
  } cases[] = {
      {{{0.0005f, 0, 0, 0}}, {0, 0, 0, 0}},  // below 0.001: nothing
      {{{0, 0.0009f, 0, 1}}, {0, 0, 0, 0}},
      {{{0.002f, 0, 0, 1}}, {1, 0, 0, 0}},
      {{{3, 4, 0, 7}}, {0.6f, 0.8f, 0, 0}},
  };
  for (const auto& c : cases) expect_near(vec_normalize(c.in, out), c.out, 1e-6f);
  expect_near(vec_copy(out, b), {4, -5, 6, 1}, 0);
}

TEST(Strings, PrefixCaseFreeAndBoundedCopy) {
  const struct {
    const char *a, *b;
    int prefix, nocase;
  } cases[] = {
      {"", "anything", 0, 0},       {"abc", "abc", 0, 0},   {"ab", "abcd", 0, 0},   {"abcd", "ab", 0, 0},
      {"abc", "abd", 'c' - 'd', 'c' - 'd'}, {"Abc", "abc", 'A' - 'a', 0}, {"\xE9", "a", 0xE9 - 'a', 0xE9 - 'a'},
      {"/NO_SOUND", "/no_sound", 'N' - 'n', 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prefix_compare(c.a, c.b), c.prefix) << c.a << " / " << c.b;
    EXPECT_EQ(compare_nocase(c.a, c.b), c.nocase) << c.a << " / " << c.b;
  }
  char dst[8];
  std::memset(dst, 'x', sizeof dst);
  EXPECT_STREQ(copy_bounded(dst, "abcdefghij", 5), "abcde");
  EXPECT_EQ(dst[6], 'x');  // nothing past n + 1 bytes
  std::memset(dst, 'x', sizeof dst);
  copy_bounded(dst, "ab", 5);
  EXPECT_EQ(std::string(dst, 4), std::string("ab\0\0", 4));  // stops after the copied NUL, then one more
  EXPECT_EQ(dst[4], 'x');
}

}  // namespace matrix_test
