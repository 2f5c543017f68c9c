// The self-running build's use of the sound wrapper on the installed fighting game with the real drivers:
// the fixed effect names and the files they open, effect loading and emptying that leave the sound-on test
// to their callers, and the missing song's message; the fighting game's wrapper beside it for contrast.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dravik/game_state.h"
#include "dravik/sound_wrapper.h"
#include "dravik/testing/dravik_test.h"
#include "dravik2/sound.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"

namespace dravik2 {
namespace sound_test {

using dravik::sound_state;
using Wrapper = dravik::testing::GameTest;

struct Seen {
  std::vector<std::string> files;         // the file each effect name opens
  std::vector<int> thud_kinds;            // "thud" for players 0 and 1
  std::vector<std::vector<int>> kinds;    // both players' slot kinds after loading
  std::vector<int> kinds_sound_off;       // player 2's after emptying and one load with sound off
  std::vector<uint8_t> thud_data;         // what that load put in
  bool song = true;
};
Seen seen;
bool self_running = false;

int effects_and_song(int, char**) {
  dravik::game.rich_memory = 1;
  dravik::game.effect_slots = dravik::kRichEffectSlots;
  dravik::game.effect_buffer_size = 22528;
  dravik::StartSoundDrivers();
  dravik::ClearEffectSlots();
  dravik::AllocEffectSamples();
  if (self_running) UseSelfRunningSound();
  for (const dravik::EffectName& n : sound_state.effect_names) seen.files.push_back(dravik::EffectFileName(n));
  seen.thud_kinds = {dravik::EffectKind("thud", 0), dravik::EffectKind("thud", 1)};
  for (int player = 0; player < 2; ++player) {
    dravik::FreeEffectSlots(player);
    for (int k = 0; k < dravik::kRichEffectSlots; ++k) dravik::LoadEffect(player * dravik::kRichEffectSlots + k, player);
  }
  for (const auto& player : sound_state.slots) {
    seen.kinds.emplace_back();
    for (int i = 0; i < dravik::kRichEffectSlots; ++i) seen.kinds.back().push_back(player[size_t(i)].kind);
  }
  // With sound off the fighting game's routines do nothing; the self-running build's do their work.
  dravik::game.sound_on = 0;
  dravik::FreeEffectSlots(1);
  dravik::LoadEffect(11, 1);
  dravik::game.sound_on = 1;
  for (int i = 0; i < dravik::kRichEffectSlots; ++i) seen.kinds_sound_off.push_back(sound_state.slots[1][size_t(i)].kind);
  const SndSample* first = sound_state.slots[1][0].sample;
  const uint8_t* data = pc::ptr<const uint8_t>(first->address[0].addr, first->length[0]);
  seen.thud_data.assign(data, data + first->length[0]);
  // No song where the music directory points.
  auto& music = dravik::game.data_dirs[dravik::kMusicDir];
  music.fill(0);
  std::string("C:\\NOWHERE").copy(music.data(), music.size() - 1);
  seen.song = dravik::PlayMusic(dravik::game.xmidi_driver, "btheme.xmi") != nullptr;
  dravik::UnloadMusic();
  dravik::FreeEffectSamples();
  dravik::StopSound();
  return 0;
}

TEST_F(Wrapper, TheFixedEffectTableLoadsBForPlayer1AndHForPlayer2WithoutTestingSound) {
  const auto sounds = cd / "sound" / "blood";
  for (bool self : {true, false}) {
    SCOPED_TRACE(self ? "self-running build" : "fighting game");
    dravik::testing::reset_globals();
    use_directories();
    std::filesystem::remove(c.path() / "draviko" / "btheme.xmi");  // the song is nowhere now
    seen = {};
    self_running = self;
    const pc::RunResult r = run(effects_and_song, config());
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(seen.thud_kinds, (std::vector<int>{4, 11}));
    EXPECT_EQ(seen.kinds, (std::vector<std::vector<int>>{{0, 1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12, 13}}));
    EXPECT_FALSE(seen.song);
    if (self) {
      EXPECT_EQ(seen.files, (std::vector<std::string>{"batk.8", "bclnk.8", "bfall.8", "bkill.8", "bthud.8", "buhh.8",
                                                      "bgm1.8", "hatk.8", "hclnk.8", "hfall.8", "hkill.8", "hthud.8",
                                                      "huhh.8", "hgm1.8"}));
      EXPECT_EQ(seen.kinds_sound_off, (std::vector<int>{11, -1, -1, -1, -1, -1, -1}));
      EXPECT_EQ(seen.thud_data, dravik::testing::host_bytes(sounds / "hthud.8"));
      EXPECT_EQ(r.console, "File not found\n");
    } else {
      EXPECT_EQ(seen.files.front(), "aatk.8");
      EXPECT_EQ(seen.kinds_sound_off, (std::vector<int>{7, 8, 9, 10, 11, 12, 13}));
      EXPECT_EQ(r.console, "Midi file not found\n");
    }
  }
}

}  // namespace sound_test
}  // namespace dravik2
