// Render contexts and clip lists: allocation, clip compilation, OpSetClipList, OpResetState, segment clipping.
#include <algorithm>
#include <cstring>
#include <limits>

#include "vrek/boards.h"
#include "vrek/engine_state.h"
#include "vrek/packets.h"

namespace vrek {

namespace {

// Compiles `groups` groups {x0, y0, x1, y1}: x values stay, y values become the linear pixel address of
// the row start in the buffer at `origin`.
// Each group is read whole before it is written, so a destination overlapping the source compiles as
// group-by-group copying would.
void compileClip(uint32_t dst, uint32_t src, uint32_t groups, uint32_t pitch, uint32_t origin) {
  const uint8_t* const from = pc::ptr<const uint8_t>(src, 16 * size_t(groups));
  uint8_t* const to = host(dst, 16 * size_t(groups));
  for (uint32_t g = 0; g < groups; ++g) {
    uint32_t v[4];
    std::memcpy(v, from + 16 * g, sizeof v);
    v[1] = v[1] * pitch + origin;
    v[3] = v[3] * pitch + origin;
    std::memcpy(to + 16 * g, v, sizeof v);
  }
}

bool flippedBuffers(const RenderContext& rc) {
  return (rc.frontBuffer == 1 && rc.backBuffer == 2) || (rc.frontBuffer == 2 && rc.backBuffer == 1);
}

uint32_t libraryPacketBuffer() {
  Library& L = lib();
  if (!L.packetBuffer) L.packetBuffer = cvnAllocBuffer(kLibraryPacketDwords).off;
  return L.packetBuffer;
}

constexpr uint32_t kResetScratch = 192;  // OpResetState's nested packets within the scratch area

}  // namespace

Routine OpSetClipList() {
  EngineState& e = engine();
  const uint32_t packet = e.currentPacket;
  uint32_t count = rd16(packet + 2);
  if (!packetFits(e, 12 + 4 * count)) return badPacket();
  uint32_t cl = rd32(packet + 8), body = packet + 12;
  int32_t n = count >= 4 ? rdi32(body) : -1;
  uint32_t groups = count / 4;
  // The body must be n rectangles (0 taken as 1) between the header group and the bound, and the CL
  // must have room for every compiled copy the mode keeps.
  uint32_t copies = e.twoOrigins ? 2 : 1;
  if (n < 0 || count % 4 != 0 || uint32_t(std::max(n, 1)) + 2 != groups ||
      !guestRange(cl, copies * 16 * groups))
    return badPacket();
  RenderContext& rc = currentRc();
  if (e.twoOrigins)
    rc.clipListA = cl;
  else
    rc.clipList = cl;
  compileClip(cl, body, groups, e.pitch, e.originA);
  if (e.twoOrigins) {
    // Copy B lies directly behind copy A, whose count was taken as at least 1.
    uint32_t b = cl + 16 * groups;
    compileClip(b, body, groups, e.pitch, e.originB);
    rc.clipListB = b;
    if (rdi32(cl) == 0) wr32(cl, 1);
    if (rdi32(b) == 0) wr32(b, 1);
    rc.clipList = flippedBuffers(rc) ? b : cl;
  }
  if (n == 0) {
    n = 1;
    wr32(rc.clipList, 1);
  }
  rc.flags = n != 1 ? rc.flags | kFlagManyClipRects : rc.flags & ~kFlagManyClipRects;
  uint32_t bound = body + 16 * (groups - 1);
  rc.clipBound = {rdi32(bound), rdi32(bound + 4), rdi32(bound + 8), rdi32(bound + 12)};
  e.loadedRc = kNone;
  e.currentPacket += 12 + 4 * count;
  return {OpSetClipList};
}

Routine OpResetState() {
  Library& L = lib();
  EngineState& e = L.engine;
  uint32_t rc = e.currentRc;
  std::memmove(host(rc, kRenderContextSize), host(L.statics.defaultImage, kRenderContextSize), kRenderContextSize);
  if (rc == e.bufferOwner) {
    uint32_t list = L.statics.scratch + kResetScratch;
    uint32_t p = list + cvnMakeSelectBuffers(list, rc, 0, 0);
    cvnMakeEnd(p);
    nestedRun(list);
  }
  e.loadedRc = kNone;
  advance(kPacketHeader);
  return {OpResetState};
}

}  // namespace vrek

using namespace vrek;

uint32_t cvnAllocRC(uint32_t) {
  uint32_t rc = cvnAllocBuffer(kRenderContextSize / 4).off;
  if (!rc) return 0;
  uint32_t buf = libraryPacketBuffer();
  int ok = 0;
  if (buf) {
    uint32_t p = buf;
    p += cvnMakeResetState(p, rc);
    p += cvnMakeSetRasterOp(p, rc, 0xCCCC);
    cvnMakeEnd(p);
    ok = cvnPostBuffer(buf, pc::kFlatData);
  }
  if (!ok) {
    cvnFreeRC(rc);
    return 0;
  }
  return rc;
}

