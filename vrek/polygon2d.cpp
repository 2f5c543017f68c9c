// 2D polygons: Sutherland-Hodgman clipping to the viewport, mapping, trapezoid groups and their sending.
#include "vrek/polygon2d.h"

#include <algorithm>
#include <array>
#include <utility>

#include "vrek/engine_registers.h"
#include "vrek/polyline2d.h"

namespace vrek {

namespace {

__extension__ typedef __int128 i128;  // products of two 33-bit differences

uint32_t writeGroup(uint32_t p, uint32_t header, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  wr32(p, header);
  wr32(p + 4, a);
  wr32(p + 8, b);
  wr32(p + 12, c);
  wr32(p + 16, d);
  return p + kGroupDwords * 4;
}

// One edge from its upper end s to its lower end e, as (dy, x, inc, err) for the edge walker, and its
// direction bit set or cleared in dir.
uint32_t appendEdge(uint32_t p, uint32_t header, uint32_t bit, DevicePoint s, DevicePoint e, uint32_t& dir) {
  int32_t dy = e.y - s.y, dx = e.x - s.x;
  if (dx >= 0) {
    dir &= ~bit;
    return writeGroup(p, header, uint32_t(dy), uint32_t(s.x), uint32_t(-dx), uint32_t(-dx));
  }
  dir |= bit;
  return writeGroup(p, header, uint32_t(dy), uint32_t(s.x), uint32_t(dx), uint32_t(dx + dy - 1));
}

uint32_t leftEdge(uint32_t p, DevicePoint s, DevicePoint e, uint32_t& dir) {
  return appendEdge(p, fill::kGroupLeftEdge, fill::kLeftMovesLeft, s, e, dir);
}
uint32_t rightEdge(uint32_t p, DevicePoint s, DevicePoint e, uint32_t& dir) {
  return appendEdge(p, fill::kGroupRightEdge, fill::kRightMovesLeft, s, e, dir);
}

// The 8 x 8 pattern phase of a triangle: its top vertex, so the pattern stays aligned to the screen.
uint32_t patternPhase(DevicePoint t) { return uint32_t(t.y & 7) << 4 | uint32_t(t.x & 7); }

uint32_t packDevice(DevicePoint v) { return uint32_t(uint16_t(v.y)) << 16 | uint16_t(v.x); }

}  // namespace

uint32_t polygonControlWord(const RenderContext& rc) {
  uint32_t control = fill::kControlFill | rc.rasterOp | fill::kControlFillBits;
  if (!ropIgnoresDestination(rc.rasterOp)) control |= lines::kControlReadsDestination;
  if (rc.flags & kFlagEngineBit30) control |= lines::kControlTransparent;
  return control;
}

void writePolygonSetup(const RenderContext& rc, uint32_t control) {
  writeReg(reg::kControl, control);
  writeReg(reg::kForeground, rc.colorPixel);
  const bool pattern = rc.flags & kFlagPattern;
  if (pattern) writeReg(reg::kBackground, rc.backPixel);
  for (uint32_t i = 0; i < 4; ++i) writeReg(reg::kPattern0 + 4 * i, pattern ? rc.pattern[i] : 0xFFFFFFFFu);
}

uint32_t appendTriangle(uint32_t p, DevicePoint a, DevicePoint b, DevicePoint c) {
  // Sort by y with three compare-exchanges; equal rows keep their order.
  auto order = [](DevicePoint& u, DevicePoint& v) {
    if (u.y > v.y) std::swap(u, v);
  };
  order(a, b);
  order(a, c);
  order(b, c);
  DevicePoint t = a, m = b, btm = c;
  uint32_t dir = fill::kDirectionStart;
  if (m.y == t.y) {
    // Flat top: one trapezoid between the two top vertices and the bottom one.
    if (t.x >= m.x) std::swap(t, m);
    p = leftEdge(p, t, btm, dir);
    p = rightEdge(p, m, btm, dir);
    return writeGroup(p, fill::kGroupFirstStart, uint32_t(t.y), uint32_t(btm.y - t.y), patternPhase(t), dir);
  }
  if (m.y == btm.y) {
    // Flat bottom: one trapezoid from the top vertex to the two bottom ones.
    if (m.x >= btm.x) std::swap(m, btm);
    p = leftEdge(p, t, m, dir);
    p = rightEdge(p, t, btm, dir);
    return writeGroup(p, fill::kGroupFirstStart, uint32_t(t.y), uint32_t(btm.y - t.y), patternPhase(t), dir);
  }
  // Which side of the long edge T-B the middle vertex lies on; only the sign is used.
  int64_t d = int64_t(m.x - t.x) * (btm.y - t.y) - int64_t(m.y - t.y) * (btm.x - t.x);
  if (d == 0) d = 1;
  const uint32_t upperRows = uint32_t(m.y - t.y), lowerRows = uint32_t(btm.y - m.y);
  if (d > 0) {
    p = leftEdge(p, t, btm, dir);
    p = rightEdge(p, t, m, dir);
    p = writeGroup(p, fill::kGroupFirstStart, uint32_t(t.y), upperRows, patternPhase(t), dir);
    p = rightEdge(p, m, btm, dir);
  } else {
    p = leftEdge(p, t, m, dir);
    p = rightEdge(p, t, btm, dir);
    p = writeGroup(p, fill::kGroupFirstStart, uint32_t(t.y), upperRows, patternPhase(t), dir);
    p = leftEdge(p, m, btm, dir);
  }
  return writeGroup(p, fill::kGroupSecondStart, uint32_t(m.y), lowerRows, dir, dir);
}

uint32_t appendOutline(uint32_t p, std::span<const DevicePoint> v, uint32_t control) {
  struct Slot {
    uint8_t index;
    uint32_t value;
  };
  std::array<Slot, 16> slots{};
  size_t n = 0;
  const size_t last = v.size() - 1;
  slots[n++] = {fill::kIndexControl, (control & ~0xFu) | 1u};
  slots[n++] = {fill::kIndexLineStart, packDevice(v[last])};
  for (size_t k = last; k-- > 0;) slots[n++] = {fill::kIndexLineEnd, packDevice(v[k])};
  slots[n++] = {fill::kIndexLineEnd, packDevice(v[last])};
  // At least one slot brings the fill control word back; the rest pad the last group.
  do {
    slots[n++] = {fill::kIndexControl, control};
  } while (n % 4 != 0);
  for (size_t g = 0; g < n; g += 4) {
    uint32_t header = 0;
    for (size_t k = 0; k < 4; ++k) header |= uint32_t(slots[g + k].index) << (8 * k);
    p = writeGroup(p, header, slots[g].value, slots[g + 1].value, slots[g + 2].value, slots[g + 3].value);
  }
  return p;
}

void sendPerClipRect(uint32_t buffer, uint32_t end) {
  const ClipRects rects = loadedClipRects();
  const bool dma = engine().transferMethod == kTransferDma;
  for (uint32_t i = 0; i < rects.count(); ++i) {
    // The card may still be reading this buffer for the previous rectangle.
    if (dma) transferWait();
    CompiledRect r = rects.at(i);
    writeGroup(buffer, kGroupClipRect, r.left, r.right, r.top, r.bottom);
    sendCommands(buffer, end);
  }
}

namespace {

struct Vertex {
  int64_t x, y;
};
using VertexList = std::array<Vertex, 8>;

template <bool Wide>
struct PolygonFormat {
  static constexpr uint16_t kOpcode = Wide ? kOpPolygon32 : kOpPolygon;
  static constexpr uint32_t kBytes = Wide ? 8 : 4;
  static Vertex read(uint32_t at) {
    if constexpr (Wide) {
      return {rdi32(at), rdi32(at + 4)};
    } else {
      uint32_t v = rd32(at);
      return {v & 0xFFFF, v >> 16};
    }
  }
  // Viewport bounds as the clipping compares them: the low 16 bits for 16-bit vertices.
  static int64_t bound(int32_t v) { return Wide ? int64_t(v) : int64_t(uint16_t(v)); }
  static DevicePoint device(const RenderContext& rc, Vertex v) {
    if constexpr (Wide)
      return {int16_t(mapX32(rc, int32_t(v.x))), int16_t(mapY32(rc, int32_t(v.y)))};
    else
      return {int16_t(mapX16(rc, uint32_t(v.x))), int16_t(mapY16(rc, uint32_t(v.y)))};
  }
};

// One Sutherland-Hodgman pass against the line x = c (vertical) or y = c. keep tells whether a vertex
// lies inside. Walks the edge from the last vertex to the first, then each vertex to the next; outputs
// each inside start point and the crossing of each edge that leaves or enters. Stops at eight vertices.
template <class Keep>
uint32_t clipPass(const VertexList& in, uint32_t n, VertexList& out, bool vertical, int64_t c, Keep keep) {
  uint32_t o = 0;
  for (uint32_t k = 0; k < n && o < out.size(); ++k) {
    const Vertex& p = in[(k + n - 1) % n];
    const Vertex& q = in[k];
    const bool pin = keep(p), qin = keep(q);
    if (pin) out[o++] = p;
    if (pin == qin || o == out.size()) continue;
    // From the inside point towards the outside one, truncating toward zero.
    const Vertex& i = pin ? p : q;
    const Vertex& x = pin ? q : p;
    if (vertical)
      out[o++] = {c, i.y + int64_t(i128(x.y - i.y) * (i.x - c) / (i.x - x.x))};
    else
      out[o++] = {i.x + int64_t(i128(x.x - i.x) * (i.y - c) / (i.y - x.y)), c};
  }
  return o;
}

// Clips the list to the viewport in place; returns the vertex count, 0 when fewer than three remain.
template <bool Wide>
uint32_t clipPolygon(const RenderContext& rc, VertexList& list, uint32_t n) {
  using F = PolygonFormat<Wide>;
  const int64_t x0 = F::bound(rc.viewport.x0), x1 = F::bound(rc.viewport.x1);
  const int64_t y0 = F::bound(rc.viewport.y0), y1 = F::bound(rc.viewport.y1);
  VertexList other{};
  n = clipPass(list, n, other, true, x0, [&](const Vertex& v) { return v.x >= x0; });
  if (n <= 2) return 0;
  n = clipPass(other, n, list, true, x1, [&](const Vertex& v) { return v.x <= x1; });
  if (n <= 2) return 0;
  n = clipPass(list, n, other, false, y1, [&](const Vertex& v) { return v.y <= y1; });
  if (n <= 2) return 0;
  n = clipPass(other, n, list, false, y0, [&](const Vertex& v) { return v.y >= y0; });
  return n <= 2 ? 0 : n;
}

// The clip routines of the 16-bit and 32-bit packets.
uint32_t ClipPolygon16(const RenderContext& rc, VertexList& list, uint32_t n) { return clipPolygon<false>(rc, list, n); }
uint32_t ClipPolygon32(const RenderContext& rc, VertexList& list, uint32_t n) { return clipPolygon<true>(rc, list, n); }

// The fan around V0, last triangle first: (V0, Vk, Vk+1) for k from n - 2 down to 1, each in the
// vertex order of the ten-slot layout V0 V1 V2 V3 V0 V4 V5 V0 V6 V7.
uint32_t appendFan(uint32_t p, std::span<const DevicePoint> v) {
  const size_t n = v.size();
  if (n >= 8) p = appendTriangle(p, v[0], v[6], v[7]);
  if (n >= 7) p = appendTriangle(p, v[5], v[0], v[6]);
  if (n >= 6) p = appendTriangle(p, v[0], v[4], v[5]);
  if (n >= 5) p = appendTriangle(p, v[3], v[0], v[4]);
  if (n >= 4) p = appendTriangle(p, v[2], v[3], v[0]);
  return appendTriangle(p, v[0], v[1], v[2]);
}

template <bool Wide>
Routine fillPolygon();
// The fill routines of the 16-bit and 32-bit packets: the current packet and every following one with
// the same opcode and RC.
Routine FillPolygon16() { return fillPolygon<false>(); }
Routine FillPolygon32() { return fillPolygon<true>(); }

template <bool Wide>
Routine fillPolygon() {
  using F = PolygonFormat<Wide>;
  EngineState& e = engine();
  const uint32_t rcAddr = e.currentRc;
  for (;;) {
    // Only 3 and 4 are meant; any other count reads (and clips) four vertices.
    const uint32_t count = packetCount() == 3 ? 3 : 4;
    const uint32_t len = kPacketHeader + count * F::kBytes;
    if (!packetFits(len)) return badPacket();
    const RenderContext& rc = currentRc();
    VertexList list{};
    for (uint32_t i = 0; i < count; ++i) list[i] = F::read(packetData(kPacketHeader + i * F::kBytes));
    advance(len);
    const uint32_t n = (rc.flags & kFlagNoWindowClip) ? count
                       : Wide                          ? ClipPolygon32(rc, list, count)
                                                       : ClipPolygon16(rc, list, count);
    const uint32_t buffer = takeCommandBuffer();
    if (n >= 3) {
      std::array<DevicePoint, 8> device{};
      for (uint32_t i = 0; i < n; ++i) device[i] = F::device(rc, list[i]);
      const std::span<const DevicePoint> v(device.data(), n);
      uint32_t p = buffer + fill::kClipGroupBytes;
      p = (rc.flags & kFlagStateBit11) ? appendOutline(p, v, e.polygonControl) : appendFan(p, v);
      sendPerClipRect(buffer, p);
    }
    if (!nextPacketIs(F::kOpcode, rcAddr)) return {Wide ? FillPolygon32 : FillPolygon16};
  }
}

template <bool Wide>
Routine polygonHandler() {
  EngineState& e = engine();
  constexpr uint16_t op = PolygonFormat<Wide>::kOpcode;
  if (primitivePrologue((e.setupId & 0xFFFF) == op ? e.setupId : op)) {
    fifoWait(7);
    const RenderContext& rc = currentRc();
    e.polygonControl = polygonControlWord(rc);
    writePolygonSetup(rc, e.polygonControl);
    e.setupId = op;
  }
  return Wide ? FillPolygon32() : FillPolygon16();
}

}  // namespace

Routine OpPolygon() { return polygonHandler<false>(); }
Routine OpPolygon32() { return polygonHandler<true>(); }

}  // namespace vrek
