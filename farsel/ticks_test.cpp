// The tick handler on interrupt 1Ch, reached through the BIOS tick and through the sound library's fast
// timer; elapsed ticks with the cap on long pauses; waiting a number of ticks.
#include <gtest/gtest.h>

#include "farsel/testing/farsel_test.h"
#include "sound/snd.h"

namespace farsel {
namespace ticks_test {

using Ticks = testing::FarselTest;
using testing::kTick;

int fast_calls = 0;
void count_fast(uintptr_t) { ++fast_calls; }

TEST_F(Ticks, TickClockKeeps18HzOverTenSeconds_WithTheBiosOrTheSoundLibraryOwningInt8) {
  for (bool sound : {false, true}) {
    start();
    fast_calls = 0;
    if (sound) {
      SndStartup();
      SndTimer t = SndAllocTimer(&count_fast);
      SndSetTimerRate(t, 200);
      SndStartTimer(t);
      ASSERT_EQ(m().pit().reload(0), 5966);
    }
    install_handlers();
    const uint32_t bios0 = pc::far_read32({pc::kFlatData, 0x46C});
    const uint64_t t0 = now();
    run_to(t0 + 10 * pc::kPitHz);
    // 10 s at 1193182 / 65536 Hz is 182.07 ticks; where the window falls moves one tick in or out.
    EXPECT_NEAR(tick_clock, 182, 1) << "sound " << sound;
    EXPECT_EQ(ticks_elapsed, tick_clock);
    EXPECT_EQ(int(pc::far_read32({pc::kFlatData, 0x46C}) - bios0), tick_clock);
    if (sound) {
      EXPECT_GE(fast_calls, 1999);
      EXPECT_LE(fast_calls, 2001);
      remove_handlers();
      SndShutdown();
    }
  }
}

TEST_F(Ticks, ElapsedTicksOverStalls_ALongPauseAboveBothTheLargestSeenAndTheCapCountsOne) {
  install_handlers();
  struct Step {
    int stall, result, max_after;
  };
  // Worked out from the rule: a count above ticks_max_seen becomes the new largest when it is at most 18,
  // else it is taken as 1 and the largest stays.
  const Step steps[] = {
      {5, 5, 5},   {3, 3, 5},    {25, 1, 5},  {10, 10, 10}, {7, 7, 10}, {18, 18, 18},
      {19, 1, 18}, {18, 18, 18}, {0, 0, 18},  {400, 1, 18}, {1, 1, 18},
  };
  align_to_tick();
  elapsed_ticks();
  uint64_t t = now();
  for (const Step& s : steps) {
    t += uint64_t(s.stall) * kTick;
    run_to(t);
    EXPECT_EQ(elapsed_ticks(), s.result) << "stall " << s.stall;
    EXPECT_EQ(ticks_max_seen, s.max_after) << "stall " << s.stall;
    EXPECT_EQ(ticks_elapsed, 0);
  }
}

TEST_F(Ticks, WaitTicks_WaitsItsCountFromItsOwnStartWhateverWasPending) {
  install_handlers();
  for (uint64_t phase : {uint64_t(100), kTick / 2, kTick - 50}) {
    for (int n : {1, 3, 7}) {
      run_to((now() / kTick + 1) * kTick + phase);
      ticks_elapsed = 12;  // a stall before the wait does not count toward it
      const int clock0 = tick_clock;
      const uint64_t t0 = now();
      wait_ticks(n);
      EXPECT_EQ(tick_clock - clock0, n) << "phase " << phase << " n " << n;
      EXPECT_GT(now() - t0, uint64_t(n - 1) * kTick) << "phase " << phase << " n " << n;
      EXPECT_LE(now() - t0, uint64_t(n) * kTick) << "phase " << phase << " n " << n;
    }
  }
  const uint64_t t0 = now();
  wait_ticks(0);
  EXPECT_LT(now() - t0, kTick);
}

}  // namespace ticks_test
}  // namespace farsel
