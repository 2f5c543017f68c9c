// The sound wrapper's tables on the installed game with the real drivers: effect names, kinds, the files
// they open and the slots they land in, in both memory modes; volumes and tempo; data paths.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "dravik/game_state.h"
#include "dravik/sound_wrapper.h"
#include "dravik/testing/dravik_test.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"

namespace dravik {
namespace sound_wrapper_test {

using SoundWrapper = testing::GameTest;

// What a run saw of one slot.
struct SlotSeen {
  int kind = -1;
  const void* buffer = nullptr;
  bool has_sample = false;
  std::vector<uint8_t> data;  // the sample's data
};
using SlotsSeen = std::array<std::array<SlotSeen, kEffectSlotsMax>, 2>;

// Snapshots both players' slots so a later reload can be compared with this one. The data is
// copied out of guest memory from the sample's first address and length, so it stays empty when
// the slot has no sample or that length is zero.
SlotsSeen look_at_slots() {
  SlotsSeen seen;
  for (size_t p = 0; p < 2; ++p)
    for (size_t i = 0; i < kEffectSlotsMax; ++i) {
      const EffectSlot& slot = sound_state.slots[p][i];
      SlotSeen& s = seen[p][i];
      s.kind = slot.kind;
      s.buffer = slot.buffer;
      s.has_sample = slot.sample != nullptr;
      if (slot.sample && slot.sample->length[0] > 0) {
        const uint8_t* d = pc::ptr<const uint8_t>(slot.sample->address[0].addr, slot.sample->length[0]);
        s.data.assign(d, d + slot.sample->length[0]);
      }
    }
  return seen;
}

// Sets the two memory modes the wrapper reads from the program state: rich gives 7 slots and
// 22528-byte effect buffers, plain gives 3 slots and 11264-byte buffers.
void set_memory_mode(bool rich) {
  game.rich_memory = rich;
  game.effect_slots = rich ? 7 : 3;
  game.effect_buffer_size = rich ? 22528 : 11264;
}

// The drivers must come first, since they turn sound on, and the effect routines do nothing while
// sound is off. The slots are then cleared before their samples are allocated.
void start_effects(bool rich) {
  set_memory_mode(rich);
  StartSoundDrivers();
  ClearEffectSlots();
  AllocEffectSamples();
}

// Samples are freed while the library is still up, before StopSound shuts it down.
void stop_effects() {
  FreeEffectSamples();
  StopSound();
}

struct Seen {
  std::vector<std::string> names;
  SlotsSeen first, again;
  std::array<std::array<int, 7>, 2> kinds{};
};
// A test program receives only argc and argv, so the mode it runs in and what it sees pass through
// these globals.
bool rich_run = false;
Seen seen;

constexpr std::array<const char*, 7> kParts = {"atk", "clnk", "fall", "kill", "thud", "uhh", "gm1"};

int effects_in_both_modes(int, char**) {
  start_effects(rich_run);
  EXPECT_TRUE(game.sound_on);
  SetEffectLetters('h', 's');
  LoadPlayerEffects(0);
  LoadPlayerEffects(1);
  // Each name is taken up to its terminating zero, so the blank padding stays in the string that
  // is compared.
  for (const EffectName& n : sound_state.effect_names) seen.names.emplace_back(n.data());
  seen.first = look_at_slots();
  for (int p = 0; p < 2; ++p)
    for (size_t k = 0; k < kParts.size(); ++k) seen.kinds[size_t(p)][k] = EffectKind(kParts[k], p);
  // Player two changes fighter: only its slots are loaded again.
  SetEffectLetters('h', 'b');
  // Only player two is reloaded, so player one's slots must come out unchanged.
  LoadPlayerEffects(1);
  seen.again = look_at_slots();
  stop_effects();
  return 0;
}

// The expected result for one memory mode. Plain memory rewrites only the first six names into the
// packed three-effect form, and its kinds are -1 for every part it does not load, for example
// "fall".
struct ModeRow {
  bool rich;
  std::vector<std::string> names;
  std::array<std::vector<std::string>, 2> files;  // in slot order
  std::array<std::array<int, 7>, 2> kinds;         // by name part, as kParts
};

TEST_F(SoundWrapper, EffectNamesKindsFilesAndSlotsInBothMemoryModes) {
  const std::vector<ModeRow> rows = {
      {false,
       {"hclnk.8     ", "hthud.8     ", "hatk.8      ", "sclnk.8     ", "sthud.8     ", "satk.8      ",
        "agm1    .8  ", "batk    .8  ", "bclnk   .8  ", "bfall   .8  ", "bkill   .8  ", "bthud   .8  ",
        "buhh    .8  ", "bgm1    .8  "},
       {{{"hclnk.8", "hthud.8", "hatk.8"}, {"sclnk.8", "sthud.8", "satk.8"}}},
       {{{2, 0, -1, -1, 1, -1, -1}, {5, 3, -1, -1, 4, -1, -1}}}},
      {true,
       {"hatk    .8  ", "hclnk   .8  ", "hfall   .8  ", "hkill   .8  ", "hthud   .8  ", "huhh    .8  ",
        "hgm1    .8  ", "satk    .8  ", "sclnk   .8  ", "sfall   .8  ", "skill   .8  ", "sthud   .8  ",
        "suhh    .8  ", "sgm1    .8  "},
       {{{"hatk.8", "hclnk.8", "hfall.8", "hkill.8", "hthud.8", "huhh.8", "hgm1.8"},
         {"satk.8", "sclnk.8", "sfall.8", "skill.8", "sthud.8", "suhh.8", "sgm1.8"}}},
       {{{0, 1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12, 13}}}},
  };
  // Sample files are checked against the distribution disk's copies on the host.
  const auto sounds = cd / "sound" / "blood";
  for (const ModeRow& row : rows) {
    SCOPED_TRACE(row.rich ? "rich memory" : "plain memory");
    // Every row runs on a fresh machine, so the globals are reset, the data directories are put
    // back and the previous row's snapshot is dropped.
    testing::reset_globals();
    use_directories();
    seen = {};
    rich_run = row.rich;
    const pc::RunResult r = run(effects_in_both_modes, config());
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(seen.names, row.names);
    EXPECT_EQ(seen.kinds, row.kinds);
    // used is the number of slots filled per player: 3 in plain memory, 7 in rich.
    const size_t used = row.files[0].size();
    const size_t base1 = used;  // player two's first kind
    for (size_t p = 0; p < 2; ++p)
      for (size_t i = 0; i < kEffectSlotsMax; ++i) {
        const SlotSeen& s = seen.first[p][i];
        // Slots past the mode's count must stay fully empty: kind -1, no sample and no buffer.
        if (i >= used) {
          EXPECT_EQ(s.kind, -1);
          EXPECT_FALSE(s.has_sample);
          EXPECT_EQ(s.buffer, nullptr);
          continue;
        }
        // Kinds number player one's effects first. In plain memory player two's slot 2 is kind 3 +
        // 2 = 5 ("satk").
        EXPECT_EQ(s.kind, int(p * base1 + i)) << "player " << p << " slot " << i;
        EXPECT_EQ(s.data, testing::host_bytes(sounds / row.files[p][i])) << row.files[p][i];
      }
    // Loading player two again for 'b': player one's slots as they were, player two's buffers reused.
    for (size_t i = 0; i < used; ++i) {
      EXPECT_EQ(seen.again[0][i].data, seen.first[0][i].data);
      EXPECT_EQ(seen.again[0][i].kind, seen.first[0][i].kind);
      // The same buffer pointers show that the reload refills player two's buffers in place
      // instead of allocating new ones.
      EXPECT_EQ(seen.again[1][i].buffer, seen.first[1][i].buffer);
      EXPECT_EQ(seen.again[1][i].kind, int(base1 + i));
      std::string file = row.files[1][i];
      // Swaps the fighter letter, so "sclnk.8" becomes "bclnk.8".
      file[0] = 'b';
      EXPECT_EQ(seen.again[1][i].data, testing::host_bytes(sounds / file)) << file;
    }
  }
}

std::vector<uint8_t> long_attack_seen;

int long_attack(int, char**) {
  start_effects(rich_run);
  SetEffectLetters('a', 'b');
  LoadPlayerEffects(0);
  const int kind = EffectKind("atk", 0);
  const SlotsSeen slots = look_at_slots();
  // The attack is found by its kind, not by a fixed slot number.
  for (const SlotSeen& s : slots[0])
    if (s.kind == kind) long_attack_seen = s.data;
  stop_effects();
  return 0;
}

TEST_F(SoundWrapper, AnEffectLongerThanItsBufferIsCutThereWithPlainMemoryAndWholeWithRich) {
  // This data variant holds an "aatk.8" of 20000 bytes: more than the plain 11264-byte buffer but
  // less than the rich 22528 bytes.
  install(testing::data_variant("long-effect", "dravik-hd"), testing::data_variant("long-effect", "dravik-cd"));
  const std::vector<uint8_t> file = testing::host_bytes(cd / "sound" / "blood" / "aatk.8");
  ASSERT_EQ(file.size(), 20000u);
  for (auto [rich, kept] : {std::pair{false, size_t(11264)}, std::pair{true, size_t(20000)}}) {
    testing::reset_globals();
    use_directories();
    long_attack_seen.clear();
    rich_run = rich;
    const pc::RunResult r = run(long_attack, config());
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(long_attack_seen, std::vector<uint8_t>(file.begin(), file.begin() + ptrdiff_t(kept))) << rich;
  }
}

struct Steps {
  std::vector<int> effect, sample, music, tempo;
};
Steps steps;

int volume_steps(int, char**) {
  start_effects(false);
  AllocVoiceSample();
  // Returns the volume shared by the first three slots of both players, or -1 when any of them
  // differ. The value -2 only marks that no slot has been read yet.
  auto all_effects = [] {
    int v = -2;
    for (auto& player : sound_state.slots)
      for (int i = 0; i < 3; ++i) {
        const int w = SndSampleVolume(player[size_t(i)].sample);
        v = v == -2 || v == w ? w : -1;  // -1: the slots differ
      }
    return v;
  };
  steps.effect.push_back(all_effects());
  // Three raises from 100 give 110, 120 and then 127, held at the top.
  for (int i = 0; i < 3; ++i) RaiseEffectVolume(), steps.effect.push_back(all_effects());
  // Thirteen lowers from 127 reach 7 after twelve steps, and the thirteenth is held at 0.
  for (int i = 0; i < 13; ++i) LowerEffectVolume(), steps.effect.push_back(all_effects());
  SndSample* one = sound_state.slots[0][0].sample;
  // The sample starts at 0 because the lowering above brought every effect there, so both lowers
  // stay at 0.
  for (int i = 0; i < 2; ++i) LowerSampleVolume(one), steps.sample.push_back(SndSampleVolume(one));
  for (int i = 0; i < 14; ++i) RaiseSampleVolume(one), steps.sample.push_back(SndSampleVolume(one));
  // Music starts at 87. Five raises give 97, 107, 117, 127 and 127.
  SndSequence* s = PlayMusic(game.xmidi_driver, "mgrnd.xmi");
  EXPECT_NE(s, nullptr);
  steps.music.push_back(SndSequenceVolume(s));
  for (int i = 0; i < 5; ++i) RaiseMusicVolume(s, 0), steps.music.push_back(SndSequenceVolume(s));
  for (int i = 0; i < 13; ++i) LowerMusicVolume(s, 0), steps.music.push_back(SndSequenceVolume(s));
  steps.tempo.push_back(SndSequenceTempo(s));
  // Tempo starts at 100 and reaches 250 after fifteen raises, so the sixteenth stays there.
  // Twenty-six lowers then reach 0 on the twenty-fifth.
  for (int i = 0; i < 16; ++i) RaiseMusicTempo(s, 0), steps.tempo.push_back(SndSequenceTempo(s));
  for (int i = 0; i < 26; ++i) LowerMusicTempo(s, 0), steps.tempo.push_back(SndSequenceTempo(s));
  StopMusic(game.xmidi_driver, s);
  FreeVoiceSample();
  UnloadMusic();
  stop_effects();
  return 0;
}

// Returns n + 1 values: from, then each later value moved by `by` and clamped to [lo, hi]. The
// test joins ramps without the second ramp's first value, because that value repeats the clamped
// end of the first.
std::vector<int> ramp(int from, int by, int n, int lo, int hi) {
  std::vector<int> v{from};
  for (int i = 0; i < n; ++i) v.push_back(std::clamp(v.back() + by, lo, hi));
  return v;
}

TEST_F(SoundWrapper, VolumesStayIn0To127AndTempoIn0To250) {
  steps = {};
  const pc::RunResult r = run(volume_steps, config());
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  std::vector<int> effect = ramp(100, 10, 3, 0, 127);
  const std::vector<int> down = ramp(127, -10, 13, 0, 127);
  effect.insert(effect.end(), down.begin() + 1, down.end());
  EXPECT_EQ(steps.effect, effect);
  EXPECT_EQ(steps.effect.back(), 0);
  std::vector<int> sample = {0, 0};
  const std::vector<int> up = ramp(0, 10, 14, 0, 127);
  sample.insert(sample.end(), up.begin() + 1, up.end());
  EXPECT_EQ(steps.sample, sample);
  std::vector<int> music = ramp(87, 10, 5, 0, 127);
  const std::vector<int> quieter = ramp(127, -10, 13, 0, 127);
  music.insert(music.end(), quieter.begin() + 1, quieter.end());
  EXPECT_EQ(steps.music, music);
  std::vector<int> tempo = ramp(100, 10, 16, 0, 250);
  const std::vector<int> slower = ramp(250, -10, 26, 0, 250);
  tempo.insert(tempo.end(), slower.begin() + 1, slower.end());
  EXPECT_EQ(steps.tempo, tempo);
}

std::vector<std::string> paths;

int data_paths(int, char**) {
  // "dravikr.ini" opens as given from the current directory C:\DRAVIKO. "aatk.8" opens only inside
  // the directory. "none.8" opens nowhere and the empty name opens nothing, so both give "".
  paths.push_back(BuildDataPath("dravikr.ini", "D:\\SOUND\\BLOOD"));
  paths.push_back(BuildDataPath("aatk.8", "D:\\SOUND\\BLOOD"));
  paths.push_back(BuildDataPath("none.8", "D:\\SOUND\\BLOOD"));
  paths.push_back(BuildDataPath("", "D:\\SOUND\\BLOOD"));
  return 0;
}

TEST_F(SoundWrapper, BuildDataPathTakesTheNameAsGivenThenInTheDirectoryElseNothing) {
  paths.clear();
  ASSERT_EQ(run(data_paths, config()).status, pc::RunStatus::Exited);
  EXPECT_EQ(paths, (std::vector<std::string>{"dravikr.ini", "D:\\SOUND\\BLOOD\\aatk.8", "", ""}));
}

struct OffSeen {
  size_t blocks_before = 0, blocks_after = 0;
  int voice = -1;
  bool music = true;
};
OffSeen off;

// StartSoundDrivers is never called here, so sound stays off. Heap blocks are counted around the
// calls to show that they allocate nothing.
int sound_off(int, char**) {
  off.blocks_before = pc::Machine::current().heap().live_blocks();
  ClearEffectSlots();
  AllocEffectSamples();
  AllocVoiceSample();
  SetEffectLetters('a', 'b');
  LoadPlayerEffects(0);
  PlayEffect(0, 0);
  off.voice = PlayVoice("agong.8", 0);
  off.music = PlayMusic(game.xmidi_driver, "mgrnd.xmi") != nullptr;
  off.blocks_after = pc::Machine::current().heap().live_blocks();
  return 0;
}

TEST_F(SoundWrapper, WithSoundOffTheRoutinesTakeNothingAndPlayNothing) {
  const pc::RunResult r = run(sound_off, config());
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(off.blocks_after, off.blocks_before);
  EXPECT_EQ(off.voice, 0);
  EXPECT_FALSE(off.music);
  // Nothing is printed, not even a missing-song message.
  EXPECT_EQ(r.console, "");
  // SetEffectLetters made no change, so the first name keeps its starting form with letter 'a'.
  EXPECT_EQ(sound_state.effect_names[0].data(), std::string("aatk    .8  "));
  for (const auto& player : sound_state.slots)
    for (const EffectSlot& slot : player) EXPECT_EQ(slot.buffer, nullptr);
}

}  // namespace sound_wrapper_test
}  // namespace dravik
