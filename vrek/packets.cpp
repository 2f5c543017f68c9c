// Packets: the opcode table, the interpreter and its cache, posting, control packets, allocators, builders.
#include "vrek/packets.h"

#include <algorithm>

#include "vrek/buffers.h"
#include "vrek/clear.h"
#include "vrek/device_coords.h"
#include "vrek/engine_registers.h"
#include "vrek/polygon2d.h"
#include "vrek/polyline2d.h"
#include "vrek/triangles.h"

namespace vrek {

// Every class table is filled with cvnBadOpcode first, so any opcode that the entries below do not
// name fails as a bad packet. The class is the opcode's low byte: kOpEnd is 0x0001 in class 1, and
// the test borrows 0x1F00 as a class-0 slot.
void buildOpcodeTable(OpcodeTable& t) {
  t.bad.fill(cvnBadOpcode);
  for (auto& h : t.own) h.fill(cvnBadOpcode);
  // Every one of the 256 class bytes gets a table pointer, and all classes at or past own.size()
  // share the single bad table.
  for (size_t c = 0; c < 256; ++c) t.classes[c] = c < t.own.size() ? &t.own[c] : &t.bad;
  struct Entry {
    uint16_t opcode;
    RoutineFn fn;
  };
  // Drawing packets (polygons, polylines, clears, triangle lists, class 3) are added by their handlers'
  // own code; until then they reach cvnBadOpcode.
  static constexpr Entry kEntries[] = {
      {kOpSetMatrix, OpSetMatrix},
      {kOpSelectBuffers, SelectBuffersNone},
      {kOpSetPixelCode, OpSetPixelCode},
      {kOpSetClipList, OpSetClipList},
      {kOpSetLightList, OpSetLightList},
      {kOpSetRasterOp, OpSetRasterOp},
      {kOpSetWriteMask, OpSetWriteMask},
      {kOpSetRenderMode, OpSetRenderMode},
      {kOpSetViewer, OpSetViewer},
      {kOpSetZBuffer, OpSetZBuffer},
      {kOpResetState, OpResetState},
      {kOpSetWordPair, OpSetWordPair},
      {kOpSetMaterial, OpSetMaterial},
      {kOpSetNoWindowClip, OpSetNoWindowClip},
      {kOpSetEngineBit30, OpSetEngineBit30},
      {kOpSetPattern, OpSetPattern},
      {kOpSetLineStyle, OpSetLineStyle},
      {kOpSetBackColor, OpSetBackColor},
      {kOpSetStateBit11, OpSetStateBit11},
      {kOpSetNoRetraceWait, OpSetNoRetraceWait},
      {kOpSync, OpSync},
      {kOpSkip, OpSkip},
      {kOpSetWindow, OpSetWindow},
      {kOpSetViewport, OpSetViewport},
      {kOpSetColor, OpSetColor},
      {kOpSetTransparency, OpSetTransparency},
      {kOpSetViewport32, OpSetViewport32},
      {kOpPolygon, OpPolygon},
      {kOpPolygon32, OpPolygon32},
      {kOpPolyline, OpPolyline},
      {kOpPolyline32, OpPolyline},
      {kOpDevPolyline, OpDevPolyline},
      {kOpDevPolygon, OpDevPolygon},
      {kOpClear, OpClear},
      {kOpTriangleList, OpTriangleList},
      {kOpTriangleRefList, OpTriangleList},
      {kOpSpans, OpSpans},
      {kOpTriangleF, OpTriangleF},
      {kOpPolyline3D, OpPolyline3D},
      {kOpQuadMesh, OpQuadMesh},
      {kOpTriangleMesh, OpTriangleMesh},
  };
  // Entries are written in array order, so an opcode listed twice would keep the later routine.
  // Two opcodes may share one routine, as kOpPolyline32 does with OpPolyline.
  for (const Entry& e : kEntries) t.slot(e.opcode) = e.fn;
  // Any buffer-handler kind not set on the next lines stays SelectBuffersNone, the switch that
  // changes nothing.
  t.bufferHandlers.fill(SelectBuffersNone);
  t.bufferHandlers[size_t(BufferHandler::Palette)] = SelectBuffersPalette;
  t.bufferHandlers[size_t(BufferHandler::Window)] = SelectBuffersWindow;
  t.bufferHandlers[size_t(BufferHandler::Halves)] = SelectBuffersHalves;
  t.bufferHandlers[size_t(BufferHandler::Copy)] = SelectBuffersCopy;
}

namespace {

// A render context pointer the handlers may use: aligned and inside guest RAM for its whole size.
bool validRc(uint32_t rc) { return rc != 0 && rc % 4 == 0 && guestRange(rc, kRenderContextSize); }

// Bounds the run to the heap block that holds the list, for example runBase 0x1000 and runLimit
// 0x1040 for a 64-byte block at 0x1000. A list in no heap block gets the empty range 0..0.
void setRunBounds(EngineState& e, uint32_t list) {
  if (auto b = pc::Machine::current().heap().block_of(list)) {
    e.runBase = b->addr;
    e.runLimit = b->addr + b->size;
  } else {
    e.runBase = e.runLimit = 0;
  }
}

}  // namespace

}  // namespace vrek

