/*
 * Times each joystick axis on the game port, detects the stick at start-up, and records its corner
 * and centre readings at the console. JoystickToKeys then reads the centre from the shared state
 * each frame and appends player one's codes after the keyboard's in the shared key buffer.
 */
#include "dravik/joystick.h"

#include <cstring>

#include "dravik/game_state.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"

namespace dravik {

namespace {

// A key read whole: an extended key's second code goes with it.
void read_key() {
  // A zero marks an extended key, so its second code is read too and is not taken as the next key.
  if (dos::getch() == 0) dos::getch();
}

int read_axis(uint8_t bit) {
  // Interrupts stay off while counting polls until the axis bit drops; if it never drops, the
  // 16-bit count wraps and 0 is returned.
  const uint32_t flags = pc::save_flags_cli();
  pc::outp(kGamePort, 0);
  uint16_t count = 0;
  do {
    if ((pc::inp(kGamePort) & bit) == 0) break;
  } while (++count != 0);
  pc::restore_flags(flags);
  return count;
}

// One calibration step: the request, a key, then both axes 50 ms apart.
void calibrate(const char* request, int16_t& x, int16_t& y, const char* x_line, const char* y_line) {
  // Without a joystick, no step prompts or waits.
  if (!game.joystick_in_use) return;
  dos::printf("%s", request);
  dos::printf("then press the spacebar.\n\n");
  read_key();
  x = int16_t(ReadJoystickX());
  dos::delay(50);
  y = int16_t(ReadJoystickY());
  dos::printf(x_line, x);
  dos::printf(y_line, y);
}

}  // namespace

void JoystickOff() { game.joystick_in_use = 0; }

void DetectJoystick() {
  dos::printf("If your joystick is connected to your computer,\n");
  dos::printf("press any button on it.\n");
  game.joystick_in_use = 0;
  // Ends at a button press with the joystick in use, at a key with none, or after kDetectPolls
  // polls with none.
  for (long polls = 0; polls < kDetectPolls; ++polls) {
    pc::outp(kGamePort, 0);
    if (~pc::inp(kGamePort) & 0x30) {
      game.joystick_in_use = 1;
      return;
    }
    if (dos::kbhit()) {
      read_key();
      return;
    }
  }
}

void CalibrateUpperLeft() {
  JoystickCalibration& c = game.joystick;
  calibrate("Move your joystick to the upper left corner,\n", c.xmin, c.ymin, "Xmin = %d\n", "Ymin = %d\n");
}

void CalibrateLowerRight() {
  JoystickCalibration& c = game.joystick;
  calibrate("Move your joystick to the lower right corner,\n", c.xmax, c.ymax, "Xmax = %d\n", "Ymax = %d\n");
}

void CalibrateCentre() {
  JoystickCalibration& c = game.joystick;
  calibrate("Move your joystick to the center,\n", c.xctr, c.yctr, "Xctr = %d\n", "Yctr = %d\n");
}

int ReadJoystickX() { return read_axis(0x01); }
int ReadJoystickY() { return read_axis(0x02); }
int ReadJoystickButtons() { return ~pc::inp(kGamePort) & 0x30; }

char* JoystickToKeys() {
  if (!game.joystick_in_use) return game.keys.data();
  const int x = ReadJoystickX();
  dos::delay(5);
  const int y = ReadJoystickY();
  const int buttons = ReadJoystickButtons();
  const JoystickCalibration& c = game.joystick;
  // A reading within kDeadZone of the centre counts as neither direction; right wins over left,
  // and a y below the centre means forward.
  const bool right = x > c.xctr + kDeadZone;
  const bool left = !right && x < c.xctr - kDeadZone;
  const bool forward = y < c.yctr - kDeadZone;
  const bool back = y > c.yctr + kDeadZone;
  // Button 1 attacks, button 2 jumps, and button 1 held with back blocks.
  const bool button1 = buttons & 0x10, button2 = buttons & 0x20;
  const KeySet& k = game.player_one_keys;
  const struct {
    bool on;
    char key;
  } appended[kJoystickCodes] = {{left, k[kLeftKey]},       {right, k[kRightKey]},       {forward, k[kForwardKey]},
                                {back, k[kBackKey]},       {button1, k[kAttackKey]},    {button2, k[kJumpKey]},
                                {button1 && back, k[kBlockKey]}};
  // strnlen caps the keyboard's count at 127, so at most seven codes and the zero fit in the
  // buffer.
  size_t n = ::strnlen(game.keys.data(), kKeyboardCodes);
  for (const auto& a : appended)
    if (a.on) game.keys[n++] = a.key;
  game.keys[n] = 0;
  return game.keys.data();
}

}  // namespace dravik
