// The game's start-up on the generated data and its broken variants: each failure's own message with exit
// code 1 and nothing left behind, the sound switch and keyboard chaining, and the BIOS keyboard bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "farsel/level_file.h"
#include "farsel/overlay.h"
#include "farsel/startup.h"
#include "farsel/testing/view_machine.h"
#include "platform/pc.h"

namespace farsel {
namespace startup_run_test {

using ::testing::HasSubstr;
using testing::ViewMachine;
namespace fs = std::filesystem;

// The game's start as far as the level loop's loading: start-up, pictures, level files, templates.
int start_and_load(int argc, char**) {
  open_log();
  read_sound_switch(argc);
  start_display();
  testing::load_game_files(true);
  shutdown_game();
  return 0;
}

struct Failure {
  std::string file;  // removed from the game's folder (the fixture of that name)
  std::string message;
};

TEST(FarselStartup, EveryMissingFileEndsWithItsOwnMessageExit1AndNothingLeftBehind) {
  std::vector<Failure> cases{
      {"sky.bmp", "Error loading the sky.\n"},
      {"eyes.bmp", "show_quellix: Could not load eyes.bmp.\n"},
      {"header.bmp", "loadup_bitmaps: Could not load header.\n"},
      {"smallabc.bmp", "loadup_bitmaps: Could not load smallabc.\n"},
      {"recap.bmp", "loadup_bitmaps: Could not load recap.\n"},
      {"numb.bmp", "loadup_bitmaps: Could not load numb.bmp.\n"},
      {"weapons.bmp", "loadup_bitmaps: Could not load weapons.\n"},
  };
  for (int d = 0; d < 10; ++d)
    cases.push_back({"num" + std::to_string(d) + ".bmp",
                     "loadup_bitmaps: Could not load num" + std::to_string(d) + ".bmp.\n"});
  const std::pair<const char*, const char*> models[] = {
      {"pyramid", "pyramid"}, {"column", "column"},   {"wall", "wall"},       {"cubesln", "windmill"},
      {"enemtank", "tank"},   {"suprtank", "supertank"}, {"plyrtank", "player_tank"}, {"base", "base"},
      {"flag", "flag"},       {"ice", "ice"},         {"goo", "goo"},         {"turret", "turret"},
      {"big_box", "big_box"}, {"shot", "shot"},       {"fuel", "fuel"}};
  for (const auto& [file, name] : models)
    cases.push_back({std::string(file) + ".ovx", std::string("build_objects: could not read ") + name + "\n"});

  for (const Failure& c : cases) {
    SCOPED_TRACE(c.file);
    ViewMachine vm(testing::farsel_disk("missing_farsel-disk_" + c.file));
    ASSERT_FALSE(fs::exists(vm.game_dir() / c.file));
    std::set<std::string> before = vm.files();
    before.insert("FARSEL/ERRFILE");
    const pc::RunResult r = vm.run(start_and_load);
    EXPECT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(r.exit_code, 1);
    // The message is the last the console shows.
    ASSERT_GE(r.console.size(), c.message.size());
    EXPECT_EQ(r.console.substr(r.console.size() - c.message.size()), c.message);
    EXPECT_TRUE(r.leaks.none()) << ::testing::PrintToString(r.leaks.items);
    EXPECT_EQ(vm.files(), before);
  }
}

TEST(FarselStartup, NoCardEndsWithTheLibraryMessage_AlsoWithSoundStarted) {
  ViewMachine vm;
  vm.config.set("card", "none");
  for (bool sound : {false, true}) {
    SCOPED_TRACE(sound);
    std::ofstream(vm.game_dir() / "farsel_m.cfg") << (sound ? "soundon\r\n" : "off\r\n");
    const pc::RunResult r = vm.run(start_and_load);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.console, ::testing::EndsWith("Unable to open KVX graphics libraries.\n"));
    // The sound library's timer is not left hooked.
    EXPECT_TRUE(r.leaks.none()) << ::testing::PrintToString(r.leaks.items);
  }
}

TEST(FarselStartup, ADriverThatCannotBeInstalledEndsWithTheSoundMessageAndReleasesTheTimer) {
  ViewMachine vm;
  const pc::RunResult r = vm.run([](int argc, char** argv) {
    testing::sound_driver_fails() = true;
    return farsel_main(argc, argv);
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.console, "main: Could not initialize sounds.\n");
  EXPECT_TRUE(r.leaks.none()) << ::testing::PrintToString(r.leaks.items);
}

// What a run of the game saw of its sound switch and keyboard chaining.
struct Switches {
  int sound_on, chain, loads, loops;
};
Switches seen;

TEST(FarselStartup, TheSoundSwitchWordAndTheArgumentCount) {
  struct Case {
    const char* cfg;  // null: no file
    std::vector<std::string> args;
    int chain, loads;
  };
  const std::string long_word = "soundon" + std::string(300, 'x');
  const Case cases[] = {
      {"SoundOn\r\n", {}, 0, 1},
      {"  soundON  \r\n", {"x"}, 1, 1},
      {"", {}, 0, 0},
      {"soundoff\r\n", {"a", "b"}, 0, 0},
      {long_word.c_str(), {}, 0, 0},
      {nullptr, {"anything at all"}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cfg ? c.cfg : "(no file)");
    ViewMachine vm;
    fs::remove(vm.game_dir() / "farsel_m.cfg");
    if (c.cfg) std::ofstream(vm.game_dir() / "farsel_m.cfg") << c.cfg;
    seen = {};
    const pc::RunResult r = vm.run(
        [](int argc, char** argv) {
          const int result = farsel_main(argc, argv);
          seen = {sound_on, chain_keyboard, testing::sound_loads(), testing::play_level_calls()};
          return result;
        },
        c.args);
    EXPECT_EQ(r.exit_code, 0) << r.console;
    EXPECT_THAT(r.console, ::testing::EndsWith("\n\n\nThank you for playing FarselKVX by Quellix.\n"));
    // The switch starts the sound library (the loads); the configuration file the level loop reads
    // afterwards has the last word on sound_on, and the data set's turns it on.
    EXPECT_EQ(seen.sound_on, 1);
    EXPECT_EQ(seen.chain, c.chain);
    EXPECT_EQ(seen.loads, c.loads);
    EXPECT_EQ(seen.loops, 1);
    EXPECT_TRUE(r.leaks.none()) << ::testing::PrintToString(r.leaks.items);
  }
}

// The BIOS data bytes around the keyboard flags after start-up.
std::array<uint8_t, 3> bios_bytes;

TEST(FarselStartup, StartUpClearsTheKeyboardFlagsAndLeavesTheExtendedDataSegmentAlone) {
  ViewMachine vm;
  const pc::RunResult r = vm.run([](int, char**) {
    pc::poke<uint8_t>(0x40F, 0x9F);
    pc::poke<uint8_t>(0x417, 0x70);  // the lock keys on
    pc::poke<uint8_t>(0x418, 0x02);
    open_log();
    start_display();
    bios_bytes = {pc::peek<uint8_t>(0x40F), pc::peek<uint8_t>(0x417), pc::peek<uint8_t>(0x418)};
    shutdown_game();
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_EQ(bios_bytes, (std::array<uint8_t, 3>{0x9F, 0, 0}));
  EXPECT_TRUE(r.leaks.none()) << ::testing::PrintToString(r.leaks.items);
}

}  // namespace startup_run_test
}  // namespace farsel
