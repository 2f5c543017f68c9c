// 4 by 4 row-vector matrices: products, inverses, orthonormalising, the modelling transforms and the
// point, vector and normal transforms, each modifying operation combined by OvCombineMode.
#include <cmath>
#include <cstring>

#include "orvane/library_state.h"

using orvane::nullArgument;

namespace {

using Rows = float[4][4];
using L = long double;

// Accepts the mode codes from OvReplace through OvPostconcat.
bool validMode(int32_t mode) { return mode >= OvReplace && mode <= OvPostconcat; }

void setIdentityValues(OvMatrix* m) {
  std::memset(m->m, 0, sizeof m->m);
  for (int i = 0; i < 4; ++i) m->m[i][i] = 1.0f;
}

// Clears the identity flag because the values may no longer be the identity. The product shortcuts
// trust that flag over the values.
void written(OvMatrix* m) {
  m->identity = 0;
  m->changed = 1;
}

// The affine product into a temporary: column 3 of the result is (0, 0, 0, 1).
void affineProduct(const OvMatrix& a, const OvMatrix& b, OvMatrix& out) {
  // The result goes into a temporary so that out may be the same matrix as a or b. Column 3 of
  // both operands is ignored, so the operands are treated as affine.
  OvMatrix r{};
  for (int row = 0; row < 4; ++row) {
    for (int c = 0; c < 3; ++c) {
      L sum = L(a.m[row][0]) * b.m[0][c] + L(a.m[row][1]) * b.m[1][c] + L(a.m[row][2]) * b.m[2][c];
      // Only the translation row picks up b's translation. Rows 0 to 2 have an implicit 0 in
      // column 3.
      if (row == 3) sum += b.m[3][c];
      r.m[row][c] = float(sum);
    }
    r.m[row][3] = row == 3 ? 1.0f : 0.0f;
  }
  std::memcpy(out.m, r.m, sizeof r.m);
  out.identity = 0;
  out.changed = 1;
}

// Shared by the two products: an identity operand copies the other one, flags included.
bool identityShortCut(const OvMatrix* a, const OvMatrix* b, OvMatrix* out) {
  // Only the flag decides. A matrix whose values equal the identity but whose flag is 0 still goes
  // through the full product.
  if (a->identity) {
    if (out != b) OvMatrixCopy(b, out);
    out->changed = 1;
    return true;
  }
  if (b->identity) {
    if (out != a) OvMatrixCopy(a, out);
    out->changed = 1;
    return true;
  }
  return false;
}

// Combines m with n (values given, flag 0) by mode; mode already checked.
void combine(OvMatrix* m, const OvMatrix& n, int32_t mode) {
  // With row vectors, a point is multiplied as p·M. Preconcat computes n·m, so n acts first;
  // postconcat computes m·n, so n acts after m.
  if (mode == OvReplace)
    OvMatrixCopy(&n, m);
  else if (mode == OvPreconcat)
    OvMatrixMultiply(&n, m, m);
  else
    OvMatrixMultiply(m, &n, m);
}

OvMatrix identityValued() {
  OvMatrix r{};
  setIdentityValues(&r);
  return r;
}

// Cofactor of element (r, c) of a 4 by 4 matrix: the signed determinant of its 3 by 3 minor.
L cofactor4(const OvMatrix& m, int r, int c) {
  L a[3][3];
  // Builds the minor by skipping row r and column c. mi advances only for kept rows and mj only
  // for kept columns.
  for (int i = 0, mi = 0; i < 4; ++i) {
    if (i == r) continue;
    for (int j = 0, mj = 0; j < 4; ++j)
      if (j != c) a[mi][mj++] = m.m[i][j];
    ++mi;
  }
  const L det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  // The sign is (-1)^(r + c).
  return ((r + c) & 1) ? -det : det;
}


// The unit axis of a public rotation; false (error recorded) for a zero axis.
bool unitAxis(double x, double y, double z, OvVector& axis) {
  axis = {float(x), float(y), float(z)};
  // The negated test also refuses a NaN result from OvUnitVector.
  if (!(OvUnitVector(&axis, &axis) > 0.0)) {
    OvSetError(OvErrZeroVector);
    return false;
  }
  return true;
}

}  // namespace

