// The KVX device's polygon drawing: fans of screen triangles batched into triangle-list packets,
// opacity as the card's stipple, the depth test switched per polygon, and the facing test.
#include <array>
#include <cstring>

#include "orvane/devices/kvx_device.h"
#include "orvane/geometry.h"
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

// What a polygon's corners share on the way into the batch: the drawing origin, the shade table and
// which of its 32 entries are red, green and blue for the material's colour. The origin is held by
// value, as the stores into the batch could otherwise be taken to change it.
struct CornerWords {
  const ShadeTable& table;
  CardOffset origin;
  uint32_t red, green, blue;
  CornerWords(const KvxDeviceState& k, uint32_t color)
      : table(*k.shadeTable), origin(k.viewportOrigin), red(color >> 27 & 31), green(color >> 19 & 31),
        blue(color >> 11 & 31) {}

  // The six words of corner v at shade level `level` as the card takes them, at `to`: x, y (pixels),
  // depth, red, green, blue (floats).
  [[gnu::always_inline]] void put(uint8_t* to, const OvVertex& v, int32_t level) const {
    const auto& row = table[size_t(level)];
    // Screen positions are not negative after clipping: the shifts are logical.
    const int32_t xy[2] = {int32_t(uint32_t(v.screenX) >> 16) + origin.x,
                           int32_t(uint32_t(v.screenY) >> 16) + origin.y};
    // Nearer is larger in the library's depth and smaller on the card.
    const float values[4] = {float(uint32_t(0xFFFF) - uint32_t(v.depth)), row[red], row[green], row[blue]};
    std::memcpy(to, xy, sizeof xy);
    std::memcpy(to + sizeof xy, values, sizeof values);
  }
};
constexpr size_t kCornerBytes = 4 * kVertexDwords;

// The shade level of a corner: its own light when shaded, else the polygon's.
template <bool Shaded>
int32_t levelOf(const OvVertex& corner, int32_t flatLevel) {
  return Shaded ? (corner.shade >> 16) & 31 : flatLevel;
}

// Where triangle t of the batch starts.
uint8_t* triangleAt(uint8_t* batch, int32_t t) { return batch + 4 * (2 + kTriangleDwords * uint32_t(t)); }

// The fan of an m-corner polygon, (0, k + 1, k) for k = m - 2 down to 1, into consecutive triangles of
// the batch from `to`: each corner is converted once where it first lies, and copied from there into
// the next triangle.
template <bool Shaded>
[[gnu::always_inline]] inline void putFan(const CornerWords& words, OvVertex* const* v, int32_t m,
                                          int32_t flatLevel, uint8_t* to) {
  const auto put = [&](uint8_t* at, const OvVertex& corner) {
    words.put(at, corner, levelOf<Shaded>(corner, flatLevel));
  };
  put(to, *v[0]);
  put(to + kCornerBytes, *v[m - 1]);
  put(to + 2 * kCornerBytes, *v[m - 2]);
  for (int32_t t = m - 3; t >= 1; --t) {
    uint8_t* const next = to + 4 * kTriangleDwords;
    std::memcpy(next, to, kCornerBytes);
    std::memcpy(next + kCornerBytes, to + 2 * kCornerBytes, kCornerBytes);
    put(next + 2 * kCornerBytes, *v[t]);
    to = next;
  }
}

// A polygon into the batch, flushing first what does not fit with it. A fan longer than a batch goes
// in several.
template <bool Shaded>
[[gnu::noinline]] void drawFan(KvxDeviceState& k, OvPolygon* polygon) {
  const int32_t m = polygon->vertexCount;
  if (m < 3) return;  // clipping can leave fewer; they cover nothing
  const uint16_t percent = transparencyOf(polygon->material.opacity);
  if (percent == 100) return;
  if (percent != k.transparency && !setTransparency(k, percent)) return;
  const int32_t n = m - 2;
  if (k.pendingTriangles + n > kBatchTriangles && !OvKvxFlushTriangles()) return;
  OvVertex* const* v = polygon->vertices();
  const CornerWords words(k, polygon->material.color);
  const int32_t flatLevel = polygon->facetShade & 31;
  // The buffer is checked once a batch: it stays where it is until the close, and a flush keeps it.
  if (k.pendingTriangles == 0 || !k.batchWords)
    k.batchWords = pc::ptr<uint8_t>(k.triangleBuffer, 4 * size_t(kTriangleBufferDwords));
  if (k.pendingTriangles + n <= kBatchTriangles) {
    putFan<Shaded>(words, v, m, flatLevel, triangleAt(k.batchWords, k.pendingTriangles));
    k.pendingTriangles += n;
    return;
  }
  // Longer than a batch: each corner is converted once, and the first and the previous one are kept
  // across the flushes.
  using Corner = std::array<uint8_t, kCornerBytes>;
  const auto wordsOf = [&](const OvVertex* corner) {
    Corner c;
    words.put(c.data(), *corner, levelOf<Shaded>(*corner, flatLevel));
    return c;
  };
  const Corner first = wordsOf(v[0]);
  Corner next = wordsOf(v[m - 1]);
  for (int32_t t = m - 2; t >= 1; --t) {
    if (k.pendingTriangles == kBatchTriangles) OvKvxFlushTriangles();
    const Corner corner = wordsOf(v[t]);
    uint8_t* const to = triangleAt(k.batchWords, k.pendingTriangles);
    std::memcpy(to, first.data(), kCornerBytes);
    std::memcpy(to + kCornerBytes, next.data(), kCornerBytes);
    std::memcpy(to + 2 * kCornerBytes, corner.data(), kCornerBytes);
    next = corner;
    ++k.pendingTriangles;
  }
}

// A polygon through the device. The usual one, a triangle of the opacity class last sent that fits in
// the batch being filled, goes straight in; every other goes through drawFan.
template <bool Shaded>
[[gnu::always_inline]] inline void drawPolygon(KvxDeviceState& k, OvPolygon* polygon) {
  const int32_t pending = k.pendingTriangles;
  if (polygon->vertexCount != 3 || pending == 0 || pending >= kBatchTriangles || !k.batchWords ||
      transparencyOf(polygon->material.opacity) != k.transparency) {
    drawFan<Shaded>(k, polygon);
    return;
  }
  putFan<Shaded>(CornerWords(k, polygon->material.color), polygon->vertices(), 3, polygon->facetShade & 31,
                 triangleAt(k.batchWords, pending));
  k.pendingTriangles = pending + 1;
}

}  // namespace

int32_t OvKvxFlushTriangles() {
  KvxDeviceState& k = device();
  if (k.pendingTriangles == 0) return 1;
  const uint32_t dwords = kTriangleDwords * uint32_t(k.pendingTriangles);
  // The header in front of the triangles and the end packet behind them, through the buffer the batch
  // was checked as (every pending triangle went there).
  uint8_t* const batch =
      k.batchWords ? k.batchWords : pc::ptr<uint8_t>(k.triangleBuffer, 4 * size_t(kTriangleBufferDwords));
  const uint32_t words[2] = {uint32_t(vrek::kOpTriangleList) | dwords << 16, k.frameContext};
  const uint16_t end[2] = {vrek::kOpEnd, 0};
  std::memcpy(batch, words, sizeof words);
  std::memcpy(batch + 4 * (2 + dwords), end, sizeof end);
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

// The library's exact integer test.
int32_t OvKvxFrontFacing(OvVertex* const* v) { return orvane::integerFrontFacing(v); }
