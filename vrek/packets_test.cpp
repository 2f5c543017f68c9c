// Tests of the packet interpreter: dispatch, the handler cache, control packets, bounds, allocators, builders.
#include "vrek/packets.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "vrek/dac_statics.h"
#include "vrek/testing/recording_card.h"

namespace vrek {
namespace packets_test {

using test::EngineFixture;

// Allocates one render context per test. The card log is cleared afterwards, so the card accesses
// a test checks come only from its own body.
struct Packets : EngineFixture {
  uint32_t rc = cvnAllocRC();
  Packets() { card.log.clear(); }
};

// The list holds only an end packet, so the run makes exactly one card write, the run marker, and
// posting succeeds with no error slot.
TEST_F(Packets, EmptyList_RunsNothingAndPostSucceeds) {
  uint32_t list = buffer(4);
  cvnMakeEnd(list);
  EXPECT_EQ(post(list), 1);
  EXPECT_EQ(engine().errorSlot, kNone);
  // Every run marks its start on the card.
  ASSERT_EQ(card.writes().size(), 1u);
  EXPECT_EQ(card.writes()[0], (test::Access{'w', reg::kRunMarker, 1, 1}));
}

// Only the opcode at byte 0 decides: the count and RC fields hold junk, and a SetColor overlaps
// the packet from byte 4. The colour still stays at its default 0xFFFFFF.
TEST_F(Packets, OpEndEndsTheListWhateverItsRcFieldHolds) {
  uint32_t list = buffer(8);
  cvnMakeEnd(list);
  wr16(list + 2, 0xBEEF);
  wr32(list + 4, 0x12345678);
  cvnMakeSetColor(list + 4, rc, 0.0f, 0.0f, 0.0f);  // would turn the colour black if it ran
  wr16(list, kOpEnd);
  EXPECT_EQ(post(list), 1);
  EXPECT_EQ(ctx(rc).colorRgb, 0xFFFFFFu);
}

// Each list holds a raster-op packet at 0, the bad packet at 8, a SetColor at 16 and the end at
// 36. Posting again from byte 16 runs the SetColor alone. The colour is set back to white at the
// end of each turn, so every opcode starts from the same state.
TEST_F(Packets, BadOpcode_RecordsItsPacketEndsRunAndFailsPost) {
  // Classes above 4, unused slots of the own classes and the end opcode's neighbours all go bad.
  for (uint16_t opcode : {uint16_t(0x0005), uint16_t(0x0105), uint16_t(0x00FF), uint16_t(0xFFFF),
                          uint16_t(0x0200), uint16_t(0x0101), uint16_t(0x0802), uint16_t(0x0104)}) {
    SCOPED_TRACE(opcode);
    uint32_t list = buffer(32), p = list;
    p += cvnMakeSetRasterOp(p, rc, 0x3);
    uint32_t bad = p;
    wr16(p, opcode);
    wr16(p + 2, 0);
    wr32(p + 4, rc);
    p += 8;
    p += cvnMakeSetColor(p, rc, 0.0f, 0.0f, 0.0f);
    cvnMakeEnd(p);
    EXPECT_EQ(post(list), 0);
    EXPECT_EQ(engine().errorSlot, bad);
    // Raster-op value 3 is stored in the high half, as 0x30000.
    EXPECT_EQ(ctx(rc).rasterOp, 0x30000u);      // the packet before ran
    EXPECT_EQ(ctx(rc).colorRgb, 0xFFFFFFu);     // the packet after did not
    EXPECT_EQ(post(list + 16), 1);  // a later post starts afresh
    EXPECT_EQ(engine().errorSlot, kNone);
    EXPECT_EQ(ctx(rc).colorRgb, 0u);
    ctx(rc).colorRgb = 0xFFFFFF;
  }
}

// Null, 3 and 0x1002 fail the null or alignment test, and kNone (0xFFFFFFFF, as the sync builder's
// RC field shows) is unaligned too. The bad packet is the first one, so the error slot is the
// list's start.
TEST_F(Packets, PacketWithBadRenderContextIsABadPacket) {
  for (uint32_t bogus : {0u, 3u, kNone, 0x00001002u /* not 4-aligned */}) {
    uint32_t list = buffer(8);
    cvnMakeSetColor(list, bogus, 0.5f, 0.5f, 0.5f);
    cvnMakeEnd(list + 20);
    EXPECT_EQ(post(list), 0) << bogus;
    EXPECT_EQ(engine().errorSlot, list);
  }
}

// Pointers into the library's statics must be refused. Afterwards the cookie, the card window and
// the end packet must be unchanged, and an ordinary list must still run.
TEST_F(Packets, PacketsNamingTheLibrarysOwnStaticsAreBadPacketsAndTheLibraryStaysBound) {
  const uint32_t area = lib().statics.area, dac = dacStatics().mouseBlock - 16;
  const pc::FarPtr window = engine().window;
  const uint64_t cookie = lib().cookie;
  // As an RC: the end packet, the cookie behind it, the cursor statics' cookie.
  for (uint32_t bogus : {area, area + 16, dac}) {
    uint32_t list = buffer(8);
    cvnMakeSetColor(list, bogus, 0.5f, 0.5f, 0.5f);
    cvnMakeEnd(list + 20);
    EXPECT_EQ(post(list), 0) << bogus;
    EXPECT_EQ(engine().errorSlot, list);
  }
  // As the memory of a light list.
  uint32_t list = buffer(16), p = list;
  // A light-list packet with a valid RC and area + 8 as its single dword. The RC check passes, so
  // the refusal comes from the handler itself.
  wr16(p, kOpSetLightList);
  wr16(p + 2, 0);
  wr32(p + 4, rc);
  wr32(p + 8, area + 8);
  cvnMakeEnd(p + 12);
  EXPECT_EQ(post(list), 0);
  EXPECT_EQ(lib().cookie, cookie);  // not bound afresh
  EXPECT_EQ(engine().window, window);
  EXPECT_EQ(rd16(lib().statics.endPacket), kOpEnd);
  list = buffer(8);
  cvnMakeSetColor(list, rc, 0.0f, 0.0f, 0.0f);
  cvnMakeEnd(list + 20);
  EXPECT_EQ(post(list), 1);
  EXPECT_EQ(ctx(rc).colorRgb, 0u);
}

// A handler that counts its calls and returns a routine that counts the cached calls.
int g_lookups = 0, g_cached = 0;
// Reached only through the cache. advance(8) moves past the header-only packets the test writes.
Routine countedAgain() {
  ++g_cached;
  advance(8);
  return {countedAgain};
}
// Reached only after a table lookup, and names countedAgain for repeats, so the two counters
// separate lookups from cached calls.
Routine counted() {
  ++g_lookups;
  advance(8);
  return {countedAgain};
}

// Each list starts with a sync to empty the cache, followed by header-only packets. The count word
// 0xC is never read, because both handlers advance 8 bytes regardless.
TEST_F(Packets, HandlerCache_LookupsAndCachedCalls) {
  constexpr uint16_t kTest = 0x1F00;  // an unused class-0 slot, borrowed for the test
  lib().table.slot(kTest) = counted;
  uint32_t rc2 = cvnAllocRC();
  struct Step {
    uint16_t opcode;
    uint32_t rc;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int lookups, cached;
  } cases[] = {
      {"same opcode and RC use the cached routine", {{kTest, rc}, {kTest, rc}, {kTest, rc}}, 1, 2},
      {"another RC looks up again", {{kTest, rc}, {kTest, rc2}, {kTest, rc}}, 3, 0},
      {"sync in between forgets the cache", {{kTest, rc}, {kOpSync, kNone}, {kTest, rc}}, 2, 0},
      {"another opcode between breaks the run", {{kTest, rc}, {kOpSetRasterOp, rc}, {kTest, rc}}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_lookups = g_cached = 0;
    uint32_t list = buffer(64), p = list;
    cvnMakeSync(p);  // start from an empty cache
    p += 8;
    for (const Step& s : c.steps) {
      wr16(p, s.opcode);
      wr16(p + 2, 0xC);
      wr32(p + 4, s.rc);
      p += 8;
    }
    cvnMakeEnd(p);
    EXPECT_EQ(post(list), 1);
    EXPECT_EQ(g_lookups, c.lookups);
    EXPECT_EQ(g_cached, c.cached);
  }
  // The cache lives across posts: a list that repeats the last packet skips the lookup.
  g_lookups = g_cached = 0;
  // Forgetting first makes the first post do a lookup. The second post's only packet matches the
  // opcode and RC cached by the first, since OpEnd returns before touching the cache.
  forgetEngineState(engine());
  uint32_t list = buffer(4);
  wr16(list, kTest);
  wr32(list + 4, rc);
  cvnMakeEnd(list + 8);
  post(list);
  post(list);
  EXPECT_EQ(g_lookups, 1);
  EXPECT_EQ(g_cached, 1);
}

// For counts 0, 1 and 3, the skipped dwords hold opcode 5, a bad class, so reading any of them
// would fail the post. The RC field 0xDEADBEEF is accepted because skip is class 1.
TEST_F(Packets, OpSkip_AdvancesPastItsDwordsUnread) {
  for (uint16_t count : {0, 1, 3}) {
    uint32_t list = buffer(16), p = list;
    p += cvnMakeSkip(p, 0xDEADBEEF, count);
    for (uint16_t i = 0; i < count; ++i) wr32(list + 8 + 4u * i, 0x00000005);  // bad opcodes if read
    p += cvnMakeSetRasterOp(p, rc, 0x6);
    cvnMakeEnd(p);
    EXPECT_EQ(p - list, 8u + 4 * count + 8);
    EXPECT_EQ(post(list), 1) << count;
    EXPECT_EQ(ctx(rc).rasterOp, 0x60000u);
    // Resets the raster op to 0xC, so the next turn's 0x60000 check proves that its own run set
    // the value.
    post([&] { uint32_t l = buffer(4); cvnMakeSetRasterOp(l, rc, 0xC); cvnMakeEnd(l + 8); return l; }());
  }
}

// The card is scripted busy for four reads, so waiting polls 4 busy plus 1 idle = 5 reads. The
// engine fields are preset to remembered values so that each reset shows.
TEST_F(Packets, OpSync_WaitsForTheEngineThenForgetsEveryCachedState) {
  EngineState& e = engine();
  uint32_t list = buffer(8);
  cvnMakeSync(list);
  cvnMakeEnd(list + 8);
  e.loadedRc = rc;
  e.setupId = 0xFF04;
  e.resync.fill(0);
  card.script[reg::kBusy] = {1, 1, 1, 1};  // busy for four reads
  EXPECT_EQ(post(list), 1);
  int busyReads = 0;
  for (const auto& a : card.log) busyReads += a.kind == 'r' && a.where == reg::kBusy;
  EXPECT_EQ(busyReads, 5);
  EXPECT_EQ(e.currentRc, kNone);
  // Set to the sync's opcode before the handler ran, but the handler's reset wins.
  EXPECT_EQ(e.cachedOpcode, kNoOpcode);
  EXPECT_EQ(e.loadedRc, kNone);
  EXPECT_EQ(e.setupId, -1);
  for (uint8_t f : e.resync) EXPECT_EQ(f, 0xFF);
}

// Each zero in an RC position becomes rc unless the preceding opcode is class 1, so only the
// length fault remains. In the 3-dword case, the SetColor header at byte 8 has 4 bytes left. The
// skip's count 0x64 asks for 100 * 4 + 8 = 408 bytes of a 16-byte block.
TEST_F(Packets, ListRunningPastItsAllocationStopsWithTheErrorSlotSet) {
  struct Case {
    const char* name;
    uint32_t dwords;
    std::vector<uint32_t> words;  // packet dwords from the start; 0 in an RC position is the RC
    uint32_t badAt;               // byte offset of the packet recorded
  } cases[] = {
      {"no OpEnd before the end", 4, {0x00030800, 0, 0x00030800, 0}, 16},
      {"header cut by the end", 3, {0x00030800, 0, 0x00000402}, 8},
      {"skip longer than the block", 4, {0x00640501, 0, 0, 0}, 0},
      {"clip list longer than the block", 4, {0x00100500, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t list = buffer(c.dwords);
    for (size_t i = 0; i < c.words.size(); ++i) wr32(list + 4 * uint32_t(i), c.words[i]);
    for (uint32_t at = 4; at < 4 * c.dwords; at += 8)
      if (rd32(at + list) == 0 && (rd16(list + at - 4) & 0xFF) != 1) wr32(list + at, rc);
    EXPECT_EQ(post(list), 0);
    EXPECT_EQ(engine().errorSlot, list + c.badAt);
  }
}

// The replacement handler must be captureless to convert to a routine pointer, hence the static
// counter. Making rc the buffer owner makes its reset run a nested select-buffers packet with
// count 0. After that, the outer SetColor still runs and is left cached.
TEST_F(Packets, NestedResetOfTheBufferOwner_RunsSelectBuffersAndTheOuterListGoesOn) {
  static int selects;
  selects = 0;
  lib().table.slot(kOpSelectBuffers) = [] {
    ++selects;
    EXPECT_EQ(packetCount(), 0);
    advance(8);
    return Routine{SelectBuffersNone};
  };
  engine().bufferOwner = rc;
  uint32_t list = buffer(16), p = list;
  p += cvnMakeSetRasterOp(p, rc, 0x6);
  p += cvnMakeResetState(p, rc);
  p += cvnMakeSetColor(p, rc, 0.0f, 0.0f, 1.0f);
  cvnMakeEnd(p);
  EXPECT_EQ(post(list), 1);
  EXPECT_EQ(selects, 1);
  EXPECT_EQ(ctx(rc).rasterOp, 0xC0000u);  // reset to the default
  EXPECT_EQ(ctx(rc).colorRgb, 0x0000FFu);  // the outer list continued after the nested run
  EXPECT_EQ(engine().cachedOpcode, kOpSetColor);
}

// The buffer is filled with 0xAA before each case, so any byte a builder leaves untouched shows as
// 0xAA. Each returned size must equal the expected dwords times 4. The first dword reads as count
// << 16 | opcode; SetRasterOp with value 3 gives 0x00030800.
TEST_F(Packets, Builders_WriteTheirPacketsByteForByte) {
  uint32_t p = buffer(32);
  const float six[6] = {1, 2, 3, 4, 5, 6};
  float thirteen[13];
  for (int i = 0; i < 13; ++i) thirteen[i] = float(i);
  const uint8_t rows[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint32_t four[4] = {10, 11, 12, 13};
  auto f = [](float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
  };
  struct Case {
    const char* name;
    std::function<uint32_t()> make;
    std::vector<uint32_t> dwords;  // expected; count word 0xAAAA where the builder leaves it
  } cases[] = {
      {"SetColor", [&] { return cvnMakeSetColor(p, 7, 1, 0.5f, 0); }, {0xAAAA0402, 7, f(1), f(0.5f), f(0)}},
      {"SetBackColor", [&] { return cvnMakeSetBackColor(p, 7, 0, 0, 1); }, {0xAAAA1800, 7, f(0), f(0), f(1)}},
      {"SetRasterOp", [&] { return cvnMakeSetRasterOp(p, 7, 3); }, {0x00030800, 7}},
      {"SetPattern", [&] { return cvnMakeSetPattern(p, 7, 1, rows); }, {0x00011600, 7, 0x04030201, 0x08070605}},
      {"SetTransparency", [&] { return cvnMakeSetTransparency(p, 7, 1, 9); }, {0x00010502, 7, 9}},
      {"SetLineStyle", [&] { return cvnMakeSetLineStyle(p, 7, 1); }, {0x00011700, 7}},
      {"SetEngineBit30", [&] { return cvnMakeSetEngineBit30(p, 7, 1); }, {0x00011400, 7}},
      {"SetNoWindowClip", [&] { return cvnMakeSetNoWindowClip(p, 7, 1); }, {0x00011300, 7}},
      {"SetZBuffer", [&] { return cvnMakeSetZBuffer(p, 7, 1, 5); }, {0x00010C00, 7, 5}},
      {"ResetState", [&] { return cvnMakeResetState(p, 7); }, {0x00000E00, 7}},
      {"SetWindow", [&] { return cvnMakeSetWindow(p, 7, 1, 2, 3, -1); }, {0x00000002, 7, 0x00020001, 0xFFFF0003}},
      {"SetViewport", [&] { return cvnMakeSetViewport(p, 7, 5, 6, 7, 8); }, {0x00000102, 7, 0x00060005, 0x00080007}},
      {"SetViewport32", [&] { return cvnMakeSetViewport32(p, 7, -1, 2, 3, 4); }, {0x00000702, 7, 0xFFFFFFFF, 2, 3, 4}},
      {"SetViewer", [&] { return cvnMakeSetViewer(p, 7, 1, six); }, {0x00010B00, 7, f(1), f(2), f(3), f(4), f(5), f(6)}},
      {"SetMaterial", [&] { return cvnMakeSetMaterial(p, 7, thirteen); },
       {0x00001100, 7, f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7), f(8), f(9), f(10), f(11), f(12)}},
      {"SetPixelCode", [&] { return cvnMakeSetPixelCode(p, 7, 0x3F); }, {0x003F0400, 7}},
      {"SetWordPair", [&] { return cvnMakeSetWordPair(p, 7, 0x12345678); },
       {0xAAAA1000, 7, 0x12345678, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA,
        0xAAAAAAAA, 0xAAAAAAAA}},
      {"SetRenderMode", [&] { return cvnMakeSetRenderMode(p, 7, 0x0109); }, {0x01090A00, 7}},
      {"SelectBuffers", [&] { return cvnMakeSelectBuffers(p, 7, 1, 2); }, {0x02010300, 7}},
      {"End", [&] { return cvnMakeEnd(p); }, {0x00000001}},
      {"Skip", [&] { return cvnMakeSkip(p, 0x55, 2); }, {0x00020501, 0x55, 0xAAAAAAAA, 0xAAAAAAAA}},
      {"Sync", [&] { return cvnMakeSync(p); }, {0x00000301, 0xFFFFFFFF}},
      {"Clear", [&] { return cvnMakeClear(p, 7, 3, four); }, {0x00030004, 7, 10, 11, 12, 13}},
      {"SetWriteMask", [&] { return cvnMakeSetWriteMask(p, 7, 1, 0xF0F0); }, {0x00010900, 7, 0xF0F0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(host(p), 0xAA, 128);
    EXPECT_EQ(c.make(), c.dwords.size() * 4);
    for (size_t i = 0; i < c.dwords.size(); ++i) EXPECT_EQ(rd32(p + 4 * uint32_t(i)), c.dwords[i]) << i;
  }
}

// 400 dwords give a range that ends exactly at byte 1600, and 0x10003 records count as 3. With the
// fail hook refusing every heap request, each allocator returns 0.
TEST_F(Packets, Allocators_GiveUsableBlocksAndFailCleanly) {
  pc::FarPtr b = cvnAllocBuffer(400);
  ASSERT_NE(b.off, 0u);
  EXPECT_EQ(b.sel, pc::kFlatData);
  EXPECT_TRUE(guestRange(b.off, 1600));
  EXPECT_FALSE(guestRange(b.off, 1601));
  uint32_t prim = cvnAllocPrimBuffer(0x10003);  // taken as 16 bits: 3 records of 168 bytes
  EXPECT_TRUE(guestRange(prim, 3 * 168));
  EXPECT_FALSE(guestRange(prim, 3 * 168 + 1));
  EXPECT_EQ(cvnFreeBuffer(b.off), 1);
  EXPECT_EQ(cvnFreeBuffer(prim), 1);
  EXPECT_EQ(cvnFreeRC(0), 1);
  EXPECT_EQ(cvnFreeCL(b.off + 4), 0);  // not a block the library gave out: refused, nothing freed
  m.heap().set_fail_hook([](uint64_t, uint32_t) { return true; });
  EXPECT_EQ(cvnAllocBuffer(4).off, 0u);
  EXPECT_EQ(cvnAllocRC(), 0u);
  EXPECT_EQ(cvnAllocCL(3), 0u);
}

// The hook refuses any request above the limit. Unlimited gives the 0x40000 top, 100000 gives
// 98304 (24 steps of 4096), exactly 8192 fits, and 6000 gives 0 because a single 4096-dword step
// is never tried.
TEST_F(Packets, ProbeFreeMemory_ReturnsTheLargestMultipleOf4096DwordsThatFits) {
  struct Case {
    uint32_t limitBytes;
    uint32_t dwords;
  } cases[] = {{0xFFFFFFFF, 0x40000}, {100000 * 4, 98304}, {8192 * 4, 8192}, {6000 * 4, 0}};
  for (const Case& c : cases) {
    uint32_t limit = c.limitBytes;
    m.heap().set_fail_hook([limit](uint64_t, uint32_t size) { return size > limit; });
    EXPECT_EQ(cvnProbeFreeMemory(), c.dwords) << c.limitBytes;
  }
}

}  // namespace packets_test
}  // namespace vrek
