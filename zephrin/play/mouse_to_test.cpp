// `mouse to` in the flight game, which polls the driver's position and draws its pointer there: a
// picture position lands the pointer on that pixel, held inside the 3D view's range the game gave the
// driver (8..632 across, 16..289 down).
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/core/clock.h"
#include "platform/core/machine.h"
#include "platform/services/mouse_driver.h"
#include "zephrin/testing/flight_harness.h"

namespace zephrin {
namespace mouse_to_test {

using zephrin::testing::FlightHarness;
using zephrin::testing::ZephMachine;

TEST(ZephrinMouse, MouseTo_PutsThePointerAtThePicturePositionInsideTheGamesRange) {
  struct Case {
    int x, y;
    int ex, ey;
  };
  const Case cases[] = {{320, 153, 320, 153}, {400, 120, 400, 120}, {0, 0, 8, 16}, {700, 390, 632, 289}, {9, 288, 9, 288}};
  std::string script;
  int ms = 8000;
  for (const Case& c : cases) {
    script += "@" + std::to_string(ms) + "ms mouse to " + std::to_string(c.x) + " " + std::to_string(c.y) + "\n";
    ms += 300;
  }
  script += "@" + std::to_string(ms) + "ms end\n";
  ZephMachine m;
  FlightHarness h;
  std::array<std::array<int, 2>, std::size(cases)> seen{};
  seen.fill({-1, -1});
  h.on_picture = [&](const pc::Frame&, size_t) {
    pc::Machine& mm = pc::Machine::current();
    // The last picture before the next line, when the game has polled the driver a few times since.
    const uint64_t now = mm.clock().now();
    for (size_t i = 0; i < std::size(cases); ++i)
      if (now >= pc::ms_to_ticks(8100 + 300 * i) && now < pc::ms_to_ticks(8300 + 300 * i))
        seen[i] = {mm.mouse_driver().x(), mm.mouse_driver().y()};
  };
  const pc::RunResult r = h.run(m, {"/no_sound"}, script);
  EXPECT_EQ(r.status, pc::RunStatus::ScriptEnd) << r.diagnostic;
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(seen[i][0], cases[i].ex) << cases[i].x << "," << cases[i].y;
    EXPECT_EQ(seen[i][1], cases[i].ey) << cases[i].x << "," << cases[i].y;
  }
}

}  // namespace mouse_to_test
}  // namespace zephrin
