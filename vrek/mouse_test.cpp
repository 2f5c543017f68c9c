// The mouse: set-up through the driver and its failures, the callback's accumulation, scaling and
// clamping, and the button word.
#include "vrek/mouse.h"

#include <gtest/gtest.h>

#include "platform/core/faults.h"
#include "platform/devices/mouse_hw.h"
#include "platform/devices/pic.h"
#include "platform/pc.h"
#include "platform/services/mouse_driver.h"

namespace vrek {
namespace mouse_test {

struct Mouse : ::testing::Test {
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope{m};
  int16_t rawX = 0, rawY = 0;  // the driver's running counts

  // One driver event as the driver reports it: condition mask and the running counts after `dx`, `dy`.
  void event(uint16_t conditions, int dx = 0, int dy = 0) {
    rawX = int16_t(rawX + dx);
    rawY = int16_t(rawY + dy);
    pc::Regs r;
    r.eax = conditions;
    r.esi = uint32_t(int32_t(rawX));
    r.edi = uint32_t(int32_t(rawY));
    cvnMouseCallback(r);
  }
  void move(int dx, int dy) { event(pc::MouseDriver::kMoved, dx, dy); }
  std::pair<int32_t, int32_t> position() {
    int32_t x = 0, y = 0;
    cvnGetMouse(&x, &y, nullptr);
    return {x, y};
  }
  void window(int32_t x, int32_t y, int32_t w, int32_t h) {
    const MouseWindow win{x, y, w, h};
    cvnSetMouseWindow(&win);
  }
  void started() {
    ASSERT_EQ(cvnInitMouse(), 0);
    window(0, 0, 639, 479);
    move(0, 0);  // the first event only records the counts
  }
};

TEST_F(Mouse, BeforeInit_ReadsZeroPositionAndButtons) {
  int32_t x = 7, y = 7;
  uint32_t b = 7;
  cvnGetMouse(&x, &y, &b);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(b, 0u);
}

TEST_F(Mouse, Init_InstallsTheCallbackThroughTheDriverAndCloseRemovesIt) {
  ASSERT_EQ(cvnInitMouse(), 0);
  EXPECT_TRUE(m.mouse_driver().handler_installed());
  EXPECT_EQ(cvnCloseMouse(), -1);
  EXPECT_FALSE(m.mouse_driver().handler_installed());
}

TEST(MouseSetUp, WithoutADriver_ReportsOne) {
  pc::Config cfg = pc::Config::headless();
  cfg.set("mouse", "none");
  pc::Machine m(cfg);
  pc::Machine::Scope s(m);
  EXPECT_EQ(cvnInitMouse(), 1);
  EXPECT_EQ(cvnCloseMouse(), 0);
}

TEST_F(Mouse, LockRefused_ReportsMinusOneAndInstallsNoCallback) {
  m.faults().dpmi(0x0600).fail_next(1);
  EXPECT_EQ(cvnInitMouse(), -1);
  EXPECT_FALSE(m.mouse_driver().handler_installed());
  EXPECT_EQ(cvnInitMouse(), 0);
  cvnCloseMouse();
}

TEST_F(Mouse, ScaleZero_HalvesHorizontalCountsOnly) {
  started();
  move(100, 100);
  EXPECT_EQ(position(), (std::pair<int32_t, int32_t>{50, 100}));
}

TEST_F(Mouse, FirstEventOfTheRun_MovesNothingAndAReinstallDoesNotRepeatIt) {
  ASSERT_EQ(cvnInitMouse(), 0);
  window(0, 0, 639, 479);
  move(40, 30);
  EXPECT_EQ(position(), (std::pair<int32_t, int32_t>{0, 0}));
  move(40, 30);
  EXPECT_EQ(position(), (std::pair<int32_t, int32_t>{20, 30}));
  cvnCloseMouse();
  ASSERT_EQ(cvnInitMouse(), 0);  // position and accumulators back to 0, counts kept
  move(40, 30);
  EXPECT_EQ(position(), (std::pair<int32_t, int32_t>{20, 30}));
}

TEST_F(Mouse, PushingAgainstAnEdge_StoresNoMotion) {
  started();
  move(-400, -50);
  EXPECT_EQ(position(), (std::pair<int32_t, int32_t>{0, 0}));
  move(4, 1);
  EXPECT_EQ(position(), (std::pair<int32_t, int32_t>{2, 1}));
  move(5000, 5000);
  EXPECT_EQ(position(), (std::pair<int32_t, int32_t>{639, 479}));
  move(-2, -1);
  EXPECT_EQ(position(), (std::pair<int32_t, int32_t>{638, 478}));
}

TEST_F(Mouse, Scale_DividesOrMultipliesTheAccumulatedMotion) {
  started();
  cvnSetMouseScale(2);
  move(0, 3);
  EXPECT_EQ(position().second, 0);
  move(0, 1);
  EXPECT_EQ(position().second, 1);
  cvnSetMouseScale(-1);  // the accumulators follow the position: 1 -> 0 at this scale
  move(0, 1);
  EXPECT_EQ(position().second, 2);
  move(0, 2);
  EXPECT_EQ(position().second, 6);
}

TEST_F(Mouse, NewWindow_ClampsAtOnceAndAnInvertedWindowHoldsTheMaximum) {
  started();
  move(600, 300);
  window(10, 20, 100, 100);
  EXPECT_EQ(position(), (std::pair<int32_t, int32_t>{110, 120}));
  window(200, 200, -50, -50);
  EXPECT_EQ(position(), (std::pair<int32_t, int32_t>{150, 150}));
  move(100, 100);
  EXPECT_EQ(position(), (std::pair<int32_t, int32_t>{150, 150}));
}

TEST_F(Mouse, Buttons_LeftAndRightFollowTheButtonCentreStaysSet) {
  started();
  auto buttons = [] {
    uint32_t b = 0;
    cvnGetMouse(nullptr, nullptr, &b);
    return b;
  };
  using D = pc::MouseDriver;
  event(D::kLeftDown);
  EXPECT_EQ(buttons(), 0x02u);
  event(D::kRightDown);
  EXPECT_EQ(buttons(), 0x0Au);
  event(D::kLeftUp);
  EXPECT_EQ(buttons(), 0x08u);
  event(D::kMiddleDown | D::kRightUp);
  EXPECT_EQ(buttons(), 0x20u);
  event(D::kMoved, 2, 0);
  EXPECT_EQ(buttons(), 0x20u);
}

TEST_F(Mouse, ThroughTheDriver_ScriptedMotionAndButtonsReachTheBlock) {
  m.pic().set_imr(0xFFFF & ~((1u << 2) | (1u << 12)));
  ASSERT_EQ(cvnInitMouse(), 0);
  window(0, 0, 639, 479);
  auto deliver = [] {
    for (int i = 0; i < 4; ++i) pc::inp(0x80);
  };
  m.mouse_hw().move(1, 1);
  deliver();
  m.mouse_hw().move(30, -7);
  m.mouse_hw().move(30, 20);
  m.mouse_hw().button(pc::MouseHw::kRight, true);
  deliver();
  uint32_t b = 0;
  int32_t x = 0, y = 0;
  cvnGetMouse(&x, &y, &b);
  EXPECT_EQ(x, 30);
  EXPECT_EQ(y, 20);  // the motion up was clamped at the top, not stored
  EXPECT_EQ(b, 0x08u);
  EXPECT_EQ(cvnCloseMouse(), -1);
}

TEST_F(Mouse, ThroughTheDriver_EveryPressAndReleaseSetsTheButtonBits) {
  // Bit 1 follows the left button and bit 3 the right one; the centre's first press sets bit 5 for good,
  // and its release is no event the library asks for, so bit 6 never shows.
  m.pic().set_imr(0xFFFF & ~((1u << 2) | (1u << 12)));
  ASSERT_EQ(cvnInitMouse(), 0);
  using H = pc::MouseHw;
  const struct {
    int button;
    bool down;
    uint32_t word;
  } steps[] = {
      {H::kLeft, true, 0x02},   {H::kLeft, false, 0x00},  {H::kRight, true, 0x08},   {H::kRight, false, 0x00},
      {H::kLeft, true, 0x02},   {H::kRight, true, 0x0A},  {H::kLeft, false, 0x08},   {H::kLeft, true, 0x0A},
      {H::kRight, false, 0x02}, {H::kMiddle, true, 0x22}, {H::kMiddle, false, 0x22}, {H::kLeft, false, 0x20},
      {H::kRight, true, 0x28},  {H::kMiddle, true, 0x28}, {H::kMiddle, false, 0x28}, {H::kRight, false, 0x20},
  };
  for (const auto& s : steps) {
    m.mouse_hw().button(s.button, s.down);
    for (int i = 0; i < 4; ++i) pc::inp(0x80);  // time for the packet to reach the driver
    uint32_t b = 0xFFFF;
    cvnGetMouse(nullptr, nullptr, &b);
    EXPECT_EQ(b, s.word) << "button " << s.button << (s.down ? " down" : " up");
  }
  EXPECT_EQ(cvnCloseMouse(), -1);
}

}  // namespace mouse_test
}  // namespace vrek
