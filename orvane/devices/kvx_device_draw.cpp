// The KVX device's polygon drawing: fans of screen triangles batched into triangle-list packets,
// opacity as the card's stipple, the depth test switched per polygon, and the facing test.
#include <array>
#include <cstring>

#include "orvane/devices/kvx_device.h"
#include "platform/pc.h"
#include "vrek/constants.h"

using namespace orvane::kvx;

namespace {

constexpr uint32_t kDepthMode = 1;
constexpr uint32_t kVertexDwords = 6;  // x, y (pixels), depth, red, green, blue (floats)

// Transparency percent of an opacity byte; 100 is not drawn at all.
constexpr uint16_t transparencyOf(uint8_t opacity) {
  if (opacity >= 192) return 0;
  if (opacity >= 96) return 50;
  if (opacity >= 48) return 75;
  if (opacity >= 16) return 88;
  return 100;
}

// Depth test on or off for frameContext, flushing what was drawn with the other setting first.
[[gnu::noinline]] bool switchDepthTest(KvxDeviceState& k, int32_t on) {
  if (!OvKvxFlushTriangles()) return false;
  uint32_t p = k.packetBuffer;
  p += cvnMakeSetZBuffer(p, k.frameContext, uint16_t(on), kDepthMode);
  cvnMakeEnd(p);
  if (!postPackets()) return false;
  k.depthTest = on;
  return true;
}
bool setDepthTest(KvxDeviceState& k, int32_t on) { return k.depthTest == on || switchDepthTest(k, on); }

// The stipple of a transparency class for frameContext, flushing what was drawn with the other first.
[[gnu::noinline]] bool setTransparency(KvxDeviceState& k, uint16_t percent) {
  if (!OvKvxFlushTriangles()) return false;
  uint32_t p = k.packetBuffer;
  p += makeSetMaterialPercent(p, k.frameContext, percent);
  cvnMakeEnd(p);
  if (!postPackets()) return false;
  k.transparency = percent;
  return true;
}

// One triangle vertex as the card takes it.
using VertexWords = std::array<uint32_t, kVertexDwords>;
VertexWords vertexWords(const KvxDeviceState& k, const OvVertex& v, int32_t level, uint32_t color) {
  const auto& row = (*k.shadeTable)[size_t(level)];
  // Screen positions are not negative after clipping: the shifts are logical.
  const int32_t x = int32_t(uint32_t(v.screenX) >> 16) + k.viewportOrigin.x;
  const int32_t y = int32_t(uint32_t(v.screenY) >> 16) + k.viewportOrigin.y;
  // Nearer is larger in the library's depth and smaller on the card.
  const float depth = float(uint32_t(0xFFFF) - uint32_t(v.depth));
  const float rgb[3] = {row[color >> 27 & 31], row[color >> 19 & 31], row[color >> 11 & 31]};
  VertexWords words;
  std::memcpy(&words[0], &x, 4);
  std::memcpy(&words[1], &y, 4);
  std::memcpy(&words[2], &depth, 4);
  std::memcpy(&words[3], rgb, 12);
  return words;
}

// The fan of a polygon into the batch: (0, k + 1, k) for k = m - 2 down to 1. A fan longer than a
// batch goes in several.
template <bool Shaded>
[[gnu::always_inline]] inline void drawPolygon(KvxDeviceState& k, OvPolygon* polygon) {
  const int32_t m = polygon->vertexCount;
  if (m < 3) return;  // clipping can leave fewer; they cover nothing
  const uint16_t percent = transparencyOf(polygon->material.opacity);
  if (percent == 100) return;
  if (percent != k.transparency && !setTransparency(k, percent)) return;
  const int32_t n = m - 2;
  if (k.pendingTriangles + n > kBatchTriangles && !OvKvxFlushTriangles()) return;
  OvVertex* const* v = polygon->vertices();
  const uint32_t color = polygon->material.color;
  const int32_t flatLevel = polygon->facetShade & 31;
  // The buffer is checked once a batch: it stays where it is until the close, and a flush keeps it.
  if (k.pendingTriangles == 0 || !k.batchWords)
    k.batchWords = pc::ptr<uint8_t>(k.triangleBuffer, 4 * size_t(kTriangleBufferDwords));
  uint8_t* const batch = k.batchWords;
  const auto wordsOf = [&](const OvVertex* corner) {
    return vertexWords(k, *corner, Shaded ? (corner->shade >> 16) & 31 : flatLevel, color);
  };
  if (m == 3) {  // the usual case: one triangle, (0, 2, 1)
    const std::array<VertexWords, 3> corners{wordsOf(v[0]), wordsOf(v[2]), wordsOf(v[1])};
    std::memcpy(batch + 4 * (2 + kTriangleDwords * uint32_t(k.pendingTriangles)), corners.data(),
                sizeof corners);
    ++k.pendingTriangles;
    return;
  }
  // Each corner is converted once: the first is in every triangle, the others in two neighbours.
  const VertexWords first = wordsOf(v[0]);
  VertexWords next = wordsOf(v[m - 1]);
  for (int32_t t = m - 2; t >= 1; --t) {
    if (k.pendingTriangles == kBatchTriangles) OvKvxFlushTriangles();
    const VertexWords corner = wordsOf(v[t]);
    uint8_t* const to = batch + 4 * (2 + kTriangleDwords * uint32_t(k.pendingTriangles));
    std::memcpy(to, first.data(), sizeof first);
    std::memcpy(to + sizeof first, next.data(), sizeof next);
    std::memcpy(to + 2 * sizeof first, corner.data(), sizeof corner);
    next = corner;
    ++k.pendingTriangles;
  }
}

}  // namespace

