// The demonstration left to play for the length of a soak (SOAK_SECONDS virtual seconds, 60 unless set; 600
// for the ten-minute run): every tick every object finite and in the arena, at most 179 of them, and over the
// run shots, kills, flags and levels; nothing leaked and nothing written but the log.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "farsel/demo_watch.h"
#include "farsel/testing/program_run.h"
#include "orvane/fresh_run.h"
#include "testing/soak.h"

namespace farsel {
namespace demo_soak_test {

using testing::data_set;
using testing::Install;

// How long the demonstration runs: set before the run, read by its main.
int demo_seconds = 0;
int demo_main(int, char**) { return run_demo(demo_seconds); }

TEST(FarselDemoSoak, TheDemonstrationPlaysOnWithEveryObjectInTheArenaAndNothingLeft) {
  demo_seconds = suite_testing::soak_seconds();
  Install game(data_set("farsel-hd") / "farsel");
  const std::set<std::string> before = game.files();
  suite_testing::HostMemoryWatch host_memory(demo_seconds);
  const pc::RunResult r = testing::run_fresh(game.config, demo_main, {});
  EXPECT_LE(host_memory.growth(), suite_testing::kSoakHostMemoryGrowth) << "host memory in use grew over the run";
  EXPECT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(r.leaks.none()) << ::testing::PrintToString(r.leaks.items);
  EXPECT_EQ(demo_tally.fault, "");
  EXPECT_GE(demo_tally.ticks, demo_seconds * 18);
  EXPECT_LE(demo_tally.most_objects, 179);
  EXPECT_GT(demo_tally.shots, 0);
  EXPECT_GT(demo_tally.kills, 0);
  EXPECT_GT(demo_tally.flags, 0);
  EXPECT_GT(demo_tally.levels, 0);
  // Only the log was written.
  std::set<std::string> after = game.files();
  EXPECT_EQ(after.erase("FARSEL/ERRFILE"), 1u);
  EXPECT_EQ(after, before);
}

}  // namespace demo_soak_test
}  // namespace farsel
