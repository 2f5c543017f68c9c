// The viewer over a long scripted session: spins, drags, loads and destroys, ending with nothing leaked
// and nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "demos/common/testing/demo_machine.h"
#include "demos/varnel/varnel.h"
#include "testing/soak.h"

namespace varnel {
namespace varnel_soak_test {

using demos::testing::DemoMachine;

using demos::testing::soak_seconds;

TEST(VarnelLong, SoakOfSpinsDragsLoadsAndDestroysEndsCleanly) {
  const int seconds = soak_seconds();
  std::string script = "wait mouse move -3000 -3000\n";
  for (int cycle = 0; cycle < seconds / 10; ++cycle) {
    script += "@" + std::to_string(5 + 10 * cycle) + "s mouse move -3000 -3000\n+50ms mouse move 800 250\n";
    // Rotate and leave it spinning; drag; drag in depth; turn the light; orbit; tilt.
    script +=
        "+200ms mouse press L\n+200ms mouse move 60 0\n+200ms mouse release L\n+2s down lshift\n"
        "+100ms mouse press L\n+200ms mouse move 20 -10\n+200ms mouse release L\n+100ms up lshift\n"
        "+200ms down lctrl\n+100ms mouse press L\n+200ms mouse move 0 10\n+200ms mouse release L\n"
        "+100ms mouse press R\n+200ms mouse move 10 0\n+200ms mouse release R\n+100ms up lctrl\n"
        "+200ms mouse press R\n+200ms mouse move -10 5\n+200ms mouse release R\n+200ms down lshift\n"
        "+100ms mouse press R\n+200ms mouse move 0 -3\n+200ms mouse release R\n+100ms up lshift\n";
    // Load a model by the prompt, then destroy what lies in the middle.
    const char* model = cycle % 3 == 0 ? "BALL.OVX" : cycle % 3 == 1 ? "DUMMY.OVX" : "FRAMES.BMP";
    script += "+200ms mouse move -3000 3000\n+200ms mouse press L\nwait type \"" + std::string(model) +
              "\\n\"\n+200ms mouse release L\n+200ms mouse move 0 -3000\n+50ms mouse move 800 250\n"
              "+200ms down lshift\n+50ms down lctrl\n+100ms mouse press L\n+200ms mouse release L\n"
              "+100ms up lctrl\n+50ms up lshift\n";
  }
  script += "@" + std::to_string(seconds + 5) + "s key esc\nlimit " + std::to_string(seconds + 100) + "s\n";
  DemoMachine m;
  suite_testing::HostMemoryWatch host_memory(seconds);
  const pc::RunResult r = m.run(varnel_main, {"TORUS.OVX", "BANANA.OVX", "FRAMES.BMP"}, script);
  EXPECT_LE(host_memory.growth(), suite_testing::kSoakHostMemoryGrowth) << "host memory in use grew over the run";
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_GE(r.virtual_us, uint64_t(seconds) * 1000 * 1000);
  EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
  // Nothing written: drive C holds the data set's files only.
  std::vector<std::string> expected;
  for (const auto& e : std::filesystem::recursive_directory_iterator(demos::testing::demos_data()))
    if (e.is_regular_file())
      expected.push_back("KVXDEMO/" + e.path().lexically_relative(demos::testing::demos_data()).generic_string());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(m.files(), expected);
}

}  // namespace varnel_soak_test
}  // namespace varnel
