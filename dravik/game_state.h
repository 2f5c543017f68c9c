// The fighting game's program-wide state: the settings the console questions fix, the sound drivers,
// the data directories, and what the match's keys change (quit, frame limiter, camera, swaps, light).
// One instance, `game`, holds the values the program starts with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct OvLight;
struct SndDigitalDriver;
struct SndXmidiDriver;
struct SndSequence;

namespace dravik {

// A player's seven keys in the order left, back, forward, right, jump, attack, block, then a zero.
using KeySet = std::array<char, 8>;
enum KeyRole : int { kLeftKey = 0, kBackKey, kForwardKey, kRightKey, kJumpKey, kAttackKey, kBlockKey };

// The data directories, by the position of their line in the data-path file.
enum DataDir : int { kModelsDir = 0, kAnimationsDir, kPicturesDir, kPlatformsDir, kSoundsDir, kMusicDir, kMoviesDir };
inline constexpr size_t kDataDirs = 7;
inline constexpr size_t kDataDirSize = 143;

// The key buffer: the keyboard's codes of one frame, then room for the joystick's, then the zero.
inline constexpr size_t kKeyboardCodes = 127;
inline constexpr size_t kJoystickCodes = 7;
using KeyBuffer = std::array<char, kKeyboardCodes + kJoystickCodes + 1>;

// The stick's readings at start-up (port reads counted); only the centre steers.
struct JoystickCalibration {
  int16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0, xctr = 0, yctr = 0;
};

struct ProgramState {
  KeySet player_one_keys{'j', 'm', 'i', 'l', 'o', 'u', 'k', 0};
  KeySet player_two_keys{'a', 'x', 'w', 'd', 'e', 'q', 's', 0};

  int16_t simple_platform = 0;   // option "486"
  int16_t swapped_moves = 0;     // option "mutant"
  int16_t frame_rate_shown = 0;  // option "meddling"

  // More than 6999999 bytes free: seven effects a player in buffers of 22528 bytes.
  int16_t rich_memory = 0;
  int16_t effect_slots = 3;
  int32_t effect_buffer_size = 11264;

  int16_t joystick_in_use = 0;
  JoystickCalibration joystick{};
  int16_t sound_on = 0;
  SndDigitalDriver* digital_driver = nullptr;
  SndXmidiDriver* xmidi_driver = nullptr;
  SndSequence* music = nullptr;  // the song playing in the match, for its volume keys

  std::array<std::array<char, kDataDirSize>, kDataDirs> data_dirs{};

  // The match's keys and what they change.
  KeyBuffer keys{};
  uint32_t player_one_mask = 0, player_two_mask = 0;
  std::array<int, 2> swap{1, 1};  // 1: the JUMP key jumps and the ATTACK key strikes; 0: exchanged
  int quit = 0;
  int frame_limiter = 0;
  int camera_mode = 0;  // 0..3
  double light_brightness = 0.6;
  OvLight* light = nullptr;  // the scene's light
};

extern ProgramState game;

// Sets every program-wide value back to how the program starts.
void ResetProgramState();

// A data directory as text.
inline const char* DataDirectory(DataDir which) { return game.data_dirs[size_t(which)].data(); }

}  // namespace dravik
