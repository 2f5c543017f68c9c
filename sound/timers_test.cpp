// Start-up, preferences and the timer services on the virtual PC's timer interrupt.
#include <gtest/gtest.h>

#include "platform/devices/pic.h"
#include "platform/devices/pit.h"
#include "platform/dos/dos.h"
#include "sound/snd_internal.h"

namespace timers_test {

// Counters shared by the static callbacks and the tests; the callbacks are plain function pointers
// with no object, so the state is static and SetUp resets it before each test.
struct Counts {
  static inline int a = 0, b = 0, bios = 0;
  static inline uintptr_t arg_a = 0, arg_b = 0;
  static inline int slow_after = -1;  // the call of `a` that waits three timer periods
  static void reset() { a = b = bios = 0, arg_a = arg_b = 0, slow_after = -1; }
  static void on_a(uintptr_t arg) {
    arg_a = arg;
    // The delay runs inside the timer service, so the interrupts that come due during those 15 ms
    // reach a service call that is still busy.
    if (++a == slow_after) dos::delay(15);  // 3 x 5000 us
  }
  static void on_b(uintptr_t arg) {
    arg_b = arg;
    ++b;
  }
  // The BIOS timer handler chains to interrupt 1Ch once per BIOS tick, so this count follows the
  // BIOS slot of the library's timer.
  static void on_1c() { ++bios; }
};

// Each test gets its own headless machine, made current by the Scope. SetUp hooks interrupt 1Ch
// before SndStartup takes interrupt 8, and TearDown shuts the library down before putting the old
// 1Ch vector back.
struct Timers : ::testing::Test {
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope{m};
  pc::FarPtr old_1c{};
  void SetUp() override {
    Counts::reset();
    old_1c = dos::getvect(0x1C);
    dos::setvect(0x1C, pc::isr_ref(&Counts::on_1c));
    SndStartup();
  }
  void TearDown() override {
    SndShutdown();
    dos::setvect(0x1C, old_1c);
  }
  // The BIOS tick counter, the 32-bit word at linear 0x46C in the BIOS data area.
  uint32_t bios_ticks() { return pc::far_read32({pc::kFlatData, 0x46C}); }
  // Two slots at 200 and 120 Hz, set up with interrupts off; returns the time after it.
  uint64_t two_slots() {
    // Interrupts stay off until both slots are set and started, so no timer interrupt sees a
    // half-configured pair; the returned time is where the tests' arithmetic starts.
    uint32_t f = SndDisableInterrupts();
    SndTimer a = SndAllocTimer(&Counts::on_a), b = SndAllocTimer(&Counts::on_b);
    // Handles are slot numbers times four: slot 0 gives 0 and slot 1 gives 4.
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 4);
    SndSetTimerUser(a, 11);
    SndSetTimerUser(b, 22);
    SndSetTimerRate(a, 200);
    // 120 Hz gives a period of 1000000 / 120 = 8333 us.
    SndSetTimerRate(b, 120);
    SndStartTimer(a);
    SndStartTimer(b);
    SndRestoreInterrupts(f);
    return m.clock().now();
  }
};

TEST_F(Timers, StartupTakesInterrupt8AndRunsTheBiosSlotAtCountZero) {
  EXPECT_NE(dos::getvect(8), m.power_on_vector(8));
  // Slot 15 is the BIOS slot, in state 2, with 54925 us, the period of PIT count 0, which means
  // 65536 input ticks.
  EXPECT_EQ(SndTimerSlots.state[15], 2);
  EXPECT_EQ(SndTimerSlots.period[15], 54925u);
  EXPECT_EQ(SndCurrentPitCount(), 0u);
  // Only slot 15: every interrupt goes on to the BIOS.
  uint32_t t0 = bios_ticks();
  // Each 65536 clock units is one count-0 period; the extra 10 make sure the tenth interrupt has
  // arrived.
  m.advance_to(m.clock().now() + 10 * 65536 + 10);
  EXPECT_EQ(bios_ticks() - t0, 10u);
  EXPECT_EQ(Counts::bios, 10);
}

