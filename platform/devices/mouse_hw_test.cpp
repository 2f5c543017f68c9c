// Placing the pointer at a picture position: the picture's size comes from the display source's mode, not
// from a scan-out (the window places it at every host pointer motion), and only a host pointer that has
// gone past the right or bottom edge reaches one pixel beyond it. Host clicks: passed on at the pace a
// program that looks once a frame sees them, and pressed where a steered pointer arrives.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/config.h"
#include "platform/core/display.h"
#include "platform/core/machine.h"
#include "platform/devices/mouse_hw.h"
#include "platform/devices/pic.h"
#include "platform/pc.h"
#include "platform/services/mouse_driver.h"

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

// ---- Host clicks ------------------------------------------------------------------------------------

Regs int33(uint16_t ax, uint16_t bx = 0) {
  Regs r;
  r.eax = ax;
  r.ebx = bx;
  int86(0x33, r);
  return r;
}

// A machine whose program takes the mouse through the driver, its interrupt open.
struct MouseProgram {
  Machine m{Config::headless()};
  Machine::Scope scope{m};
  MouseProgram() {
    m.pic().set_imr(0xFFFF & ~((1u << 2) | (1u << 12)));
    EXPECT_EQ(int33(0x00).ax(), 0xFFFF);
  }
  // The rest of a 16 ms frame that began at `start`, waited out.
  void end_frame(uint64_t start) {
    while (m.clock().now() < start + ms_to_ticks(16)) idle();
  }
};

// A program that reads the buttons (03h) once a frame and presents up to twice a frame after it, given a
// whole click in one host batch at any point of its frame: it sees the button down in one frame and up in a
// later one, and the driver counts one press and one release. Taking the driver's own taking of the press as
// a look, or two presents as a frame's, would let the release through before the next read.
TEST(MouseHostClick, AClickGivenInOneBatchIsReadDownThenUpByAProgramThatLooksOnceAFrame) {
  for (const int presents : {0, 1, 2}) {
    for (int batch_at = 0; batch_at <= presents; ++batch_at) {
      SCOPED_TRACE(std::to_string(presents) + " presents a frame, the click after " +
                   std::to_string(batch_at));
      MouseProgram p;
      std::vector<int> seen;  // the left button as read, without repeats
      for (int frame = 0; frame < 12; ++frame) {
        const uint64_t start = p.m.clock().now();
        const int left = int33(0x03).bx() & 1;
        if (seen.empty() || seen.back() != left) seen.push_back(left);
        for (int k = 0; k <= presents; ++k) {
          if (frame == 2 && k == batch_at) {
            p.m.mouse_hw().host_button(MouseHw::kLeft, true);
            p.m.mouse_hw().host_button(MouseHw::kLeft, false);
          }
          if (k < presents) {
            inp(0x80);  // work before the picture: the driver takes what is pending
            p.m.display().present();
          }
        }
        p.end_frame(start);
      }
      EXPECT_EQ(seen, (std::vector<int>{0, 1, 0}));
      EXPECT_EQ(int33(0x05, 0).bx(), 1);
      EXPECT_EQ(int33(0x06, 0).bx(), 1);
    }
  }
}

// A program that keeps its own pointer from the handler's running counts, at its own scale (half the
// driver's guess on each axis), and has the card draw it: the host pointer's place is reached by steering
// over several pictures. A click given with the move in one batch is pressed and released where the host
// pointer is, not where the pointer stood on its way.
struct OwnPointer {
  int x = 10, y = 10;
  std::optional<MouseHw::Point> pressed, released;
};
OwnPointer g_own;
void own_pointer_handler(Regs& r) {
  g_own.x = std::clamp(10 + int16_t(r.si()) / 2, 0, 319);
  g_own.y = std::clamp(10 + int16_t(r.di()) / 4, 0, 199);
  if (r.ax() & MouseDriver::kLeftDown) g_own.pressed = MouseHw::Point{g_own.x, g_own.y};
  if (r.ax() & MouseDriver::kLeftUp) g_own.released = MouseHw::Point{g_own.x, g_own.y};
}

TEST(MouseHostClick, AClickWithASteeredMoveIsPressedWhereTheHostPointerIs) {
  struct Screen : DisplaySource {
    bool active() const override { return true; }
    Frame scanout() override { return Frame{320, 200, std::vector<uint8_t>(320 * 200 * 3, 0)}; }
    std::pair<int, int> picture_size() override { return {320, 200}; }
  };
  struct Target {
    int x, y;
  };
  for (const Target t : {Target{200, 100}, Target{11, 190}, Target{300, 12}}) {
    SCOPED_TRACE(std::to_string(t.x) + "," + std::to_string(t.y));
    g_own = OwnPointer{};
    MouseProgram p;
    Screen screen;
    p.m.display().set_source(&screen);
    p.m.mouse_hw().add_pointer_source([] {
      return std::optional<MouseHw::Point>(MouseHw::Point{g_own.x, g_own.y});
    });
    Regs r;
    r.eax = 0x0C;
    r.ecx = MouseDriver::kMoved | MouseDriver::kLeftDown | MouseDriver::kLeftUp;
    const FarPtr h = callback_ref(own_pointer_handler);
    r.es = h.sel;
    r.edx = h.off;
    int86(0x33, r);
    p.m.mouse_hw().host_to_picture(t.x, t.y);
    p.m.mouse_hw().host_button(MouseHw::kLeft, true);
    p.m.mouse_hw().host_button(MouseHw::kLeft, false);
    ASSERT_TRUE(p.m.mouse_hw().seeking());
    for (int frame = 0; frame < 40; ++frame) {
      const uint64_t start = p.m.clock().now();
      inp(0x80);
      p.m.display().present();
      p.end_frame(start);
    }
    EXPECT_FALSE(p.m.mouse_hw().seeking());
    EXPECT_EQ(g_own.x, t.x);
    EXPECT_EQ(g_own.y, t.y);
    ASSERT_TRUE(g_own.pressed && g_own.released);
    EXPECT_EQ(g_own.pressed->x, t.x);
    EXPECT_EQ(g_own.pressed->y, t.y);
    EXPECT_EQ(g_own.released->x, t.x);
    EXPECT_EQ(g_own.released->y, t.y);
    int33(0x00);
    p.m.display().set_source(nullptr);
  }
}

}  // namespace
}  // namespace pc
