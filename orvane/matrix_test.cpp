// Matrices and matrix stacks: products, inverses and combine modes against a double-precision
// reference, the flag rules, element access and stack growth.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "orvane/test_machine.h"

namespace matrix_test {

using orvane::testing::LibraryTest;
using D4 = std::array<std::array<double, 4>, 4>;

// Every test runs with the library open on the null device; 1 is OvOpen's success answer.
struct Matrices : LibraryTest {
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1);
  }
};

// Copies the floats into doubles so the reference products are worked at double precision.
D4 toD(const OvMatrix& m) {
  D4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = m.m[i][j];
  return r;
}

// Plain row-by-column product; with row vectors (p' = p a b) the result applies a first, then b.
D4 mul(const D4& a, const D4& b) {
  D4 r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

D4 identityD() {
  D4 r{};
  for (int i = 0; i < 4; ++i) r[i][i] = 1;
  return r;
}

// Rotation about a unit axis by an angle, for row vectors (p' = p R), from the axis-angle formula.
D4 rotationD(double x, double y, double z, double degrees) {
  const double t = degrees * M_PI / 180, c = std::cos(t), s = std::sin(t), a = 1 - c;
  D4 r = identityD();
  const double col[3][3] = {{c + a * x * x, a * x * y - s * z, a * x * z + s * y},
                            {a * x * y + s * z, c + a * y * y, a * y * z - s * x},
                            {a * x * z - s * y, a * y * z + s * x, c + a * z * z}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = col[j][i];  // transpose: the formula is for column vectors
  return r;
}

void expectNear(const OvMatrix& m, const D4& want, double tol, const char* what) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(m.m[i][j], want[i][j], tol) << what << " (" << i << "," << j << ")";
}

// A random affine matrix: rotation, uneven scale, translation.
OvMatrix randomAffine(std::mt19937& rng) {
  // Scales fall in [0.5, 2.5], so each matrix stays invertible; the 0.01 on z makes a zero
  // rotation axis unlikely, and the angle lies in [-180, 180).
  std::uniform_real_distribution<double> u(-1, 1);
  OvMatrix m;
  OvMatrixIdentity(&m);
  // Replace sets the scale, and the two postconcatenations add the rotation and then the
  // translation after it.
  OvMatrixScale(&m, 0.5 + std::fabs(u(rng)) * 2, 0.5 + std::fabs(u(rng)) * 2, 0.5 + std::fabs(u(rng)) * 2, OvReplace);
  OvRotateMatrix(&m, u(rng), u(rng), u(rng) + 0.01, u(rng) * 180, OvPostconcat);
  OvMatrixTranslate(&m, u(rng) * 10, u(rng) * 10, u(rng) * 10, OvPostconcat);
  return m;
}

TEST_F(Matrices, ProductsAndInverses_MatchDoublePrecision) {
  std::mt19937 rng(1);
  for (int i = 0; i < 500; ++i) {
    const OvMatrix a = randomAffine(rng), b = randomAffine(rng);
    OvMatrix out;
    OvMultiplyMatrix(&a, &b, &out);
    expectNear(out, mul(toD(a), toD(b)), 1e-4, "product");
    // The product of two non-identity matrices must not carry the identity flag.
    EXPECT_EQ(out.identity, 0);
    OvMatrixMultiplyFull(&a, &b, &out);
    expectNear(out, mul(toD(a), toD(b)), 1e-4, "full product");

    OvMatrix inv, full;
    OvInvertMatrix(&a, &inv);
    // The inverse is checked by its product with the input coming out within 1e-4 of the identity.
    D4 prod = mul(toD(a), toD(inv));
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) ASSERT_NEAR(prod[r][c], r == c, 1e-4) << i;
    OvInvertFullMatrix(&a, &full);
    expectNear(full, toD(inv), 1e-4, "full inverse");
  }
}