// ---- Cores ------------------------------------------------------------------------------------------------

OvMatrix* OvMatrixCopy(const OvMatrix* src, OvMatrix* dst) {
  // The values are copied only for distinct matrices, but the flags are always written.
  if (src != dst) std::memcpy(dst->m, src->m, sizeof dst->m);
  dst->identity = src->identity;
  dst->changed = 1;
  return dst;
}

OvMatrix* OvMatrixIdentity(OvMatrix* m) {
  setIdentityValues(m);
  m->identity = 1;
  m->changed = 1;
  return m;
}

void OvMarkMatrixChanged(OvMatrix* m) { written(m); }

OvMatrix* OvMatrixMultiply(const OvMatrix* a, const OvMatrix* b, OvMatrix* out) {
  if (!identityShortCut(a, b, out)) affineProduct(*a, *b, *out);
  return out;
}

OvMatrix* OvMatrixMultiplyFull(const OvMatrix* a, const OvMatrix* b, OvMatrix* out) {
  if (identityShortCut(a, b, out)) return out;
  // The full 4 by 4 product, including column 3, for matrices that are not affine.
  Rows r;
  for (int row = 0; row < 4; ++row)
    for (int c = 0; c < 4; ++c) {
      L sum = 0;
      for (int k = 0; k < 4; ++k) sum += L(a->m[row][k]) * b->m[k][c];
      r[row][c] = float(sum);
    }
  std::memcpy(out->m, r, sizeof r);
  written(out);
  return out;
}

OvMatrix* OvMatrixTransform(OvMatrix* m, const OvMatrix* n, int32_t mode) {
  // The three modes are handled as in combine, with the same aliasing of m and out.
  if (!validMode(mode)) {
    OvSetError(OvErrBadMode);
    return nullptr;
  }
  if (mode == OvReplace)
    OvMatrixCopy(n, m);
  else if (mode == OvPreconcat)
    OvMatrixMultiply(n, m, m);
  else
    OvMatrixMultiply(m, n, m);
  return m;
}

OvMatrix* OvMatrixInvert(const OvMatrix* src, OvMatrix* dst) {
  if (src->identity) return OvMatrixCopy(src, dst);
  const auto& s = src->m;
  OvMatrix d{};
  // The adjugate of the 3 by 3 part: d(i, j) is the cofactor of s(j, i).
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Taking cyclic index successors gives each 2 by 2 minor its cofactor sign without an
      // explicit (-1)^(i + j).
      const int j1 = (j + 1) % 3, j2 = (j + 2) % 3, i1 = (i + 1) % 3, i2 = (i + 2) % 3;
      d.m[i][j] = float(L(s[j1][i1]) * s[j2][i2] - L(s[j1][i2]) * s[j2][i1]);
    }
  // The determinant is expanded along row 0 of s, using column 0 of the adjugate.
  const float det = float(L(s[0][0]) * d.m[0][0] + L(s[0][1]) * d.m[1][0] + L(s[0][2]) * d.m[2][0]);
  if (det != 0.0f) {  // a singular matrix keeps its unscaled adjugate
    const L inv = 1.0L / det;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) d.m[i][j] = float(d.m[i][j] * inv);
  }
  // The inverse translation is -t·A⁻¹. For example, a uniform scale 2 with translation (1, 0, 0)
  // has adjugate diagonal 4 and det 8, giving diagonal 0.5 and translation row (-0.5, 0, 0).
  for (int c = 0; c < 3; ++c)
    d.m[3][c] = float(-(L(s[3][0]) * d.m[0][c] + L(s[3][1]) * d.m[1][c] + L(s[3][2]) * d.m[2][c]));
  // Column 3 of d stays 0 from its zero initialisation, except for this 1.
  d.m[3][3] = 1.0f;
  std::memcpy(dst->m, d.m, sizeof d.m);
  written(dst);
  return dst;
}

OvMatrix* OvMatrixInvertFull(const OvMatrix* src, OvMatrix* dst) {
  if (src->identity) return OvMatrixCopy(src, dst);
  L adj[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) adj[i][j] = cofactor4(*src, j, i);
  L det = 0;
  // Expands along row 0 of src. A zero determinant leaves the adjugate unscaled, as in the affine
  // inverse.
  for (int j = 0; j < 4; ++j) det += L(src->m[0][j]) * adj[j][0];
  const L scale = det != 0 ? 1.0L / det : 1.0L;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) dst->m[i][j] = float(adj[i][j] * scale);
  written(dst);
  return dst;
}

