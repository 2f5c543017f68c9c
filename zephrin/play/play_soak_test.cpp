// A long stretch of play against the enemies' fire, labelled soak: SOAK_SECONDS virtual seconds (60
// unless set; 600 for the ten-minute run).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "testing/soak.h"
#include "zephrin/testing/flight_harness.h"

namespace zephrin {
namespace play_soak_test {

using testing::FlightHarness;
using testing::FrameRecord;
using testing::ZephMachine;
using suite_testing::soak_seconds;

// Play against the enemies' fire for the soak's length: steering, shooting, levels won and deaths; one
// frame a tick; ended after its last frame through exit, so everything must be put back.
TEST(ZephrinPlay, LongPlayKeepsOneFrameATickAndLeavesNothingBehind) {
  const int seconds = soak_seconds();
  const int end_ms = seconds * 1000 + 20000;
  std::vector<std::pair<int, std::string>> at;
  for (int t = 7000; t < end_ms; t += 200) {
    at.emplace_back(t + 70, "mouse press L");
    at.emplace_back(t + 170, "mouse release L");
  }
  for (int t = 7000; t < end_ms; t += 500) at.emplace_back(t + 20, "key f4");
  for (int t = 7000; t < end_ms; t += 1000) at.emplace_back(t + 250, "key space");
  for (int t = 7000; t < end_ms; t += 3000) at.emplace_back(t + 30, t % 2 ? "mouse to 300 250" : "mouse to 420 100");
  std::stable_sort(at.begin(), at.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string script;
  for (const auto& [t, line] : at) script += "@" + std::to_string(t) + "ms " + line + "\n";
  script += "limit " + std::to_string(seconds + 100) + "s\n";

  ZephMachine m;
  FlightHarness h;
  h.aim_below_level = kLevels;
  h.frame_limit = seconds * 182 / 10;
  // The harness's record of every frame is the test's own: made resident before the run, so that what the
  // host holds over the run is the machine's and the game's alone.
  h.frames.resize(size_t(h.frame_limit) + 16);
  h.frames.clear();
  suite_testing::HostMemoryWatch host_memory(seconds);
  const pc::RunResult r = h.run(m, {}, script);
  EXPECT_LE(host_memory.growth(), suite_testing::kSoakHostMemoryGrowth) << "host memory in use grew over the run";
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.leaks.none()) << ::testing::PrintToString(r.leaks.items);
  EXPECT_GE(r.virtual_us, uint64_t(seconds) * 1'000'000u);
  std::vector<int> levels_won(kLevels + 1);
  int deaths = 0, one_tick = 0, level_one_frames = 0;
  for (size_t i = 1; i < h.frames.size(); ++i) {
    const FrameRecord &a = h.frames[i - 1], &b = h.frames[i];
    ASSERT_GE(b.tick, a.tick + 1) << i;
    one_tick += b.tick == a.tick + 1;
    deaths += a.player_state == kExploding && b.player_state == kFlying;
    level_one_frames += b.level == 1;
    if (b.level == a.level + 1 || (a.level == kLevels - 1 && b.level == 0 && a.player_state == kFlying)) ++levels_won[size_t(a.level)];
  }
  std::printf("frames %zu one-tick %d deaths %d won %d %d %d %d\n", h.frames.size(), one_tick, deaths, levels_won[0], levels_won[1], levels_won[2], levels_won[3]);
  EXPECT_GE(one_tick, int(h.frames.size()) - 2 * (deaths + levels_won[0] + levels_won[1] + levels_won[2] + levels_won[3]) - 1);
  EXPECT_GE(deaths, 1);
  EXPECT_GE(levels_won[0], 1);
  EXPECT_GT(level_one_frames, int(h.frames.size()) / 20) << "time spent in level 1";
}

}  // namespace play_soak_test
}  // namespace zephrin