TEST_F(Matrices, CombineModes_ReplacePreconcatPostconcat_AgainstDoubleReference) {
  std::mt19937 rng(2);
  for (int i = 0; i < 200; ++i) {
    const OvMatrix m0 = randomAffine(rng), n = randomAffine(rng);
    OvMatrix m = m0;
    OvTransformMatrix(&m, &n, OvReplace);
    // Replace is an exact copy, hence the zero tolerance.
    expectNear(m, toD(n), 0, "replace");
    m = m0;
    OvTransformMatrix(&m, &n, OvPreconcat);
    // Preconcat puts n first (n times m0): the new transform acts before the existing one.
    expectNear(m, mul(toD(n), toD(m0)), 1e-4, "preconcat");
    m = m0;
    OvTransformMatrix(&m, &n, OvPostconcat);
    expectNear(m, mul(toD(m0), toD(n)), 1e-4, "postconcat");

    // The modelling transforms follow the same rule.
    D4 r = rotationD(0, 0, 1, 30);
    m = m0;
    // The axis (0, 0, 2) is not unit length; matching the unit-axis reference shows it is
    // normalised.
    OvRotateMatrix(&m, 0, 0, 2, 30, OvPreconcat);
    expectNear(m, mul(r, toD(m0)), 1e-4, "rotate pre");
    m = m0;
    OvRotateMatrix(&m, 0, 0, 2, 30, OvPostconcat);
    expectNear(m, mul(toD(m0), r), 1e-4, "rotate post");
    D4 t = identityD();
    t[3][0] = 1, t[3][1] = -2, t[3][2] = 3;
    m = m0;
    OvTranslateMatrix(&m, 1, -2, 3, OvPreconcat);
    expectNear(m, mul(t, toD(m0)), 1e-4, "translate pre");
    m = m0;
    OvTranslateMatrix(&m, 1, -2, 3, OvPostconcat);
    expectNear(m, mul(toD(m0), t), 1e-4, "translate post");
    D4 s = identityD();
    s[0][0] = 2, s[1][1] = 0.5, s[2][2] = -1;
    m = m0;
    OvScaleMatrix(&m, 2, 0.5, -1, OvPreconcat);
    expectNear(m, mul(s, toD(m0)), 1e-4, "scale pre");
  }
  OvMatrix m;
  OvMatrixIdentity(&m);
  // 4 is not a combine mode: the call answers null with a bad-mode error, and mode 0 is refused
  // the same way.
  EXPECT_EQ(OvTransformMatrix(&m, &m, 4), nullptr);
  EXPECT_EQ(OvGetError(), OvErrBadMode);
  EXPECT_EQ(OvTranslateMatrix(&m, 1, 1, 1, 0), nullptr);
  EXPECT_EQ(OvGetError(), OvErrBadMode);
  EXPECT_EQ(m.identity, 1);  // unchanged
}