OvMatrix* OvMatrixOrthonormalize(const OvMatrix* src, OvMatrix* dst) {
  if (src->identity) return OvMatrixCopy(src, dst);
  OvVector x{src->m[0][0], src->m[0][1], src->m[0][2]};
  OvVector y{src->m[1][0], src->m[1][1], src->m[1][2]};
  OvVector z{src->m[2][0], src->m[2][1], src->m[2][2]};
  float row3[4];
  std::memcpy(row3, src->m[3], sizeof row3);
  OvUnitVector(&x, &x);
  OvUnitVector(&y, &y);
  OvUnitVector(&z, &z);
  // Each dot product is between unit axes, so its absolute value measures how far that pair is
  // from perpendicular. The pair with the smallest value is kept and the others are rebuilt from
  // it.
  const float dYZ = float(std::fabs(OvDotProduct(&y, &z)));
  const float dZX = float(std::fabs(OvDotProduct(&z, &x)));
  const float dXY = float(std::fabs(OvDotProduct(&x, &y)));
  OvVector t;
  auto unitCross = [&t](const OvVector& a, const OvVector& b, OvVector& out) {
    OvCrossProduct(&a, &b, &t);
    OvUnitVector(&out, &t);
  };
  if (dYZ < dZX && dYZ < dXY) {  // Y and Z are closest to perpendicular: keep them
    // Each axis is rebuilt as the unit cross product of the two others in cyclic order (x = y × z,
    // y = z × x, z = x × y), so the rows stay right-handed.
    unitCross(y, z, x);
    unitCross(x, y, z);
  } else if (dYZ >= dZX && dZX < dXY) {  // Z and X closest
    unitCross(z, x, y);
    unitCross(y, z, x);
    OvUnitVector(&z, &z);
    unitCross(z, x, y);
  } else {  // X and Y closest, ties included
    unitCross(x, y, z);
    unitCross(z, x, y);
  }
  const OvVector rows[3] = {x, y, z};
  for (int r = 0; r < 3; ++r) {
    dst->m[r][0] = rows[r].x;
    dst->m[r][1] = rows[r].y;
    dst->m[r][2] = rows[r].z;
    dst->m[r][3] = 0.0f;
  }
  // The translation row is kept unchanged, and column 3 of rows 0 to 2 is written as 0.
  std::memcpy(dst->m[3], row3, sizeof row3);
  written(dst);
  return dst;
}

OvMatrix* OvMatrixTranslate(OvMatrix* m, double x, double y, double z, int32_t mode) {
  if (!validMode(mode)) {
    OvSetError(OvErrBadMode);
    return nullptr;
  }
  const float v[3] = {float(x), float(y), float(z)};
  auto& r = m->m;
  if (mode == OvReplace) {
    setIdentityValues(m);
    for (int c = 0; c < 3; ++c) r[3][c] = v[c];
  } else if (mode == OvPreconcat) {  // along M's own axes
    // The translation is applied before M, so v is carried through M's 3 by 3 part. For example, a
    // scale 2 matrix given (1, 0, 0) gains (2, 0, 0) in its translation.
    for (int c = 0; c < 3; ++c) r[3][c] = float(r[3][c] + (L(v[0]) * r[0][c] + L(v[1]) * r[1][c] + L(v[2]) * r[2][c]));
  } else {
    // The translation is applied after M, so v adds directly to the translation row.
    for (int c = 0; c < 3; ++c) r[3][c] += v[c];
  }
  written(m);
  return m;
}

OvMatrix* OvMatrixScale(OvMatrix* m, double x, double y, double z, int32_t mode) {
  if (!validMode(mode)) {
    OvSetError(OvErrBadMode);
    return nullptr;
  }
  const float v[3] = {float(x), float(y), float(z)};
  auto& r = m->m;
  if (mode == OvReplace) {
    setIdentityValues(m);
    for (int i = 0; i < 3; ++i) r[i][i] = v[i];
  } else if (mode == OvPreconcat) {
    // Scaling before M multiplies each of rows 0 to 2 by its own factor, which leaves the
    // translation row alone.
    for (int row = 0; row < 3; ++row)
      for (int c = 0; c < 4; ++c) r[row][c] *= v[row];
  } else {  // the translation row stays as it is
    for (int row = 0; row < 3; ++row)
      for (int c = 0; c < 3; ++c) r[row][c] *= v[c];
  }
  written(m);
  return m;
}

