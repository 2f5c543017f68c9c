// Tests of the engine registers: the register trace of a packet list and a primitive prologue, the
// loading of a render context, and the command transfer by CPU copy and ISA DMA.
#include "vrek/engine_registers.h"

#include <gtest/gtest.h>

#include <vector>

#include "vrek/polyline2d.h"
#include "vrek/testing/recording_card.h"

namespace vrek {
namespace engine_registers_test {

using test::Access;

struct EngineRegisters : test::EngineFixture {
  uint32_t rc = cvnAllocRC();
  test::RecordingPorts ports;

  EngineRegisters() { card.log.clear(); }
  ~EngineRegisters() override {
    for (uint32_t p : claimed) m.ports().release(uint16_t(p), uint16_t(p), &ports);
  }
  std::vector<uint32_t> claimed;
  // Takes the DMA controller's ports (and the EISA ones) for the recorder.
  void recordDmaPorts() {
    auto take = [&](uint32_t first, uint32_t last) {
      for (uint32_t p = first; p <= last; ++p) {
        if (pc::PortDevice* o = m.ports().owner(uint16_t(p))) m.ports().release(uint16_t(p), uint16_t(p), o);
        m.ports().claim(uint16_t(p), uint16_t(p), &ports);
        claimed.push_back(p);
      }
    };
    take(0x80, 0x8F);
    take(0xC0, 0xDF);
    take(0x489, 0x48A);
    take(0x4D6, 0x4D6);
  }
  std::vector<Access> portWrites() const {
    std::vector<Access> w;
    for (const Access& a : ports.log)
      if (a.kind == 'w') w.push_back(a);
    return w;
  }
};

// The register trace of a short list of state packets and OpSync, then the first primitive after it:
// the run marker, the idle wait, the transfer wait, the resync of pitch and depth code, and the load of
// the render context with the whole-screen clip rectangle of the default clip list.
TEST_F(EngineRegisters, StateListSyncAndPrologue_MatchTheGoldenRegisterLog) {
  uint32_t list = buffer(16), p = list;
  p += cvnMakeSetColor(p, rc, 1.0f, 0.0f, 0.0f);
  p += cvnMakeSetWriteMask(p, rc, 0, 0x00FF00FF);
  p += cvnMakeSync(p);
  cvnMakeEnd(p);
  ASSERT_EQ(post(list), 1);
  engine().currentRc = rc;  // what the interpreter sets for the primitive's packet
  EXPECT_TRUE(primitivePrologue(0x0004));
  const std::vector<Access> golden = {
      {'w', 0x1E18, 0x01, 1},       {'r', 0x1E16, 0x00, 1},       {'r', 0x1E54, 0x00, 1},
      {'r', 0x1E10, 0x40, 1},       {'w', 0x1C8C, 0x280, 4},      {'w', 0x1C04, 0x01, 4},
      {'r', 0x1E10, 0x40, 1},       {'w', 0x1C04, 0x01, 4},       {'w', 0x1C1C, 0x7C1F7C1F, 4},
      {'w', 0x1C94, 0x00, 4},       {'w', 0x1CA0, 0x00, 4},       {'w', 0x1CA4, 0x27F, 4},
      {'w', 0x1C98, 0x00, 4},       {'w', 0x1C9C, 0x3E580, 4},    {'w', 0x1C18, 0x00, 4},
  };
  EXPECT_EQ(test::show(card.log), test::show(golden));
  // Nothing to resync or load the second time: only the transfer wait.
  card.log.clear();
  engine().setupId = 0x0004;
  EXPECT_FALSE(primitivePrologue(0x0004));
  EXPECT_EQ(test::show(card.log), test::show({{'r', 0x1E54, 0x00, 1}}));
}

TEST_F(EngineRegisters, LoadEngineState_UsesTheLastRectangleAndTheDrawnBuffersOrigin) {
  uint32_t cl = cvnAllocCL(2), list = buffer(16);
  const int32_t rects[16] = {2, 0, 0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 10, 20, 70, 80};
  for (uint32_t i = 0; i < 16; ++i) wr32(list + 4 * i, uint32_t(rects[i]));
  ctx(rc).frontBuffer = 1;
  ctx(rc).backBuffer = 2;
  ASSERT_EQ(cvnSetCL(rc, cl, list), 1);
  engine().currentRc = rc;
  card.log.clear();
  cvnLoadEngineState();
  const uint32_t b = 256000;
  EXPECT_EQ(card.cells[reg::kOrigin], b);
  EXPECT_EQ(card.cells[reg::kClipLeft], 50u);
  EXPECT_EQ(card.cells[reg::kClipRight], 70u);
  EXPECT_EQ(card.cells[reg::kClipTop], 60 * 640 + b);
  EXPECT_EQ(card.cells[reg::kClipBottom], 80 * 640 + b);
  EXPECT_EQ(engine().firstClipRect, ctx(rc).clipList + 16);
  EXPECT_EQ(engine().currentClipRect, ctx(rc).clipList + 32);
  EXPECT_EQ(engine().loadedRc, rc);
  EXPECT_EQ(engine().zDepthControl, 0u);
  // The buffer owner in a mode with the Z-pitch option gets the depth-control word 0x3F0.
  engine().bufferOwner = rc;
  engine().zPitch = 1;
  cvnLoadEngineState();
  EXPECT_EQ(engine().zDepthControl, 0x3F0u);
  ctx(rc).bufferHalf = 2;
  cvnLoadEngineState();
  EXPECT_EQ(card.cells[reg::kAccess] & 0xC, 12u);
}

TEST_F(EngineRegisters, ClipListsOutsideGuestRam_LoadAsNoRectangles) {
  // An RC is any 560 bytes of guest RAM, so its clip-list word and the list's count can hold anything.
  const uint32_t cl = buffer(16);
  const struct {
    uint32_t clipList;
    int32_t count;  // written at the list when it is guest RAM
  } cases[] = {
      {0xFFFFFFFF, 0},           // the list address itself at the top of the address space
      {cl, 0x0FFFFFFF},          // rectangles whose size wraps to nothing
      {cl, 0x08000000},          // rectangles running off the end of guest RAM
  };
  const uint32_t words[4] = {};
  for (const auto& c : cases) {
    ctx(rc).clipList = c.clipList;
    if (c.clipList == cl) wr32(cl, uint32_t(c.count));
    ctx(rc).flags |= kFlagManyClipRects;
    ctx(rc).clipBound = {0, 0, 9, 9};
    engine().currentRc = rc;
    cvnLoadEngineState();
    EXPECT_EQ(loadedClipRects().count(), 0u) << std::hex << c.clipList << " " << c.count;
    for (uint32_t r : {reg::kClipLeft, reg::kClipRight, reg::kClipTop, reg::kClipBottom})
      EXPECT_EQ(card.cells[r], 0u) << std::hex << c.clipList << " " << c.count;
    // A clear over such a list fills its bound once instead of walking the rectangles.
    const uint32_t list = buffer(16);
    cvnMakeEnd(list + cvnMakeClear(list, rc, 0, words));
    card.log.clear();
    post(list);
    EXPECT_LT(card.log.size(), 200u);
  }
}

TEST_F(EngineRegisters, CpuCopyOf33Dwords_WaitsFor32SlotsThenFor1) {
  uint32_t start = takeCommandBuffer();
  for (uint32_t i = 0; i < 33; ++i) wr32(start + 4 * i, 0x100 + i);
  card.script[reg::kFreeSlots] = {31, 32, 0, 1};
  sendCommands(start, start + 33 * 4);
  std::vector<std::string> seq;
  int run = 0;
  for (const Access& a : card.log) {
    if (a.kind == 'w' && a.where < reg::kWindowBytes) {
      EXPECT_EQ(a.value, 0x100 + uint32_t(a.where / 4));
      ++run;
      continue;
    }
    if (run) seq.push_back(std::to_string(run) + " dwords");
    run = 0;
    if (a.where == reg::kFreeSlots) seq.push_back("slots " + std::to_string(a.value));
    if (a.where == reg::kWindowMode) seq.push_back(std::string(1, a.kind) + " mode " + std::to_string(a.value));
  }
  EXPECT_EQ(seq, (std::vector<std::string>{"r mode 0", "w mode 0", "w mode 1", "slots 31", "slots 32", "32 dwords",
                                           "slots 0", "slots 1", "1 dwords", "r mode 1", "w mode 0"}));
}

TEST_F(EngineRegisters, IsaDmaOnChannel7_ProgramsAddressPageAndCountInWords) {
  recordDmaPorts();
  EngineState& e = engine();
  e.transferMethod = kTransferDma;
  e.dmaChannel = 7;
  e.dmaPorts = dma::kChannel7;
  uint32_t start = takeCommandBuffer();
  e.current.physical = 0x123000;
  struct Case {
    const char* name;
    uint8_t eisa;
    std::vector<Access> ports;
  } cases[] = {
      {"ISA 16-bit", 0, {{'w', 0xD8, 0, 1}, {'w', 0xD0, 0, 1}, {'w', 0xCC, 0x00, 1}, {'w', 0xCC, 0x18, 1},
                         {'w', 0x8A, 0x12, 1}, {'w', 0xCE, 0x31, 1}, {'w', 0xCE, 0x00, 1}, {'w', 0xD4, 0x03, 1}}},
      {"EISA", 1, {{'w', 0xD8, 0, 1}, {'w', 0xD0, 0, 1}, {'w', 0xCC, 0x00, 1}, {'w', 0xCC, 0x30, 1},
                   {'w', 0x8A, 0x12, 1}, {'w', 0x48A, 0x00, 1}, {'w', 0xCE, 0x63, 1}, {'w', 0xCE, 0x00, 1},
                   {'w', 0xD4, 0x03, 1}}},
  };
  for (const Case& c : cases) {
    ports.log.clear();
    card.log.clear();
    e.eisaTiming = c.eisa;
    sendCommands(start, start + 100);
    EXPECT_EQ(test::show(portWrites()), test::show(c.ports)) << c.name;
    // Transfer wait first; the card is told to take the buffer over the bus last.
    EXPECT_EQ(test::show(card.log), test::show({{'r', 0x1E54, 0, 1}, {'r', 0x1E54, 0, 1}, {'w', 0x1E54, 0, 1},
                                                {'w', 0x1E54, 2, 1}}))
        << c.name;
  }
}

TEST_F(EngineRegisters, CommandDmaIsSetUpOnlyByTheFirstInitialisation) {
  recordDmaPorts();
  engine().transferChosen = false;  // as in a program that has not initialised the engine yet
  EngineMode dmaMode = mode;
  dmaMode.dmaSettings = {1, 7, 1, 1};
  cvnInitEngine(&dmaMode, &timing);
  EXPECT_EQ(engine().transferMethod, kTransferDma);
  EXPECT_EQ(test::show(portWrites()), test::show({{'w', 0xD4, 7, 1}, {'w', 0xD6, 0x0B, 1}, {'w', 0x4D6, 0xAB, 1}}));
  EXPECT_EQ(engine().commandBuffers[0].physical % kCommandBufferSize, 0u);
  EXPECT_EQ(engine().commandBuffers[1].linear, engine().commandBuffers[0].linear + kCommandBufferSize);
  ports.log.clear();
  cvnInitEngine(&mode, &timing);
  EXPECT_TRUE(ports.log.empty());
  EXPECT_EQ(engine().transferMethod, kTransferDma);
  // A channel the card cannot use falls back to the CPU copy.
  engine().transferChosen = false;
  dmaMode.dmaSettings = {1, 3, 0, 0};
  cvnInitEngine(&dmaMode, &timing);
  EXPECT_EQ(engine().transferMethod, kTransferCpu);
}

TEST_F(EngineRegisters, CommandBuffersAlternate) {
  uint32_t a = takeCommandBuffer(), b = takeCommandBuffer(), c = takeCommandBuffer();
  EXPECT_NE(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(a % kCommandBufferSize, 0u);
  EXPECT_EQ(b % kCommandBufferSize, 0u);
}

}  // namespace engine_registers_test
}  // namespace vrek
