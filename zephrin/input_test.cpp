// The game's mouse and joystick on the virtual PC's mouse driver and game port, steered by input scripts.
#include "zephrin/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/log.h"
#include "platform/devices/game_port.h"
#include "platform/dos/dos.h"
#include "platform/services/mouse_driver.h"
#include "zephrin/testing/board_run.h"

namespace zephrin {
namespace input_test {

using testing::run_on_board;

// Runs `f` on the board with the script passed as the script.text option and a "limit 600s" line
// appended to cap the run, so a script must end in a newline or its last line runs into the limit.
// `options` is taken by value, so the caller's list is not changed by the append.
pc::RunResult run_input(std::function<void()> f, const std::string& script,
                        std::vector<std::pair<std::string, std::string>> options = {},
                        const std::function<void(pc::Machine&)>& after = {}) {
  options.emplace_back("script.text", script + "limit 600s\n");
  return run_on_board(std::move(f), options, after);
}

TEST(Mouse, StartsCentredInTheViewportAndStaysInsideIt) {
  const pc::RunResult r = run_input(
      [] {
        Mouse mouse;
        init_mouse(mouse);
        EXPECT_EQ(pc::Machine::current().mouse_driver().x(), 319);
        EXPECT_EQ(pc::Machine::current().mouse_driver().y(), 199);
        mouse_set_range(mouse, 8, 16, 632, 289);
        InputState in;
        // The range's centre, in integer halves: x (8 + 632) / 2 = 320 and y (16 + 289) / 2 = 152.
        EXPECT_EQ(read_input(mouse, in), 1);
        EXPECT_EQ(in.x, 320);
        EXPECT_EQ(in.y, 152);
        dos::delay(200);
        // The script's 4000, -4000 move at 50 ms overshoots both edges, so the pointer is clamped
        // to x 632 and y 16.
        read_input(mouse, in);
        EXPECT_EQ(in.x, 632) << "held at the range's edge";
        EXPECT_EQ(in.y, 16);
      },
      "@50ms mouse move 4000 -4000\n", {{"log.svc", "on"}}, [](pc::Machine& m) {
        // The driver calls in order: reset, the two ranges and the pointer's move, twice; then each read.
        std::vector<uint32_t> calls;
        for (const auto& e : m.log().entries())
          if (e.kind == pc::Log::Kind::Svc && e.op == pc::Log::Op::In && e.addr == 0x33) calls.push_back(e.value & 0xFFFF);
        EXPECT_EQ(calls, (std::vector<uint32_t>{0, 7, 8, 4, 7, 8, 4, 3, 0x0B, 3, 0x0B}));
      });
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
}

TEST(Mouse, TheLeftButtonIsReportedOnItsPressAndTheRightWhileHeld) {
  const pc::RunResult r = run_input(
      [] {
        Mouse mouse;
        init_mouse(mouse);
        // Reads at 0, 200, 250, 400, 450, 600 and 800 ms against the script's presses and releases.
        const struct {
          int at_ms, buttons;
        } reads[] = {{0, 0}, {200, 1}, {250, 0}, {400, 2}, {450, 2}, {600, 2}, {650, 3}, {800, 0}};
        int now = 0;
        for (const auto& read : reads) {
          // Delays by the gap from the previous read, so each read lands at its absolute time in
          // the script.
          dos::delay(unsigned(read.at_ms - now));
          now = read.at_ms;
          int16_t x, y, buttons;
          mouse_read(mouse, x, y, buttons);
          EXPECT_EQ(buttons, read.buttons) << "at " << read.at_ms << " ms";
        }
      },
      "@100ms mouse press L\n@300ms mouse press R\n@500ms mouse release L\n@625ms mouse press L\n"
      "@700ms mouse release R\n@710ms mouse release L\n");
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
}

TEST(Mouse, AllTheMotionOfAPauseComesInTheNextRead) {
  const pc::RunResult r = run_input(
      [] {
        Mouse mouse;
        init_mouse(mouse);
        int16_t dx, dy;
        // This first call takes whatever motion built up during init, so the next call reports
        // only the pause's moves.
        mouse_motion(mouse, dx, dy);
        dos::delay(1000);
        mouse_motion(mouse, dx, dy);
        // The moves come at 100, 200 and 500 ms and sum to 133 and -9.
        EXPECT_EQ(dx, 40 - 7 + 100);
        EXPECT_EQ(dy, -10 + 3 - 2);
        // A read consumes the motion it reports, so an immediate second read is zero.
        mouse_motion(mouse, dx, dy);
        EXPECT_EQ(dx, 0);
        EXPECT_EQ(dy, 0);
      },
      "@100ms mouse move 40 -10\n+100ms mouse move -7 3\n+300ms mouse move 100 -2\n");
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
}

TEST(Mouse, WithoutAMouseTheGameStopsWithItsMessage) {
  const pc::RunResult r = run_input(
      [] {
        Mouse mouse;
        init_mouse(mouse);
      },
      "wait key space\n", {{"mouse", "off"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.console, "\n\nNo mouse found.\n");
}

TEST(Joystick, DisabledItReadsZeroAndNeverTouchesThePort) {
  const pc::RunResult r = run_input(
      [] {
        // `mouse` is never initialised, and its joystick stays disabled even though the machine
        // has one.
        Mouse mouse;
        InputState in;
        // The outputs are preset to nonzero values, so the zeros show that the call wrote them.
        in.joy_x = in.joy_y = in.joy_buttons = 7;
        read_joystick(mouse.joystick, in.joy_x, in.joy_y, in.joy_buttons);
        EXPECT_EQ(in.joy_x, 0);
        EXPECT_EQ(in.joy_y, 0);
        EXPECT_EQ(in.joy_buttons, 0);
        int x = 5, y = 5;
        joystick_sample(mouse.joystick, x, y);
        EXPECT_EQ(x + y, 0);
        EXPECT_EQ(joystick_buttons(mouse.joystick), 0);
      },
      "", {{"joystick", "on"}, {"log.ports", "0x201-0x201"}},
      [](pc::Machine& m) {
        EXPECT_EQ(m.game_port().reads(), 0u);
        for (const auto& e : m.log().entries()) EXPECT_NE(e.kind, pc::Log::Kind::Ports) << pc::Log::format(e);
      });
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
}

TEST(Joystick, SamplesTimeTheAxesAverageFourAndEndWithoutAStick) {
  const pc::RunResult r = run_input(
      [] {
        JoystickState j;
        j.enabled = 1;
        int x = 0, y = 0;
        // x at 0.25 (265 reads at counts 20..1000), y at 1 (1000).
        for (int i = 0; i < 4; ++i) joystick_sample(j, x, y);
        EXPECT_NEAR(x, 265, 2);
        EXPECT_NEAR(y, 1000, 2);
        // y moves to 0: the average follows over four samples.
        dos::delay(100);
        joystick_sample(j, x, y);
        // y is now at 20 counts, and one new sample enters the four-slot average: (3 * 1000 + 20)
        // / 4 = 755.
        EXPECT_NEAR(y, (3 * 1000 + 20) / 4, 2);
        // Buttons: 1 on its press only, 2 while held.
        EXPECT_EQ(joystick_buttons(j), 0);
        dos::delay(100);
        // Button 0's press gives 1 and button 1 held gives 2. On the next call only the held
        // button is left.
        EXPECT_EQ(joystick_buttons(j), 3);
        EXPECT_EQ(joystick_buttons(j), 2);
      },
      "joy x 0.25\njoy y 1\n@50ms joy y 0\n@150ms joy button 0 down\njoy button 1 down\n",
      {{"joystick", "on"}, {"joy.counts", "20,1000"}});
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;

  const pc::RunResult none = run_input(
      [] {
        JoystickState j;
        j.enabled = 1;
        int x = 0, y = 0;
        joystick_sample(j, x, y);
        // One sample's whole budget of reads, then the average of it with three empty slots.
        EXPECT_EQ(x, int(kJoystickReadLimit) / 4);
        EXPECT_EQ(y, int(kJoystickReadLimit) / 4);
      },
      "", {{"joystick", "none"}},
      [](pc::Machine& m) { EXPECT_LE(m.game_port().reads(), kJoystickReadLimit + 1); });
  ASSERT_EQ(none.status, pc::RunStatus::Exited) << none.diagnostic;
}

TEST(Joystick, CalibrationMapsTopLeftCentreAndBottomRightToMinusOneZeroAndOne) {
  const pc::RunResult r = run_input(
      [] {
        init_display(kvx_cmd_buf);
        JoystickState j;
        calibrate_joystick(j);
        ASSERT_EQ(j.enabled, 1);
        // The centre was captured first, with x at 0.5: 20 + 0.5 * 980 = 510. Points are stored
        // top-left, centre, bottom-right, not in the order they were taken.
        EXPECT_EQ(j.points[1][0], 510);
        // The quadratic through the three points, one axis at a time.
        for (int axis = 0; axis < 2; ++axis) {
          const float a = axis ? j.ay : j.ax, b = axis ? j.by : j.bx, c = axis ? j.cy : j.cx;
          for (int p = 0; p < 3; ++p) {
            const float v = float(j.points[size_t(p)][size_t(axis)]);
            // Point p maps to p - 1: top-left to -1, centre to 0, bottom-right to 1.
            EXPECT_NEAR(a * v * v + b * v + c, float(p - 1), 1e-3f) << "axis " << axis << " point " << p;
          }
        }
        // Within the range the axes read -16..16.
        InputState in;
        dos::delay(300);
        // Four reads refill the average after the stick moves. x at 1000 counts equals the
        // bottom-right's x, so it reads 16; y at 20 counts equals the top-left's y, so it reads
        // -16.
        for (int i = 0; i < 4; ++i) read_joystick(j, in.joy_x, in.joy_y, in.joy_buttons);
        EXPECT_NEAR(in.joy_x, 16, 1);
        EXPECT_NEAR(in.joy_y, -16, 1);
      },
      // The centre (held until the button), then top-left, then bottom-right, each taken by button 1; then
      // the stick at the right and the top.
      "joy x 0.5\njoy y 0.5\nwait key y\n+500ms joy button 0 down\n+100ms joy button 0 up\njoy x 0\njoy y 0\n"
      "+500ms joy button 0 down\n+100ms joy button 0 up\njoy x 1\njoy y 0.9\n+500ms joy button 0 down\n"
      "+100ms joy button 0 up\njoy x 1\njoy y 0\n",
      {{"joystick", "on"}, {"joy.counts", "20,1000"}});
  // The console is added to the message so a failed calibration shows what the game printed.
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic << r.console;
}

}  // namespace input_test
}  // namespace zephrin
