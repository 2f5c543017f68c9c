// Scripted mouse input as the viewer sees it: `mouse to` a picture position puts its pointer there, and
// the first motion after the start moves the pointer.
#include <gtest/gtest.h>

#include <string>

#include "demos/common/testing/pointer_probe.h"
#include "demos/varnel/varnel.h"

namespace varnel {
namespace varnel_mouse_test {

using demos::testing::DemoMachine;
using demos::testing::probe_pointer;

TEST(VarnelMouse, MouseTo_PutsThePointerAtThePicturePosition) {
  struct Case {
    const char* name;
    int x, y;          // the script's picture position
    int32_t ex, ey;    // where the pointer is expected
  };
  // The screen is 800 x 600 pixels; positions outside it stop at its last pixel.
  const Case cases[] = {
      {"middle", 400, 300, 400, 300}, {"low-left", 100, 500, 100, 500}, {"corner", 0, 0, 0, 0},
      {"status", 24, 596, 24, 596},   {"far", 1000, 700, 799, 599},     {"back", 401, 3, 401, 3},
  };
  std::string script = "wait mouse to 10 10\n";
  for (const Case& c : cases)
    script += "+200ms mouse to " + std::to_string(c.x) + " " + std::to_string(c.y) + "\n+200ms capture " + c.name + "\n";
  script += "+200ms key esc\nlimit 60s\n";
  DemoMachine dm;
  const auto p = probe_pointer(dm, varnel_main, {"TORUS.OVX"}, script);
  ASSERT_EQ(p.exit_code, 0);
  ASSERT_EQ(p.width, 800);
  ASSERT_EQ(p.height, 600);
  for (const Case& c : cases) {
    ASSERT_TRUE(p.at.count(c.name)) << c.name;
    EXPECT_EQ(p.at.at(c.name)[0], c.ex) << c.name;
    EXPECT_EQ(p.at.at(c.name)[1], c.ey) << c.name;
  }
}

TEST(VarnelMouse, FirstMotionAfterStart_MovesThePointer) {
  // The pointer starts at (0, 0); the handler's counts move it one pixel per two mickeys across and one
  // per mickey down.
  DemoMachine dm;
  const auto p = probe_pointer(dm, varnel_main, {"TORUS.OVX"},
                               "wait mouse move 100 40\n+200ms capture moved\n+200ms mouse move 30 -10\n"
                               "+200ms capture again\n+200ms key esc\nlimit 60s\n");
  ASSERT_EQ(p.exit_code, 0);
  ASSERT_TRUE(p.at.count("moved") && p.at.count("again"));
  EXPECT_EQ(p.at.at("moved")[0], 50);
  EXPECT_EQ(p.at.at("moved")[1], 40);
  EXPECT_EQ(p.at.at("again")[0], 65);
  EXPECT_EQ(p.at.at("again")[1], 30);
}

}  // namespace varnel_mouse_test
}  // namespace varnel
