// Texture coordinates computed for a whole clump (cylinder, sphere, box, reflection and environment
// mappings) and the sprite clump: a textured square that always faces the camera.
#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

#include "orvane/camera.h"
#include "orvane/clump_ops.h"
#include "orvane/library_state.h"
#include "orvane/texture.h"

using orvane::nullArgument;

namespace {

constexpr double kSpan = 126.0 * 256.0;  // 0..1 over texels 1..127
constexpr double kHalfSpan = 16128.0;    // 63 texels: -1..1 over texels 1..127 around texel 64
constexpr int32_t kMiddle = 0x3F00;      // 63 texels; the added 0x100 makes it texel 64
constexpr uint32_t kFirstTexels = 0x01000100;
constexpr uint32_t kTexelMask = 0x7FFF7FFF;

int32_t truncated(double v) {
  if (!(v == v)) return 0;
  return int32_t(std::clamp(std::trunc(v), double(INT32_MIN), double(INT32_MAX)));
}

OvVector normalOf(const OvVertex& v) {
  return {v.normalX / 16384.0f, v.normalY / 16384.0f, v.normalZ / 16384.0f};
}

void storeWord(OvVertex& v, uint32_t word) {
  v.u = uint16_t(word & 0xFFFF);
  v.v = uint16_t(word >> 16);
}

// The packed word of texel positions U and V (8.8, one texel in from the frame's edge), bit 15 of
// each cleared; the vertex's coordinates count as given unless `given` is false.
void storeTexels(OvVertex& v, int32_t u, int32_t w, bool given = true) {
  storeWord(v, ((uint32_t(w) << 16) + uint32_t(u) + kFirstTexels) & kTexelMask);
  if (given) v.flags |= OvVertexGivenUV;
}

// x of the normal's direction in the x-z plane, on the unit circle.
double planeX(const OvVector& n) {
  OvVector flat{n.x, 0.0f, n.z};
  if (flat.x == 0.0f && flat.z == 0.0f)
    flat = {1.0f, 0.0f, 0.0f};
  else
    OvNormalizeVector(&flat);
  return std::clamp(double(flat.x), -1.0, 1.0);
}

template <class Compute>
OvClump* forEachVertex(OvClump* clump, Compute compute) {
  if (OvVertexArray* a = clump->vertices)
    for (int32_t s = OvCornerSlots; s < a->length; ++s) compute(a->slots()[s]);
  return clump;
}

// The local-to-world matrix brought up to date and its inverse recomputed when stale.
const OvMatrix& inverseOf(OvClump* clump) {
  OvUpdateClumpLTM(clump);
  if (clump->ltm.changed) {
    OvMatrixInvert(&clump->ltm, &clump->inverseLtm);
    clump->ltm.changed = 0;
  }
  return clump->inverseLtm;
}

}  // namespace

OvClump* OvMapTextureCylinder(OvClump* clump) {
  if (nullArgument(clump)) return nullptr;
  OvVector lo, hi;
  OvGetClumpBBox(clump, &lo, &hi);
  const double height = double(hi.y) - lo.y;
  return forEachVertex(clump, [&](OvVertex& v) {
    const int32_t u = truncated((std::acos(planeX(normalOf(v))) / std::numbers::pi + 0.5) * kSpan);
    // A clump without height maps every vertex to the top row.
    const int32_t w = height > 0.0 ? truncated((double(hi.y) - v.y) / height * kSpan) : 0;
    storeTexels(v, u, w);
  });
}

OvClump* OvMapTextureSphere(OvClump* clump) {
  if (nullArgument(clump)) return nullptr;
  return forEachVertex(clump, [](OvVertex& v) {
    const OvVector n = normalOf(v);
    const int32_t u = truncated(std::acos(planeX(n)) / (std::numbers::pi / 2) * kHalfSpan) + kMiddle;
    storeTexels(v, u, truncated(n.y * kHalfSpan) + kMiddle);
  });
}

OvClump* OvMapTextureBox(OvClump* clump) {
  if (nullArgument(clump)) return nullptr;
  return forEachVertex(clump, [](OvVertex& v) {
    const float ax = std::fabs(float(v.normalX)), ay = std::fabs(float(v.normalY)),
                az = std::fabs(float(v.normalZ));
    float a, b;
    if (ax > ay && ax > az) {
      a = v.z, b = v.y;
    } else if (ay >= ax && ay > az) {
      a = v.x, b = v.z;
    } else {
      a = v.x, b = v.y;
    }
    storeTexels(v, truncated(a * kHalfSpan) + kMiddle, truncated(-b * kHalfSpan) + kMiddle);
  });
}