TEST_F(Timers, SlotsAt200And120Hz_Next1100InterruptsGive1100And660CallsAnd100BiosTicks) {
  uint32_t t0 = bios_ticks();
  two_slots();
  // The PIT runs at the shortest slot period: 5000 us gives count 5966.
  EXPECT_EQ(SndCurrentPitCount(), 5966u);
  EXPECT_EQ(m.pit().reload(0), 5966);
  while (Counts::a < 1100) m.idle();
  EXPECT_EQ(Counts::a, 1100);
  EXPECT_EQ(Counts::b, 660);
  EXPECT_EQ(bios_ticks() - t0, 100u);
  EXPECT_EQ(Counts::bios, 100);
  EXPECT_EQ(Counts::arg_a, 11u);
  EXPECT_EQ(Counts::arg_b, 22u);
}

TEST_F(Timers, CallbackLastingThreePeriods_DropsThoseTicksForEverySlotAndStillAcknowledges) {
  // The tenth call of on_a lasts three timer periods.
  Counts::slow_after = 10;
  uint32_t t0 = bios_ticks();
  uint64_t start = two_slots();
  // 220 PIT periods of 5966 counts, plus a margin of 100 so the last interrupt has arrived.
  m.advance_to(start + 220 * 5966 + 100);
  // 220 interrupts, 3 of them arrived while the slow callback ran.
  EXPECT_EQ(Counts::a, 217);
  // 217 * 5000 / 8333 = 130 calls of b.
  EXPECT_EQ(Counts::b, 217 * 5000 / 8333);
  // All 220 periods, 1100000 us, would reach 20 BIOS ticks.
  EXPECT_EQ(bios_ticks() - t0, uint32_t(217 * 5000 / 54925));  // 19, not 20
  // Nothing is left in service at the PIC: every interrupt, the dropped ones too, was
  // acknowledged.
  EXPECT_EQ(m.pic().isr(), 0);
}

TEST_F(Timers, ShutdownGivesVector8PitAndMaskBack) {
  two_slots();
  m.advance_to(m.clock().now() + 20 * 5966);
  // The mask is read before shutdown, which must leave it exactly as it found it.
  const uint16_t imr = m.pic().imr();
  SndShutdown();
  EXPECT_EQ(dos::getvect(8), m.power_on_vector(8));
  // Reload 0 is the PIT's power-on count of 65536.
  EXPECT_EQ(m.pit().reload(0), 0);
  EXPECT_EQ(m.pic().imr(), imr);
  // Started again, the library works as before; a second start-up changes nothing.
  SndStartup();
  pc::FarPtr mine = dos::getvect(8);
  // A second start-up while started must not record the library's own handler as the one to
  // restore; the single shutdown after it brings back the power-on vector.
  SndStartup();
  SndShutdown();
  EXPECT_EQ(dos::getvect(8), m.power_on_vector(8));
  EXPECT_NE(mine, m.power_on_vector(8));
  // Started again so that TearDown's SndShutdown has a running library to shut down.
  SndStartup();
}

// Uses no fixture, so SndPitDivisor runs on a fresh machine before any start-up. Periods from
// 54924 us up give count 0, the PIT's longest period.
TEST(TimerArithmetic, PeriodsToCountsAndBack) {
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope{m};
  struct Case {
    uint32_t us, count;
  };
  for (Case c : {Case{5000, 5966}, Case{8333, 9943}, Case{1000, 1193}, Case{54925, 0}, Case{60000, 0},
                 Case{54924, 0}, Case{54900, 65513}}) {
    SndPitDivisor(c.us);
    EXPECT_EQ(SndCurrentPitCount(), c.count) << c.us;
    EXPECT_EQ(m.pit().reload(0), c.count) << c.us;
  }
  SndStartup();
  // A slot can be taken with no callback.
  SndTimer t = SndAllocTimer(nullptr);
  // Count 0 converts back to the BIOS period, 54925 us.
  SndSetTimerPitCount(t, 0);
  EXPECT_EQ(SndTimerSlots.period[0], 54925u);
  SndSetTimerPitCount(t, 5966);
  EXPECT_EQ(SndTimerSlots.period[0], 5000u);
  SndShutdown();
}