TEST_F(Matrices, Rotation_TurnsXTowardsY_AndTheTranslationFollowsTheMode) {
  OvMatrix m;
  OvMatrixIdentity(&m);
  OvRotateMatrix(&m, 0, 0, 1, 90, OvReplace);
  OvVector p{1, 0, 0};
  // A 90-degree turn about z carries (1, 0, 0) to (0, 1, 0).
  OvTransformPoint(&p, &m);
  EXPECT_NEAR(p.x, 0, 1e-6);
  EXPECT_NEAR(p.y, 1, 1e-6);
  // Preconcatenated: along the rotated axes; postconcatenated: added directly.
  OvMatrix pre = m, post = m;
  OvTranslateMatrix(&pre, 1, 0, 0, OvPreconcat);
  OvTranslateMatrix(&post, 1, 0, 0, OvPostconcat);
  // Preconcatenated, the (1, 0, 0) offset is turned with the axes and lands as (0, 1) in row 3.
  EXPECT_NEAR(pre.m[3][0], 0, 1e-6);
  EXPECT_NEAR(pre.m[3][1], 1, 1e-6);
  EXPECT_EQ(post.m[3][0], 1.0f);
  EXPECT_EQ(post.m[3][1], 0.0f);
  // A postconcatenated scale keeps the translation.
  OvMatrix t;
  OvMatrixTranslate(&t, 1, 2, 3, OvReplace);
  OvScaleMatrix(&t, 5, 6, 7, OvPostconcat);
  EXPECT_EQ(t.m[3][0], 1.0f);
  EXPECT_EQ(t.m[3][1], 2.0f);
  EXPECT_EQ(t.m[3][2], 3.0f);

  OvMatrix y;
  OvMatrixIdentity(&y);
  // The axis (0, 3, 0) is not normalised; the rotation read back reports a unit y axis and the
  // angle in degrees.
  OvRotateMatrix(&y, 0, 3, 0, 90, OvReplace);
  OvVector axis;
  float angle;
  OvGetMatrixRotation(&y, &axis, &angle);
  EXPECT_NEAR(axis.y, 1, 1e-3);
  EXPECT_NEAR(angle, 90, 1e-3);

  OvMatrix c;
  OvMatrixIdentity(&c);
  // The angle is given by cosine 0 and sine -1, so x is carried to -y.
  ASSERT_NE(OvRotateMatrixCos(&c, 0, 0, 1, 0.0, -1, OvReplace), nullptr);  // -90 degrees
  OvVector q{1, 0, 0};
  OvTransformPoint(&q, &c);
  EXPECT_NEAR(q.y, -1, 1e-6);
  // 1.5 cannot be a cosine, so the call is refused with an out-of-range error.
  EXPECT_EQ(OvRotateMatrixCos(&c, 0, 0, 1, 1.5, 1, OvReplace), nullptr);
  EXPECT_EQ(OvGetError(), OvErrOutOfRange);
  // A zero axis has no direction and is refused.
  EXPECT_EQ(OvRotateMatrix(&c, 0, 0, 0, 10, OvReplace), nullptr);
  EXPECT_EQ(OvGetError(), OvErrZeroVector);
}

TEST_F(Matrices, CrossProductMatrix_MapsPToVCrossP) {
  OvMatrix k;
  OvMatrixIdentity(&k);
  // The matrix built from (1, 2, 3), applied as a vector transform, must give the cross product v
  // x p exactly.
  OvMatrixCross(&k, 1, 2, 3, OvReplace);
  const OvVector v{1, 2, 3};
  OvVector p{-4, 5, 0.5f}, want;
  OvCrossProduct(&v, &p, &want);
  OvTransformVector(&p, &k);
  EXPECT_FLOAT_EQ(p.x, want.x);
  EXPECT_FLOAT_EQ(p.y, want.y);
  EXPECT_FLOAT_EQ(p.z, want.z);
}

TEST_F(Matrices, IdentityFlag_FollowsTheRules) {
  OvMatrix* a = OvCreateMatrix();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->identity, 1);
  EXPECT_EQ(a->changed, 1);
  // A replacing translation clears the flag even by zero: the flag records what is known, not the
  // values.
  OvTranslateMatrix(a, 0, 0, 0, OvReplace);
  EXPECT_EQ(OvIsIdentityMatrix(a), 0);  // identity values, but no longer known to be
  OvMatrix* b = OvCreateMatrix();
  OvMatrix out;
  OvMultiplyMatrix(b, a, &out);  // b has the flag: out is a copy of a
  EXPECT_EQ(out.identity, 0);
  OvIdentityMatrix(a);
  // With both inputs flagged the product keeps the flag.
  OvMultiplyMatrix(a, b, &out);
  EXPECT_EQ(out.identity, 1);
  OvScaleMatrix(a, 2, 3, 4, OvReplace);
  // b is flagged, so the product is a's scale matrix with no flag.
  OvMultiplyMatrix(b, a, &out);
  EXPECT_EQ(out.m[1][1], 3.0f);
  EXPECT_EQ(out.identity, 0);
  // changed is cleared first so the inverse can be seen setting it again.
  out.changed = 0;
  OvInvertMatrix(b, &out);
  EXPECT_EQ(out.identity, 1);
  EXPECT_EQ(out.changed, 1);
  OvMatrix* d = OvDuplicateMatrix(a);
  EXPECT_EQ(d->m[2][2], 4.0f);
  EXPECT_EQ(d->identity, 0);
  OvDestroyMatrix(d);
  OvDestroyMatrix(b);
  OvDestroyMatrix(a);
  // A null matrix is refused with a null-argument error and a null answer.
  EXPECT_EQ(OvDestroyMatrix(nullptr), nullptr);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);
}

