// Player one's joystick on the game port: detection by a button, calibration, and each frame the stick
// and its buttons as player one's keys at the end of the key buffer.
#pragma once

#include <cstdint>

namespace dravik {

inline constexpr uint16_t kGamePort = 0x201;
inline constexpr long kDetectPolls = 900001;
inline constexpr int kDeadZone = 15;

void JoystickOff();
void DetectJoystick();
void CalibrateUpperLeft();
void CalibrateLowerRight();
void CalibrateCentre();
// Port reads until the axis's one-shot ends, with interrupts off: 0 when it runs 65536 reads or more.
int ReadJoystickX();
int ReadJoystickY();
// Bit 4 button 1, bit 5 button 2, set while pressed.
int ReadJoystickButtons();
// Appends player one's keys for the stick and buttons to the key buffer (in use only); returns it.
char* JoystickToKeys();

}  // namespace dravik
