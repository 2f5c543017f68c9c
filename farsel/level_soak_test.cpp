// One level of the game played for the length of a soak (SOAK_SECONDS virtual seconds, 60 unless set; 600
// for the ten-minute run): the fifth level, with its sharks, flyer and tank, the player's tank standing
// where it dropped in while they come for it, destroyed and back again with lives kept up. Once the level
// is set up neither the clumps in the scene nor the blocks of the guest heap grow with time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <vector>

#include "farsel/game_state.h"
#include "farsel/keyboard.h"
#include "farsel/level_loop.h"
#include "farsel/startup.h"
#include "farsel/testing/view_machine.h"
#include "orvane/scene.h"
#include "platform/core/machine.h"
#include "platform/devices/kbc.h"
#include "testing/soak.h"

namespace farsel {
namespace level_soak_test {

constexpr uint64_t kTick = 65536;  // PIT input ticks per BIOS tick

// What the scene and the heap held at one tick.
struct Sample {
  uint64_t tick;
  size_t clumps, blocks;
};

struct Watch {
  uint64_t start = 0, end = 0;
  pc::Clock::EventId event{};
  std::vector<Sample> samples;
};

size_t scene_clumps() {
  size_t n = 0;
  if (game_scene)
    OvForAllClumpsInScenePointer(
        game_scene,
        [](OvClump* c, void* count) -> OvClump* {
          ++*static_cast<size_t*>(count);
          return c;
        },
        &n);
  return n;
}

void on_tick(Watch& w) {
  pc::Machine& m = pc::Machine::current();
  const uint64_t now = m.clock().now();
  w.samples.push_back({(now - w.start) / kTick, scene_clumps(), m.heap().live_blocks()});
  // Past the end an Esc every tick, until the play loop takes one.
  if (now >= w.end) m.kbc().feed(std::vector<uint8_t>{0x01, 0x81});
  w.event = m.clock().schedule(now + kTick, [&w] { on_tick(w); });
}

// The smallest and the largest values sampled from tick `from` up to (not including) tick `to`.
struct Range {
  size_t clumps_low = SIZE_MAX, clumps_high = 0, blocks_low = SIZE_MAX, blocks_high = 0;
};
Range range(const std::vector<Sample>& samples, uint64_t from, uint64_t to) {
  Range r;
  for (const Sample& s : samples)
    if (s.tick >= from && s.tick < to) {
      r.clumps_low = std::min(r.clumps_low, s.clumps);
      r.clumps_high = std::max(r.clumps_high, s.clumps);
      r.blocks_low = std::min(r.blocks_low, s.blocks);
      r.blocks_high = std::max(r.blocks_high, s.blocks);
    }
  return r;
}

TEST(FarselLevelSoak, ALevelPlayedOnKeepsItsSceneClumpsAndItsGuestHeapFromGrowing) {
  const int seconds = suite_testing::soak_seconds();
  Watch w;
  int lives_lost = 0;
  testing::expect_clean_run(testing::run_with_game([&] {
    install_handlers();
    level = 4;
    dos::srand(5);
    setup_level_objects();
    award_score = score;
    pc::Machine& m = pc::Machine::current();
    w.start = m.clock().now();
    w.end = w.start + pc::ms_to_ticks(uint64_t(seconds) * 1000);
    w.event = m.clock().schedule(w.start + kTick, [&w] { on_tick(w); });
    for (;;) {
      lives = 9;
      const int r = play_level();
      if (r <= 0) break;
      ++lives_lost;
      clear_projectiles();
    }
    m.clock().cancel(w.event);
    remove_handlers();
  }));
  const uint64_t ticks = uint64_t(seconds) * 182 / 10;
  ASSERT_GE(w.samples.size(), ticks);
  // The computer's tanks came for the standing tank more than once.
  EXPECT_GE(lives_lost, 1);
  // What the tanks in view and the shots in flight hold comes and goes; what grows with time would lift
  // even the lowest value of a later sixth of the run above the highest of the first.
  const uint64_t part = ticks / 6;
  const Range first = range(w.samples, 0, part);
  ASSERT_GT(first.clumps_high, 0u);
  for (uint64_t k = 1; k < 6; ++k) {
    const Range later = range(w.samples, k * part, (k + 1) * part);
    EXPECT_LE(later.clumps_low, first.clumps_high) << "from tick " << k * part;
    EXPECT_LE(later.blocks_low, first.blocks_high) << "from tick " << k * part;
  }
}

}  // namespace level_soak_test
}  // namespace farsel
