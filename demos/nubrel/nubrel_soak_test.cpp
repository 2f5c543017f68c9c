// The n-body demonstration over a long session: body changes, drags of every kind and a timed run every
// ten seconds, ending with nothing leaked, nothing written, and every body inside the cage all along.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "demos/common/testing/demo_machine.h"
#include "demos/nubrel/nubrel.h"
#include "testing/soak.h"

namespace nubrel {
namespace nubrel_soak_test {

using demos::testing::DemoMachine;

using demos::testing::soak_seconds;

// g_frames counts frames run through the wrapped handler, and g_outside counts position
// coordinates found outside the cage; the test zeroes both before each run.
int g_frames = 0, g_outside = 0;

int checkedNubrel(int argc, char** argv) {
  demos::reset_skeleton();
  reset_world();
  if (!demos::demo_start(argc > 0 ? argv[0] : "", nubrel_setup())) return -1;
  demos::DemoHandlers h = nubrel_handlers();
  // The original frame handler is captured by value, so the wrapper calls it rather than itself,
  // and the checks see the world after that frame's step.
  h.frame = [frame = h.frame] {
    frame();
    ++g_frames;
    // The comparison is negated, so a NaN coordinate counts as outside just as one beyond kWall
    // does.
    for (const Body& b : world().bodies)
      for (double p : b.position) g_outside += !(std::abs(p) <= kWall);
  };
  return demos::run_demo(h);
}

TEST(NubrelLong, SoakOfBodyChangesDragsAndTimedRunsEndsCleanly) {
  const int seconds = soak_seconds();
  std::string script = "wait mouse move -3000 -3000\n+100ms mouse move 800 300\n";
  // One cycle per ten seconds of soak: for 60 seconds there are 6 cycles, with digit keys 0 to 5
  // at 5 s, 15 s, and so on up to 55 s.
  for (int cycle = 0; cycle < seconds / 10; ++cycle) {
    script += "@" + std::to_string(5 + 10 * cycle) + "s key " + std::to_string(cycle % 10) + "\n";
    script +=
        "+300ms mouse press L\n+200ms mouse move 30 10\n+200ms mouse move -20 -5\n+100ms mouse press R\n"
        "+200ms mouse move 0 20\n+200ms mouse release L\n+200ms mouse move 10 -25\n+200ms mouse release R\n"
        "+300ms key t\n";
  }
  // Escape comes five seconds past the soak length, and the limit leaves another 95 seconds before
  // the run is cut off.
  script += "@" + std::to_string(seconds + 5) + "s key esc\nlimit " + std::to_string(seconds + 100) + "s\n";
  g_frames = g_outside = 0;
  DemoMachine m;
  m.config.argv0("C:\\KVXDEMO\\NUBREL.EXE");
  const auto before = m.files();
  suite_testing::HostMemoryWatch host_memory(seconds);
  const pc::RunResult r = m.run(checkedNubrel, {}, script);
  EXPECT_LE(host_memory.growth(), suite_testing::kSoakHostMemoryGrowth) << "host memory in use grew over the run";
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_GE(r.virtual_us, uint64_t(seconds) * 1000 * 1000);
  EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
  // The run must average more than 20 frames per virtual second.
  EXPECT_GT(g_frames, seconds * 20);
  EXPECT_EQ(g_outside, 0);
  // The same file listing as before the run means nothing was written.
  EXPECT_EQ(m.files(), before);
}

}  // namespace nubrel_soak_test
}  // namespace nubrel
