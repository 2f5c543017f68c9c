// Turning clumps toward the camera (axis alignment with its one saved matrix), projecting vertices in
// perspective, camera-space and parallel form, the depth mapping and the depth-group flag.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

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
  const auto& m = matrix->m;
  const auto& v = view();
  const double a = v.depthA, b = v.depthB;
  // The third column is taken divided by 65536, so a perspective division yields 16.16 directly.
  const double z0 = m[0][2] / kDepthScale, z1 = m[1][2] / kDepthScale, z2 = m[2][2] / kDepthScale,
               z3 = m[3][2] / kDepthScale;
  // The matrix as doubles, held outside the loop (the vertex writes could otherwise alias it).
  const double x0 = m[0][0], x1 = m[1][0], x2 = m[2][0], x3 = m[3][0];
  const double y0 = m[0][1], y1 = m[1][1], y2 = m[2][1], y3 = m[3][1];
  for (OvVertex* p = first; p < first + count; ++p) {
    const double x = p->x, y = p->y, z = p->z;
    const float cx = float(x * x0 + y * x1 + z * x2 + x3);
    const float cy = float(x * y0 + y * y1 + z * y2 + y3);
    const float cz = float(x * z0 + y * z1 + z * z2 + z3);
    p->cameraDepth = cz;
    switch (mode) {
      case OvProjectPerspective:
        p->screenX = wrappingAdd(centreX, truncated(double(cx) / cz));
        p->screenY = wrappingAdd(centreY, truncated(double(cy) / cz));
        p->depth = truncated(a / cz + b);
        break;
      case OvProjectCameraSpace:
        p->screenX = std::bit_cast<int32_t>(cx);
        p->screenY = std::bit_cast<int32_t>(cy);
        break;
      default:
        p->screenX = wrappingAdd(centreX, int32_t(uint32_t(truncated(cx)) << 16));
        p->screenY = wrappingAdd(centreY, int32_t(uint32_t(truncated(cy)) << 16));
        p->depth = truncated((a - cz) * b);
        break;
    }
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