// Here a is 1 - cos t and b is sin t, and the axis is expected to be unit length. The public
// wrappers normalise it first.
OvMatrix* OvMatrixRotateAxis(OvMatrix* m, float x, float y, float z, float a, float b, int32_t mode) {
  if (!validMode(mode)) {
    OvSetError(OvErrBadMode);
    return nullptr;
  }
  OvMatrix r = identityValued();
  const L A = a, B = b, X = x, Y = y, Z = z;
  // For the z axis (0, 0, 1) at 90 degrees, a = 1 and b = 1. That gives m00 = 0, m01 = 1 and m10 =
  // -1, so (1, 0, 0)·M = (0, 1, 0): x turns into y.
  r.m[0][0] = float(1 - A * (1 - X * X));
  r.m[0][1] = float(A * X * Y + B * Z);
  r.m[0][2] = float(A * Z * X - B * Y);
  r.m[1][0] = float(A * X * Y - B * Z);
  r.m[1][1] = float(1 - A * (1 - Y * Y));
  r.m[1][2] = float(A * Y * Z + B * X);
  r.m[2][0] = float(A * Z * X + B * Y);
  r.m[2][1] = float(A * Y * Z - B * X);
  r.m[2][2] = float(1 - A * (1 - Z * Z));
  combine(m, r, mode);
  // Called even after a replace, so the result always counts as changed and not as the identity.
  written(m);
  return m;
}

OvMatrix* OvMatrixRotate(OvMatrix* m, double x, double y, double z, double angle, int32_t mode) {
  // The constant converts degrees to radians.
  const L t = L(angle) * 0.01745329251944445L;
  return OvMatrixRotateAxis(m, float(x), float(y), float(z), float(1 - std::cos(t)), float(std::sin(t)), mode);
}

OvMatrix* OvMatrixRotateCos(OvMatrix* m, double x, double y, double z, double cosine, double sign,
                            int32_t mode) {
  const L c = cosine;
  // sin t is recovered from the cosine and its sign comes from the caller. A cosine outside [-1,
  // 1] would give NaN here, and the public wrapper refuses such values.
  float b = float(std::sqrt(1 - c * c));
  if (sign < 0) b = -b;
  return OvMatrixRotateAxis(m, float(x), float(y), float(z), float(1 - c), b, mode);
}

OvMatrix* OvMatrixCross(OvMatrix* m, double x, double y, double z, int32_t mode) {
  if (!validMode(mode)) {
    OvSetError(OvErrBadMode);
    return nullptr;
  }
  const float vx = float(x), vy = float(y), vz = float(z);
  OvMatrix k{};
  // K is the skew matrix with p·K = v × p for any row vector p.
  k.m[0][1] = vz, k.m[0][2] = -vy;
  k.m[1][0] = -vz, k.m[1][2] = vx;
  k.m[2][0] = vy, k.m[2][1] = -vx;
  k.m[3][3] = 1.0f;
  combine(m, k, mode);
  // Forces the affine layout after combining, because a replace copies K's zero column.
  for (int r = 0; r < 3; ++r) m->m[r][3] = 0.0f;
  m->m[3][3] = 1.0f;
  written(m);
  return m;
}

// ---- Public operations ---------------------------------------------------------------------------------

