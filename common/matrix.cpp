/*
 * Implements the Vec4 and Mat4 operations and the string helpers. Each matrix or vector result is
 * built in full before out is assigned, so out may be one of the inputs; rotate_xyz and
 * mat_translate_local rely on this when they chain calls in place. Bad input stops the program
 * through assert_failed in two cases: a w of exactly 0.5 in mat_transform, and a row or column
 * index outside 0 to 3.
 */
#include "common/matrix.h"

#include <cctype>
#include <cmath>

#include "common/fatal_error.h"
#include "platform/dos/dos.h"

namespace common {

namespace {

constexpr const char* kFile = "..\\common\\matrix";
// The number that mat_transform's stop reports. It is fixed here instead of being taken from
// __LINE__.
constexpr int kTransformLine = 259;

// A rotation factor: c and s of the angle in double precision, stored as floats.
enum class Axis { X, Y, Z };
// Builds the identity with a 2 x 2 block of c and s in the two axes other than the given one. For
// Z at a quarter turn, c is about 0 and s is 1, so rows 0 and 1 become (0, -1, 0, 0) and (1, 0, 0,
// 0), and the x axis maps onto y.
Mat4 rotation(Axis axis, float angle) {
  const auto c = static_cast<float>(std::cos(static_cast<double>(angle)));
  const auto s = static_cast<float>(std::sin(static_cast<double>(angle)));
  Mat4 r;
  mat_identity(r);
  switch (axis) {
    case Axis::X: r.m[1] = {0, c, -s, 0}, r.m[2] = {0, s, c, 0}; break;
    case Axis::Y: r.m[0] = {c, 0, s, 0}, r.m[2] = {-s, 0, c, 0}; break;
    case Axis::Z: r.m[0] = {c, -s, 0, 0}, r.m[1] = {s, c, 0, 0}; break;
  }
  return r;
}

// Any index outside 0 to 3 stops with the caller's expression text and line before std::array is
// indexed, since std::array does no bounds check.
void check_index(int i, const char* expression, int line) {
  if (i < 0 || i > 3) assert_failed(0, expression, kFile, line);
}

}  // namespace

// Like sub, scale and cross, this always gives a direction: w is 0 whatever the inputs' w.
Vec4& vec_add(const Vec4& a, const Vec4& b, Vec4& out) {
  out = {{a.e[0] + b.e[0], a.e[1] + b.e[1], a.e[2] + b.e[2], 0.0f}};
  return out;
}

Vec4& vec_sub(const Vec4& a, const Vec4& b, Vec4& out) {
  out = {{a.e[0] - b.e[0], a.e[1] - b.e[1], a.e[2] - b.e[2], 0.0f}};
  return out;
}

Vec4& vec_scale(const Vec4& a, float s, Vec4& out) {
  out = {{a.e[0] * s, a.e[1] * s, a.e[2] * s, 0.0f}};
  return out;
}

Vec4& vec_cross(const Vec4& a, const Vec4& b, Vec4& out) {
  out = {{a.e[1] * b.e[2] - a.e[2] * b.e[1], a.e[2] * b.e[0] - a.e[0] * b.e[2], a.e[0] * b.e[1] - a.e[1] * b.e[0],
          0.0f}};
  return out;
}

Vec4& vec_normalize(const Vec4& a, Vec4& out) {
  const float length = vec_length(a);
  // Below the threshold the whole vector, w included, becomes zero instead of being divided by a
  // tiny length, so (0.0005, 0, 0) gives (0, 0, 0, 0).
  if (length < 0.001f) {
    out = {};
    return out;
  }
  out = {{a.e[0] / length, a.e[1] / length, a.e[2] / length, 0.0f}};
  return out;
}

float vec_length(const Vec4& a) { return std::sqrt(a.e[0] * a.e[0] + a.e[1] * a.e[1] + a.e[2] * a.e[2]); }

Vec4& vec_copy(Vec4& out, const Vec4& a) {
  out = a;
  return out;
}

void vec_print(const Vec4& v, const char* label) {
  if (label) dos::printf("%s", label);
  for (float x : v.e) dos::printf(" %6.4f", static_cast<double>(x));
  dos::printf("\n");
}

Mat4& mat_identity(Mat4& m) {
  m = {};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

Mat4& mat_mul(const Mat4& a, const Mat4& b, Mat4& out) {
  // The product goes into a local first, so out may be a or b, as it is in rotate_xyz.
  Mat4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a.m[i][k] * b.m[k][j];
      r.m[i][j] = sum;
    }
  out = r;
  return out;
}

Vec4& mat_transform(const Mat4& m, const Vec4& v, Vec4& out) {
  Vec4 r;
  for (int i = 0; i < 3; ++i) r.e[i] = m.m[i][0] * v.e[0] + m.m[i][1] * v.e[1] + m.m[i][2] * v.e[2];
  // Only points get column 3 added. With a quarter turn about z at (10, 20, 30), point (1, 0, 0,
  // 1) goes to (10, 21, 30, 1), while direction (1, 0, 0, 0) goes to (0, 1, 0, 0).
  if (v.e[3] > 0.5f) {
    for (int i = 0; i < 3; ++i) r.e[i] += m.m[i][3];
    r.e[3] = 1.0f;
  } else if (v.e[3] < 0.5f) {
    r.e[3] = 0.0f;
  } else {
    assert_failed(0, "v.e[3] < 0.5", kFile, kTransformLine);
  }
  out = r;
  return out;
}

Mat4& mat_rigid_inverse(const Mat4& m, Mat4& out) {
  Mat4 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = m.m[j][i];
  // With no rotation and position (10, 20, 30), column 3 of the inverse becomes (-10, -20, -30).
  for (int i = 0; i < 3; ++i)
    r.m[i][3] = -(r.m[i][0] * m.m[0][3] + r.m[i][1] * m.m[1][3] + r.m[i][2] * m.m[2][3]);
  r.m[3] = {0.0f, 0.0f, 0.0f, 1.0f};
  out = r;
  return out;
}

Mat4& rotate_xyz(const Mat4& m, float rx, float ry, float rz, Mat4& out) {
  Mat4 r = m;
  // A zero angle skips its factor altogether, so m comes back with no rounding. Each factor
  // multiplies on the right, which gives m * Rx * Ry * Rz.
  if (rx != 0.0f) mat_mul(r, rotation(Axis::X, rx), r);
  if (ry != 0.0f) mat_mul(r, rotation(Axis::Y, ry), r);
  if (rz != 0.0f) mat_mul(r, rotation(Axis::Z, rz), r);
  out = r;
  return out;
}

Mat4& rotate_x(const Mat4& m, float a, Mat4& out) { return mat_mul(m, rotation(Axis::X, a), out); }
Mat4& rotate_y(const Mat4& m, float a, Mat4& out) { return mat_mul(m, rotation(Axis::Y, a), out); }
Mat4& rotate_z(const Mat4& m, float a, Mat4& out) { return mat_mul(m, rotation(Axis::Z, a), out); }

Mat4& mat_translate_local(const Mat4& m, Vec4& v, Mat4& out) {
  // Clearing w makes mat_transform add no translation, and v is overwritten in place. With a
  // quarter turn about y at (100, 200, 300), the offset (0, 0, 5) becomes (5, 0, 0), and column 3
  // moves to (105, 200, 300).
  v.e[3] = 0.0f;
  mat_transform(m, v, v);
  Mat4 r = m;
  for (int i = 0; i < 3; ++i) r.m[i][3] += v.e[i];
  v.e[3] = 1.0f;
  out = r;
  return out;
}

Mat4& mat_translate_local_xyz(const Mat4& m, float x, float y, float z, Mat4& out) {
  Vec4 v{{x, y, z, 0.0f}};
  return mat_translate_local(m, v, out);
}

Vec4& mat_get_row(const Mat4& m, int r, Vec4& out) {
  check_index(r, "r >= 0 && r < 4", __LINE__);
  out.e = m.m[r];
  return out;
}

Mat4& mat_set_row(Mat4& m, int r, const Vec4& v) {
  check_index(r, "r >= 0 && r < 4", __LINE__);
  m.m[r] = v.e;
  return m;
}

Vec4& mat_get_column(const Mat4& m, int c, Vec4& out) {
  check_index(c, "c >= 0 && c < 4", __LINE__);
  Vec4 r;
  for (int i = 0; i < 4; ++i) r.e[i] = m.m[i][c];
  out = r;
  return out;
}

Mat4& mat_set_column(Mat4& m, int c, const Vec4& v) {
  check_index(c, "c >= 0 && c < 4", __LINE__);
  for (int i = 0; i < 4; ++i) m.m[i][c] = v.e[i];
  return m;
}

void mat_print(const Mat4& m, const char* label) {
  if (label) dos::printf("%s", label);
  for (const auto& row : m.m) {
    for (float x : row) dos::printf(" %6.4f", static_cast<double>(x));
    dos::printf("\n");
  }
}

int prefix_compare(const char* a, const char* b) {
  // Comparison stops when either string ends, so "ab" against "abcd" gives 0. Bytes are compared
  // as unsigned, so "\xE9" against "a" is positive.
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (*a != *b) return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
  return 0;
}

int compare_nocase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    // The cast keeps bytes above 127 non-negative, which tolower requires.
    const int ca = std::tolower(static_cast<unsigned char>(*a)), cb = std::tolower(static_cast<unsigned char>(*b));
    if (ca != cb) return ca - cb;
  }
  return 0;
}

char* copy_bounded(char* dst, const char* src, std::size_t n) {
  std::size_t i = 0;
  // Copies up to n characters and stops after a copied NUL, then writes one more NUL at dst[i].
  // For "ab" with n 5 it writes a, b and two NULs; for a longer source it writes n characters and
  // a NUL at dst[n].
  while (i < n) {
    const char c = src[i];
    dst[i++] = c;
    if (c == '\0') break;
  }
  dst[i] = '\0';
  return dst;
}

}  // namespace common
