// The flight game's vectors and 4 x 4 matrices, and three small string helpers.
//
// Points are column vectors (p' = M p): columns 0, 1, 2 of a matrix are an object's x, y, z axes in its
// parent's frame and column 3 its position; row 3 is (0, 0, 0, 1). This is the transpose of the scene
// library's row-vector convention, and the types are kept apart on purpose.
//
// Every operation writes its result to `out` and returns it; `out` may be one of the inputs.
#pragma once

#include <array>
#include <cstddef>

namespace common {

// x, y, z, w: w 1 for a point, 0 for a direction.
struct Vec4 {
  std::array<float, 4> e{};
};

// m[row][column].
struct Mat4 {
  std::array<std::array<float, 4>, 4> m{};
};

Vec4& vec_add(const Vec4& a, const Vec4& b, Vec4& out);
Vec4& vec_sub(const Vec4& a, const Vec4& b, Vec4& out);
Vec4& vec_scale(const Vec4& a, float s, Vec4& out);
Vec4& vec_cross(const Vec4& a, const Vec4& b, Vec4& out);
// A length below 0.001 gives the zero vector.
Vec4& vec_normalize(const Vec4& a, Vec4& out);
float vec_length(const Vec4& a);
Vec4& vec_copy(Vec4& out, const Vec4& a);
// The label (when given), each component as " %6.4f", a newline, on the console.
void vec_print(const Vec4& v, const char* label);

Mat4& mat_identity(Mat4& m);
Mat4& mat_mul(const Mat4& a, const Mat4& b, Mat4& out);
// The upper 3 x 3 times v, plus column 3 for a point (w > 0.5, w out 1); a direction (w < 0.5) gets w 0.
// w = 0.5 is neither and stops the program.
Vec4& mat_transform(const Mat4& m, const Vec4& v, Vec4& out);
// The inverse of a rotation and a translation: the transposed rotation and -(transpose * position).
Mat4& mat_rigid_inverse(const Mat4& m, Mat4& out);
// m * Rx(rx) * Ry(ry) * Rz(rz); a factor whose angle is zero (of either sign) is left out, so all three
// zero give m bit for bit.
Mat4& rotate_xyz(const Mat4& m, float rx, float ry, float rz, Mat4& out);
Mat4& rotate_x(const Mat4& m, float a, Mat4& out);
Mat4& rotate_y(const Mat4& m, float a, Mat4& out);
Mat4& rotate_z(const Mat4& m, float a, Mat4& out);
// Column 3 moved by m applied to v as a direction. v itself becomes that direction, with w 1.
Mat4& mat_translate_local(const Mat4& m, Vec4& v, Mat4& out);
Mat4& mat_translate_local_xyz(const Mat4& m, float x, float y, float z, Mat4& out);
Vec4& mat_get_row(const Mat4& m, int r, Vec4& out);
Mat4& mat_set_row(Mat4& m, int r, const Vec4& v);
Vec4& mat_get_column(const Mat4& m, int c, Vec4& out);
Mat4& mat_set_column(Mat4& m, int c, const Vec4& v);
// The label (when given), then four lines of four " %6.4f", on the console.
void mat_print(const Mat4& m, const char* label);

// 0 when a is empty or when one string ends where both still agree, else the difference of the first
// differing bytes (as unsigned).
int prefix_compare(const char* a, const char* b);
// The first difference of the lower-cased characters while both strings go on, else 0.
int compare_nocase(const char* a, const char* b);
// At most n characters of src, stopping after a copied NUL, always followed by a NUL: dst holds n + 1.
char* copy_bounded(char* dst, const char* src, std::size_t n);

}  // namespace common