OvMatrix* OvCreateMatrix() {
  auto* m = static_cast<OvMatrix*>(orvane::allocate(sizeof(OvMatrix)));
  if (!m) {
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  // The allocated block is uninitialised until OvMatrixIdentity fills its values and flags.
  return OvMatrixIdentity(m);
}

OvMatrix* OvDestroyMatrix(OvMatrix* m) {
  if (nullArgument(m)) return nullptr;
  orvane::release(m);
  return m;
}

OvMatrix* OvDuplicateMatrix(const OvMatrix* m) {
  if (nullArgument(m)) return nullptr;
  OvMatrix* d = OvCreateMatrix();
  return d ? OvMatrixCopy(m, d) : nullptr;
}

OvMatrix* OvCopyMatrix(const OvMatrix* src, OvMatrix* dst) {
  return nullArgument(src, dst) ? nullptr : OvMatrixCopy(src, dst);
}

OvMatrix* OvIdentityMatrix(OvMatrix* m) { return nullArgument(m) ? nullptr : OvMatrixIdentity(m); }

int32_t OvIsIdentityMatrix(const OvMatrix* m) { return nullArgument(m) ? 0 : m->identity; }

OvMatrix* OvSetMatrixElement(OvMatrix* m, int32_t row, int32_t column, double value) {
  if (nullArgument(m)) return nullptr;
  if (row < 0 || row > 3 || column < 0 || column > 3) {
    OvSetError(OvErrOutOfRange);
    return nullptr;
  }
  m->m[row][column] = float(value);
  written(m);
  return m;
}

double OvGetMatrixElement(const OvMatrix* m, int32_t row, int32_t column) {
  if (nullArgument(m)) return 0.0;
  if (row < 0 || row > 3 || column < 0 || column > 3) {
    OvSetError(OvErrOutOfRange);
    return 0.0;
  }
  // Column 3 is reported from the affine rule, not from the stored value.
  if (column == 3) return row == 3 ? 1.0 : 0.0;  // every matrix is affine
  return m->m[row][column];
}

OvMatrix* OvSetMatrixArray(OvMatrix* m, const float* a) {
  if (nullArgument(m, a)) return nullptr;
  // The input array is read row-major, with element (r, c) at index 4r + c.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m->m[r][c] = a[4 * r + c];
  written(m);
  return m;
}

float* OvGetMatrixArray(const OvMatrix* m, float* a) {
  if (nullArgument(m, a)) return nullptr;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) a[4 * r + c] = m->m[r][c];
  return a;
}

OvMatrix* OvSetMatrixColumns(OvMatrix* m, const float* a) {
  if (nullArgument(m, a)) return nullptr;
  // The input array is read column-major, with element (r, c) at index 4c + r.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m->m[r][c] = a[4 * c + r];
  written(m);
  return m;
}

float* OvGetMatrixColumns(const OvMatrix* m, float* a) {
  if (nullArgument(m, a)) return nullptr;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 3; ++r) a[3 * c + r] = m->m[r][c];
  a[12] = 0.0f, a[13] = 0.0f, a[14] = 0.0f, a[15] = 1.0f;
  return a;
}

OvMatrix* OvMultiplyMatrix(const OvMatrix* a, const OvMatrix* b, OvMatrix* out) {
  return nullArgument(a, b, out) ? nullptr : OvMatrixMultiply(a, b, out);
}

OvMatrix* OvTransformMatrix(OvMatrix* m, const OvMatrix* n, int32_t mode) {
  return nullArgument(m, n) ? nullptr : OvMatrixTransform(m, n, mode);
}

OvMatrix* OvInvertMatrix(const OvMatrix* src, OvMatrix* dst) {
  return nullArgument(src, dst) ? nullptr : OvMatrixInvert(src, dst);
}

OvMatrix* OvInvertFullMatrix(const OvMatrix* src, OvMatrix* dst) {
  return nullArgument(src, dst) ? nullptr : OvMatrixInvertFull(src, dst);
}

OvMatrix* OvOrthonormalizeMatrix(const OvMatrix* src, OvMatrix* dst) {
  return nullArgument(src, dst) ? nullptr : OvMatrixOrthonormalize(src, dst);
}

OvMatrix* OvTranslateMatrix(OvMatrix* m, double x, double y, double z, int32_t mode) {
  return nullArgument(m) ? nullptr : OvMatrixTranslate(m, x, y, z, mode);
}

OvMatrix* OvScaleMatrix(OvMatrix* m, double x, double y, double z, int32_t mode) {
  return nullArgument(m) ? nullptr : OvMatrixScale(m, x, y, z, mode);
}

