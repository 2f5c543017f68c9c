// The game as delivered, on the installed game's folder of the generated data set: a scripted game (take a
// flag, destroy a tank, change weapon, hyperspace, pause, quit) with its pictures, sounds and console; and the broken
// variants that must end the start-up cleanly.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "farsel/play_loop.h"
#include "farsel/startup.h"
#include "farsel/weapons.h"
#include "orvane/fresh_run.h"
#include "platform/core/machine.h"
#include "platform/dos/capture.h"
#include "platform/dos/headless.h"
#include "platform/devices/pic.h"
#include "platform/devices/pit.h"
#include "farsel/testing/program_run.h"
#include "farsel/testing/scripted_game.h"
#include "testing/source_dir.h"

namespace farsel {
namespace farsel_m_program_test {

namespace fs = std::filesystem;
using testing::data_set;
using testing::Install;
using testing::captured;
using testing::play_once;
using testing::Tally;

// A WAVE file's channels and bits per sample ("fmt " first, as the capture writes it).
struct WaveFormat {
  int channels = 0, bits = 0, frames = 0;
};
WaveFormat wave_format(const std::string& bytes) {
  auto u16 = [&](size_t at) { return int(uint8_t(bytes[at])) | int(uint8_t(bytes[at + 1])) << 8; };
  auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
  WaveFormat w;
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return w;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const uint32_t size = u32(at + 4);
    if (id == "fmt ") {
      w.channels = u16(at + 10);
      w.bits = u16(at + 22);
    } else if (id == "data" && w.channels > 0 && w.bits > 0) {
      w.frames = int(size / uint32_t(w.channels * w.bits / 8));
    }
    at += 8 + size + (size & 1);
  }
  return w;
}

TEST(FarselProgram, AScriptedGameEndsWithItsThanksLogsItsPhasesAndKeepsItsPicturesAndSound) {
  Install game(data_set("farsel-hd") / "farsel");
  const fs::path out = game.captures.path() / "out";
  Tally tally;
  const pc::RunResult r = play_once(game, out, tally);
  EXPECT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(r.leaks.none()) << ::testing::PrintToString(r.leaks.items);
  const std::string thanks = "Thank you for playing FarselKVX by Quellix.\n";
  ASSERT_GE(r.console.size(), thanks.size());
  EXPECT_EQ(r.console.substr(r.console.size() - thanks.size()), thanks);
  EXPECT_EQ(game.read("ERRFILE"),
            "Calling play_level().\r\nEntered play_level().\r\nLeaving play_level().\r\nReturned from play_level().\r\n");
  // The script drives onto a flag and shoots the tank that comes for it.
  EXPECT_EQ(tally.flags, 1);
  EXPECT_GE(tally.kills, 1);
  EXPECT_GE(tally.score, 100);
  const std::map<std::string, std::string> files = captured(out);
  for (const char* name : {"driving.png", "fired.png", "weapon.png", "hyperspace.png", "paused.png"})
    EXPECT_TRUE(files.contains(name)) << name;
  // The sound card played the mixer's streams, and they are not silent.
  int streams = 0;
  bool heard = false;
  for (const auto& [name, bytes] : files)
    if (name.starts_with("dsp-") && name.ends_with(".wav")) {
      ++streams;
      const WaveFormat w = wave_format(bytes);
      EXPECT_GT(w.frames, 0) << name;
      for (size_t i = 44; i + 1 < bytes.size() && !heard; i += 2) heard = bytes[i] != 0 || bytes[i + 1] != 0;
    }
  EXPECT_GT(streams, 0);
  EXPECT_TRUE(heard);
}

struct Broken {
  std::string fixture, message;
};
void PrintTo(const Broken& b, std::ostream* os) { *os << b.fixture; }
struct BrokenData : ::testing::TestWithParam<Broken> {};

TEST_P(BrokenData, EndsTheStartUpWithItsTextExit1AndTheMachineAsAtPowerOn) {
  const Broken& c = GetParam();
  Install game(data_set("farsel-disk", c.fixture));
  ASSERT_EQ(game.read("farsel_m.cfg").substr(0, 7), "soundon");  // the sound library is started
  std::set<std::string> before = game.files();
  before.insert("FARSEL/ERRFILE");
  uint16_t imr_at_start = 0, pit_at_start = 0, imr_at_end = 1, pit_at_end = 1;
  const pc::RunResult r = testing::run_fresh(
      game.config, farsel_main, {},
      [&](pc::Machine& m) {
        imr_at_start = m.pic().imr();
        pit_at_start = m.pit().reload(0);
      },
      [&](pc::Machine& m) {
        imr_at_end = m.pic().imr();
        pit_at_end = m.pit().reload(0);
      });
  EXPECT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 1);
  ASSERT_GE(r.console.size(), c.message.size());
  EXPECT_EQ(r.console.substr(r.console.size() - c.message.size()), c.message);
  // The timer interrupt (vector 8) and every other vector restored, the timer's rate and the interrupt mask
  // as the machine started.
  EXPECT_TRUE(r.leaks.none()) << ::testing::PrintToString(r.leaks.items);
  EXPECT_EQ(imr_at_end, imr_at_start);
  EXPECT_EQ(pit_at_end, pit_at_start);
  EXPECT_EQ(game.files(), before);
}

INSTANTIATE_TEST_SUITE_P(
    FarselProgram, BrokenData,
    ::testing::Values(Broken{"mat-magic", "matrix: Not a FarselKVX matrix file.\n"},
                      Broken{"full180", "add_object(): Cannot add object.\n"},
                      // Without a player's tank to play: basic.mat ends after its magic (no type table to
                      // make the tank from), or the first level names an enemy list central.mat lacks.
                      Broken{"basic-cut", "setup_level(): Level 1 has no player tank.\n"},
                      Broken{"no-enem", "Could not find enemy 99\nsetup_level(): Level 1 has no player tank.\n"},
                      Broken{"missing_farsel-disk_gate.wav", "load_sounds: Could not load sound file gate.wav.\n"}),
    [](const ::testing::TestParamInfo<Broken>& info) {
      std::string name;
      for (char ch : info.param.fixture) name += std::isalnum(uint8_t(ch)) ? ch : '_';
      return name;
    });

}  // namespace farsel_m_program_test
}  // namespace farsel

