// The game's sound effects on the generated data set: which file each row plays, the silent rows, the
// limit of sixteen samples, and the start-up with sound on, whole or with an effect file missing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "farsel/game_state.h"
#include "farsel/sound_effects.h"
#include "farsel/sound_rows.h"
#include "farsel/startup.h"
#include "farsel/testing/view_machine.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"

namespace farsel {
namespace sound_rows_test {

using testing::ViewMachine;
namespace fs = std::filesystem;

// The file a sample plays from (its index in sound_files), or -1.
int file_of(const SndSample& s) {
  for (int i = 0; i < kSoundFiles; ++i) {
    const uint32_t start = pc::lin(sound_files[size_t(i)].data);
    if (s.address[0].addr >= start && s.address[0].addr < start + sound_files[size_t(i)].size) return i;
  }
  return -1;
}

struct Played {
  int row;
  std::vector<int> files;  // of the samples the request started
  std::vector<int32_t> formats;
};
std::vector<Played> played;
int active_after_a_second = -1;

void forget_sound_files() {
  for (SoundFile& f : sound_files) f.data = nullptr, f.size = 0;
  digital_driver = nullptr;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The log the run wrote (the DOS run time names it in upper case); it must exist.
std::string errfile(const ViewMachine& vm) {
  const fs::path p = vm.game_dir() / "ERRFILE";
  EXPECT_TRUE(fs::exists(p));
  return read_text(p);
}

// Sound switched on from the data set's farsel_m.cfg: the effects load and the driver installs.
void start_sound() {
  open_log();
  read_sound_switch(1);
  ASSERT_EQ(sound_ready, 1);
  ASSERT_NE(digital_driver, nullptr);
}

TEST(FarselSound, EachRowPlaysItsOwnFileInItsFormatAndSilentRowsPlayNothing) {
  forget_sound_files();
  played.clear();
  ViewMachine vm;
  const pc::RunResult r = vm.run([](int, char**) {
    start_sound();
    // Every effect file of the data set reads into a sample.
    for (const SoundFile& file : sound_files) {
      SndSample* s = SndAllocateFileSample(digital_driver, file.data, file.size, -1);
      if (!s) ADD_FAILURE() << file.name << ": " << SndErrorText;
      SndReleaseSample(s);
    }
    // Rows worked by hand from the effects list, and rows that play nothing.
    for (int row : {0, 1, 34, 43, 59, 60, 66, 14, 45, 72, 73, 500}) {
      play_sound(row);
      Played p{row, {}, {}};
      for (int32_t i = 0; i < digital_driver->sample_count; ++i) {
        SndSample& s = digital_driver->samples[i];
        if (s.status != SndStatusPlaying) continue;
        p.files.push_back(file_of(s));
        p.formats.push_back(s.format);
        SndEndSample(&s);
        SndReleaseSample(&s);
      }
      played.push_back(p);
    }
    shutdown_game();
    return 0;
  });
  testing::expect_clean_run(r);
  const std::vector<std::pair<int, std::vector<int>>> want = {
      {0, {7}},   // allbots
      {1, {30}},  // plyrshot
      {34, {36}}, // warp
      {43, {38}}, // chgwpn
      {59, {0}},  // welcome
      {60, {37}}, // award
      {66, {30}}, // plyrshot
      {14, {}}, {45, {}}, {72, {}}, {73, {}}, {500, {}},
  };
  ASSERT_EQ(played.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(played[i].row, want[i].first);
    EXPECT_EQ(played[i].files, want[i].second) << "row " << want[i].first;
  }
  // welcome and award are 16-bit mono, warp 16-bit stereo, the shots 8-bit mono.
  EXPECT_EQ(played[4].formats, std::vector<int32_t>{SndFormat16Mono});
  EXPECT_EQ(played[5].formats, std::vector<int32_t>{SndFormat16Mono});
  EXPECT_EQ(played[2].formats, std::vector<int32_t>{SndFormat16Stereo});
  EXPECT_EQ(played[1].formats, std::vector<int32_t>{SndFormat8Mono});
  EXPECT_EQ(errfile(vm), "");
  forget_sound_files();
}

TEST(FarselSound, MoreRequestsThanSampleRecordsAreLoggedAndEverySampleReturnsToThePoolWhenPlayedOut) {
  forget_sound_files();
  ViewMachine vm;
  const pc::RunResult r = vm.run([](int, char**) {
    start_sound();
    // Sixteen records: the seventeenth request of each kind finds none.
    for (int i = 0; i < 16; ++i) play_sound(1);
    play_sound(1);
    play_sound_now(27);
    play_sound_forward(38);
    dos::delay(2000);
    active_after_a_second = 0;
    for (int32_t i = 0; i < digital_driver->sample_count; ++i)
      active_after_a_second += digital_driver->samples[i].status != SndStatusFree;
    shutdown_game();
    return 0;
  });
  testing::expect_clean_run(r);
  // The log is a text file: its lines end in CR LF on the disk.
  EXPECT_EQ(errfile(vm),
            "play_sound(): Could not allocate sample handle. 1 30\r\n"
            "play_sound_now(): Could not allocate sample handle. 27 25\r\n"
            "play_sound(): Could not allocate sample handle. 38 1\r\n");
  EXPECT_EQ(active_after_a_second, 0);
  forget_sound_files();
}

TEST(FarselSound, WithSoundSwitchedOffNothingPlaysAndNothingIsLogged) {
  forget_sound_files();
  played.clear();
  ViewMachine vm;
  const pc::RunResult r = vm.run([](int, char**) {
    start_sound();
    sound_on = 0;
    for (int row = 0; row < 80; ++row) {
      play_sound(row);
      play_sound_now(row);
    }
    played.push_back({0, {SndActiveSampleCount(digital_driver)}, {}});
    shutdown_game();
    return 0;
  });
  testing::expect_clean_run(r);
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].files, std::vector<int>{0});
  EXPECT_EQ(errfile(vm), "");
  forget_sound_files();
}

TEST(FarselSound, TheWholeGameWithSoundOnGivesBackTheDriverItsMemoryAndTheTimer) {
  forget_sound_files();
  ViewMachine vm;
  const pc::RunResult r = vm.run(farsel_main);
  testing::expect_clean_run(r);
  EXPECT_THAT(r.console, ::testing::EndsWith("Thank you for playing FarselKVX by Quellix.\n"));
  forget_sound_files();
}

TEST(FarselSound, AMissingSoundFileWithSoundOnEndsWithItsTextExit1AndTheMachineAsAtPowerOn) {
  const std::pair<const char*, const char*> cases[] = {
      {"gate.wav", "load_sounds: Could not load sound file gate.wav.\n"},
      {"sblaster.dig", "main: Could not initialize sounds.\n"},
  };
  for (const auto& [file, text] : cases) {
    SCOPED_TRACE(file);
    forget_sound_files();
    ViewMachine vm(testing::farsel_disk(std::string("missing_farsel-disk_") + file));
    ASSERT_FALSE(fs::exists(vm.game_dir() / file));
    ASSERT_THAT(read_text(vm.game_dir() / "farsel_m.cfg"), ::testing::StartsWith("soundon"));
    std::set<std::string> before = vm.files();
    before.insert("FARSEL/ERRFILE");
    const pc::RunResult r = vm.run(farsel_main);
    EXPECT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.console, text);
    // Interrupt vector 8, the PIT and the interrupt mask as at power-on, no DOS memory kept.
    EXPECT_TRUE(r.leaks.none()) << ::testing::PrintToString(r.leaks.items);
    // Only the log is written, inside the game's folder.
    EXPECT_EQ(vm.files(), before);
  }
  forget_sound_files();
}

}  // namespace sound_rows_test
}  // namespace farsel
