// Texture coordinates of vertices: 8.8 texels, u and v apart, set and read by vertex and by polygon.
#include <cmath>

#include "orvane/library_state.h"

using orvane::nullArgument;

namespace {

// 126 x 256 = 32256 steps span 0..1. So 0 packs to 0x100 and 1 packs to 32256 + 256 = 0x7F00,
// which is texel 127.
constexpr double kTexelSpan = 126.0 * 256.0;  // 0..1 covers texels 1..127, one texel inside each edge
constexpr uint16_t kFirstTexel = 0x100;

OvVertex* numberedVertex(OvClump* c, int32_t number) {
  // Vertices are numbered from 1. A clump without a vertex list counts 0, so every number is
  // refused.
  const int32_t count = c->vertices ? c->vertices->length - OvCornerSlots : 0;
  if (number < 1 || number > count) {
    OvSetError(OvErrBadVertexIndex);
    return nullptr;
  }
  return OvVertexAt(c->vertices, number);
}

int32_t numberOf(const OvPolygon* p, int32_t i) { return OvVertexIndex(p->owner->vertices, p->vertices()[i]); }

}  // namespace

// Truncates toward zero. For example, 0.5 gives 16128 + 256 = 0x4000, which is texel 64.
uint16_t OvPackTexCoord(double c) { return uint16_t(int32_t(std::trunc(c * kTexelSpan)) + kFirstTexel); }

// The top bit is ignored. Then 256 is subtracted and the result divided by the span, so 0x4000
// gives 16128 / 32256 = 0.5.
float OvUnpackTexCoord(uint16_t packed) { return float(int32_t(packed & 0x7FFF) - kFirstTexel) / 32256.0f; }

OvClump* OvSetVertexTextureCoords(OvClump* c, int32_t number, double u, double v) {
  if (nullArgument(c)) return nullptr;
  // The negated test also refuses NaN.
  if (!(u >= 0.0 && u <= 1.0 && v >= 0.0 && v <= 1.0)) {
    OvSetError(OvErrOutOfRange);
    return nullptr;
  }
  OvVertex* vx = numberedVertex(c, number);
  if (!vx) return nullptr;
  vx->u = OvPackTexCoord(u);
  vx->v = OvPackTexCoord(v);
  vx->flags |= OvVertexGivenUV;
  return c;
}

OvTexCoord* OvGetVertexTextureCoords(OvClump* c, int32_t number, OvTexCoord* out) {
  if (nullArgument(c, out)) return nullptr;
  const OvVertex* vx = numberedVertex(c, number);
  if (!vx) return nullptr;
  out->u = OvUnpackTexCoord(vx->u);
  out->v = OvUnpackTexCoord(vx->v);
  return out;
}

OvPolygon* OvSetPolygonTextureCoords(OvPolygon* p, const OvTexCoord* coords) {
  if (nullArgument(p, coords) || nullArgument(p->owner)) return nullptr;
  // coords[i] goes to the polygon's i-th vertex. On a failure, vertices already set keep their new
  // values, and any polygon sharing a vertex sees the change.
  for (int32_t i = 0; i < p->vertexCount; ++i)
    if (!OvSetVertexTextureCoords(p->owner, numberOf(p, i), coords[i].u, coords[i].v)) return nullptr;
  return p;
}

OvTexCoord* OvGetPolygonTextureCoords(OvPolygon* p, OvTexCoord* out) {
  if (nullArgument(p, out) || nullArgument(p->owner)) return nullptr;
  // out must hold vertexCount entries. Reading stops at the first bad vertex number.
  for (int32_t i = 0; i < p->vertexCount; ++i)
    if (!OvGetVertexTextureCoords(p->owner, numberOf(p, i), &out[i])) return nullptr;
  return out;
}
