// The game port's one-shots, counted in reads, its buttons, and a port with no stick.
#include "platform/devices/game_port.h"

#include <gtest/gtest.h>

#include "platform/pc.h"

namespace pc {
namespace game_port_test {

// Fires the one-shots and counts reads while axis bit `bit` stays set, at most 65536 (the loops of
// the games, which run with interrupts off).
uint32_t count_axis(int bit) {
  cli();
  outp(GamePort::kPort, 0);
  uint32_t n = 0;
  while ((inp(GamePort::kPort) & (1u << bit)) && n < 65536) ++n;
  sti();
  return n;
}

Config with_stick(const char* counts = "20,1000") {
  Config c = Config::headless();
  c.set("joystick", "on").set("joy.counts", counts);
  return c;
}

TEST(GamePort, AxisCountsFollowThePositions) {
  Machine m(with_stick());
  Machine::Scope scope(m);
  struct Case {
    double p;
    uint32_t reads;
  } cases[] = {{0.0, 20}, {0.25, 265}, {0.5, 510}, {1.0, 1000}, {-3.0, 20}, {7.0, 1000}};
  for (const Case& c : cases) {
    m.game_port().set_axis(0, c.p);
    m.game_port().set_axis(1, 1.0 - c.p);
    EXPECT_EQ(count_axis(0), c.reads) << c.p;
  }
  m.game_port().set_axis(1, 0.0);
  EXPECT_EQ(count_axis(1), 20u);
  m.game_port().set_axis(3, 1.0);
  EXPECT_EQ(count_axis(3), 1000u);
}

TEST(GamePort, ConfiguredCountsSetTheRange) {
  Machine m(with_stick("100,200"));
  Machine::Scope scope(m);
  EXPECT_EQ(count_axis(0), 150u);  // centred by default
  EXPECT_THROW(Machine bad(with_stick("200,100")), ConfigError);
  EXPECT_THROW(Machine bad(with_stick("fast")), ConfigError);
}

TEST(GamePort, AWriteRestartsRunningOneShots) {
  Machine m(with_stick());
  Machine::Scope scope(m);
  m.game_port().set_axis(0, 0.0);  // X: 20 reads
  m.game_port().set_axis(1, 1.0);  // Y: 1000 reads
  EXPECT_EQ(count_axis(0), 20u);   // Y is still running when the next reading starts ...
  EXPECT_EQ(count_axis(1), 1000u);  // ... and counts its whole length again
}

TEST(GamePort, ButtonsReadZeroWhilePressed) {
  Machine m(with_stick());
  Machine::Scope scope(m);
  EXPECT_EQ(inp(GamePort::kPort) & 0xF0, 0xF0);
  m.game_port().button(0, true);
  m.game_port().button(3, true);
  EXPECT_EQ(inp(GamePort::kPort) & 0xF0, 0x60);
  m.game_port().button(0, false);
  EXPECT_EQ(inp(GamePort::kPort) & 0xF0, 0x70);
}

TEST(GamePort, WithoutAStickAxesNeverDropAndButtonsReadOne) {
  Machine m;  // joystick=none by default
  Machine::Scope scope(m);
  m.game_port().set_axis(0, 0.0);
  m.game_port().button(0, true);
  EXPECT_EQ(count_axis(0), 65536u);
  EXPECT_EQ(count_axis(1), 65536u);
  EXPECT_EQ(inp(GamePort::kPort), 0xFF);
}

TEST(GamePort, CountingReadsAreNeverQuietPolls) {
  // A quiet poll would let the clock jump to the next event; counting reads must each cost one tick.
  Machine m(with_stick());
  Machine::Scope scope(m);
  m.game_port().set_axis(0, 1.0);
  m.clock().schedule(m.clock().now() + 500'000, [] {});
  uint64_t t0 = m.clock().now();
  EXPECT_EQ(count_axis(0), 1000u);
  EXPECT_LT(m.clock().now() - t0, 1100u);
}

}  // namespace game_port_test
}  // namespace pc