TEST_F(Timers, FifteenSlotsThenNone_ReleasingTheFastestKeepsThePitRate) {
  std::vector<SndTimer> t;
  // Fifteen slots fill every slot except 15, the BIOS slot; the last handle is 14 * 4 = 56.
  for (int i = 0; i < 15; ++i) {
    t.push_back(SndAllocTimer(&Counts::on_b));
    SndSetTimerRate(t.back(), 50);
  }
  EXPECT_EQ(t.back(), 56);
  EXPECT_EQ(SndAllocTimer(&Counts::on_b), kSndNoTimer);
  // 50 Hz is a 20000 us period.
  EXPECT_EQ(SndCurrentPitCount(), 23866u);  // 20000 us
  SndSetTimerRate(t[3], 1000);
  // One slot at 1000 Hz, 1000 us, brings the PIT down to 1193.
  EXPECT_EQ(SndCurrentPitCount(), 1193u);
  SndReleaseTimer(t[3]);
  EXPECT_EQ(SndCurrentPitCount(), 1193u);
  // The next period change finds the new shortest period and clears every accumulator.
  SndTimerSlots.accumulator[4] = 77;
  SndSetTimerPeriod(t[5], 20000);
  EXPECT_EQ(SndCurrentPitCount(), 23866u);
  EXPECT_EQ(SndTimerSlots.accumulator[4], 0u);
  // Slot 3, freed above, is the first free one again, so its handle is 3 * 4 = 12.
  EXPECT_EQ(SndAllocTimer(&Counts::on_b), 12);  // the freed slot
  SndReleaseAllTimers();
  // Releasing every timer still leaves the BIOS slot running.
  EXPECT_EQ(SndTimerSlots.state[15], 2);
}

TEST_F(Timers, PreferencesOutsideTheTableChangeNothingAndStartupWritesEveryDefault) {
  EXPECT_EQ(SndSetPreference(SndPrefDigitalOutputRate, 11111), 1);
  // 17 is one past the last index, since the table of defaults has 17 entries.
  EXPECT_EQ(SndSetPreference(17, 5), 0);
  EXPECT_EQ(SndSetPreference(-1, 5), 0);
  EXPECT_EQ(SndPrefs[SndPrefDigitalOutputRate], 11111);
  SndShutdown();
  // A preference and an error text are left behind while shut down; start-up must overwrite both.
  SndSetPreference(SndPrefLatencyMs, 7);
  snd::fail("Out of timer handles\n");
  SndStartup();
  // The value start-up must write into each of the kSndPrefCount preferences, in index order.
  const int32_t defaults[kSndPrefCount] = {200, 1, 32768, 100, 16, 100, 655, 0, 0, 1, 120, 8, 127, 1, 0, 1, 1};
  for (int i = 0; i < kSndPrefCount; ++i) EXPECT_EQ(SndPrefs[i], defaults[i]) << i;
  EXPECT_STREQ(SndErrorText, "");
}

TEST_F(Timers, RestoreInterruptsEnablesOnlyWhenTheFlagWasSet_AndAPendingIrqArrivesThen) {
  uint32_t outer = SndDisableInterrupts();
  // The inner flag records that interrupts were already off, so restoring it keeps them off.
  uint32_t inner = SndDisableInterrupts();
  SndRestoreInterrupts(inner);
  EXPECT_FALSE(m.interrupts_enabled());
  int before = Counts::bios;
  m.advance_to(m.clock().now() + 65536 + 10);  // an IRQ0 is latched while interrupts are off
  EXPECT_EQ(Counts::bios, before);
  // The outer flag had interrupts on: restoring it delivers the latched IRQ0 at once, one BIOS
  // tick.
  SndRestoreInterrupts(outer);
  EXPECT_EQ(Counts::bios, before + 1);
}

TEST_F(Timers, WaitRetraceWaitsForTheRetraceEdgesAndCopyHandlesOverlap) {
  uint64_t t = m.clock().now();
  // The wait starts part-way through a frame, so three retraces take more than two frames and at
  // most three plus a tenth.
  SndWaitRetrace(3);
  // One frame of a 70.086 Hz display, in PIT input ticks.
  uint64_t frame = pc::kPitHz * 1000 / 70086;  // 70.086 Hz
  EXPECT_GT(m.clock().now() - t, 2 * frame);
  EXPECT_LE(m.clock().now() - t, 3 * frame + frame / 10);
  char s[] = "abcdefgh";
  // A destination above its overlapping source still gets the source's original bytes: "abcde"
  // lands at s + 2.
  SndCopyMemory(s + 2, s, 5);
  EXPECT_STREQ(s, "ababcdeh");
  // A destination below its source: the five bytes from s + 2, "abcde", land at s and leave "deh"
  // behind them.
  SndCopyMemory(s, s + 2, 5);
  EXPECT_STREQ(s, "abcdedeh");
}

}  // namespace timers_test