TEST_F(Matrices, Elements_ReadColumn3AsAffine_AndRefuseIndicesOutsideTheMatrix) {
  OvMatrix m;
  OvMatrixIdentity(&m);
  m.m[0][3] = 7;
  m.m[3][3] = 9;
  // Column 3 reads as the affine column (0, 0, 0, 1), whatever is stored there.
  EXPECT_EQ(OvGetMatrixElement(&m, 0, 3), 0.0);
  EXPECT_EQ(OvGetMatrixElement(&m, 3, 3), 1.0);
  // Row 4 lies outside the matrix: the answer is 0 with an out-of-range error.
  EXPECT_EQ(OvGetMatrixElement(&m, 4, 0), 0.0);
  EXPECT_EQ(OvGetError(), OvErrOutOfRange);
  EXPECT_EQ(OvSetMatrixElement(&m, 2, 1, 0.25), &m);
  EXPECT_EQ(OvGetMatrixElement(&m, 2, 1), 0.25);
  EXPECT_EQ(m.identity, 0);
  float a[16];
  for (int i = 0; i < 16; ++i) a[i] = float(i);
  OvSetMatrixArray(&m, a);
  // Row-major array: m[1][2] is a[1 * 4 + 2] = 6.
  EXPECT_EQ(m.m[1][2], 6.0f);
  OvSetMatrixColumns(&m, a);
  // Column-major array: m[1][2] is a[2 * 4 + 1] = 9.
  EXPECT_EQ(m.m[1][2], 9.0f);
  float cols[16];
  OvMatrixTranslate(&m, 5, 6, 7, OvReplace);
  OvGetMatrixColumns(&m, cols);
  const float want[16] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(cols[i], want[i]) << i;
}

TEST_F(Matrices, OrthonormaliseAndNormals_StayUnitAndPerpendicular) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < 200; ++i) {
    OvMatrix m = randomAffine(rng), o;
    // The 3x3 part is perturbed by up to 0.05 per element so it is no longer orthonormal.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m.m[r][c] += float(u(rng) * 0.05);
    OvOrthonormalizeMatrix(&m, &o);
    const D4 d = toD(o);
    // Each pair of output rows must be unit length (r == s) or perpendicular, within 2e-3.
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s < 3; ++s) {
        const double dot = d[r][0] * d[s][0] + d[r][1] * d[s][1] + d[r][2] * d[s][2];
        ASSERT_NEAR(dot, r == s ? 1.0 : 0.0, 2e-3) << i;
      }
    EXPECT_EQ(o.m[3][0], m.m[3][0]);
    // A transformed normal stays perpendicular to a transformed tangent.
    const OvVector n{0, 0, 1};
    OvVector tangent{1, 1, 0}, tn;
    OvTransformNormal(&tn, &n, &m);
    OvTransformVector(&tangent, &m);
    // (1, 1, 0) is perpendicular to (0, 0, 1); the normalised dot product must stay near 0 and the
    // normal must come out unit length.
    EXPECT_NEAR(OvDotProduct(&tn, &tangent) / std::sqrt(OvDotProduct(&tangent, &tangent)), 0, 2e-3);
    EXPECT_NEAR(OvDotProduct(&tn, &tn), 1, 2e-3);
  }
}

