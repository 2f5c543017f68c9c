// Turning clumps toward the camera (axis alignment with its one saved matrix), projecting vertices in
// perspective, camera-space and parallel form, the depth mapping and the depth-group flag.
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "orvane/camera.h"
#include "orvane/clump_ops.h"
#include "orvane/library_state.h"

using orvane::nullArgument;
using orvane::state;
using orvane::view;

namespace {

constexpr double kDepthScale = 65536.0;                 // camera depth carries the factor 1/65536
constexpr double kSmallestRange = 9.5367431640625e-07;  // 2^-20
constexpr double kNearDepth = 32639.0;                  // depth-buffer span of the range
constexpr double kFarDepth = 64.0;                      // perspective depth at the far end

// Float to integer truncates toward zero; results beyond the int32 range are held at its ends.
int32_t truncated(double v) {
  // Inside these bounds the conversion itself truncates to an int32; NaN fails both tests.
  if (v > -2147483649.0 && v < 2147483648.0) [[likely]]
    return int32_t(v);
  if (!(v == v)) return 0;
  return v < 0 ? INT32_MIN : INT32_MAX;
}

int32_t wrappingAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

// A vertex's camera-space x and y side by side: each lane's arithmetic is that of one double.
using Double2 = double __attribute__((vector_size(16)));
using Float2 = float __attribute__((vector_size(8)));

// truncated() of both lanes. The conversion answers 0x80000000 for a lane it cannot convert (NaN, past a
// bound); a pair with that answer in a lane goes through truncated(), which also gives it where it is right.
[[gnu::always_inline]] inline std::array<int32_t, 2> truncated2(Double2 v) {
#if defined(__SSE2__)
  const __m128i r = _mm_cvttpd_epi32(v);  // the upper two lanes are 0
  if ((_mm_movemask_epi8(_mm_cmpeq_epi32(r, _mm_set1_epi32(INT32_MIN))) & 0xFF) == 0) [[likely]]
    return {_mm_cvtsi128_si32(r), _mm_cvtsi128_si32(_mm_srli_si128(r, 4))};
#endif
  return {truncated(v[0]), truncated(v[1])};
}

// Projects the vertices in one of the three modes, the matrix held as doubles outside the loop (the
// vertex writes could otherwise alias it). The third column is taken divided by 65536, so a perspective
// division yields 16.16 directly. x and y are worked out side by side, each lane in the order of the
// scalar expression x m0 + y m1 + z m2 + m3.
template <int32_t Mode>
void projectAll(OvVertex* first, int32_t count, const OvMatrix& matrix, int32_t centreX, int32_t centreY) {
  const auto& m = matrix.m;
  const auto& v = view();
  const double a = v.depthA, b = v.depthB;
  const double z0 = m[0][2] / kDepthScale, z1 = m[1][2] / kDepthScale, z2 = m[2][2] / kDepthScale,
               z3 = m[3][2] / kDepthScale;
  const Double2 r0{m[0][0], m[0][1]}, r1{m[1][0], m[1][1]}, r2{m[2][0], m[2][1]}, r3{m[3][0], m[3][1]};
  for (OvVertex* p = first; p < first + count; ++p) {
    const double x = p->x, y = p->y, z = p->z;
    const Float2 cxy =
        __builtin_convertvector(Double2{x, x} * r0 + Double2{y, y} * r1 + Double2{z, z} * r2 + r3, Float2);
    const float cz = float(x * z0 + y * z1 + z * z2 + z3);
    p->cameraDepth = cz;
    if constexpr (Mode == OvProjectPerspective) {
      const auto s = truncated2(__builtin_convertvector(cxy, Double2) / double(cz));
      p->screenX = wrappingAdd(centreX, s[0]);
      p->screenY = wrappingAdd(centreY, s[1]);
      p->depth = truncated(a / cz + b);
    } else if constexpr (Mode == OvProjectCameraSpace) {
      p->screenX = std::bit_cast<int32_t>(cxy[0]);
      p->screenY = std::bit_cast<int32_t>(cxy[1]);
    } else {
      const auto s = truncated2(__builtin_convertvector(cxy, Double2));
      p->screenX = wrappingAdd(centreX, int32_t(uint32_t(s[0]) << 16));
      p->screenY = wrappingAdd(centreY, int32_t(uint32_t(s[1]) << 16));
      p->depth = truncated((a - cz) * b);
    }
  }
}

double length(const OvVector& v) {
  return std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
}

OvVector scaled(const OvVector& v, double s) { return {float(v.x * s), float(v.y * s), float(v.z * s)}; }

OvVector cross(const OvVector& a, const OvVector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The vector brought to unit length; the length it had (0 leaves it as it is).
double toUnit(OvVector& v) {
  const double l = length(v);
  if (l > 0.0) v = scaled(v, 1.0 / l);
  return l;
}

OvVector column(const OvMatrix& m, int32_t c) { return {m.m[0][c], m.m[1][c], m.m[2][c]}; }

void setRow(OvMatrix& m, int32_t r, const OvVector& v) {
  m.m[r][0] = v.x;
  m.m[r][1] = v.y;
  m.m[r][2] = v.z;
}

}  // namespace

// ---- Axis alignment ---------------------------------------------------------------------------------------

OvClump* OvSetClumpAxisAlignment(OvClump* clump, int32_t alignment) {
  if (nullArgument(clump)) return nullptr;
  clump->modelling.changed = 1;  // also for a value that is refused
  if (alignment < OvAlignNone || alignment > OvAlignXyz) {
    OvSetError(OvErrBadAxisAlignment);
    return nullptr;
  }
  clump->axisAlignment = alignment;
  return clump;
}

int32_t OvGetClumpAxisAlignment(OvClump* clump) { return nullArgument(clump) ? 0 : clump->axisAlignment; }

void OvSaveClumpLTM(OvClump* clump) { std::memcpy(&view().savedLtm, &clump->ltm, sizeof(OvMatrix)); }

void OvRestoreClumpLTM(OvClump* clump) { std::memcpy(&clump->ltm, &view().savedLtm, sizeof(OvMatrix)); }

OvClump* OvAlignClump(OvClump* clump, OvCamera* camera) {
  if (nullArgument(clump) || nullArgument(camera)) return nullptr;
  const int32_t alignment = clump->axisAlignment;
  if (alignment == OvAlignNone) return clump;
  if (alignment < OvAlignNone || alignment > OvAlignXyz) {
    OvSetError(OvErrBadAxisAlignment);
    return nullptr;
  }
  OvUpdateCameraViewMatrix(camera);
  OvMatrix& l = clump->ltm;
  const OvMatrix& v = camera->viewMatrix;
  const OvVector d = scaled(column(v, 2), -1.0);  // toward the viewer
  OvVector rowX{l.m[0][0], l.m[0][1], l.m[0][2]}, rowY{l.m[1][0], l.m[1][1], l.m[1][2]};
  const double sx = toUnit(rowX), sy = toUnit(rowY);
  OvVector x, y;
  switch (alignment) {
    case OvAlignZOrientX:
      y = cross(d, rowX);
      if (toUnit(y) == 0.0) {  // the x axis points at the viewer: take the camera's up direction
        y = scaled(column(v, 1), -1.0);
        toUnit(y);
      }
      x = cross(y, d);
      toUnit(x);
      break;
    case OvAlignZOrientY:
      x = cross(rowY, d);
      if (toUnit(x) == 0.0) {
        x = column(v, 0);
        toUnit(x);
      }
      y = cross(d, x);
      toUnit(y);
      break;
    default:  // xyz: screen-aligned
      x = column(v, 0);
      toUnit(x);
      y = scaled(column(v, 1), -1.0);
      toUnit(y);
      break;
  }
  setRow(l, 0, scaled(x, sx));
  setRow(l, 1, scaled(y, sy));
  setRow(l, 2, d);
  l.identity = 0;
  l.changed = 1;
  return clump;
}

// ---- Projection and depth
// -----------------------------------------------------------------------------------

void OvProjectVertices(OvVertex* first, int32_t count, const OvMatrix* matrix, int32_t centreX,
                       int32_t centreY, int32_t mode) {
  switch (mode) {
    case OvProjectPerspective:
      projectAll<OvProjectPerspective>(first, count, *matrix, centreX, centreY);
      break;
    case OvProjectCameraSpace:
      projectAll<OvProjectCameraSpace>(first, count, *matrix, centreX, centreY);
      break;
    default:
      projectAll<OvProjectParallel>(first, count, *matrix, centreX, centreY);
      break;
  }
}

void OvSetDepthRange(double nearDistance, double farDistance) {
  if (farDistance - nearDistance < kSmallestRange) {
    farDistance *= 2;
    nearDistance /= 2;
  }
  auto& v = view();
  const OvCamera* camera = v.current;
  if (camera && camera->projection == OvParallel) {
    v.depthA = float(farDistance);
    v.depthB = float(kNearDepth / (farDistance - nearDistance));
  } else {
    v.depthA = float(kNearDepth / (1.0 / nearDistance - 1.0 / farDistance));
    v.depthB = float(kFarDepth - double(v.depthA) / farDistance);
  }
  auto& stage = orvane::geo().nearStage;
  stage.depthA = v.depthA;
  stage.depthB = v.depthB;
  OvResetPickDepth();
}

void OvBeginDepthGroup() { view().depthGroup = 1; }
void OvEndDepthGroup() { view().depthGroup = 0; }
int32_t OvInDepthGroup() { return view().depthGroup; }

void OvClearDepthRects(const OvRectNode* list) {
  for (const OvRectNode* n = list; n; n = n->next) state().device.clearDepthRect(&n->rect);
}
