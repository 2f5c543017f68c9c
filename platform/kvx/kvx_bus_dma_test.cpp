// The card's bus DMA pulling general-write groups from guest memory through the second DMA controller.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/kvx/kvx_card.h"
#include "platform/pc.h"

namespace pc::kvx {
namespace kvx_bus_dma_test {

TEST(KvxBusDma, GroupsProgrammedThroughTheDmaPortsReachTheEngine) {
  Machine m{Config::headless()};  // the reference board, bus DMA on channel 7
  Machine::Scope scope{m};
  ASSERT_FALSE(m.cards().empty());
  auto& card = static_cast<KvxCard&>(*m.cards()[0]);
  ASSERT_EQ(card.profile().dma_channel, 7);

  // One group: slot 0 names 0x1C1C (write mask), slots 1-3 name 0x1C00 (the control word, no start).
  constexpr uint32_t kBuf = 0x20000;  // 128 KB aligned: page 2, word address 0
  const uint32_t group[5] = {0x00000007, 0x12345678, 0, 0, 0};
  std::memcpy(m.mem().host(kBuf), group, sizeof group);

  // Channel 7 = controller 2, channel 3: word addressing, memory to device.
  outp(0xD4, 0x07);                       // mask
  outp(0xD8, 0);                          // clear the flip-flop
  outp(0xD6, 0x0B);                       // single transfer, read, channel 3
  outp(0xCC, 0x00), outp(0xCC, 0x00);     // word address 0
  outp(0xCE, 9), outp(0xCE, 0);           // 10 words - 1
  outp(0x8A, 0x02);                       // page 2 (bit 0 ignored for word channels)
  outp(0xD4, 0x03);                       // unmask

  const uint32_t base = card.profile().window_base;
  m.phys().write(base + 0x1E54, 1, 0x02);  // start bus DMA of general writes
  EXPECT_EQ(card.read(0x1C1C, 4), 0x12345678u);        // pixels and registers are final at once
  EXPECT_EQ(card.read(0x1E54, 4) & 2u, 2u);            // the transfer still runs in virtual time
  m.advance_to(m.clock().now() + us_to_ticks(20));     // 20 bytes at 0.25 us each
  EXPECT_EQ(card.read(0x1E54, 4) & 2u, 0u);
  EXPECT_EQ(card.diag().dmaEmpty, 0u);
  EXPECT_EQ(inp(0xD0) & 0x08, 0x08);                   // channel 3 of controller 2 reached terminal count
}

// One group (slot 0 names 0x1C1C, slots 1-3 the control word) at 0x20000 on channel 7 in the given
// 8237 mode: 10 words, memory to device.
constexpr uint32_t kGroupBuf = 0x20000;
void program_channel7(Machine& m, uint8_t mode) {
  const uint32_t group[5] = {0x00000007, 0x12345678, 0, 0, 0};
  std::memcpy(m.mem().host(kGroupBuf), group, sizeof group);
  outp(0xD4, 0x07);
  outp(0xD8, 0);
  outp(0xD6, mode);
  outp(0xCC, 0x00), outp(0xCC, 0x00);
  outp(0xCE, 9), outp(0xCE, 0);
  outp(0x8A, 0x02);
  outp(0xD4, 0x03);
}

// An auto-initialising channel never reaches its end: the start returns, the card goes on pulling at bus
// speed with bit 1 held and counts the overrun, and masking the channel ends the transfer.
TEST(KvxBusDma, AutoInitChannel_StartReturnsAndTheTransferRunsUntilTheChannelIsMasked) {
  Machine m{Config::headless()};
  Machine::Scope scope{m};
  auto& card = static_cast<KvxCard&>(*m.cards()[0]);
  program_channel7(m, 0x1B);  // single transfer, auto-initialise, read, channel 3
  const uint32_t base = card.profile().window_base;
  m.phys().write(base + 0x1E54, 1, 0x02);
  EXPECT_EQ(card.read(0x1C1C, 4), 0x12345678u);
  EXPECT_EQ(card.diag().dmaOverrun, 0u);  // one slice so far: a channel may end at its last byte

  const uint64_t slice_ticks = us_to_ticks(KvxCard::kDmaSliceBytes / 4);  // 0.25 us per byte
  m.advance_to(m.clock().now() + 3 * slice_ticks);
  EXPECT_EQ(card.read(0x1E54, 4) & 2u, 2u);
  EXPECT_EQ(card.diag().dmaOverrun, 1u);  // once per transfer, however long it runs

  outp(0xD4, 0x07);  // mask channel 7
  m.advance_to(m.clock().now() + 2 * slice_ticks);
  EXPECT_EQ(card.read(0x1E54, 4) & 2u, 0u);
  m.advance_to(m.clock().now() + 2 * slice_ticks);
  EXPECT_EQ(card.read(0x1E54, 4) & 2u, 0u);
  EXPECT_EQ(card.diag().dmaEmpty, 0u);
}

int auto_init_dma_waiter(int, char**) {
  Machine& m = Machine::current();
  auto& card = static_cast<KvxCard&>(*m.cards()[0]);
  program_channel7(m, 0x1B);
  const FarPtr mode{kFlatData, card.profile().window_base + 0x1E54};
  far_write8(mode, 0x02);
  while (far_read8(mode) & 2) {  // waits for the end of the transfer, which never comes
  }
  return 0;
}

TEST(KvxBusDma, AutoInitChannel_AProgramWaitingForTheEndEndsInTheWatchdogNamingTheDma) {
  Config c = Config::headless();
  c.set("watchdog.stall", "200ms");
  Machine m(c);
  const RunResult r = m.run(auto_init_dma_waiter, {});
  EXPECT_EQ(r.status, RunStatus::Watchdog);
  EXPECT_NE(r.diagnostic.find("bus DMA still pulling"), std::string::npos) << r.diagnostic;
  EXPECT_NE(r.diagnostic.find("dmaOverrun=1"), std::string::npos) << r.diagnostic;
}

}  // namespace kvx_bus_dma_test
}  // namespace pc::kvx
