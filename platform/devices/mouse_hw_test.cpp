// Placing the pointer at a picture position: the picture's size comes from the display source's mode, not
// from a scan-out (the window places it at every host pointer motion), and only a host pointer that has
// gone past the right or bottom edge reaches one pixel beyond it.
#include <gtest/gtest.h>

#include "platform/core/config.h"
#include "platform/core/display.h"
#include "platform/core/machine.h"
#include "platform/devices/mouse_hw.h"

namespace pc {
namespace {

// A picture of a fixed size that counts its scan-outs.
struct SizedSource : DisplaySource {
  int scanouts = 0;
  bool active() const override { return true; }
  Frame scanout() override {
    ++scanouts;
    return Frame{100, 50, std::vector<uint8_t>(100 * 50 * 3, 0)};
  }
  std::pair<int, int> picture_size() override { return {100, 50}; }
};

// The motion queued by one placement on a fresh machine showing `source`.
MouseHw::Packet placed(SizedSource& source, int x, int y, bool past_edge) {
  Machine m(Config::headless());
  m.display().set_source(&source);
  m.mouse_hw().to_picture(x, y, past_edge);
  return m.mouse_hw().queued_motion();
}

TEST(MouseHw, ToPicture_ClampsToTheModesSizeWithoutAScanOut_PastTheEdgeOnlyWhenAsked) {
  struct Case {
    int x, y;
    bool past_edge;
    int same_x, same_y;  // the position inside the range it amounts to
  };
  const Case cases[] = {
      {500, 500, false, 99, 49}, {-5, -5, false, 0, 0}, {500, 500, true, 100, 50}, {-5, 70, true, 0, 50},
      {40, 20, true, 40, 20},
  };
  for (const Case& c : cases) {
    SizedSource source;
    const MouseHw::Packet got = placed(source, c.x, c.y, c.past_edge);
    EXPECT_EQ(source.scanouts, 0) << c.x << "," << c.y;
    SizedSource plain;
    const MouseHw::Packet want = placed(plain, c.same_x, c.same_y, true);
    EXPECT_EQ(got.dx, want.dx) << c.x << "," << c.y;
    EXPECT_EQ(got.dy, want.dy) << c.x << "," << c.y;
  }
  // One pixel apart on each axis is motion apart on each: the cases above can tell the edges apart.
  SizedSource a, b;
  const MouseHw::Packet last = placed(a, 99, 49, false), past = placed(b, 100, 50, true);
  EXPECT_NE(last.dx, past.dx);
  EXPECT_NE(last.dy, past.dy);
}

}  // namespace
}  // namespace pc