using namespace vrek;

// Each handler advances currentPacket itself. Before a handler runs, the loop records its opcode
// and RC, looks it up, and swaps in cvnBadOpcode for a bad RC. The Routine that the handler
// returns is cached, so the next packet with the same opcode and RC calls it with no lookup and no
// RC check.
void cvnRunPacketList(PacketList list) {
  Library& L = lib();
  EngineState& e = L.engine;
  setRunBounds(e, list);
  e.currentPacket = list;
  // Marks the start of every run with a 1 at the card's run-marker register. This is skipped when
  // no card window is mapped (selector 0).
  if (e.window.sel) pc::far_write8(regAt(e.window, reg::kRunMarker), 1);
  for (;;) {
    uint32_t cur = e.currentPacket;
    // Checked before anything is read from the list.
    if (cur == L.statics.endPacket) return;
    // Only the 2-byte opcode must fit for kOpEnd to be recognised, so an end packet in the block's
    // last bytes still ends the run cleanly. badPacket records the packet, and the continue relies
    // on it having moved currentPacket so that a later turn stops; the tests see no later packet
    // run.
    if (!packetFits(e, 2)) {
      badPacket();
      continue;
    }
    uint16_t op = rd16(cur);
    if (op == kOpEnd) return;
    // Every other packet needs its whole header inside the block before its RC is read. A header
    // cut off by the block's end is a bad packet at its own start.
    if (!packetFits(e, kPacketHeader)) {
      badPacket();
      continue;
    }
    uint32_t rc = rd32(cur + 4);
    // An empty cache (opcode 0xFFFF) never matches, so an 0xFFFF packet cannot reach a stale routine.
    if (op == e.cachedOpcode && rc == e.currentRc && op != kNoOpcode && e.cachedRoutine) {
      // The cached routine's own return is dropped and the cache stays as it is. Three identical
      // packets therefore cost one lookup and two cached calls.
      e.cachedRoutine();
      continue;
    }
    // Opcode and RC are stored before the handler runs. A handler that forgets engine state, such
    // as OpSync, overwrites them with kNoOpcode and kNone, so the next packet is looked up again.
    e.cachedOpcode = op;
    e.currentRc = rc;
    RoutineFn h = L.table.lookup(op);
    // Class-1 control packets (end, skip, sync) never have their RC field checked; a skip whose RC
    // field is 0xDEADBEEF still runs. For any other class, a null, unaligned or out-of-RAM RC
    // turns even a known opcode into cvnBadOpcode.
    if ((op & 0xFF) != 1 && h != cvnBadOpcode && !validRc(rc)) h = cvnBadOpcode;
    e.cachedRoutine = h().fn;
  }
}

