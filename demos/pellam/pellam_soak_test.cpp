// The target-shooting demonstration over a long session of clicks at random places, some of them drags:
// nothing leaked, nothing written, the counters on the status line equal the game's, and no more objects
// fly than there are slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>

#include "demos/common/testing/demo_machine.h"
#include "demos/pellam/pellam.h"
#include "testing/soak.h"

namespace pellam {
namespace pellam_soak_test {

using demos::testing::DemoMachine;

using demos::testing::soak_seconds;

struct Counts {
  int thrown = 0, hits = 0, shots = 0, frames = 0, still = 0, checks = 0, wrongLines = 0;
  suite_testing::HostMemoryWatch* hostMemory = nullptr;  // the run's watch, held off while a check reads the screen
};
Counts g_counts;

int checkedPellam(int argc, char** argv) {
  demos::reset_skeleton();
  reset_game();
  if (!demos::demo_start(argc > 0 ? argv[0] : "", pellam_setup())) return -1;
  demos::DemoHandlers h = pellam_handlers();
  h.frame = [frame = h.frame] {
    frame();
    const Game& g = game();
    Counts& c = g_counts;
    ++c.frames;
    // Once the counters and the pointer have kept still for a few frames (a new count reaches the shown
    // picture with its flip), the status line against the counters.
    const int32_t y = demos::skeleton().height - 16;
    const bool still = c.thrown == g.thrown && c.hits == g.hits && c.shots == g.shots &&
                       demos::skeleton().previousY < y - 40;
    c.thrown = g.thrown, c.hits = g.hits, c.shots = g.shots;
    c.still = still ? c.still + 1 : 0;
    if (c.still != 5) return;
    ++c.checks;
    std::unique_lock<std::mutex> aside;
    if (c.hostMemory) aside = c.hostMemory->aside();
    const std::string text = demos::testing::read_text(demos::testing::shown(pc::Machine::current()), 0, y, 40);
    const std::string want = "Targets:" + std::string(1, ' ') + std::to_string(g.thrown);
    c.wrongLines += text.rfind(want, 0) != 0 || text.find("Hits:" + std::to_string(g.hits) + " ") == std::string::npos ||
                    text.find("Shots:" + std::to_string(g.shots) + " ") == std::string::npos;
  };
  return demos::run_demo(h);
}

TEST(PellamLong, SoakOfRandomClicksKeepsItsCountersAndEndsCleanly) {
  const int seconds = soak_seconds();
  std::mt19937 random(57);
  std::string script = "wait mouse move -3000 -3000\n";
  int32_t x = 0, y = 0;
  for (int ms = 3000; ms < seconds * 1000; ms += 250) {
    const int32_t nx = int32_t(random() % 800), ny = int32_t(random() % 560);
    script += "@" + std::to_string(ms) + "ms mouse move " + std::to_string(2 * (nx - x)) + " " + std::to_string(ny - y) + "\n";
    x = nx, y = ny;
    const unsigned what = random() % 8;
    if (what < 5) script += "+30ms mouse press L\n+60ms mouse release L\n";
    if (what == 5) script += "+30ms mouse press L\n+60ms mouse move 20 5\n+60ms mouse release L\n";
    if (what == 6) script += "+30ms mouse press R\n+60ms mouse move -10 8\n+60ms mouse release R\n";
  }
  script += "@" + std::to_string(seconds + 5) + "s key esc\nlimit " + std::to_string(seconds + 100) + "s\n";
  g_counts = Counts{};
  DemoMachine m;
  m.config.argv0("C:\\KVXDEMO\\PELLAM.EXE");
  const auto before = m.files();
  suite_testing::HostMemoryWatch host_memory(seconds);
  g_counts.hostMemory = &host_memory;
  const pc::RunResult r = m.run(checkedPellam, {}, script);
  g_counts.hostMemory = nullptr;
  EXPECT_LE(host_memory.growth(), suite_testing::kSoakHostMemoryGrowth) << "host memory in use grew over the run";
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_GE(r.virtual_us, uint64_t(seconds) * 1000 * 1000);
  EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
  EXPECT_EQ(g_counts.wrongLines, 0);
  EXPECT_GT(g_counts.checks, seconds / 10);
  EXPECT_GT(g_counts.thrown, seconds / 4);
  EXPECT_LE(g_counts.hits, g_counts.thrown);
  EXPECT_GT(g_counts.shots, seconds);  // about two clicks a second, few of them on the tray
  EXPECT_EQ(m.files(), before);
}

}  // namespace pellam_soak_test
}  // namespace pellam
