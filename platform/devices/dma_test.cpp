// DMA transfers programmed through the 8237 ports and read back by a device with pull().
#include "platform/devices/dma.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/pc.h"

namespace pc {
namespace dma_test {

struct DmaTest : ::testing::Test {
  Machine m;
  Machine::Scope scope{m};

  // Fills guest memory at `addr` with n bytes: the low byte of addr + i, so every byte names itself.
  void fill(uint32_t addr, size_t n) {
    for (size_t i = 0; i < n; ++i) *m.mem().host(addr + uint32_t(i)) = uint8_t(addr + i);
  }
  std::vector<uint8_t> expected(std::initializer_list<uint32_t> addrs) {
    std::vector<uint8_t> v;
    for (uint32_t a : addrs) v.push_back(uint8_t(a));
    return v;
  }
  std::vector<uint8_t> pull(int ch, size_t n) {
    std::vector<uint8_t> v(n);
    v.resize(m.dma().pull(ch, v.data(), n));
    return v;
  }
  bool logged(const std::string& what) {
    for (const auto& e : m.log().entries())
      if (e.text.find(what) != std::string::npos) return true;
    return false;
  }
  // The first controller's byte channels, as a SoundBlaster program sets one up.
  void program8(int ch, uint8_t mode, uint32_t addr, uint16_t count) {
    static constexpr uint16_t kPage[] = {0x87, 0x83, 0x81, 0x82};
    outp(0x0A, uint8_t(ch | 4));
    outp(0x0B, uint8_t(ch | mode));
    outp(kPage[ch], uint8_t(addr >> 16));
    outp(0x0C, 0);
    outp(uint16_t(ch * 2), uint8_t(addr));
    outp(uint16_t(ch * 2), uint8_t(addr >> 8));
    outp(uint16_t(ch * 2 + 1), uint8_t(count));
    outp(uint16_t(ch * 2 + 1), uint8_t(count >> 8));
    outp(0x0A, uint8_t(ch));
  }
  // Channel 6 or 7 of the second controller: address and count ports take what the caller computed.
  void program16(int ch, uint8_t mode, uint16_t addr_port_value, uint8_t page, uint16_t count) {
    uint16_t base = ch == 6 ? 0xC8 : 0xCC, page_port = ch == 6 ? 0x89 : 0x8A;
    outp(0xD4, uint8_t(4 | (ch & 3)));
    outp(0xD6, uint8_t((ch & 3) | mode));
    outp(0xD8, 0);
    outp(0xD0, 0);
    outp(base, uint8_t(addr_port_value));
    outp(base, uint8_t(addr_port_value >> 8));
    outp(page_port, page);
    outp(uint16_t(base + 2), uint8_t(count));
    outp(uint16_t(base + 2), uint8_t(count >> 8));
    outp(0xD4, uint8_t(ch & 3));
  }
};

TEST_F(DmaTest, AutoInitByteChannelWrapsToItsBufferStartAndFlagsTerminalCount) {
  const uint32_t buf = 0x23456;
  fill(buf, 16);
  program8(1, 0x58, buf, 15);  // single, increment, auto-init, memory to device; 16 bytes
  EXPECT_EQ(pull(1, 10), expected({buf, buf + 1, buf + 2, buf + 3, buf + 4, buf + 5, buf + 6, buf + 7,
                                   buf + 8, buf + 9}));
  EXPECT_EQ(inp(0x08) & 0x02, 0);  // no terminal count yet
  // The current count reads back through the flip-flop: 16 - 10 transfers left, minus one.
  outp(0x0C, 0);
  EXPECT_EQ(inp(0x03), 5);
  EXPECT_EQ(inp(0x03), 0);
  EXPECT_EQ(pull(1, 10), expected({buf + 10, buf + 11, buf + 12, buf + 13, buf + 14, buf + 15, buf, buf + 1,
                                   buf + 2, buf + 3}));
  EXPECT_EQ(inp(0x08) & 0x02, 0x02);  // channel 1 reached terminal count ...
  EXPECT_EQ(inp(0x08) & 0x02, 0);     // ... and reading the status cleared it
  EXPECT_EQ(m.dma().channel(1).address, buf + 4);
  EXPECT_FALSE(m.dma().channel(1).masked);
}

TEST_F(DmaTest, ByteChannelStaysInside64KAndLogsTheWrap) {
  fill(0x3FFFE, 2);
  fill(0x30000, 2);
  program8(3, 0x48, 0x3FFFE, 3);  // single cycle: four bytes from two below the 64 KB boundary
  EXPECT_EQ(pull(3, 8), expected({0x3FFFE, 0x3FFFF, 0x30000, 0x30001}));
  EXPECT_TRUE(logged("wrapped around its 64 KB page"));
  EXPECT_TRUE(m.dma().channel(3).masked);  // finished without auto-init: the channel masked itself
  EXPECT_EQ(pull(3, 8).size(), 0u);
}

TEST_F(DmaTest, WordChannelUsesWordAddressesAndIgnoresPageBitZero) {
  // A buffer at 0x133000 given as address 0x133000/2 and page 0x13: page bit 0 is address bit 17 of
  // the word counter's range, not of the page, so the hardware ignores it.
  const uint32_t buf = 0x133000;
  fill(buf, 8);
  program16(7, 0x08, uint16_t(buf >> 1), uint8_t(buf >> 16), 3);  // demand, memory to device, 4 words
  const Dma::Channel c = m.dma().channel(7);
  EXPECT_TRUE(c.word_units);
  EXPECT_EQ(c.address, buf);
  EXPECT_EQ(c.remaining, 8u);
  EXPECT_EQ(pull(7, 5), expected({buf, buf + 1, buf + 2, buf + 3}));  // whole words only
  EXPECT_EQ(pull(7, 100), expected({buf + 4, buf + 5, buf + 6, buf + 7}));
  EXPECT_EQ(inp(0xD0) & 0x08, 0x08);  // channel 7 is bit 3 of the second controller's status
  EXPECT_EQ(pull(7, 100).size(), 0u);
  EXPECT_FALSE(logged("wrapped"));
}

TEST_F(DmaTest, WordChannelWrapsInside128K) {
  fill(0x13FFFC, 4);
  fill(0x120000, 2);
  program16(6, 0x08, 0xFFFE, 0x12, 2);  // three words from word 0xFFFE of the 128 KB page 0x12/0x13
  EXPECT_EQ(pull(6, 6), expected({0x13FFFC, 0x13FFFD, 0x13FFFE, 0x13FFFF, 0x120000, 0x120001}));
  EXPECT_TRUE(logged("wrapped around its 128 KB page"));
}

TEST_F(DmaTest, EisaByteModeUsesTheHighPageAndCarriesAcross64K) {
  const uint32_t buf = 0x0123FFFE;  // above 16 MB, two bytes before a 64 KB boundary
  fill(buf, 5);
  outp(0x4D6, 0x02 | 0xA8);  // channel 6: 32-bit transfers with a byte count, EISA timing
  outp(0x48A, 0x77);         // a stale high page of channel 7 ...
  outp(0x8A, 0x00);          // ... cleared by the ISA page write
  program16(6, 0x08, uint16_t(buf), uint8_t(buf >> 16), 4);  // byte address, count = bytes - 1
  outp(0x489, uint8_t(buf >> 24));
  const Dma::Channel c = m.dma().channel(6);
  EXPECT_TRUE(c.eisa);
  EXPECT_FALSE(c.word_units);
  EXPECT_EQ(c.address, buf);
  EXPECT_EQ(c.remaining, 5u);
  EXPECT_EQ(pull(6, 64), expected({buf, buf + 1, buf + 2, buf + 3, buf + 4}));
  EXPECT_TRUE(logged("above 16 MB"));
  EXPECT_FALSE(logged("wrapped"));
  EXPECT_EQ(inp(0x48A), 0);
}

TEST_F(DmaTest, ChannelsThatCannotFeedADeviceGiveNothing) {
  fill(0x40000, 4);
  struct Case {
    const char* what;
    uint8_t mode;
    bool unmask;
    uint8_t command;
  } cases[] = {
      {"masked", 0x48, false, 0},
      {"device-to-memory mode", 0x44, true, 0},
      {"verify mode", 0x40, true, 0},
      {"controller disabled", 0x48, true, 0x04},
  };
  for (const Case& c : cases) {
    program8(2, c.mode, 0x40000, 3);
    if (!c.unmask) outp(0x0A, 2 | 4);
    outp(0x08, c.command);
    EXPECT_EQ(pull(2, 4).size(), 0u) << c.what;
    outp(0x08, 0);
  }
  EXPECT_EQ(pull(9, 4).size(), 0u);  // no such channel
  outp(0x0F, 0x0B);                  // all-mask register: channel 2 open, 0, 1 and 3 masked
  EXPECT_EQ(inp(0x0F) & 0x0F, 0x0B);
  outp(0x0B, 2 | 0x48);
  EXPECT_EQ(pull(2, 4), expected({0x40000, 0x40001, 0x40002, 0x40003}));
}

TEST_F(DmaTest, DecrementModeReadsDownwards) {
  fill(0x50000, 8);
  program8(1, 0x68, 0x50005, 3);  // single, decrement, memory to device
  EXPECT_EQ(pull(1, 8), expected({0x50005, 0x50004, 0x50003, 0x50002}));
}

TEST_F(DmaTest, MasterClearMasksAndResetsTheFlipFlop) {
  program8(1, 0x58, 0x61234, 99);
  EXPECT_EQ(inp(0x02), 0x34);  // the flip-flop now points at the high byte
  outp(0x0D, 0);
  EXPECT_TRUE(m.dma().channel(1).masked);
  EXPECT_EQ(inp(0x02), 0x34);  // the low byte again
  outp(0x0E, 0);               // clear mask: every channel of the first controller open
  EXPECT_FALSE(m.dma().channel(1).masked);
}

}  // namespace dma_test
}  // namespace pc
