// The interval timer and speaker port, the keyboard controller's byte timing, the VGA retrace and its DAC.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/devices/kbc.h"
#include "platform/devices/pic.h"
#include "platform/devices/pit.h"
#include "platform/devices/vga.h"
#include "platform/pc.h"

namespace pc {
namespace timer_keyboard_vga_test {

struct Devices : ::testing::Test {
  Machine m{Config::headless()};
  Machine::Scope scope{m};
  void SetUp() override { m.pic().set_imr(0xFFFF); }  // nothing delivered: the tests poll the ports
};

TEST_F(Devices, PitLatchedCountFallsAndBareCountWaitsForTheReload) {
  outp(0x43, 0x34);  // channel 0, lobyte/hibyte, mode 2
  outp(0x40, 0x00);
  outp(0x40, 0x10);  // 0x1000: restarts at once after a control word
  EXPECT_EQ(m.pit().period0(), 0x1000u);
  uint64_t start = m.clock().now();
  m.advance_to(start + 0x100);
  outp(0x43, 0x00);  // latch channel 0
  uint16_t c = uint16_t(inp(0x40) | inp(0x40) << 8);
  EXPECT_LE(c, 0x1000 - 0x100 + 1);
  EXPECT_GE(c, 0x1000 - 0x100 - 8);  // the few port accesses since cost a tick each
  // A bare count (no control word) takes effect at the next reload.
  outp(0x40, 0x00);
  outp(0x40, 0x20);
  EXPECT_EQ(m.pit().period0(), 0x1000u);
  m.advance_to(start + 0x1000 + 4);
  EXPECT_EQ(m.pit().period0(), 0x2000u);
}

// A latched count is read whole: the high byte comes from the latch however far the counter runs after the
// low byte (past a byte boundary, a reload), and the latch ends with it, so the next pair reads the counter.
TEST_F(Devices, PitLatchedCountReadsBothBytesFromTheLatchThenTheCounterAgain) {
  constexpr uint16_t kPeriod = 0x1000;
  for (const uint64_t gap : {uint64_t(0x10), uint64_t(0x200), uint64_t(0x900), uint64_t(0xF00)}) {
    SCOPED_TRACE("the counter runs " + std::to_string(gap) + " ticks between the two bytes");
    outp(0x43, 0x34);  // channel 0, lobyte/hibyte, mode 2
    outp(0x40, uint8_t(kPeriod));
    outp(0x40, uint8_t(kPeriod >> 8));
    const uint64_t start = m.clock().now();
    m.advance_to(start + 0x180);  // mid-byte: the latched high byte is 0x0E whatever the accesses add
    outp(0x43, 0x00);
    const uint8_t low = uint8_t(inp(0x40));
    m.advance_to(m.clock().now() + gap);
    const uint16_t latched = uint16_t(low | inp(0x40) << 8);
    EXPECT_LE(latched, kPeriod - 0x180);
    EXPECT_GE(latched, kPeriod - 0x180 - 8);
    // Unlatched, a pair reads the counter as it stands: the latched count less the gap, a period on when
    // the counter reloaded in it.
    const uint16_t live = uint16_t(inp(0x40) | inp(0x40) << 8);
    const int64_t want = (int64_t(latched) - int64_t(gap) + kPeriod) % kPeriod;
    EXPECT_LE(live, want);
    EXPECT_GE(live, want - 8);
  }
}

TEST_F(Devices, IrqZeroFollowsTheProgrammedPeriod) {
  outp(0x43, 0x36);
  outp(0x40, uint8_t(5966 & 0xFF));
  outp(0x40, uint8_t(5966 >> 8));
  uint64_t t0 = m.clock().now();
  int edges = 0;
  for (int i = 0; i < 10; ++i) {
    m.advance_to(t0 + uint64_t(i + 1) * 5966 + 2);
    if (m.pic().irr() & 1) {
      ++edges;
      m.pic().acknowledge(0);
      outp(0x20, 0x20);
    }
  }
  EXPECT_EQ(edges, 10);
}

TEST_F(Devices, SpeakerToneIsLoggedWithItsCountAndPort61Bits) {
  outp(0x43, 0xB6);  // channel 2, square wave
  outp(0x42, uint8_t(1193 & 0xFF));
  outp(0x42, uint8_t(1193 >> 8));  // about 1 kHz
  outp(0x61, uint8_t(inp(0x61) | 3));
  outp(0x61, uint8_t(inp(0x61) & ~3));
  const auto& log = m.pit().tone_log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_TRUE(log[log.size() - 2].on);
  EXPECT_EQ(log[log.size() - 2].count, 1193u);
  EXPECT_FALSE(log.back().on);
  // Bit 4 of port 0x61 toggles every 15 us.
  uint8_t a = inp(0x61) & 0x10;
  m.advance_to(m.clock().now() + us_to_ticks(15));
  EXPECT_NE(inp(0x61) & 0x10, a);
}

TEST_F(Devices, KeyboardBytesArePresentedOneMillisecondApartAndRereadable) {
  ASSERT_TRUE(m.kbc().key("Up", true));
  m.advance_to(m.clock().now() + 10);
  ASSERT_TRUE(inp(0x64) & 1);
  EXPECT_EQ(inp(0x60), 0xE0);
  EXPECT_EQ(inp(0x60), 0xE0);  // a chained handler reads the same byte again
  uint64_t read_at = m.clock().now();
  EXPECT_FALSE(inp(0x64) & 1);
  while (!(inp(0x64) & 1)) {
  }
  EXPECT_GE(m.clock().now() - read_at, ms_to_ticks(1));
  EXPECT_EQ(inp(0x60), 0x48);
}

TEST(KbcNames, ScanBytesOfNamedKeys) {
  struct Case {
    const char* name;
    bool make;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"Esc", true, {0x01}},         {"a", true, {0x1E}},          {"A", false, {0x9E}},
      {"Enter", true, {0x1C}},       {"KPEnter", true, {0xE0, 0x1C}}, {"Up", false, {0xE0, 0xC8}},
      {"RCtrl", true, {0xE0, 0x1D}}, {"F12", true, {0x58}},        {"Space", true, {0x39}},
      {"Pause", true, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},
  };
  for (const Case& c : cases) {
    auto b = Kbc::scan_bytes(c.name, c.make);
    ASSERT_TRUE(b) << c.name;
    EXPECT_EQ(*b, c.bytes) << c.name;
  }
  EXPECT_FALSE(Kbc::scan_bytes("NoSuchKey", true));
}

TEST_F(Devices, VgaRetraceRecursAtSeventyHertzForTwoLines) {
  auto wait_edge = [&](bool want) {
    while (bool(inp(0x3DA) & 8) != want) {
    }
    return m.clock().now();
  };
  wait_edge(false);
  uint64_t s1 = wait_edge(true);
  uint64_t e1 = wait_edge(false);
  uint64_t s2 = wait_edge(true);
  double hz = double(kPitHz) / double(s2 - s1);
  EXPECT_NEAR(hz, 70.086, 0.02);
  // Two of 449 lines are retrace.
  EXPECT_NEAR(double(e1 - s1), double(s2 - s1) * 2 / 449, 2.0);
}

TEST_F(Devices, VgaAttributeFlipFlopResetsOnStatusReadAndDacAutoIncrements) {
  outp(0x3C0, 0x01);  // index
  outp(0x3C0, 0x3F);  // data
  outp(0x3C0, 0x02);  // index again
  inp(0x3DA);          // resets the flip-flop: the next write is an index
  outp(0x3C0, 0x03);
  outp(0x3C0, 0x15);
  EXPECT_EQ(m.vga().attr(1), 0x3F);
  EXPECT_EQ(m.vga().attr(3), 0x15);
  outp(0x3C8, 5);
  for (uint8_t v : {1, 2, 3, 4, 5, 6}) outp(0x3C9, v);
  outp(0x3C7, 6);
  EXPECT_EQ(inp(0x3C9), 4);
  EXPECT_EQ(inp(0x3C9), 5);
  EXPECT_EQ(inp(0x3C9), 6);
}

// The DAC is 6 bits a channel: each value written reads back with its two top bits dropped.
TEST_F(Devices, VgaDacKeepsTheLowSixBitsOfEachValue) {
  const std::vector<std::pair<uint8_t, uint8_t>> written_read = {
      {0xFF, 0x3F}, {0x40, 0x00}, {0x7F, 0x3F}, {0x80, 0x00}, {0xC1, 0x01}, {0x3F, 0x3F}, {0x2A, 0x2A},
  };
  outp(0x3C8, 200);
  for (auto [w, r] : written_read) outp(0x3C9, w);
  outp(0x3C7, 200);
  for (auto [w, r] : written_read) EXPECT_EQ(inp(0x3C9), r) << "written " << int(w);
}

}  // namespace timer_keyboard_vga_test
}  // namespace pc

