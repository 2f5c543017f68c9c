// Scripted clicks as the target-shooting demonstration sees them: it polls the buttons once a pass, and
// every `mouse click` counts as a shot on its status line.
#include <gtest/gtest.h>

#include <string>

#include "demos/common/testing/demo_machine.h"
#include "demos/pellam/pellam.h"
#include "platform/dos/capture.h"

namespace pellam {
namespace pellam_mouse_test {

using demos::testing::DemoMachine;

TEST(PellamMouse, ScriptedClicks_AreCountedAsShots) {
  // Six clicks, some of them straight after each other: each must be seen by a pass of its own.
  const std::string script =
      "wait mouse to 400 100\nmouse click L\n+300ms mouse click L\nmouse click L\n+1ms mouse click L\n"
      "+300ms mouse click L\nmouse click L\n+500ms capture shots\n+100ms key esc\nlimit 60s\n";
  DemoMachine dm;
  int shots = -1;
  std::string status;
  const pc::RunResult r = dm.run(pellam_main, {}, script, {}, [&](pc::Machine& m) {
    shots = game().shots;
    const pc::Frame& f = m.capture().named().at("shots");
    // "Shots:" at x 192 on the counters' row, 16 pixels above the bottom, the count after it.
    status = demos::testing::read_text(f, 192, f.height - 16, 7);
  });
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(shots, 6);
  EXPECT_EQ(status, "Shots:6");
}

}  // namespace pellam_mouse_test
}  // namespace pellam
