// Binding the library state to the running machine, guest bounds checks and the nested-run rule.
#include "vrek/engine_state.h"

#include <algorithm>

#include "vrek/dac_statics.h"

namespace vrek {

namespace {

// Layout of the library's static guest area.
constexpr uint32_t kEndAt = 0, kCookieAt = 16, kImageAt = 32;
constexpr uint32_t kClipListAt = kImageAt + kRenderContextSize + kBlockHeader;  // header in front
constexpr uint32_t kClipListBytes = 2 * 3 * 16;  // both compiled copies of one rectangle
constexpr uint32_t kLightsAt = kClipListAt + kClipListBytes + kBlockHeader;
constexpr uint32_t kLightsBytes = 64;
constexpr uint32_t kRectListAt = kLightsAt + kLightsBytes;
constexpr uint32_t kRectListBytes = 16 * 4;
constexpr uint32_t kScratchAt = kRectListAt + kRectListBytes;
constexpr uint32_t kScratchBytes = 256;
constexpr uint32_t kAreaBytes = kScratchAt + kScratchBytes;
constexpr uint64_t kMagic = 0x4B565846'00000000ull;

thread_local Library t_lib;
thread_local uint64_t t_binds = 0;

bool boundTo(const Library& L, pc::Machine& m) {
  if (L.machine != m.serial() || !L.statics.area) return false;
  uint32_t at = L.statics.area + kCookieAt;
  if (!m.mem().is_ram(at, 8)) return false;
  uint64_t c;
  std::memcpy(&c, m.mem().host(at), 8);
  return c == L.cookie;
}

// False when guest memory is short: nothing is kept, and the library stays unbound.
bool bind(Library& L, pc::Machine& m) {
  L = Library{};
  L.machine = m.serial();
  buildOpcodeTable(L.table);
  L.engine.resync.fill(0xFF);
  GuestStatics& s = L.statics;
  s.area = m.heap().alloc(kAreaBytes);
  if (!s.area) {
    L = Library{};
    return false;
  }
  std::memset(pc::ptr<uint8_t>(s.area, kAreaBytes), 0, kAreaBytes);
  L.cookie = kMagic | ++t_binds;
  pc::poke(s.area + kCookieAt, L.cookie);
  s.endPacket = s.area + kEndAt;
  wr16(s.endPacket, kOpEnd);
  s.defaultImage = s.area + kImageAt;
  s.defaultClipList = s.area + kClipListAt;
  s.defaultLights = s.area + kLightsAt;
  s.defaultRectList = s.area + kRectListAt;
  s.scratch = s.area + kScratchAt;
  // Two command buffers, each one page, so a bus transfer of one never crosses a page.
  s.commandArea = m.heap().alloc(2 * kCommandBufferSize, kCommandBufferSize);
  if (!s.commandArea) {
    m.heap().free(s.area);
    L = Library{};
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    uint32_t b = s.commandArea + uint32_t(i) * kCommandBufferSize;
    L.engine.commandBuffers[size_t(i)] = {b, b};
  }
  L.engine.current = L.engine.commandBuffers[0];
  return true;
}

}  // namespace

Library& lib() {
  if (!libraryBound()) throw pc::GuestFault("no guest memory for the accelerator library's static data");
  return t_lib;
}

bool libraryBound() {
  pc::Machine& m = pc::Machine::current();
  return boundTo(t_lib, m) || bind(t_lib, m);
}

bool guestRange(uint32_t a, uint32_t len) {
  pc::Machine& m = pc::Machine::current();
  if (uint64_t(a) + len > 0xFFFFFFFFull) return false;
  // The static end packet and the binding's cookie are the library's alone: an address a packet names
  // must never reach them (an overwritten cookie would rebind the library and drop its board state).
  const auto overlaps = [&](uint32_t at, uint32_t bytes) {
    return uint64_t(a) < uint64_t(at) + bytes && uint64_t(at) < uint64_t(a) + std::max<uint32_t>(len, 1);
  };
  if (t_lib.machine == m.serial() && t_lib.statics.area && overlaps(t_lib.statics.area, kImageAt)) return false;
  if (dacCookieAt(a, len)) return false;
  if (auto b = m.heap().block_of(a)) return uint64_t(a) + len <= uint64_t(b->addr) + b->size;
  return a >= pc::layout::kHeapBase ? false : m.mem().is_ram(a, len == 0 ? 1 : len);
}

bool packetFits(uint32_t len) { return packetFits(engine(), len); }

bool packetFits(const EngineState& e, uint32_t len) {
  uint64_t end = uint64_t(e.currentPacket) + len;
  if (e.runLimit) return e.currentPacket >= e.runBase && end <= e.runLimit;
  return guestRange(e.currentPacket, len);
}

Routine badPacket() {
  Library& L = lib();
  L.engine.errorSlot = L.engine.currentPacket;
  L.engine.currentPacket = L.statics.endPacket;
  // A packet refused for its contents must not make the next good packet of its kind hit the cache.
  L.engine.cachedOpcode = kNoOpcode;
  return {cvnBadOpcode};
}

Routine cvnBadOpcode() { return badPacket(); }

void nestedRun(uint32_t list) {
  EngineState& e = engine();
  uint32_t packet = e.currentPacket, rc = e.currentRc, base = e.runBase, limit = e.runLimit;
  uint16_t opcode = e.cachedOpcode;
  RoutineFn routine = e.cachedRoutine;
  cvnRunPacketList(list);
  e.currentPacket = packet;
  e.currentRc = rc;
  e.cachedOpcode = opcode;
  e.cachedRoutine = routine;
  e.runBase = base;
  e.runLimit = limit;
}

void forgetEngineState(EngineState& e) {
  e.currentRc = kNone;
  e.cachedOpcode = kNoOpcode;
  e.loadedRc = kNone;
  e.setupId = -1;
  e.resync.fill(0xFF);
}

}  // namespace vrek
