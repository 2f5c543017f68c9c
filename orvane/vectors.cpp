// Float and 16.16 vectors, and square roots taken from tables built when the library opens.
#include <algorithm>
#include <bit>
#include <cmath>

#include "orvane/library_state.h"

using orvane::bitsOf;
using orvane::floatOf;
using orvane::state;

namespace {

// Each float table holds one entry for each value of the top 11 mantissa bits, and the two tables
// share one block with the low table first.
constexpr int kFloatTableEntries = 2048;
constexpr int kFixedTableEntries = 3073;  // roots of 1 + i/1024 for i = 0..3072, that is 1.0 to 4.0
constexpr uint32_t kLowBias = 0x1FC00000;   // 127 << 22: the halved exponent of an odd field
constexpr uint32_t kHighBias = 0x20000000;  // 128 << 22: the halved exponent of an even field
constexpr uint32_t kExponentMask = 0x7F800000;
constexpr uint32_t kMagnitudeMask = 0x7FFFFFFF;
constexpr uint32_t kSignMask = 0x80000000;
constexpr uint32_t kTargetExponent = 0x3E000000;  // exponent field 124: magnitudes 0.125 to 0.25

// The root is taken in long double and narrowed to float once, so each table entry comes from a
// single rounding.
float root(float v) { return float(std::sqrt(static_cast<long double>(v))); }

uint32_t* OvBuildSqrtTables() {
  auto* t = static_cast<uint32_t*>(orvane::allocate(orvane::kSqrtBlockWords * sizeof(uint32_t)));
  if (!t) {
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  orvane::stampTables(t);
  for (uint32_t i = 0; i < kFloatTableEntries; ++i) {
    // Entry i holds the root of a float whose top 11 mantissa bits are i, starting at 1.0 for the
    // low table and 2.0 for the high one, less the bias. Adding half the input's exponent field
    // then rebuilds a whole float. For 4.0, low entry 0 is the bits of 1.0 less 127 << 22, and
    // adding the halved field of 4.0 gives the bits of 2.0.
    t[i] = bitsOf(root(floatOf(0x3F800000 + i * 0x1000))) - kLowBias;
    t[kFloatTableEntries + i] = bitsOf(root(floatOf(0x40000000 + i * 0x1000))) - kHighBias;
  }
  return t;
}

uint32_t* OvBuildFixedSqrtTable() {
  auto* t = static_cast<uint32_t*>(orvane::allocate(kFixedTableEntries * sizeof(uint32_t)));
  if (!t) {
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  // v runs from 1.0 to 4.0, so each root lies in 1.0 to 2.0 with exponent 0 (1 only at the last
  // entry). Each entry is therefore the root times 2^23 with the hidden bit restored.
  float v = 1.0f;
  for (int i = 0; i < kFixedTableEntries; ++i) {
    const uint32_t s = bitsOf(std::sqrt(v));
    const int exponent = int((s & kExponentMask) >> 23) - 127;
    t[i] = ((s & 0x7FFFFF) | 0x800000) << exponent;
    v += 1.0f / 1024.0f;
  }
  return t;
}

long double ld(float f) { return static_cast<long double>(f); }

}  // namespace

// ---- Arithmetic -------------------------------------------------------------------------------------------

OvVector* OvAddVector(const OvVector* a, const OvVector* b, OvVector* out) {
  *out = {a->x + b->x, a->y + b->y, a->z + b->z};
  return out;
}

// The braced result is built before *out is assigned, so out may be a or b.
OvVector* OvSubtractVector(const OvVector* a, const OvVector* b, OvVector* out) {
  *out = {a->x - b->x, a->y - b->y, a->z - b->z};
  return out;
}

OvVector* OvScaleVector(const OvVector* v, double s, OvVector* out) {
  // The factor and products stay in long double, and each component is rounded to float once.
  const long double k = s;
  *out = {float(k * ld(v->x)), float(k * ld(v->y)), float(k * ld(v->z))};
  return out;
}

OvVector* OvAddScaledVector(const OvVector* a, const OvVector* b, double s, OvVector* out) {
  const long double k = s;
  *out = {float(ld(a->x) + k * ld(b->x)), float(ld(a->y) + k * ld(b->y)), float(ld(a->z) + k * ld(b->z))};
  return out;
}

double OvDotProduct(const OvVector* a, const OvVector* b) {
  return double(ld(a->x) * ld(b->x) + ld(a->y) * ld(b->y) + ld(a->z) * ld(b->z));
}

OvVector* OvCrossProduct(const OvVector* a, const OvVector* b, OvVector* out) {
  out->x = float(ld(a->y) * ld(b->z) - ld(a->z) * ld(b->y));
  out->y = float(ld(a->z) * ld(b->x) - ld(a->x) * ld(b->z));
  out->z = float(ld(a->x) * ld(b->y) - ld(a->y) * ld(b->x));
  return out;
}

OvVector* OvReflectVector(const OvVector* v, const OvVector* n, OvVector* out) {
  // Twice the dot product is computed once for all three components. The result mirrors v across
  // the plane of n when n has unit length.
  const long double d2 = 2 * (ld(v->x) * ld(n->x) + ld(v->y) * ld(n->y) + ld(v->z) * ld(n->z));
  *out = {float(ld(v->x) - d2 * ld(n->x)), float(ld(v->y) - d2 * ld(n->y)), float(ld(v->z) - d2 * ld(n->z))};
  return out;
}

// ---- Square roots ------------------------------------------------------------------------------------------

float OvTableSqrt(float x) {
  uint32_t a = bitsOf(x);
  // Both +0 and -0 return 0. The sign bit is otherwise ignored, because only the exponent and
  // mantissa feed the lookup, so the result is the root of the magnitude, as in the fallback.
  if ((a & kMagnitudeMask) == 0) return 0.0f;
  const uint32_t* SqrtTableLow = state().sqrtTables;
  if (!SqrtTableLow) return std::sqrt(std::fabs(x));  // tables not built: the library is closed
  const uint32_t* SqrtTableHigh = SqrtTableLow + kFloatTableEntries;  // the same block, after the low table
  a += 0x800;  // round the mantissa to the table's step; a carry moves into the exponent
  const uint32_t index = (a >> 12) & 0x7FF;
  // Bit 23 is the low bit of the exponent field; when it is set, the field is odd and the lookup
  // uses the table built from 1.0 to 2.0.
  const uint32_t entry = (a & 0x800000) ? SqrtTableLow[index] : SqrtTableHigh[index];
  return floatOf(entry + ((a & kExponentMask) >> 1));
}

uint32_t OvFixedSqrt(uint32_t a) {
  if (a == 0) return 0;
  const uint32_t* t = state().FixedSqrtTable;
  if (!t) return uint32_t(std::sqrt(double(a) * 65536.0) + 0.5);  // library closed
  // An even shift that puts the highest set bit at bit 30 or 31.
  uint32_t f = 30, high = a;
  if (a > 0xFFFF) {
    f = 14;
    high = a >> 16;
  }
  if (high >= 256) f -= 8, high >>= 8;
  if (high >= 16) f -= 4, high >>= 4;
  if (high >= 4) f -= 2;
  const uint32_t x = a << f;
  // x lies in 2^30 to 2^32, so the index runs from 0 up to 3072, the last of the 3073 entries. For
  // a = 0x10000 (1.0): f = 14, x = 2^30, index 0, entry 0x800000, h = 7, and the result is
  // (0x800000 + 64) >> 7 = 0x10000.
  const uint32_t entry = t[(x - 0x3FF80000u) >> 20];
  const uint32_t h = f / 2;
  // When a already reaches bit 30 or 31, f is 0 and the entry is the result, and the test avoids a
  // shift by h - 1. Otherwise, adding half of the dropped range rounds to nearest.
  return h == 0 ? entry : (entry + (1u << (h - 1))) >> h;
}

// ---- Normalisation ----------------------------------------------------------------------------------------

double OvUnitVector(OvVector* dst, const OvVector* src) {
  // src is copied into c before dst is written, so dst may be src, as OvNormalizeVector passes it.
  uint32_t c[3] = {bitsOf(src->x), bitsOf(src->y), bitsOf(src->z)};
  uint32_t m = 0;
  // Non-negative float bit patterns order like their values, so the largest integer magnitude
  // marks the largest component.
  for (uint32_t b : c) m = std::max(m, b & kMagnitudeMask);
  if (m == 0) {
    *dst = *src;
    return 0.0;
  }
  // Move the largest component to 0.125..0.25 by shifting every exponent by the same k.
  const uint32_t e = m & kExponentMask;
  const bool down = e > kTargetExponent;
  // k is a whole number of exponent steps, so adding or subtracting it scales by a power of two
  // without touching mantissas.
  const uint32_t k = down ? e - kTargetExponent : kTargetExponent - e;
  for (uint32_t& b : c) {
    const uint32_t mag = b & kMagnitudeMask, sign = b & kSignMask;
    if (down)
      b = mag > k ? sign | (mag - k) : 0;  // too small to matter: +0.0
    else if (mag != 0)
      b = sign | (mag + k);
  }
  const float s[3] = {floatOf(c[0]), floatOf(c[1]), floatOf(c[2])};
  // With the largest component at most 0.25, the sum of squares stays below 0.1875.
  const float sum = float(ld(s[0]) * ld(s[0]) + ld(s[1]) * ld(s[1]) + ld(s[2]) * ld(s[2]));
  const float l = OvTableSqrt(sum);
  const long double r = 1.0L / ld(l);
  *dst = {float(ld(s[0]) * r), float(ld(s[1]) * r), float(ld(s[2]) * r)};
  // The length scales like the components, so undoing the shift on its bits gives the original
  // length. For (3, 4, 0), k is five steps, the scaled (0.09375, 0.125) give l = 0.15625, dst
  // becomes (0.6, 0.8, 0), and the length shifted back is 5.0.
  return double(floatOf(down ? bitsOf(l) + k : bitsOf(l) - k));
}

OvVector* OvNormalizeVector(OvVector* v) {
  OvUnitVector(v, v);
  return v;
}

int32_t OvFixedUnitVector(OvFixedVector* v) {
  // Negating through uint32_t gives INT32_MIN the magnitude 2^31 without signed overflow.
  auto mag = [](int32_t c) { return c < 0 ? 0u - uint32_t(c) : uint32_t(c); };
  const uint32_t bits = mag(v->x) | mag(v->y) | mag(v->z);
  if (bits == 0) return 0;
  // ORing keeps the highest set bit of the largest magnitude, so d is that bit's index.
  const int d = 31 - std::countl_zero(bits);
  // Bring the largest magnitude to bit 13 (0.125 to 0.25) so the squares stay below 2^30.
  auto scale = [d](int32_t c) -> int32_t {
    // Left shifts go through uint32_t; right shifts of negative values round toward minus
    // infinity.
    return d > 13 ? c >> (d - 13) : int32_t(uint32_t(c) << (13 - d));
  };
  const int32_t x = scale(v->x), y = scale(v->y), z = scale(v->z);
  // Each scaled component is below 2^14, so three squares stay below 2^30. The largest is at least
  // 2^13, so s is at least 1024 and len is never 0.
  const int32_t s = (x * x + y * y + z * z) >> 16;
  const uint32_t len = OvFixedSqrt(uint32_t(s));
  // 2^32 / len is 1/len in 16.16, so (x * r) >> 16 divides x by the length.
  const int64_t r = int64_t((uint64_t(1) << 32) / len);
  v->x = int32_t((int64_t(x) * r) >> 16);
  v->y = int32_t((int64_t(y) * r) >> 16);
  v->z = int32_t((int64_t(z) * r) >> 16);
  // For (3.0, 4.0, 0): d = 18, the components scale to 0x1800 and 0x2000, s = 1600, and len =
  // 10240 (0.15625). The vector becomes about (0.6, 0.8, 0), and 10240 << 5 returns 327680, which
  // is 5.0.
  return d > 13 ? int32_t(len << (d - 13)) : int32_t(len) >> (13 - d);
}

OvFixedVector* OvNormalizeFixedVector(OvFixedVector* v) {
  OvFixedUnitVector(v);
  return v;
}

// ---- Module ---------------------------------------------------------------------------------------------

int32_t OvOpenVectorModule() {
  auto& s = state();
  OvCloseVectorModule();  // an open without a close in between rebuilds the tables
  s.sqrtTables = OvBuildSqrtTables();
  if (!s.sqrtTables) return 0;
  s.FixedSqrtTable = OvBuildFixedSqrtTable();
  return s.FixedSqrtTable ? 1 : 0;
}

int32_t OvCloseVectorModule() {
  auto& s = state();
  // The result is 1 only when both tables were present before release, so a second close returns
  // 0.
  const bool both = s.sqrtTables && s.FixedSqrtTable;
  orvane::release(s.sqrtTables);
  orvane::release(s.FixedSqrtTable);
  s.sqrtTables = nullptr;
  s.FixedSqrtTable = nullptr;
  return both ? 1 : 0;
}
