// The knight demonstration left in demo mode for a long time: every view, pauses, orbits, light turns and
// switch intervals (one of them 0), ending with nothing leaked and nothing written. Its length in virtual
// seconds comes from SOAK_SECONDS (60 unless set; 600 for the ten-minute run).
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "demos/common/testing/demo_machine.h"
#include "demos/tolvar/tolvar.h"
#include "testing/soak.h"

namespace tolvar {
namespace tolvar_soak_test {

TEST(TolvarLong, DemoModeThroughEveryViewPauseAndIntervalEndsCleanly) {
  const int seconds = demos::testing::soak_seconds();
  // Every 20 seconds: into a knight's eyes by its field and out by "Observer", a pause of two seconds by
  // "Demo", an orbit and a turn of the light.
  int32_t px = 0, py = 0;
  auto to = [&](int32_t x, int32_t y) {
    const std::string m = "mouse move " + std::to_string(2 * (x - px)) + " " + std::to_string(y - py) + "\n";
    px = x, py = y;
    return m;
  };
  auto click = [&](int32_t x) {
    std::string c = to(x, 596);
    return c + "+100ms mouse press L\n+100ms mouse release L\n";
  };
  std::string script = "wait mouse move -3000 -3000\n";
  for (int cycle = 0; cycle * 20 + 25 < seconds; ++cycle) {
    script += "@" + std::to_string(5 + 20 * cycle) + "s ";
    script += click(cycle % 2 ? 130 : 70);
    script += "+6s ";
    script += click(200);
    script += "+4s ";
    script += click(10);
    script += "+2s ";
    script += click(10);
    script += "+200ms ";
    script += to(400, 200);
    script += "+100ms mouse press R\n+200ms ";
    script += to(440, 200);
    script += "+200ms mouse release R\n+100ms down lctrl\n+100ms mouse press R\n+200ms ";
    script += to(420, 210);
    script += "+200ms mouse release R\n+100ms up lctrl\n";
  }
  script += "@" + std::to_string(seconds) + "s key esc\nlimit " + std::to_string(seconds + 100) + "s\n";
  std::set<int> views;
  int paused = 0, frames = 0;
  // Once, an interval of 0 as a draw below 41 gives it: the next pass must neither switch nor divide by it.
  int zeroAt = -1, viewAtZero = -1;
  bool zeroPassed = false;
  demos::testing::DemoMachine m;
  m.config.argv0("C:\\KVXDEMO\\TOLVAR.EXE");
  const auto before = m.files();
  suite_testing::HostMemoryWatch host_memory(seconds);
  const pc::RunResult r = m.run(tolvar_main, {}, script, [&](pc::Machine&) {
    observe_frames([&] {
      ++frames;
      views.insert(demo().view);
      paused += demo().paused;
      if (frames == zeroAt + 1) zeroPassed = demo().view == viewAtZero && demo().interval != 0;
      if (zeroAt < 0 && frames > 300 && !demo().paused && demo().view == kObserver) {
        zeroAt = frames;
        viewAtZero = demo().view;
        demo().interval = 0;
      }
    });
  });
  observe_frames({});
  EXPECT_LE(host_memory.growth(), suite_testing::kSoakHostMemoryGrowth) << "host memory in use grew over the run";
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_GE(r.virtual_us, uint64_t(seconds) * 1000 * 1000);
  EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
  EXPECT_EQ(m.files(), before) << "nothing written";
  EXPECT_EQ(views, (std::set<int>{0, 1, 2, 3, 4})) << "every view";
  EXPECT_GT(paused, 0);
  EXPECT_GT(zeroAt, 0);
  EXPECT_TRUE(zeroPassed) << "after an interval of 0 the view stays and a new interval is drawn";
}

}  // namespace tolvar_soak_test
}  // namespace tolvar
