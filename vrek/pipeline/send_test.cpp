// Tests of sending set-up output: the register and port streams of float triangles and spans by CPU copy
// and ISA DMA, once and per clip rectangle, derived by hand from the values each packet must send.
#include "vrek/pipeline/send.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "vrek/pipeline/pipeline.h"
#include "vrek/testing/frame_check.h"
#include "vrek/testing/mesh_reference.h"
#include "vrek/testing/recording_engine.h"

namespace vrek {
namespace send_test {

using test::Access;
using Words = std::vector<uint32_t>;

constexpr uint32_t u(int64_t v) { return uint32_t(v); }
constexpr uint8_t kMode = test::kRunWindowMode;
using test::cpuCopy;

struct Vertex {
  float x, y, z, r, g, b;
};

struct Sends : test::RecordingEngine {
  uint32_t rc = cvnAllocRC();
  uint32_t list = buffer(512);
  test::RecordingPorts ports;
  std::vector<uint16_t> claimed;

  ~Sends() override {
    for (uint16_t p : claimed) m.ports().release(p, p, &ports);
  }

  // Writes an OpTriangleF packet at p; returns the position behind it.
  uint32_t triangleF(uint32_t p, const std::array<Vertex, 3>& v, uint32_t r = 0) {
    wr16(p, kOpTriangleF);
    wr16(p + 2, 0);
    wr32(p + 4, r ? r : rc);
    std::memcpy(host(p + 8), v.data(), 72);
    return p + 80;
  }
  uint32_t span(uint32_t p, int32_t y, int32_t x1, int32_t x2, int32_t z1, int32_t z2, std::array<float, 3> c1,
                std::array<float, 3> c2) {
    wr16(p, kOpSpans);
    wr16(p + 2, 0);
    wr32(p + 4, rc);
    uint32_t q = p + 4;
    for (int32_t v : {y, x1, x2, z1, z2}) wr32(q += 4, uint32_t(v));
    for (float c : c1) wrf(q += 4, c);
    for (float c : c2) wrf(q += 4, c);
    return q + 4;
  }
  // Runs a routine on the list as its packet handler would after setting up the engine for the RC.
  void run(void (*routine)(), uint32_t end) {
    beginRun(list, end, rc);
    card.cells[reg::kWindowMode] = kMode;
    card.log.clear();
    ports.log.clear();
    routine();
  }
  // Gives the RC three clip rectangles.
  void threeRects() {
    test::setClipRects(rc, std::vector<test::RefRect>{{0, 0, 99, 49}, {100, 0, 199, 49}, {0, 50, 199, 99}}, 200, 100);
    ASSERT_TRUE(ctx(rc).flags & kFlagManyClipRects);
    engine().loadedRc = kNone;
  }
  void recordDmaPorts() {
    for (uint16_t p : {0x8A, 0xC8, 0xCA, 0xCC, 0xCE, 0xD0, 0xD4, 0xD6, 0xD8, 0x48A}) {
      if (pc::PortDevice* o = m.ports().owner(p)) m.ports().release(p, p, o);
      m.ports().claim(p, p, &ports);
      claimed.push_back(p);
    }
    EngineState& e = engine();
    e.transferMethod = kTransferDma;
    e.dmaChannel = 7;
    e.dmaPorts = dma::kChannel7;
    e.commandBuffers[0].physical = 0x345000;
    e.commandBuffers[1].physical = 0x346000;
    e.toggle = false;  // the next buffer taken is buffer 1
  }
};


Words concat(std::initializer_list<Words> parts) {
  Words w;
  for (const Words& p : parts) w.insert(w.end(), p.begin(), p.end());
  return w;
}

// The float triangle (10.5, 5.2) (2.5, 4.6) (5.5, 13): pixels (10, 5) (2, 5) (6, 13), a flat top whose upper
// vertices are exchanged. Depth 300, 220, 420 is 100 + 10x + 20y; red, green, blue full at one vertex each.
const std::array<Vertex, 3> kTriangle = {Vertex{10.5f, 5.2f, 300, 1, 0, 0}, {2.5f, 4.6f, 220, 0, 1, 0}, {5.5f, 13.0f, 420, 0, 0, 1}};
// Red 255 at M and 0 at T and B: per x 2040 / 64 = 31.875 units, per row (1020 - 2040) / 64.
const Words kTriangleGouraud = {0x3C383430, 7208960, 0, 8355840, 0,                  //
                                0x3E3A3632, 327680, 1044480, u(-1044480), 0,         //
                                0x3F3B3733, 655360, u(-522240), u(-522240), 1044480,  //
                                0x191A2A18, 8, 2, u(-4), u(-4),                       //
                                0x1C1D2B1E, 8, 10, u(-4), 3,                          //
                                0x56161724, 5, 8, 0x80000020, 0x80000020};
// Flat: the first vertex's colour, red, everywhere.
const Words kTriangleFlat = {0x3C383430, 7208960, 8355840, 0, 0,  //
                             0x3E3A3632, 327680, 0, 0, 0,         //
                             0x3F3B3733, 655360, 0, 0, 0,         //
                             0x191A2A18, 8, 2, u(-4), u(-4),      //
                             0x1C1D2B1E, 8, 10, u(-4), 3,         //
                             0x56161724, 5, 8, 0x80000020, 0x80000020};

TEST_F(Sends, FloatTriangleByCpuCopy_SendsItsGroupsBehindTheHead) {
  for (bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "flat" : "Gouraud");
    run(flat ? cvnDrawTriangleFFlat : cvnDrawTriangleFGouraud, triangleF(list, kTriangle));
    std::vector<Access> want;
    cpuCopy(want, flat ? kTriangleFlat : kTriangleGouraud);
    EXPECT_EQ(test::show(card.log), test::show(want));
    EXPECT_EQ(engine().currentPacket, list + 80);
    // The rounded screen vertices stay in the first three work slots.
    const auto& s = lib().pipeline.slots;
    EXPECT_EQ(s[0].screen.x, 10);
    EXPECT_EQ(s[1].screen.y, 5);
    EXPECT_EQ(s[2].screen.colour[2], flat ? 0.0f : 255.0f);
  }
}

// The machine's MMIO log of one triangle: every bus access the window sees, in order, is the stream pinned
// above; the routine's writes are the same with the log on.
TEST_F(Sends, MmioLogOfOneFloatTriangle_IsThePinnedRegisterStream) {
  beginRun(list, triangleF(list, kTriangle), rc);
  card.cells[reg::kWindowMode] = kMode;
  card.log.clear();
  m.log().enable(pc::Log::Kind::Mmio, {{test::kWindowBase, test::kWindowBase + 0x3FFF}});
  cvnDrawTriangleFGouraud();
  std::vector<Access> want, logged;
  cpuCopy(want, kTriangleGouraud);
  std::vector<std::string> lines;
  for (const pc::Log::Entry& e : m.log().entries()) {
    if (e.kind != pc::Log::Kind::Mmio) continue;
    logged.push_back({e.op == pc::Log::Op::Read ? 'r' : 'w', e.addr - test::kWindowBase, e.value, e.width});
    lines.push_back(pc::Log::format(e));
  }
  EXPECT_EQ(test::show(logged), test::show(want));
  EXPECT_EQ(test::show(card.log), test::show(want));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(" d0 mmio r e0001e54/1 10"));
  EXPECT_THAT(lines[4], ::testing::EndsWith(" d0 mmio w e0000000/4 3c383430"));  // the stream's first dword
}