OvMatrix* OvRotateMatrix(OvMatrix* m, double x, double y, double z, double angle, int32_t mode) {
  if (nullArgument(m)) return nullptr;
  if (!validMode(mode)) {
    OvSetError(OvErrBadMode);
    return nullptr;
  }
  OvVector axis;
  // The axis is normalised here because OvMatrixRotateAxis expects a unit axis. A zero axis is
  // refused.
  if (!unitAxis(x, y, z, axis)) return nullptr;
  return OvMatrixRotate(m, axis.x, axis.y, axis.z, angle, mode);
}

OvMatrix* OvRotateMatrixCos(OvMatrix* m, double x, double y, double z, double cosine, double sign,
                            int32_t mode) {
  if (nullArgument(m)) return nullptr;
  if (!validMode(mode)) {
    OvSetError(OvErrBadMode);
    return nullptr;
  }
  OvVector axis;
  if (!unitAxis(x, y, z, axis)) return nullptr;
  // The check comes before OvMatrixRotateCos takes a square root of 1 - cosine².
  if (!(cosine >= -1.0 && cosine <= 1.0)) {  // also refuses a NaN
    OvSetError(OvErrOutOfRange);
    return nullptr;
  }
  return OvMatrixRotateCos(m, axis.x, axis.y, axis.z, cosine, sign, mode);
}

OvMatrix* OvGetMatrixRotation(OvMatrix* m, OvVector* axis, float* angle) {
  if (nullArgument(m, axis, angle)) return nullptr;
  const auto& r = m->m;
  *axis = {r[1][2] - r[2][1], r[2][0] - r[0][2], r[0][1] - r[1][0]};
  const double s = OvUnitVector(axis, axis);  // 2 sin t
  // The trace of a rotation is 1 + 2·cos t.
  const double k = double(r[0][0]) + r[1][1] + r[2][2] - 1.0;  // 2 cos t
  *angle = float(std::atan2(s, k) * 180.0 / 3.1415926535);
  return m;
}

OvVector* OvTransformPoint(OvVector* p, const OvMatrix* m) {
  if (nullArgument(p, m)) return nullptr;
  const L x = p->x, y = p->y, z = p->z;
  const auto& r = m->m;
  // The point is a row vector with an implicit w of 1. Column 3 of the matrix is not used.
  p->x = float(x * r[0][0] + y * r[1][0] + z * r[2][0] + r[3][0]);
  p->y = float(x * r[0][1] + y * r[1][1] + z * r[2][1] + r[3][1]);
  p->z = float(x * r[0][2] + y * r[1][2] + z * r[2][2] + r[3][2]);
  return p;
}

OvVector* OvTransformVector(OvVector* v, const OvMatrix* m) {
  if (nullArgument(v, m)) return nullptr;
  const L x = v->x, y = v->y, z = v->z;
  const auto& r = m->m;
  // With an implicit w of 0, the translation row is skipped.
  v->x = float(x * r[0][0] + y * r[1][0] + z * r[2][0]);
  v->y = float(x * r[0][1] + y * r[1][1] + z * r[2][1]);
  v->z = float(x * r[0][2] + y * r[1][2] + z * r[2][2]);
  return v;
}

OvVector* OvTransformNormal(OvVector* out, const OvVector* n, const OvMatrix* m) {
  if (nullArgument(out, n, m)) return nullptr;
  OvVector w = *n;
  if (!m->identity) {
    // The cofactor rows: the normal stays perpendicular to transformed surfaces (no determinant).
    const auto& r = m->m;
    auto cross = [&r](int i, int j, int c) {
      const int c1 = (c + 1) % 3, c2 = (c + 2) % 3;
      return L(r[i][c1]) * r[j][c2] - L(r[i][c2]) * r[j][c1];
    };
    const L nx = n->x, ny = n->y, nz = n->z;
    float v[3];
    // v = n·C, where the rows of C are r1 × r2, r2 × r0 and r0 × r1. C is the cofactor matrix,
    // det(M) times the inverse transpose. A negative determinant flips the normal's direction.
    for (int c = 0; c < 3; ++c) v[c] = float(nx * cross(1, 2, c) + ny * cross(2, 0, c) + nz * cross(0, 1, c));
    w = {v[0], v[1], v[2]};
  }
  // Normalising removes the determinant's scale, and an identity matrix still gets its normal
  // normalised.
  OvUnitVector(out, &w);
  return out;
}