// Clears the error slot, runs the list from the flat offset, and reports 1 when no packet was
// recorded as bad, else 0. The selector and the two trailing arguments are ignored.
int cvnPostBuffer(uint32_t offset, uint16_t, uint32_t, uint32_t) {
  EngineState& e = engine();
  e.errorSlot = kNone;
  cvnRunPacketList(offset);
  return e.errorSlot == kNone ? 1 : 0;
}

// Steps over its header and its count dwords without reading them; a count of 2 gives 2 * 4 + 8 =
// 16 bytes. A length that runs past the block's end makes the skip itself the bad packet.
Routine vrek::OpSkip() {
  uint32_t len = uint32_t(packetCount()) * 4 + kPacketHeader;
  if (!packetFits(len)) return badPacket();
  advance(len);
  return {OpSkip};
}

// Waits for the engine to go idle, then forgets all cached engine state, including the opcode and
// RC the interpreter stored just before this call. The returned OpSync is therefore never reached
// through the cache.
Routine vrek::OpSync() {
  idleWait();
  forgetEngineState(engine());
  advance(kPacketHeader);
  return {OpSync};
}

// ---- Allocators ----------------------------------------------------------------------------------

namespace {

// Every block the library hands out has 8 bytes in front of the payload: a tag and the payload size.
constexpr uint32_t kBlockTag = 0x4B424C4B;

// The payload comes in as 64 bits so that a caller's size product cannot wrap. A total above
// 0xFFFFFFF0, or a heap refusal, returns 0. Otherwise the header gets the tag and the payload
// size, and the caller receives the address just past the header.
uint32_t allocBlock(uint64_t payload) {
  if (payload + kBlockHeader > 0xFFFFFFF0ull) return 0;
  uint32_t a = pc::Machine::current().heap().alloc(uint32_t(payload + kBlockHeader));
  if (!a) return 0;
  wr32(a, kBlockTag);
  wr32(a + 4, uint32_t(payload));
  return a + kBlockHeader;
}

// Null frees nothing and reports 1. Any other pointer must be exactly the payload start of a
// tagged heap block; an interior pointer such as payload + 4 is refused with 0 and nothing is
// freed. The tag is wiped before the heap free, so the old header no longer passes this check.
int freeBlock(uint32_t p) {
  if (!p) return 1;
  auto& heap = pc::Machine::current().heap();
  auto b = heap.block_of(p - kBlockHeader);
  if (p < kBlockHeader || !b || b->addr != p - kBlockHeader || rd32(b->addr) != kBlockTag) return 0;
  wr32(b->addr, 0);
  heap.free(b->addr);
  return 1;
}

}  // namespace

// n counts dwords, so 400 dwords give a 1600-byte payload. The product is formed in 64 bits ahead
// of allocBlock's limit check.
pc::FarPtr cvnAllocBuffer(uint32_t n) { return {pc::kFlatData, allocBlock(uint64_t(n) * 4)}; }

// Only the low 16 bits of n count, and every record is sized for the largest kind. With 168-byte
// records, as the tests find, n = 0x10003 gives 3 * 168 = 504 bytes.
uint32_t cvnAllocPrimBuffer(uint32_t n) {
  uint32_t largest = *std::max_element(std::begin(kPrimRecordSizes), std::end(kPrimRecordSizes));
  return allocBlock(uint64_t(n & 0xFFFF) * largest);
}

// All three free routines share freeBlock, so any block the library handed out passes through any
// of them.
int cvnFreeBuffer(uint32_t p) { return freeBlock(p); }
int cvnFreeCL(uint32_t p) { return freeBlock(p); }
int cvnFreeRC(uint32_t p) { return freeBlock(p); }