namespace pc {
namespace timer_keyboard_vga_test {

TEST(KbcTypematic, HeldKeyRepeatsAfterHalfASecondUntilReleased) {
  Machine m{Config::headless().set("typematic", "on")};
  Machine::Scope scope{m};
  m.pic().set_imr(0xFFFF);
  std::vector<std::pair<uint8_t, uint64_t>> seen;  // byte, time read
  auto drain_until = [&](uint64_t t) {
    while (m.clock().now() < t) {
      if (inp(0x64) & 1) seen.emplace_back(inp(0x60), m.clock().now());
    }
  };
  const uint64_t t0 = m.clock().now();
  m.kbc().key("A", true);
  drain_until(t0 + ms_to_ticks(1000));
  m.kbc().key("A", false);
  drain_until(m.clock().now() + ms_to_ticks(500));
  ASSERT_GE(seen.size(), 6u);
  EXPECT_EQ(seen.back().first, 0x9E);
  seen.pop_back();
  for (auto& [b, t] : seen) EXPECT_EQ(b, 0x1E);
  // The first repeat comes 500 ms after the press, the others 1/10.9 s apart (the reads lag by < 1 ms).
  EXPECT_NEAR(double(seen[1].second - seen[0].second), double(Kbc::kRepeatDelay), double(ms_to_ticks(1)));
  for (size_t i = 2; i < seen.size(); ++i)
    EXPECT_NEAR(double(seen[i].second - seen[i - 1].second), double(Kbc::kRepeatPeriod), double(ms_to_ticks(1)));
  EXPECT_EQ(seen.size(), 1 + 1 + (ms_to_ticks(1000) - Kbc::kRepeatDelay) / Kbc::kRepeatPeriod);

  Machine quiet{Config::headless()};  // headless runs default to no repeat
  EXPECT_FALSE(quiet.kbc().typematic());
}

}  // namespace timer_keyboard_vga_test
}  // namespace pc
