// The mouse driver: events reaching the program's handler, polling functions, ranges and counters.
#include "platform/services/mouse_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "platform/devices/mouse_hw.h"
#include "platform/devices/pic.h"
#include "platform/core/display.h"
#include "platform/pc.h"
#include "testing/scripted_host_clock.h"

namespace pc {
namespace mouse_driver_test {

struct Event {
  uint16_t ax, bx, cx, dx;
  int16_t si, di;
  bool if_inside;
};
std::vector<Event> g_events;
void record_event(Regs& r) {
  g_events.push_back({r.ax(), r.bx(), r.cx(), r.dx(), int16_t(r.si()), int16_t(r.di()),
                      Machine::current().interrupts_enabled()});
}

Regs int33(uint16_t ax, uint16_t cx = 0, uint16_t dx = 0) {
  Regs r;
  r.eax = ax;
  r.ecx = cx;
  r.edx = dx;
  int86(0x33, r);
  return r;
}

// 05h (presses) or 06h (releases) of a button.
Regs button_data(uint16_t function, uint16_t button) {
  Regs r;
  r.eax = function;
  r.ebx = button;
  int86(0x33, r);
  return r;
}

void install(uint16_t mask) {
  Regs r;
  r.eax = 0x0C;
  r.ecx = mask;
  FarPtr h = callback_ref(record_event);
  r.es = h.sel;
  r.edx = h.off;
  int86(0x33, r);
}

struct MouseTest : ::testing::Test {
  Machine m;
  Machine::Scope scope{m};
  MouseHw& mouse = m.mouse_hw();
  void SetUp() override {
    g_events.clear();
    m.pic().set_imr(0xFFFF & ~((1u << 2) | (1u << 12)));  // only the mouse and the cascade open
    EXPECT_EQ(int33(0x00).ax(), 0xFFFF);
  }
  void deliver() { inp(0x80); }  // any entry point takes pending interrupts
};

TEST_F(MouseTest, EventsWaitWhileInterruptsAreOffAndArriveAtSti) {
  install(0x3F);
  cli();
  mouse.move(10, 4);
  mouse.button(MouseHw::kLeft, true);
  mouse.button(MouseHw::kRight, true);
  mouse.button(MouseHw::kLeft, false);
  for (int i = 0; i < 10; ++i) inp(0x80);
  EXPECT_TRUE(g_events.empty());
  sti();
  ASSERT_EQ(g_events.size(), 5u);
  // Default ratio: 8 mickeys per 8 pixels across, 16 down; the pointer starts in the centre. The first
  // motion since the handler was installed comes after a call at the counts before it.
  EXPECT_EQ(g_events[0].ax, MouseDriver::kMoved);
  EXPECT_EQ(g_events[0].cx, 320);
  EXPECT_EQ(g_events[0].dx, 100);
  EXPECT_EQ(g_events[0].si, 0);
  EXPECT_EQ(g_events[0].di, 0);
  EXPECT_EQ(g_events[1].ax, MouseDriver::kMoved);
  EXPECT_EQ(g_events[1].cx, 330);
  EXPECT_EQ(g_events[1].dx, 102);
  EXPECT_EQ(g_events[1].si, 10);
  EXPECT_EQ(g_events[1].di, 4);
  EXPECT_EQ(g_events[2].ax, MouseDriver::kLeftDown);
  EXPECT_EQ(g_events[2].bx, 1);
  EXPECT_EQ(g_events[3].ax, MouseDriver::kRightDown);
  EXPECT_EQ(g_events[3].bx, 3);
  EXPECT_EQ(g_events[4].ax, MouseDriver::kLeftUp);
  EXPECT_EQ(g_events[4].bx, 2);
  for (const Event& e : g_events) EXPECT_FALSE(e.if_inside);
  EXPECT_EQ(m.pic().isr(), 0u);  // the driver acknowledged every packet on both controllers
  EXPECT_TRUE(m.interrupts_enabled());
}

TEST_F(MouseTest, HandlerGetsOnlyMaskedConditionsAndRunningRawCounts) {
  install(MouseDriver::kLeftDown | MouseDriver::kMiddleDown);
  int33(0x0F, 4, 8);  // 4 mickeys per 8 pixels across, 8 down: 2 and 1 pixels per mickey
  mouse.move(-300, 0);
  mouse.move(5, 3);
  deliver();
  EXPECT_TRUE(g_events.empty());  // motion is not in the mask ...
  mouse.button(MouseHw::kMiddle, true);
  mouse.button(MouseHw::kMiddle, false);
  mouse.button(MouseHw::kLeft, true);
  deliver();
  ASSERT_EQ(g_events.size(), 2u);  // ... nor is a middle release
  EXPECT_EQ(g_events[0].ax, MouseDriver::kMiddleDown);
  EXPECT_EQ(g_events[1].ax, MouseDriver::kLeftDown);
  EXPECT_EQ(g_events[1].bx, 1);
  EXPECT_EQ(g_events[1].cx, 10);   // pinned at 0 by the first move, then 5 mickeys = 10 pixels
  EXPECT_EQ(g_events[1].dx, 103);  // ... and 3 mickeys = 3 pixels down
  EXPECT_EQ(g_events[1].si, -295);  // the raw counts run on regardless of the clamp
  EXPECT_EQ(g_events[1].di, 3);
}

TEST_F(MouseTest, ResetRemovesTheHandlerAndKeepsRawCounts) {
  install(0x3F);
  mouse.move(7, 0);
  deliver();
  ASSERT_EQ(g_events.size(), 2u);  // the call before the first motion, and the motion
  Regs r = int33(0x00);
  EXPECT_EQ(r.ax(), 0xFFFF);
  EXPECT_EQ(r.bx(), 3);
  mouse.move(1, 0);
  mouse.button(MouseHw::kLeft, true);
  deliver();
  EXPECT_EQ(g_events.size(), 2u);
  EXPECT_EQ(int33(0x03).cx(), 321);  // the reset centred the pointer
  install(0x3F);
  mouse.move(1, 0);
  deliver();
  ASSERT_EQ(g_events.size(), 4u);
  EXPECT_EQ(g_events[2].si, 8);
  EXPECT_EQ(g_events[3].si, 9);
  int33(0x00);
}

TEST_F(MouseTest, PollingClampsToRangesAndCountsMotion) {
  int33(0x07, 632, 8);  // reversed: the driver swaps them
  int33(0x08, 16, 289);
  int33(0x04, 320, 152);
  Regs r = int33(0x03);
  EXPECT_EQ(r.cx(), 320);
  EXPECT_EQ(r.dx(), 152);
  mouse.move(1000, -1000);
  deliver();
  r = int33(0x03);
  EXPECT_EQ(r.cx(), 632);
  EXPECT_EQ(r.dx(), 16);
  r = int33(0x0B);
  EXPECT_EQ(int16_t(r.cx()), 1000);
  EXPECT_EQ(int16_t(r.dx()), -1000);
  r = int33(0x0B);
  EXPECT_EQ(r.cx(), 0);
  EXPECT_EQ(r.dx(), 0);
  mouse.move(-4, 32);  // away from the edges: moves at once (32 mickeys = 16 pixels down)
  mouse.button(MouseHw::kRight, true);
  deliver();
  r = int33(0x03);
  EXPECT_EQ(r.cx(), 628);
  EXPECT_EQ(r.dx(), 32);
  EXPECT_EQ(r.bx(), 2);
  int33(0x07, 0, 100);  // a range that excludes the pointer pulls it in
  EXPECT_EQ(int33(0x03).cx(), 100);
  int33(0x04, 0xFFFF, 5000);  // out-of-range positions are clamped too (x is signed: -1)
  r = int33(0x03);
  EXPECT_EQ(r.cx(), 0);
  EXPECT_EQ(r.dx(), 289);
}

TEST_F(MouseTest, PressDataCountsPressesSinceLastAskedAndKeepsWhereTheLastOneWas) {
  auto presses = [](uint16_t button) { return button_data(0x05, button); };
  int33(0x04, 100, 50);
  mouse.button(MouseHw::kLeft, true);
  mouse.button(MouseHw::kLeft, false);
  mouse.move(16, 0);  // 16 pixels right
  mouse.button(MouseHw::kLeft, true);
  mouse.button(MouseHw::kRight, true);
  for (int i = 0; i < 5; ++i) deliver();
  Regs r = presses(0);
  EXPECT_EQ(r.ax(), 3);  // both held now
  EXPECT_EQ(r.bx(), 2);
  EXPECT_EQ(r.cx(), 116);
  EXPECT_EQ(r.dx(), 50);
  EXPECT_EQ(presses(0).bx(), 0);  // asked: the count starts again
  EXPECT_EQ(presses(1).bx(), 1);
  EXPECT_EQ(presses(2).bx(), 0);
  EXPECT_EQ(presses(7).bx(), 0);  // no such button
  mouse.button(MouseHw::kMiddle, true);
  deliver();
  int33(0x00);  // a reset forgets the presses
  EXPECT_EQ(presses(2).bx(), 0);
}

TEST_F(MouseTest, ResetForgetsReleasesOfEveryButton_AndReleasesAfterItCountAgain) {
  auto releases = [](uint16_t button) { return button_data(0x06, button).bx(); };
  for (const int button : {MouseHw::kLeft, MouseHw::kRight, MouseHw::kMiddle}) {
    SCOPED_TRACE("button " + std::to_string(button));
    for (const int clicks : {1, 3}) {
      for (int i = 0; i < clicks; ++i) {
        mouse.button(button, true);
        mouse.button(button, false);
      }
      for (int i = 0; i < 4 * clicks; ++i) deliver();
      EXPECT_EQ(int33(0x00).ax(), 0xFFFF);
      EXPECT_EQ(releases(uint16_t(button)), 0) << clicks << " click(s) before the reset";
    }
    // The count itself still works: a release after the reset is counted, once.
    mouse.button(button, true);
    mouse.button(button, false);
    for (int i = 0; i < 4; ++i) deliver();
    EXPECT_EQ(releases(uint16_t(button)), 1);
    EXPECT_EQ(releases(uint16_t(button)), 0);
  }
}

TEST_F(MouseTest, HostClickGivenWhole_IsPolledDownThenUpWhereItWasGiven_AndCountedOnceEach) {
  auto tally = [](uint16_t function) {  // 05h presses or 06h releases of the left button
    const Regs r = button_data(function, 0);
    return std::array<int, 3>{r.bx(), r.cx(), r.dx()};
  };
  int33(0x04, 100, 50);
  // One batch of host events, as a window hands them over between two looks of the program: a click and
  // the pointer moving on.
  mouse.host_button(MouseHw::kLeft, true);
  mouse.host_button(MouseHw::kLeft, false);
  mouse.host_move(16, 0);
  // A program that polls the buttons and the position every millisecond: each thing it sees, once.
  std::vector<std::array<int, 3>> seen;
  const uint64_t end = m.clock().now() + ms_to_ticks(100);
  while (m.clock().now() < end) {
    const Regs r = int33(0x03);
    const std::array<int, 3> now{r.bx(), r.cx(), r.dx()};
    if (seen.empty() || seen.back() != now) seen.push_back(now);
    idle();
  }
  const std::vector<std::array<int, 3>> want = {{1, 100, 50}, {0, 100, 50}, {0, 116, 50}};
  EXPECT_EQ(seen, want);
  // The driver's counts hold the press and the release, each where it happened, until asked.
  EXPECT_EQ(tally(0x05), (std::array<int, 3>{1, 100, 50}));
  EXPECT_EQ(tally(0x06), (std::array<int, 3>{1, 100, 50}));
  EXPECT_EQ(tally(0x05)[0], 0);
  EXPECT_EQ(tally(0x06)[0], 0);
}

TEST(MouseSteering, InRealTimeASteeredPointerWaitsOnTheProgramsOwnTimeNotTheClocks) {
  // A program that keeps its own pointer from the handler's counts and has the card draw it: the host
  // pointer's place is reached by steering, looked at in the pictures the program presents. This one draws
  // its pointer where it started and presents nothing meanwhile. Busy on a loaded host (every look at the
  // host's clock finds 2 ms gone), its frame takes seconds of the clock and little of its own time: the
  // steering waits on. Waiting at a question, it is let go after half a second of its time, and a script
  // held by the steering goes on.
  struct Source : DisplaySource {
    bool active() const override { return true; }
    Frame scanout() override { return Frame{320, 200, std::vector<uint8_t>(320 * 200 * 3, 0)}; }
    std::pair<int, int> picture_size() override { return {320, 200}; }
  };
  for (const bool busy : {true, false}) {
    SCOPED_TRACE(busy ? "busy on a loaded host" : "waiting at a question");
    Machine m{Config::headless().set("pace", "realtime")};
    Machine::Scope scope{m};
    suite_testing::ScriptedHostClock host(busy ? 2'000'000 : 0);
    host.attach(m);
    Source source;
    m.display().set_source(&source);
    m.mouse_hw().add_pointer_source([] { return std::optional<MouseHw::Point>(MouseHw::Point{10, 10}); });
    m.pic().set_imr(0xFFFF & ~((1u << 2) | (1u << 12)));
    ASSERT_EQ(int33(0x00).ax(), 0xFFFF);
    install(MouseDriver::kMoved);
    m.mouse_hw().host_to_picture(200, 100);
    ASSERT_TRUE(m.mouse_hw().seeking());
    const uint64_t start = m.clock().now(), program_start = m.program_time();
    for (uint32_t i = 0; m.clock().now() - start < ms_to_ticks(2000); ++i) {
      if (busy)
        outp(0x80, uint8_t(i));  // work: no entry finds what the last one found
      else
        idle();
    }
    const uint64_t own = m.program_time() - program_start;
    if (busy) {
      EXPECT_LT(own, ms_to_ticks(500));
      EXPECT_TRUE(m.mouse_hw().seeking());
    } else {
      EXPECT_GE(own, ms_to_ticks(2000));
      EXPECT_FALSE(m.mouse_hw().seeking());
    }
  }
}

TEST_F(MouseTest, MoveToReachesThePositionUnderTheCurrentRatio) {
  mouse.to(100, 50);
  mouse.to(600, 190);  // relative to where the queued packet will leave the pointer
  deliver();
  Regs r = int33(0x03);
  EXPECT_EQ(r.cx(), 600);
  EXPECT_EQ(r.dx(), 190);
  int33(0x0F, 12, 20);  // uneven ratios keep a remainder between packets
  mouse.move(1, 1);
  mouse.to(17, 33);
  deliver();
  r = int33(0x03);
  EXPECT_EQ(r.cx(), 17);
  EXPECT_EQ(r.dx(), 33);
}

TEST_F(MouseTest, UntakenMotionFoldsIntoABoundedQueueWithoutLoss) {
  int33(0x07, 0, 30000);
  m.pic().set_imr(0xFFFF);  // IRQ 12 masked: nothing takes the packets
  for (int i = 0; i < 2000; ++i) mouse.move(1, 0);
  deliver();
  EXPECT_LE(mouse.pending(), 256u);
  m.pic().set_imr(0xFFFF & ~((1u << 2) | (1u << 12)));
  deliver();
  EXPECT_EQ(mouse.pending(), 0u);
  EXPECT_EQ(int33(0x03).cx(), 2320);
  EXPECT_EQ(int33(0x0B).cx(), 2000);
}

TEST_F(MouseTest, HugeQueuedMotionSaturatesAndMoveToStillLandsOnTheTarget) {
  m.pic().set_imr(0xFFFF);  // nothing takes the packets yet
  mouse.move(INT32_MAX, INT32_MIN);
  mouse.move(INT32_MAX, INT32_MIN);  // the two together wrap 32 bits
  MouseHw::Packet q = mouse.queued_motion();
  EXPECT_EQ(q.dx, INT32_MAX);
  EXPECT_EQ(q.dy, INT32_MIN);
  mouse.to(320, 100);  // measured from the corner the queued packets pin the pointer to
  m.pic().set_imr(0xFFFF & ~((1u << 2) | (1u << 12)));
  deliver();
  Regs r = int33(0x03);
  EXPECT_EQ(r.cx(), 320);
  EXPECT_EQ(r.dx(), 100);
}

TEST_F(MouseTest, MoveToTakesPicturePixelsOntoTheDriversScreen) {
  // The console's 640 x 400 picture on the driver's 640 x 200 text screen; a position off the picture
  // stops at its edge pixel.
  struct Case {
    int x, y, dx, dy;
  };
  for (const Case& c : {Case{320, 201, 320, 100}, Case{0, 0, 0, 0}, Case{639, 399, 639, 199}, Case{900, -5, 639, 0},
                        Case{-3, 1000, 0, 199}}) {
    mouse.to_picture(c.x, c.y);
    deliver();
    Regs r = int33(0x03);
    EXPECT_EQ(r.cx(), c.dx) << c.x << "," << c.y;
    EXPECT_EQ(r.dx(), c.dy) << c.x << "," << c.y;
  }
}

TEST_F(MouseTest, FirstMotionAfterInstallingReachesTheHandlerWhole) {
  // A handler that keeps its pointer from count differences takes its first call's counts as the start:
  // that call comes before the motion, at the counts before it.
  mouse.move(7, 0);  // before the handler: counts only
  deliver();
  install(MouseDriver::kMoved);
  mouse.move(40, -12);
  mouse.move(2, 2);
  deliver();
  ASSERT_EQ(g_events.size(), 3u);
  EXPECT_EQ(g_events[0].si, 7);
  EXPECT_EQ(g_events[0].di, 0);
  EXPECT_EQ(g_events[1].si, 47);
  EXPECT_EQ(g_events[1].di, -12);
  EXPECT_EQ(g_events[2].si, 49);
  install(MouseDriver::kMoved);  // installed again: one more call at the counts before its first motion
  mouse.move(1, 1);
  deliver();
  ASSERT_EQ(g_events.size(), 5u);
  EXPECT_EQ(g_events[3].si, 49);
  EXPECT_EQ(g_events[4].si, 50);
}

int leaving_program(int, char**) {
  install(0x01);
  return 0;
}

int bad_handler_program(int, char**) {
  Regs r;
  r.eax = 0x0C;
  r.ecx = 0x3F;
  r.es = kFlatData;
  r.edx = 0x1234;
  int86(0x33, r);
  return 0;
}

TEST(MouseRun, HandlerLeftInstalledIsALeakAndABadHandlerAFault) {
  Machine a;
  RunResult r = a.run(leaving_program, {});
  EXPECT_NE(std::find(r.leaks.items.begin(), r.leaks.items.end(), "mouse event handler left installed"),
            r.leaks.items.end());
  Machine b;
  r = b.run(bad_handler_program, {});
  EXPECT_EQ(r.status, RunStatus::Fault);
  EXPECT_NE(r.diagnostic.find("0Ch"), std::string::npos);
}

TEST(MouseNone, ResetAnswersZeroAndInputIsDropped) {
  Config c = Config::headless();
  c.set("mouse", "none");
  Machine m(c);
  Machine::Scope scope(m);
  Regs r;
  r.eax = 0;
  r.ebx = 0x1234;
  int86(0x33, r);
  EXPECT_EQ(r.ax(), 0);
  EXPECT_EQ(r.bx(), 0x1234);
  m.mouse_hw().move(5, 5);
  EXPECT_EQ(m.pic().irr() & (1u << 12), 0u);
  EXPECT_EQ(m.pm_vector(0x74), m.power_on_vector(0x74));
}

}  // namespace mouse_driver_test
}  // namespace pc