// Tries sizes from kProbeMaxDwords downward, freeing each trial block at once, and returns the
// first size that fits. The loop stops while d is still above one step, so a single step is never
// tried. With 4096-dword steps, 6000 free dwords report 0 and 100000 report 98304.
uint32_t cvnProbeFreeMemory() {
  auto& heap = pc::Machine::current().heap();
  for (uint32_t d = kProbeMaxDwords; d > kProbeStepDwords; d -= kProbeStepDwords) {
    if (uint32_t a = heap.alloc(d * 4)) {
      heap.free(a);
      return d;
    }
  }
  return 0;
}

// ---- Builders ------------------------------------------------------------------------------------

namespace {

// Writes the opcode and RC only; the count word at p + 2 keeps whatever the buffer held. The
// overload below fills that word for packets that carry a value.
void header(uint32_t p, uint16_t opcode, uint32_t rc) {
  wr16(p, opcode);
  wr32(p + 4, rc);
}
void header(uint32_t p, uint16_t opcode, uint16_t count, uint32_t rc) {
  header(p, opcode, rc);
  wr16(p + 2, count);
}
void floats(uint32_t p, const float* v, int n) {
  for (int i = 0; i < n; ++i) wrf(p + uint32_t(i) * 4, v[i]);
}

}  // namespace

// Each builder returns its packet's size in bytes so the caller can step p past it. Here that is 8
// header bytes plus three floats, 20 in all.
uint32_t cvnMakeSetColor(uint32_t p, uint32_t rc, float r, float g, float b) {
  header(p, kOpSetColor, rc);
  const float c[3] = {r, g, b};
  floats(p + 8, c, 3);
  return 20;
}

uint32_t cvnMakeSetBackColor(uint32_t p, uint32_t rc, float r, float g, float b) {
  header(p, kOpSetBackColor, rc);
  const float c[3] = {r, g, b};
  floats(p + 8, c, 3);
  return 20;
}

uint32_t cvnMakeSetRasterOp(uint32_t p, uint32_t rc, uint16_t value) {
  header(p, kOpSetRasterOp, value, rc);
  return 8;
}

// The eight bytes of rows8 are copied verbatim behind the header, making 16 bytes in all.
uint32_t cvnMakeSetPattern(uint32_t p, uint32_t rc, uint16_t value, const uint8_t* rows8) {
  header(p, kOpSetPattern, value, rc);
  std::memcpy(host(p + 8, 8), rows8, 8);
  return 16;
}

uint32_t cvnMakeSetTransparency(uint32_t p, uint32_t rc, uint16_t value, uint32_t dword) {
  header(p, kOpSetTransparency, value, rc);
  wr32(p + 8, dword);
  return 12;
}

uint32_t cvnMakeSetLineStyle(uint32_t p, uint32_t rc, uint16_t value) {
  header(p, kOpSetLineStyle, value, rc);
  return 8;
}

uint32_t cvnMakeSetEngineBit30(uint32_t p, uint32_t rc, uint16_t value) {
  header(p, kOpSetEngineBit30, value, rc);
  return 8;
}

uint32_t cvnMakeSetNoWindowClip(uint32_t p, uint32_t rc, uint16_t value) {
  header(p, kOpSetNoWindowClip, value, rc);
  return 8;
}

uint32_t cvnMakeSetZBuffer(uint32_t p, uint32_t rc, uint16_t value, uint32_t mode) {
  header(p, kOpSetZBuffer, value, rc);
  wr32(p + 8, mode);
  return 12;
}

uint32_t cvnMakeResetState(uint32_t p, uint32_t rc) {
  header(p, kOpResetState, 0, rc);
  return 8;
}

namespace {
// Packs each corner with x in the low 16 bits and y in the high 16; (3, -1) becomes 0xFFFF0003.
uint32_t packedRect(uint32_t p, uint16_t opcode, uint32_t rc, int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
  header(p, opcode, 0, rc);
  wr32(p + 8, uint32_t(uint16_t(x0)) | uint32_t(uint16_t(y0)) << 16);
  wr32(p + 12, uint32_t(uint16_t(x1)) | uint32_t(uint16_t(y1)) << 16);
  return 16;
}
}  // namespace

