// The match's keys through the platform keyboard: masks, arrows, swaps, hot keys and their limits, and a
// frame with more keys pending than the buffer takes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "dravik/game_state.h"
#include "dravik/joystick.h"
#include "dravik/keys.h"
#include "dravik/sound_wrapper.h"
#include "dravik/testing/dravik_test.h"
#include "orvane/light.h"
#include "platform/core/machine.h"
#include "platform/devices/game_port.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"

namespace dravik {
namespace keys_test {

using Keys = testing::GameTest;

struct FrameSeen {
  std::string keys;
  uint32_t one = 0, two = 0;
  std::array<int, 2> swap{};
  int quit = 0, limiter = 0, camera = 0;
  double brightness = 0, light = 0;
  int effect_volume = 0, music_volume = 0;
};
std::vector<FrameSeen> frames;
OvLight scene_light{};

constexpr int kFrameMs = 400;
constexpr int kFirstFrameMs = 2000;  // after the sound start-up
constexpr int kSoundOffFrame = 13;

// What each frame's keys did, a frame polled at the end of each 400 ms from 2 s on; from frame 13 on sound is off.
int match_frames(int, char**) {
  StartSoundDrivers();
  ClearEffectSlots();
  AllocEffectSamples();
  game.music = PlayMusic(game.xmidi_driver, "mgrnd.xmi");
  scene_light.state = OvLightOff;
  game.light = &scene_light;
  SndSequence* music = game.music;
  SndSample* effect = sound_state.slots[0][0].sample;
  for (int f = 0; f < 15; ++f) {
    const long end_ms = kFirstFrameMs + long(f + 1) * kFrameMs;
    while (long(dos::clock()) * 10 < end_ms) dos::delay(10);
    if (f == kSoundOffFrame) game.sound_on = 0;
    FrameSeen s;
    PollKeys();
    KeysToActions();
    s.keys = game.keys.data();
    s.one = game.player_one_mask;
    s.two = game.player_two_mask;
    s.swap = game.swap;
    s.quit = game.quit;
    s.limiter = game.frame_limiter;
    s.camera = game.camera_mode;
    s.brightness = game.light_brightness;
    s.light = OvGetLightBrightness(&scene_light);
    s.effect_volume = SndSampleVolume(effect);
    s.music_volume = SndSequenceVolume(music);
    frames.push_back(s);
  }
  game.sound_on = 1;
  StopMusic(game.xmidi_driver, music);
  UnloadMusic();
  FreeEffectSamples();
  StopSound();
  return 0;
}

// A script line per key: each frame's keys 60 ms apart from 50 ms into the frame.
std::string typed(const std::vector<std::vector<std::string>>& per_frame) {
  std::string script;
  for (size_t f = 0; f < per_frame.size(); ++f)
    for (size_t i = 0; i < per_frame[f].size(); ++i)
      script += "@" + std::to_string(kFirstFrameMs + f * kFrameMs + 50 + 60 * i) + "ms " + per_frame[f][i] + "\n";
  return script;
}

TEST_F(Keys, TypedKeysGiveMasksArrowsSwapsAndHotKeys) {
  frames.clear();
  const std::vector<std::vector<std::string>> keys = {
      {"key j", "key u"},                      // 0: left and strike
      {"key right", "key left"},               // 1: the arrows' second codes, m and k: back and block
      {"key a", "key w", "key e"},             // 2: player two's left, forward and jump
      {"key 0"},                               // 3: player one's swap
      {"key o"},                               // 4: player one's jump key strikes
      {"key u"},                               // 5: and the attack key jumps
      {"key 1", "key e"},                      // 6: player two's swap, then its jump key strikes
      {"key 4", "key 7", "key 7"},             // 7: frame limiter on, camera 2
      {"key 7", "type \"&\"", "type \"$\""},  // 8: camera 3 then back to 0, frame limiter off
      {"key 5", "key 5", "key 5", "key 5"},    // 9: brightness 0.7, 0.8, 0.9, 1.0
      {"key 5"},                               // 10: above 1.0: back to 0.2
      {"key 8", "key 9"},                      // 11: effects and music up
      {"key 2", "key 2", "key 3"},             // 12: music down twice, effects down
      {"key 9", "key 8"},                      // 13: sound off: nothing
      {"key esc"},                             // 14: quit
  };
  const pc::RunResult r = run(match_frames, config(typed(keys)));
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  ASSERT_EQ(frames.size(), 15u);
  struct Want {
    std::string keys;
    uint32_t one, two;
    std::array<int, 2> swap;
    int limiter, camera;
  };
  const std::vector<Want> want = {
      {"ju", 33, 0, {1, 1}, 0, 0},   {"mk", 68, 0, {1, 1}, 0, 0}, {"awe", 0, 19, {1, 1}, 0, 0},
      {"0", 0, 0, {0, 1}, 0, 0},     {"o", 32, 0, {0, 1}, 0, 0},  {"u", 16, 0, {0, 1}, 0, 0},
      {"1e", 0, 32, {0, 0}, 0, 0},   {"477", 0, 0, {0, 0}, 1, 2}, {"7&$", 0, 0, {0, 0}, 0, 0},
      {"5555", 0, 0, {0, 0}, 0, 0},  {"5", 0, 0, {0, 0}, 0, 0},   {"89", 0, 0, {0, 0}, 0, 0},
      {"223", 0, 0, {0, 0}, 0, 0},   {"98", 0, 0, {0, 0}, 0, 0},  {"\x1b", 0, 0, {0, 0}, 0, 0},
  };
  for (size_t f = 0; f < want.size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    EXPECT_EQ(frames[f].keys, want[f].keys);
    EXPECT_EQ(frames[f].one, want[f].one);
    EXPECT_EQ(frames[f].two, want[f].two);
    EXPECT_EQ(frames[f].swap, want[f].swap);
    EXPECT_EQ(frames[f].limiter, want[f].limiter);
    EXPECT_EQ(frames[f].camera, want[f].camera);
    EXPECT_EQ(frames[f].quit, f == 14 ? 1 : 0);
  }
  // The light follows every step; the step past 1.0 wraps to 0.2.
  EXPECT_NEAR(frames[8].light, 0.0, 1e-9);  // never set before the first '5'
  EXPECT_NEAR(frames[9].brightness, 1.0, 1e-9);
  EXPECT_NEAR(frames[9].light, 1.0, 1.0 / 65536);
  EXPECT_DOUBLE_EQ(frames[10].brightness, 0.2);
  EXPECT_NEAR(frames[10].light, 0.2, 1.0 / 65536);
  const std::vector<std::pair<int, int>> volumes = {{110, 97}, {100, 77}, {100, 77}};
  for (size_t i = 0; i < volumes.size(); ++i) {
    EXPECT_EQ(frames[11 + i].effect_volume, volumes[i].first) << "frame " << 11 + i;
    EXPECT_EQ(frames[11 + i].music_volume, volumes[i].second) << "frame " << 11 + i;
  }
}

// Keys put straight into the BIOS keyboard buffer, moved to 0040:0100 and made room for 200 keys.
void queue_keys(const std::string& text) {
  constexpr uint16_t kStart = 0x100;
  const uint16_t end = uint16_t(kStart + 2 * (text.size() + 1));
  pc::poke<uint16_t>(0x480, kStart);
  pc::poke<uint16_t>(0x482, end);
  pc::poke<uint16_t>(0x41A, kStart);
  for (size_t i = 0; i < text.size(); ++i) pc::poke<uint16_t>(0x400 + kStart + 2 * uint32_t(i), uint8_t(text[i]));
  pc::poke<uint16_t>(0x41C, uint16_t(kStart + 2 * text.size()));
}

std::string pending_text;
std::vector<std::string> polled;
std::array<uint32_t, 2> masks_seen{};

int pending_frames(int, char**) {
  queue_keys(pending_text);
  polled.push_back(PollKeys());
  // The stick adds its seven keys behind the full buffer.
  game.joystick_in_use = 1;
  game.joystick.xctr = game.joystick.yctr = 510;
  pc::GamePort& port = pc::Machine::current().game_port();
  port.set_connected(true);
  port.set_axis(0, 0.0);
  port.set_axis(1, 1.0);
  port.button(0, true);
  port.button(1, true);
  polled.push_back(JoystickToKeys());
  game.joystick_in_use = 0;
  KeysToActions();
  masks_seen = {game.player_one_mask, game.player_two_mask};
  polled.push_back(PollKeys());
  polled.push_back(PollKeys());
  return 0;
}

TEST_F(Keys, TwoHundredPendingKeysFillOneFrameAndTheRestWaitForTheNext) {
  polled.clear();
  pending_text.clear();
  for (int i = 0; i < 200; ++i) pending_text += char('A' + i % 26);
  const pc::RunResult r = run(pending_frames, config());
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  ASSERT_EQ(polled.size(), 4u);
  EXPECT_EQ(polled[0], pending_text.substr(0, 127));
  // Left, forward is not pushed, back, button 1 (attack), button 2 (jump), button 1 down (block).
  EXPECT_EQ(polled[1], pending_text.substr(0, 127) + "jmuok");
  EXPECT_EQ(polled[2], pending_text.substr(127));
  EXPECT_EQ(polled[3], "");
  EXPECT_NE(masks_seen[0] & (kActLeft | kActBack | kActStrike | kActJump | kActGuard), 0u);
}

struct HotRow {
  KeySet one, two;
  std::string typed;
  uint32_t mask_one, mask_two;
  std::array<int, 2> swap;
  double brightness;
};
HotRow hot_row;
FrameSeen hot_seen;

int one_frame(int, char**) {
  game.player_one_keys = hot_row.one;
  game.player_two_keys = hot_row.two;
  queue_keys(hot_row.typed);
  hot_seen.keys = PollKeys();
  KeysToActions();
  hot_seen.one = game.player_one_mask;
  hot_seen.two = game.player_two_mask;
  hot_seen.swap = game.swap;
  hot_seen.brightness = game.light_brightness;
  return 0;
}

TEST_F(Keys, AKeyAssignedToAMoveLosesItsHotKeyAndPlayerTwoIsAskedFirst) {
  const KeySet standard_one{'j', 'm', 'i', 'l', 'o', 'u', 'k', 0}, standard_two{'a', 'x', 'w', 'd', 'e', 'q', 's', 0};
  const std::vector<HotRow> rows = {
      {standard_one, standard_two, "015", 0, 0, {0, 0}, 0.7},
      // Player two moves left with '1' and player one backs with '5': neither hot key acts.
      {{'j', '5', 'i', 'l', 'o', 'u', 'k', 0}, {'1', 'x', 'w', 'd', 'e', 'q', 's', 0}, "015", 4, 1, {0, 1}, 0.6},
      // A key both players hold goes to player two.
      {{'j', 'm', 'i', 'l', 'o', 'u', 'a', 0}, standard_two, "A", 0, 1, {1, 1}, 0.6},
  };
  for (const HotRow& row : rows) {
    SCOPED_TRACE(row.typed);
    testing::reset_globals();
    hot_row = row;
    ASSERT_EQ(run(one_frame, config()).status, pc::RunStatus::Exited);
    EXPECT_EQ(hot_seen.one, row.mask_one);
    EXPECT_EQ(hot_seen.two, row.mask_two);
    EXPECT_EQ(hot_seen.swap, row.swap);
    EXPECT_DOUBLE_EQ(hot_seen.brightness, row.brightness);
  }
}

}  // namespace keys_test
}  // namespace dravik