ClipList cvnAllocCL(uint32_t n) {
  uint64_t bytes = 32 * (uint64_t(n) + 1) + 32;  // room for two compiled copies of n rectangles
  if (bytes / 4 > std::numeric_limits<uint32_t>::max()) return 0;
  return cvnAllocBuffer(uint32_t(bytes / 4)).off;
}

int cvnSetCL(uint32_t rc, ClipList cl, uint32_t clipRectList) {
  if (!guestRange(clipRectList, 16)) return 0;
  int32_t n = rdi32(clipRectList);
  if (n < 0) return 0;
  uint32_t rects = uint32_t(std::max(n, 1));
  if (rects > kMaxSetClRects) return 0;
  uint32_t dwords = 4 + 4 * rects + 4;  // n and the header words, the rectangles, the bound
  if (!guestRange(clipRectList, dwords * 4)) return 0;
  uint32_t buf = libraryPacketBuffer();
  if (!buf) return 0;
  wr16(buf, kOpSetClipList);
  wr16(buf + 2, uint16_t(4 * rects + 8));
  wr32(buf + 4, rc);
  wr32(buf + 8, cl);
  std::memmove(host(buf + 12, dwords * 4), host(clipRectList, dwords * 4), dwords * 4);
  cvnMakeEnd(buf + 12 + dwords * 4);
  return cvnPostBuffer(buf, pc::kFlatData);
}

// The selected RC is the current board's; before any board exists the library keeps it itself.
void cvnSelectRC(uint32_t rc) {
  BoardState& s = boards();
  if (s.current < s.count)
    s.rc[s.current] = rc;
  else
    lib().selectedRc = rc;
}

uint32_t cvnSelectedRC() {
  const BoardState& s = boards();
  return s.current < s.count ? s.rc[s.current] : lib().selectedRc;
}

// ---- Segment clipping ----------------------------------------------------------------------------

namespace {

__extension__ typedef __int128 i128;  // products of two 32-bit differences need 65 bits

struct Viewport {
  int32_t x0, y0, x1, y1;
};

unsigned outcode(const Viewport& v, int32_t x, int32_t y) {
  return (y < v.y0 ? 1u : 0u) | (y > v.y1 ? 2u : 0u) | (x < v.x0 ? 4u : 0u) | (x > v.x1 ? 8u : 0u);
}

int32_t clampInt(i128 v) {
  return int32_t(std::clamp<i128>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

enum class Edge { None, X0, X1, Y0, Y1 };
constexpr Edge kEdgeOf[16] = {Edge::None, Edge::Y0,   Edge::Y1, Edge::None, Edge::X0, Edge::X0,
                              Edge::X0,   Edge::None, Edge::X1, Edge::X1,   Edge::X1, Edge::None,
                              Edge::None, Edge::None, Edge::None, Edge::None};

// Moves q onto the edge along the segment from p; returns q's new outcode on the other axis, or
// nullopt-like 0x10 when the segment runs parallel to the edge (it cannot reach it).
unsigned clipTo(const Viewport& v, Edge edge, int32_t px, int32_t py, int32_t& qx, int32_t& qy) {
  switch (edge) {
    case Edge::X0:
    case Edge::X1: {
      int32_t x = edge == Edge::X0 ? v.x0 : v.x1;
      i128 div = i128(px) - qx;
      if (div == 0) return 0x10;
      qy = clampInt(py + (i128(px) - x) * (i128(qy) - py) / div);
      qx = x;
      return outcode(v, qx, qy) & 3u;
    }
    case Edge::Y0:
    case Edge::Y1: {
      int32_t y = edge == Edge::Y0 ? v.y0 : v.y1;
      i128 div = i128(py) - qy;
      if (div == 0) return 0x10;
      qx = clampInt(px + (i128(py) - y) * (i128(qx) - px) / div);
      qy = y;
      return outcode(v, qx, qy) & 12u;
    }
    case Edge::None:
      break;
  }
  return outcode(v, qx, qy);
}

}  // namespace

int cvnClipSegment(SegmentEnds& s) {
  const RenderContext& rc = currentRc();
  Viewport v{rc.viewport.x0, rc.viewport.y0, rc.viewport.x1, rc.viewport.y1};
  unsigned p = outcode(v, s.x0, s.y0), q = outcode(v, s.x1, s.y1);
  for (int step = 0; step < 2 && q != 0; ++step) {
    q = clipTo(v, kEdgeOf[q], s.x0, s.y0, s.x1, s.y1);
    if (q & (p | 0x10)) return 1;
  }
  if (q != 0) return 1;
  for (int step = 0; step < 2 && p != 0; ++step) {
    p = clipTo(v, kEdgeOf[p], s.x1, s.y1, s.x0, s.y0);
    if (p & 0x10) return 1;
  }
  return p != 0 ? 1 : 0;
}