int32_t OvKvxFlushTriangles() {
  KvxDeviceState& k = device();
  if (k.pendingTriangles == 0) return 1;
  const uint32_t dwords = kTriangleDwords * uint32_t(k.pendingTriangles);
  const uint32_t words[2] = {uint32_t(vrek::kOpTriangleList) | dwords << 16, k.frameContext};
  std::memcpy(pc::ptr<uint8_t>(k.triangleBuffer, sizeof words), words, sizeof words);
  cvnMakeEnd(k.triangleBuffer + 4 * (2 + dwords));
  k.pendingTriangles = 0;
  return postList(k.triangleBuffer);
}

void OvKvxDrawNothing(OvPolygon*) {}

void OvKvxDrawFlat(OvPolygon* polygon) { drawPolygon<false>(device(), polygon); }
void OvKvxDrawShaded(OvPolygon* polygon) { drawPolygon<true>(device(), polygon); }

void OvKvxDrawFlatNoDepth(OvPolygon* polygon) {
  KvxDeviceState& k = device();
  if (setDepthTest(k, 0)) drawPolygon<false>(k, polygon);
}
void OvKvxDrawFlatDepth(OvPolygon* polygon) {
  KvxDeviceState& k = device();
  if (setDepthTest(k, 1)) drawPolygon<false>(k, polygon);
}
void OvKvxDrawShadedNoDepth(OvPolygon* polygon) {
  KvxDeviceState& k = device();
  if (setDepthTest(k, 0)) drawPolygon<true>(k, polygon);
}
void OvKvxDrawShadedDepth(OvPolygon* polygon) {
  KvxDeviceState& k = device();
  if (setDepthTest(k, 1)) drawPolygon<true>(k, polygon);
}

// Routines of their own for the translucent and textured pairs, so that a material's pair is told
// from the solid one by its routines.
void OvKvxDrawFlatNoDepth2(OvPolygon* polygon) { OvKvxDrawFlatNoDepth(polygon); }
void OvKvxDrawFlatDepth2(OvPolygon* polygon) { OvKvxDrawFlatDepth(polygon); }
void OvKvxDrawShadedNoDepth2(OvPolygon* polygon) { OvKvxDrawShadedNoDepth(polygon); }
void OvKvxDrawShadedDepth2(OvPolygon* polygon) { OvKvxDrawShadedDepth(polygon); }

// The library's exact integer test: sign bits decide products of opposite signs, 64-bit products
// the others, and collinear corners face away.
int32_t OvKvxFrontFacing(OvVertex* const* v) { return OvIntegerFrontFacing(v); }