OvClump* OvMapTextureReflection(OvClump* clump) {
  if (nullArgument(clump)) return nullptr;
  const OvCamera* camera = OvGetCurrentCamera();
  if (!camera) {  // the viewing direction needs the camera being updated
    OvSetError(OvErrNullArgument);
    return nullptr;
  }
  const OvMatrix& inverse = inverseOf(clump);
  const OvMatrix& ltm = clump->ltm;
  return forEachVertex(clump, [&](OvVertex& v) {
    const OvVector n = normalOf(v);
    OvVector normal{n.x * inverse.m[0][0] + n.y * inverse.m[0][1] + n.z * inverse.m[0][2],
                    n.x * inverse.m[1][0] + n.y * inverse.m[1][1] + n.z * inverse.m[1][2],
                    n.x * inverse.m[2][0] + n.y * inverse.m[2][1] + n.z * inverse.m[2][2]};
    OvUnitVector(&normal, &normal);
    OvVector e;
    if (camera->projection == OvParallel) {
      e = camera->lookAt;
    } else {
      OvVector world{v.x, v.y, v.z};
      OvTransformPoint(&world, &ltm);
      e = {world.x - camera->position.x, world.y - camera->position.y, world.z - camera->position.z};
    }
    const double k = double(e.x) * normal.x + double(e.z) * normal.z, m = double(e.y) * normal.y;
    OvVector r;
    if (k > 0.0) {
      const double t = 2 * (m - k);
      r = {float(-(e.x + normal.x * t)), float(e.y - normal.y * t), float(-(e.z + normal.z * t))};
    } else {
      const double t = 2 * (m + k);
      r = {float(e.x - t * normal.x), float(e.y - t * normal.y), float(e.z - t * normal.z)};
    }
    OvUnitVector(&r, &r);
    const double rx = std::clamp(double(r.x), -1.0, 1.0), ry = std::clamp(-double(r.y), -1.0, 1.0);
    storeTexels(v, truncated(rx * kHalfSpan) + kMiddle, truncated(ry * kHalfSpan) + kMiddle, false);
  });
}

OvClump* OvMapTextureEnvironment(OvClump* clump) {
  if (nullArgument(clump)) return nullptr;
  const OvMatrix& inverse = inverseOf(clump);
  OvFixedVector rows[2];
  for (int r = 0; r < 2; ++r) {
    rows[r] = {truncated(inverse.m[r][0] * 65536.0), truncated(inverse.m[r][1] * 65536.0),
               truncated(inverse.m[r][2] * 65536.0)};
    OvNormalizeFixedVector(&rows[r]);
  }
  // 32-bit products and sums, as the fixed-point arithmetic has them.
  auto dot = [](const OvFixedVector& a, const OvVertex& v) {
    return int32_t(uint32_t(a.x) * uint32_t(int32_t(v.normalX)) +
                   uint32_t(a.y) * uint32_t(int32_t(v.normalY)) +
                   uint32_t(a.z) * uint32_t(int32_t(v.normalZ)));
  };
  auto texel = [](int32_t d) {
    return uint32_t(int32_t((int64_t(0x40000000) - int64_t(d >> 14) * 16383) >> 16));
  };
  return forEachVertex(clump, [&](OvVertex& v) {
    const uint32_t u = texel(dot(rows[0], v)), w = texel(dot(rows[1], v));
    storeWord(v, (w << 16) | (u & 0xFFFF));
  });
}

// ---- The sprite clump
// --------------------------------------------------------------------------------------

OvClump* OvCreateSpriteClump(OvTexture* texture) {
  if (nullArgument(texture)) return nullptr;
  OvClump* c = OvCreateClump(4, 1);
  if (!c) return nullptr;
  const OvVector corners[4] = {{0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}, {-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}};
  for (const OvVector& p : corners) {
    if (!OvAddClumpVertex(c, p.x, p.y, p.z)) {
      OvDestroyClump(c);
      return nullptr;
    }
  }
  const int32_t square[4] = {1, 2, 3, 4};
  // The image's top row lies along the square's top edge.
  const OvTexCoord coords[4] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
  OvPolygon* p = OvAddPolygonToClump(c, 4, square);
  if (!p || !OvSetPolygonTextureCoords(p, coords) || !OvSetPolygonTexture(p, texture) ||
      !OvSetPolygonTextureModes(p, 0) || !OvSetClumpAxisAlignment(c, OvAlignXyz)) {
    OvDestroyClump(c);
    return nullptr;
  }
  return c;
}