TEST_F(Sends, DepthsAndColoursThatAreNotNumbers_GoOutAsZero) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  std::array<Vertex, 3> t = kTriangle;
  t[0].z = nan, t[1].z = inf, t[2].z = -inf;
  t[0].r = inf;  // red at M: both red steps are not finite
  run(cvnDrawTriangleFGouraud, triangleF(list, t));
  std::vector<Access> want;
  cpuCopy(want, concat({{0x3C383430, 0, 0, 8355840, 0,              //
                         0x3E3A3632, 0, 0, u(-1044480), 0,          //
                         0x3F3B3733, 0, 0, u(-522240), 1044480},    //
                        Words(kTriangleGouraud.begin() + 15, kTriangleGouraud.end())}));
  EXPECT_EQ(test::show(card.log), test::show(want));
}

TEST_F(Sends, FloatTriangleByIsaDma_ProgramsTheChannelForTheOutputBehindTheHead) {
  recordDmaPorts();
  // Output at physical 0x346014, 120 bytes: words (0x1A300A, page 0x34, 59) or bytes (0x346014, 119).
  struct Case {
    const char* name;
    uint8_t byteAddressing;
    std::vector<Access> ports;
  } cases[] = {
      {"word addressing", 0, {{'w', 0xD8, 0, 1}, {'w', 0xD0, 0, 1}, {'w', 0xCC, 0x0A, 1}, {'w', 0xCC, 0x30, 1},
                              {'w', 0x8A, 0x34, 1}, {'w', 0xCE, 59, 1}, {'w', 0xCE, 0, 1}, {'w', 0xD4, 3, 1}}},
      {"byte addressing", 1, {{'w', 0xD8, 0, 1}, {'w', 0xD0, 0, 1}, {'w', 0xCC, 0x14, 1}, {'w', 0xCC, 0x60, 1},
                              {'w', 0x8A, 0x34, 1}, {'w', 0x48A, 0x00, 1}, {'w', 0xCE, 119, 1}, {'w', 0xCE, 0, 1},
                              {'w', 0xD4, 3, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine().eisaTiming = c.byteAddressing;
    engine().toggle = false;
    run(cvnDrawTriangleFGouraud, triangleF(list, kTriangle));
    EXPECT_EQ(test::show(ports.log), test::show(c.ports));
    // A transfer wait, then the card is told to take the buffer over the bus.
    EXPECT_EQ(test::show(card.log), test::show({{'r', 0x1E54, kMode, 1}, {'r', 0x1E54, kMode, 1},
                                                {'w', 0x1E54, 0, 1}, {'w', 0x1E54, kMode | 2, 1}}));
    const uint32_t out = engine().commandBuffers[1].linear + 20;
    Words sent;
    for (uint32_t i = 0; i < 30; ++i) sent.push_back(rd32(out + 4 * i));
    EXPECT_EQ(sent, kTriangleGouraud);
  }
}

TEST_F(Sends, ThreeClipRectangles_SendTheOutputWithTheHeadSetToTheThirdSecondAndFirst) {
  threeRects();
  run(cvnDrawTriangleFFlat, triangleF(list, kTriangle));
  const uint32_t o = engine().currentOrigin;
  const Words heads[3] = {{0x27262928, 0, 199, o + 50 * 640, o + 99 * 640},
                          {0x27262928, 100, 199, o, o + 49 * 640},
                          {0x27262928, 0, 99, o, o + 49 * 640}};
  std::vector<Access> want;
  for (const Words& head : heads) {
    want.push_back({'r', 0x1E54, kMode, 1});  // no transfer may still read the head
    cpuCopy(want, concat({head, kTriangleFlat}));
  }
  EXPECT_EQ(test::show(card.log), test::show(want));
}

TEST_F(Sends, SpansInOneAndThreeRectangles_WriteTheirRegistersDirectly) {
  // Row 7 from x 10 to 14: depth 100 to 300 is 50 a pixel; red 0 to 1 is 63.75 a pixel; green 0.5 flat;
  // blue 1 to 0.
  const Words values = {7, 10, 14, 1, 3276800, 1638400, 0, 2088960, 4177920, 0, 8355840, u(-2088960)};
  const uint32_t first[8] = {0x1C90, 0x1CA8, 0x1CAC, 0x1C5C, 0x1CC0, 0x1CC8, 0x1CD0, 0x1CD8};
  const uint32_t rest[4] = {0x1CE0, 0x1CE8, 0x1CF0, 0x1DF8};
  const uint32_t clipRegs[4] = {0x1CA0, 0x1CA4, 0x1C98, 0x1C9C};
  auto packet = [&] { return span(list, 7, 10, 14, 100, 300, {0, 0.5f, 1}, {1, 0.5f, 0}); };

  run(cvnDrawSpans, packet());
  std::vector<Access> want = {{'r', 0x1E10, 64, 1}};
  for (size_t i = 0; i < 8; ++i) want.push_back({'w', first[i], values[i], 4});
  for (size_t i = 0; i < 4; ++i) want.push_back({'w', rest[i], values[8 + i], 4});
  EXPECT_EQ(test::show(card.log), test::show(want));

  threeRects();
  run(cvnDrawSpans, packet());
  const uint32_t o = engine().currentOrigin;
  const Words rects[3] = {{0, 199, o + 50 * 640, o + 99 * 640}, {100, 199, o, o + 49 * 640}, {0, 99, o, o + 49 * 640}};
  want.clear();
  for (const Words& r : rects) {
    want.push_back({'r', 0x1E10, 64, 1});
    for (size_t i = 0; i < 4; ++i) want.push_back({'w', clipRegs[i], r[i], 4});
    for (size_t i = 0; i < 8; ++i) want.push_back({'w', first[i], values[i], 4});
    want.push_back({'r', 0x1E10, 64, 1});
    for (size_t i = 0; i < 4; ++i) want.push_back({'w', rest[i], values[8 + i], 4});
  }
  EXPECT_EQ(test::show(card.log), test::show(want));
}

TEST_F(Sends, RunsOfPackets_StopAtAnotherRcAndAPacketPastTheListIsBad) {
  uint32_t p = span(list, 1, 0, 4, 0, 0, {}, {});
  p = span(p, 2, 0, 4, 0, 0, {}, {});
  const uint32_t other = p;
  p = triangleF(p, kTriangle);
  run(cvnDrawSpans, p);
  EXPECT_EQ(engine().currentPacket, other);
  EXPECT_EQ(engine().errorSlot, kNone);

  p = triangleF(list, kTriangle);
  p = triangleF(p, kTriangle);
  p = triangleF(p, kTriangle, cvnAllocRC());
  run(cvnDrawTriangleFGouraud, p);
  EXPECT_EQ(engine().currentPacket, list + 160);
  size_t starts = 0;
  for (const Access& a : card.log) starts += a.kind == 'w' && a.value == 0x56161724;
  EXPECT_EQ(starts, 2u);

  // A float triangle whose 80 bytes run past the list's allocation is a bad packet, not read.
  auto b = m.heap().block_of(list);
  const uint32_t last = b->addr + b->size - 40;
  triangleF(list, kTriangle);
  std::memcpy(host(last), host(list), 40);
  run([] {}, list);
  engine().currentPacket = last;
  card.log.clear();
  cvnDrawTriangleFGouraud();
  EXPECT_EQ(engine().errorSlot, last);
  EXPECT_TRUE(card.log.empty());
}

TEST_F(Sends, NothingToSend_TransfersNothingWithOneOrSeveralRectangles) {
  for (bool several : {false, true}) {
    if (several) threeRects();
    run([] { pipe::sendSetupOutput(pipe::beginSetupOutput()); }, list);
    EXPECT_TRUE(card.log.empty()) << test::show(card.log);
  }
}

TEST_F(Sends, OutputPastOneBuffer_GoesOutInSeveralTransfersInOrder) {
  // 30 triangles of 40 dwords: 4800 bytes do not fit a 4096-byte buffer behind its head.
  run([] {}, list);
  uint32_t at = pipe::beginSetupOutput();
  Words all;
  for (int i = 0; i < 30; ++i) {
    at = pipe::setupRoom(at, 160);
    const uint32_t end = cvnSetupTriangle({0, 0, 0, {}}, {10 + i, 5, 0, {}}, {2, 10, 0, {}}, SetupShading::Gouraud, at);
    for (uint32_t a = at; a < end; a += 4) all.push_back(rd32(a));
    at = end;
  }
  pipe::sendSetupOutput(at);
  Words sent;
  int transfers = 0;
  for (const Access& a : card.log) {
    if (a.kind == 'w' && a.where < 0x1C00) sent.push_back(a.value);
    if (a.kind == 'w' && a.where == 0x1E54 && (a.value & 1)) ++transfers;
  }
  EXPECT_EQ(sent, all);
  EXPECT_EQ(transfers, 2);
}

TEST_F(Sends, WindowStream_OpensTheWindowAndCyclesItsOffsets) {
  card.cells[reg::kWindowMode] = 0xFC;
  card.log.clear();
  pipe::WindowStream s;
  s.group(1, 2, 3, 4, 5);
  const std::vector<Access> want = {{'r', 0x1E54, 0xFC, 1}, {'w', 0x1E54, 0, 1}, {'w', 0x1E54, 0, 1},
                                    {'w', 0x1E54, 0xF1, 1}, {'w', 0, 1, 4},       {'w', 4, 2, 4},
                                    {'w', 8, 3, 4},         {'w', 12, 4, 4},      {'w', 0, 5, 4}};
  EXPECT_EQ(test::show(card.log), test::show(want));
}

// The examples the routines' descriptions give, one row each.
TEST_F(Sends, TheDescribedExamples_HoldOneByOne) {
  auto setupWord = [&](SetupVertex a, SetupVertex b, SetupVertex c, size_t i) {
    const uint32_t at = buffer(64);
    cvnSetupTriangle(a, b, c, SetupShading::Gouraud, at);
    return rd32(at + 4 * uint32_t(i));
  };
  // The left edge group of a flat bottom T (5, 0), M (x, 10), B (9, 10): words 17 (x) .. 19.
  auto leftEdge = [&](int32_t mx) {
    return Words{setupWord({5, 0, 0, {}}, {mx, 10, 0, {}}, {9, 10, 0, {}}, 17),
                 setupWord({5, 0, 0, {}}, {mx, 10, 0, {}}, {9, 10, 0, {}}, 18),
                 setupWord({5, 0, 0, {}}, {mx, 10, 0, {}}, {9, 10, 0, {}}, 19),
                 setupWord({5, 0, 0, {}}, {mx, 10, 0, {}}, {9, 10, 0, {}}, 28) & 2};
  };
  auto spanWords = [&](int32_t z1, float c) {
    run(cvnDrawSpans, span(list, 0, 3, 3, z1, 0, {c, c, c}, {c, c, c}));
    Words w;
    for (const Access& a : card.writes()) w.push_back(a.value);
    return Words{w[4], w[5], w[6], w[7]};  // depth start and step, red start and step
  };
  auto slotXY = [&](float x, float y) {
    run(cvnDrawTriangleFGouraud, triangleF(list, {Vertex{x, y, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 9, 0, 0, 0, 0}}));
    return Words{u(lib().pipeline.slots[0].screen.x), u(lib().pipeline.slots[0].screen.y)};
  };
  auto fifoWaits = [&] {
    run([] {}, list);
    const uint32_t at = pipe::beginSetupOutput();
    card.script[reg::kFreeSlots] = {31, 32, 0, 1};
    pipe::sendSetupOutput(at + 33 * 4);
    Words seq;
    uint32_t dwords = 0;
    for (const Access& a : card.log) {
      if (a.kind == 'w' && a.where < 0x1C00) ++dwords;
      if (a.kind == 'r' && a.where == reg::kFreeSlots) {
        if (dwords) seq.push_back(dwords);
        dwords = 0;
        seq.push_back(a.value);
      }
    }
    seq.push_back(dwords);
    return seq;
  };
  auto badPacketFor = [&](uint8_t mode) {
    ctx(rc).renderMode = mode;
    const uint32_t end = triangleF(list, kTriangle);
    cvnMakeEnd(end);
    engine().loadedRc = kNone;
    return Words{u(post(list))};
  };
  struct Row {
    const char* name;
    Words got, want;
  } rows[] = {
      {"dx = 0: minus-dx 0, error 0, bit clear", leftEdge(5), {5, 0, 0, 0}},
      {"dx = -1, dy = 10: minus-dx -1, error 8, bit set", leftEdge(4), {5, u(-1), 8, 2}},
      {"33 dwords: wait for 32, copy 32, wait for 1, copy 1", fifoWaits(), {31, 32, 32, 0, 1, 1}},
      {"10.5 rounds to 10, 11.5 to 12", slotXY(10.5f, 11.5f), {10, 12}},
      {"depth 65535 is 2147450880; colour 1.0 is 8355840, step 0", spanWords(65535, 1.0f), {2147450880u, 0, 8355840, 0}},
      {"render mode 0: a bad packet ends the list", badPacketFor(kModeConstant), {0}},
      {"render mode 10: a bad packet ends the list", badPacketFor(kModePrelit), {0}},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.name;
}

}  // namespace send_test
}  // namespace vrek