TEST_F(Matrices, Stack_PushCopiesPopKeeps_AndGrowsBy16To24To36) {
  OvMatrixStack* s = OvCreateMatrixStack(16);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(OvPopMatrixStack(s), s->items[0]);  // popping at the bottom keeps index 0
  EXPECT_EQ(OvGetMatrixStackIndex(s), 0);
  OvTranslateMatrix(OvGetMatrixStackTop(s), 1, 2, 3, OvReplace);
  // Push copies the top, so the new top has the (1, 2, 3) translation and the depth is 2.
  OvMatrix* first = OvPushMatrixStack(s);
  EXPECT_EQ(first->m[3][1], 2.0f);
  EXPECT_EQ(OvGetMatrixStackDepth(s), 2);
  OvScaleMatrix(first, 2, 2, 2, OvPreconcat);
  OvPopMatrixStack(s);
  // The scale on the pushed matrix does not reach the matrix below it.
  EXPECT_EQ(OvGetMatrixStackTop(s)->m[0][0], 1.0f);
  EXPECT_EQ(OvPushMatrixStack(s), first);  // the kept matrix is reused and overwritten
  EXPECT_EQ(first->m[0][0], 1.0f);
  // Index 15 fills all 16 slots (0 to 15) without growth.
  for (int i = 2; i <= 15; ++i) OvPushMatrixStack(s);
  EXPECT_EQ(s->capacity, 16);
  OvPushMatrixStack(s);  // the 17th matrix
  EXPECT_EQ(s->capacity, 24);
  while (OvGetMatrixStackIndex(s) < 24) OvPushMatrixStack(s);
  // Index 24 needs a 25th slot, so 24 grows by half to 36.
  EXPECT_EQ(s->capacity, 36);
  for (int i = 0; i < 20; ++i) OvPopMatrixStack(s);
  EXPECT_EQ(OvTrimMatrixStack(s), 0);
  // 20 pops leave index 4; trimming frees the kept matrices above it and shrinks the array to the
  // depth, 5.
  EXPECT_EQ(s->capacity, 5);
  EXPECT_NE(OvPushMatrixStack(s), nullptr);
  OvDestroyMatrixStack(s);
}

TEST_F(Matrices, StackPushThatCannotAllocate_LeavesTheStackAsItWas) {
  OvMatrixStack* s = OvCreateMatrixStack(2);
  ASSERT_NE(s, nullptr);
  // Capacity 2 has room for index 1, so the injected failure hits the duplicate of the top matrix.
  faults().heap.fail_nth(1);
  EXPECT_EQ(OvPushMatrixStack(s), nullptr);
  EXPECT_EQ(OvGetError(), OvErrNoMemory);
  EXPECT_EQ(OvGetMatrixStackIndex(s), 0);
  OvPushMatrixStack(s);
  faults().heap.fail_nth(1);  // growing the item array
  EXPECT_EQ(OvPushMatrixStack(s), nullptr);
  EXPECT_EQ(OvGetError(), OvErrNoMemory);
  // The failed growth leaves index and capacity as they were.
  EXPECT_EQ(OvGetMatrixStackIndex(s), 1);
  EXPECT_EQ(s->capacity, 2);
  OvDestroyMatrixStack(s);
}

TEST_F(Matrices, LibraryStacks_PushAndPopTheirOwnMatrices) {
  EXPECT_EQ(OvGetTransformStackIndex(), 0);
  OvMatrix* top = OvPushTransformMatrix();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(OvGetTransformMatrix(), top);
  EXPECT_EQ(OvGetTransformStackIndex(), 1);
  OvPopTransformMatrix();
  EXPECT_EQ(OvGetTransformStackIndex(), 0);
  OvMatrix* scratch = OvPushScratchMatrix();
  // The scratch stack is separate from the transform stack.
  EXPECT_NE(scratch, top);
  EXPECT_EQ(OvGetScratchMatrix(), scratch);
  OvDiscardScratchMatrix();
  // After the discard the top is the scratch stack's bottom matrix; the popped one stays kept in
  // its slot.
  EXPECT_NE(OvGetScratchMatrix(), scratch);
}

}  // namespace matrix_test
