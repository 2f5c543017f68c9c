// The joystick on a scripted game port: detection, calibration, the stick and buttons as player one's
// keys, and the waits that end without a stick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dravik/game_state.h"
#include "dravik/joystick.h"
#include "dravik/testing/dravik_test.h"
#include "platform/core/machine.h"
#include "platform/devices/game_port.h"
#include "platform/dos/dos.h"

namespace dravik {
namespace joystick_test {

using Joystick = testing::GameTest;

struct StartSeen {
  int in_use = -1;
  int pending_after = -1;
  JoystickCalibration calibration;
};
StartSeen start_seen;

// The console questions' joystick part: detection, then the three measurements.
int joystick_start(int, char**) {
  dos::printf("\n");
  DetectJoystick();
  dos::printf("\n");
  CalibrateUpperLeft();
  dos::printf("\n");
  CalibrateLowerRight();
  dos::printf("\n");
  CalibrateCentre();
  start_seen.in_use = game.joystick_in_use;
  start_seen.calibration = game.joystick;
  dos::delay(100);
  start_seen.pending_after = dos::kbhit();
  return 0;
}

constexpr char kAsk[] = "\nIf your joystick is connected to your computer,\npress any button on it.\n";

TEST_F(Joystick, AButtonFindsTheStickAndEachCornerIsMeasuredInPortReads) {
  start_seen = {};
  const std::string script =
      "wait joy button 0 down\n"
      "+20ms joy button 0 up\n"
      "joy x 0\n"
      "joy y 0\n"
      "wait key space\n"
      "+100ms joy x 1\n"
      "joy y 1\n"
      "wait key space\n"
      "+100ms joy x 0.5\n"
      "joy y 0.5\n"
      "wait key space\n";
  const pc::RunResult r = run(joystick_start, config(script).set("joystick", "on").set("joy.counts", "20,1000"));
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(start_seen.in_use, 1);
  EXPECT_EQ(r.console, std::string(kAsk) +
                           "\nMove your joystick to the upper left corner,\nthen press the spacebar.\n\n"
                           "Xmin = 20\nYmin = 20\n"
                           "\nMove your joystick to the lower right corner,\nthen press the spacebar.\n\n"
                           "Xmax = 1000\nYmax = 1000\n"
                           "\nMove your joystick to the center,\nthen press the spacebar.\n\n"
                           "Xctr = 510\nYctr = 510\n");
  EXPECT_EQ(start_seen.calibration.xctr, 510);
  EXPECT_EQ(start_seen.calibration.ymax, 1000);
  EXPECT_EQ(start_seen.pending_after, 0);
}

TEST_F(Joystick, WithoutAStickDetectionGivesUpOrAKeyEndsItAndIsConsumed) {
  struct Row {
    std::string why, script;
  };
  for (const Row& row : {Row{"no answer", ""}, Row{"a key", "wait key x\n"}}) {
    SCOPED_TRACE(row.why);
    testing::reset_globals();
    start_seen = {};
    const pc::RunResult r = run(joystick_start, config(row.script).set("joystick", "none"));
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(start_seen.in_use, 0);
    // No calibration screens follow.
    EXPECT_EQ(r.console, std::string(kAsk) + "\n\n\n");
    EXPECT_EQ(start_seen.pending_after, 0);
  }
}

// The polls detection makes before it gives up, counted at the port.
long port_reads = 0;

int count_detection_polls(int, char**) {
  pc::Machine& m = pc::Machine::current();
  const uint64_t before = m.game_port().reads();
  DetectJoystick();
  port_reads = long(m.game_port().reads() - before);
  return 0;
}

TEST_F(Joystick, DetectionGivesUpAfter900001Polls) {
  ASSERT_EQ(run(count_detection_polls, config().set("joystick", "none")).status, pc::RunStatus::Exited);
  EXPECT_EQ(port_reads, kDetectPolls);
}

struct StickRow {
  double x, y;
  bool button1, button2;
  std::string keys;  // what the frame appends
  std::string counts = "0,10000";  // a position p reads 10000 p
};
StickRow stick_row;
std::string appended;

// One frame of the stick with the centre calibrated at 5100 reads across and 4900 down, apart so that an
// axis measured against the other's centre shows.
int one_stick_frame(int, char**) {
  game.joystick_in_use = 1;
  game.joystick.xctr = 5100;
  game.joystick.yctr = 4900;
  pc::GamePort& port = pc::Machine::current().game_port();
  port.set_axis(0, stick_row.x);
  port.set_axis(1, stick_row.y);
  port.button(0, stick_row.button1);
  port.button(1, stick_row.button2);
  game.keys.fill(0);
  game.keys[0] = 'z';
  appended = std::string(JoystickToKeys()).substr(1);
  return 0;
}

TEST_F(Joystick, TheStickBecomesPlayerOnesKeysOutsideADeadZoneOf15) {
  const std::vector<StickRow> rows = {
      {0.51, 0.49, false, false, ""},
      // Each edge of the dead zone, 15 reads from the centre, still counts as centred; one read further
      // the stick moves.
      {0.5115, 0.49, false, false, ""},
      {0.5116, 0.49, false, false, "l"},  // right
      {0.5085, 0.49, false, false, ""},
      {0.5084, 0.49, false, false, "j"},  // left
      {0.51, 0.4885, false, false, ""},
      {0.51, 0.4884, false, false, "i"},  // forward
      {0.51, 0.4915, false, false, ""},
      {0.51, 0.4916, false, false, "m"},   // back
      {0.5115, 0.4885, false, false, ""},  // two edges at once
      {0.5116, 0.4916, false, false, "lm"},
      {0.5084, 0.4884, false, false, "ji"},
      {0.51, 0.4916, true, false, "muk"},  // stick down with button 1: attack and block
      {0.51, 0.49, true, true, "uo"},      // button 1 attacks, button 2 jumps
      // An axis that runs 100000 reads is cut at 65536 and reads 0: left.
      {1.0, 0.049, false, false, "j", "0,100000"},
  };
  for (const StickRow& row : rows) {
    SCOPED_TRACE(std::to_string(row.x) + ", " + std::to_string(row.y));
    testing::reset_globals();
    stick_row = row;
    appended = "?";
    const pc::RunResult r = run(one_stick_frame, config().set("joystick", "on").set("joy.counts", row.counts));
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(appended, row.keys);
  }
}

}  // namespace joystick_test
}  // namespace dravik
