// Test support: three-component vectors in double precision and a right-handed turn about an axis, for
// the tests that follow a demonstration's cameras and clumps with their own arithmetic.
#pragma once

#include <array>
#include <cmath>

namespace demos::testing {

using V3 = std::array<double, 3>;

inline V3 add(V3 a, V3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline V3 scale(V3 a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline double dot(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline V3 cross(V3 a, V3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
inline V3 unit(V3 a) { return scale(a, 1.0 / std::sqrt(dot(a, a))); }
// A right-handed turn of p about the unit axis by the angle in degrees.
inline V3 turn(V3 p, V3 axis, double degrees) {
  const double t = degrees * 3.14159265358979323846 / 180.0, c = std::cos(t), s = std::sin(t);
  return add(add(scale(p, c), scale(cross(axis, p), s)), scale(axis, dot(axis, p) * (1 - c)));
}

}  // namespace demos::testing