uint32_t cvnMakeSetWindow(uint32_t p, uint32_t rc, int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
  return packedRect(p, kOpSetWindow, rc, x0, y0, x1, y1);
}

uint32_t cvnMakeSetViewport(uint32_t p, uint32_t rc, int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
  return packedRect(p, kOpSetViewport, rc, x0, y0, x1, y1);
}

// Unlike packedRect, each coordinate gets a whole dword, so the packet is 24 bytes.
uint32_t cvnMakeSetViewport32(uint32_t p, uint32_t rc, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  header(p, kOpSetViewport32, 0, rc);
  wr32(p + 8, uint32_t(x0));
  wr32(p + 12, uint32_t(y0));
  wr32(p + 16, uint32_t(x1));
  wr32(p + 20, uint32_t(y1));
  return 24;
}

uint32_t cvnMakeSetViewer(uint32_t p, uint32_t rc, uint16_t value, const float* six) {
  header(p, kOpSetViewer, value, rc);
  floats(p + 8, six, 6);
  return 32;
}

uint32_t cvnMakeSetMaterial(uint32_t p, uint32_t rc, const float* thirteen) {
  header(p, kOpSetMaterial, 0, rc);
  floats(p + 8, thirteen, 13);
  return 60;
}

uint32_t cvnMakeSetPixelCode(uint32_t p, uint32_t rc, uint16_t value) {
  header(p, kOpSetPixelCode, value, rc);
  return 8;
}

// Reports 48 bytes but writes only the opcode, the RC and the first dword behind the header. The
// count word and the other nine dwords keep the buffer's earlier contents.
uint32_t cvnMakeSetWordPair(uint32_t p, uint32_t rc, uint32_t dword) {
  header(p, kOpSetWordPair, rc);
  wr32(p + 8, dword);
  return 48;
}

uint32_t cvnMakeSetRenderMode(uint32_t p, uint32_t rc, uint16_t value) {
  header(p, kOpSetRenderMode, value, rc);
  return 8;
}

// The count word carries shown in its low byte and drawn in its high byte; shown 1 and drawn 2
// give 0x0201.
uint32_t cvnMakeSelectBuffers(uint32_t p, uint32_t rc, uint8_t shown, uint8_t drawn) {
  header(p, kOpSelectBuffers, uint16_t(shown | drawn << 8), rc);
  return 8;
}

// Writes only the opcode and a zero count, because the runner stops on the opcode and never reads
// an end packet's RC field.
uint32_t cvnMakeEnd(uint32_t p) {
  wr16(p, kOpEnd);
  wr16(p + 2, 0);
  return kEndPacketSize;
}

// The RC field may hold anything, since class-1 packets skip the RC check. The returned length
// equals what OpSkip steps over.
uint32_t cvnMakeSkip(uint32_t p, uint32_t rcField, uint16_t count) {
  header(p, kOpSkip, count, rcField);
  return uint32_t(count) * 4 + 8;
}

// kNone fills the RC field, which goes unchecked for this class-1 packet.
uint32_t cvnMakeSync(uint32_t p) {
  header(p, kOpSync, 0, kNone);
  return 8;
}

// The value travels in the count word and four raw dwords follow, 24 bytes in all.
uint32_t cvnMakeClear(uint32_t p, uint32_t rc, uint16_t value, const uint32_t* four) {
  header(p, kOpClear, value, rc);
  for (uint32_t i = 0; i < 4; ++i) wr32(p + 8 + 4 * i, four[i]);
  return 24;
}

uint32_t cvnMakeSetWriteMask(uint32_t p, uint32_t rc, uint16_t value, uint32_t mask) {
  header(p, kOpSetWriteMask, value, rc);
  wr32(p + 8, mask);
  return 12;
}
