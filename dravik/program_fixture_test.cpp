// The program on datagen's broken variants of the installed game and on a machine without the card: the
// message and exit code of each, the sound library shut down (the timer's vector, rate and interrupt mask
// as at power-on), and nothing written on C:. What the program goes on without: a picture (black), the
// menu pointer (its error line), the data-path file (the menu still comes), a model's body tag.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "demos/common/testing/demo_machine.h"
#include "dravik/program.h"
#include "dravik/testing/program_run.h"
#include "platform/dos/capture.h"

namespace dravik {
namespace program_fixture_test {

using Variants = testing::ProgramTest;

using testing::left_behind;

// With sound, to the menu, practice a against a.
std::string practice_with_sound() {
  return testing::questions(true) + "+3s key space\n+1s key tab\n+200ms key tab\n+200ms key enter\n"
                                    "+500ms key enter\n+500ms key enter\n+20s end\n";
}

TEST_F(Variants, AMatchWithoutItsFilesEndsWithTheLoadersMessageAnd255) {
  struct Row {
    std::string fixture, message;
  };
  for (const Row& row : {Row{"missing_dravik-cd_BMP_aback.bmp", "I couldn't open the raster aback.bmp,\nBad opening file aback.bmp\n"},
                         Row{"missing_dravik-cd_OVX_BLOOD_aps2.ovx", "I couldn't read Player 2, aps2.ovx,\n"},
                         Row{"missing_dravik-cd_QEL_BLOOD_aGH1.qel", "I couldn't read Player 1's animations.\n"},
                         Row{"qel-count", "I couldn't read Player 1's animations.\n"},
                         Row{"missing_dravik-cd_OVX_BLOOD_starry.ovx", "Error creating Star1, stillok = 1\n"}}) {
    SCOPED_TRACE(row.fixture);
    install(testing::data_variant(row.fixture, "dravik-hd"), testing::data_variant(row.fixture, "dravik-cd"));
    const auto before = testing::files_below(c.path());
    const pc::RunResult r = play(practice_with_sound());
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_TRUE(r.console.ends_with("<Y/N>\n\nGeneral MIDI timbres for Yamaha OPL-2- and OPL-3-based sound cards\n"
                                    "arranged for the arena themes of this game\nby its own music team.\n" +
                                    row.message))
        << r.console;
    EXPECT_EQ(left_behind(r.leaks), "");
    EXPECT_EQ(testing::files_below(c.path()), before) << "nothing written";
  }
}

TEST_F(Variants, WithoutTheCardTheProgramSaysSoAndLeavesSoundShutDown) {
  const pc::RunResult r = play(program_config(testing::questions(true) + "+10s end\n").set("card", "none"));
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_TRUE(r.console.ends_with("by its own music team.\nKVX: Unable to access orvane!!\n")) << r.console;
  EXPECT_EQ(left_behind(r.leaks), "");
}

// Driver files cut short or empty in place of the installed ones: the library's text follows the credits,
// and the game goes on without sound to its menu and ends from there. Cut inside the entry's stub, inside
// the shared block's last word and inside the digital driver's IRQ stub too: the host driver would run or
// read past the file's end.
TEST_F(Variants, ADamagedDriverFileIsNamedByTheLibrarysTextAndTheGameGoesOnWithoutSound) {
  const struct {
    const char* file;
    size_t size;
  } rows[] = {{"sblaster.mdi", 240}, {"sblaster.mdi", 400}, {"sblaster.mdi", 800}, {"sblaster.dig", 0},
              {"sblaster.dig", 192}, {"sblaster.dig", 197}, {"sblaster.mdi", 202}, {"sblaster.dig", 320},
              {"sblaster.dig", 322}, {"sblaster.dig", 334}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.file) + " of " + std::to_string(row.size) + " bytes");
    install();
    const std::filesystem::path driver = c.path() / "draviko" / row.file;
    std::string bytes = suite_testing::read_file(driver);
    ASSERT_GT(bytes.size(), row.size);
    bytes.resize(row.size);
    std::ofstream(driver, std::ios::binary | std::ios::trunc) << bytes;
    int pictures_with_sound = 0, pictures_shown = 0;
    on_picture = [&](pc::Machine&) {
      ++pictures_shown;
      pictures_with_sound += game.sound_on != 0;
    };
    const pc::RunResult r = play(testing::to_menu(true) + "+1s key esc\n+2s key esc\n+1s key n\n+60s end\n");
    on_picture = {};
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.console.find("by its own music team.\nInvalid driver type\n"), std::string::npos) << r.console;
    EXPECT_GT(pictures_shown, 0);
    EXPECT_EQ(pictures_with_sound, 0);
    EXPECT_EQ(left_behind(r.leaks), "");
  }
}

// The renderer alone: the screen as it stands once it has started.
int renderer_main(int, char** argv) {
  ResetProgram();
  renderer.scratch = OvCreateMatrix();
  if (!StartRenderer(argv[0])) return 2;
  pc::Machine::current().capture().capture("started");
  CloseRenderer();
  return 0;
}

// The game goes on: to the menu, practice a against a for a while, Esc, back to the menu, then Esc, Esc
// and 'n' on the quit picture.
std::string practice_and_quit() {
  return testing::to_menu() + "+1s capture menu\n+200ms key tab\n+200ms key tab\n+200ms key enter\n"
                              "+500ms key enter\n+500ms key enter\n+6s key esc\n+2s key esc\n+2s key esc\n+1s key n\n";
}

TEST_F(Variants, AMissingPictureIsBlackAndAMissingPointerLeavesItsLine) {
  install(testing::data_variant("missing_dravik-cd_BMP_menu.bmp", "dravik-hd"),
          testing::data_variant("missing_dravik-cd_BMP_menu.bmp", "dravik-cd"));
  pc::RunResult r = play(practice_and_quit());
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  // Black but for the pointer at the top left.
  const pc::Frame& menu = pictures["menu"];
  ASSERT_EQ(menu.width, 640);
  size_t lit = 0;
  for (int y = 0; y < menu.height; ++y)
    for (int x = 0; x < menu.width; ++x) lit += menu.pixel(x, y) != 0 && (x > 200 || y > 120);
  EXPECT_EQ(lit, 0u);

  install(testing::data_variant("missing_dravik-cd_OVX_BLOOD_pointer.ovx", "dravik-hd"),
          testing::data_variant("missing_dravik-cd_OVX_BLOOD_pointer.ovx", "dravik-cd"));
  r = play(config(), renderer_main);
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(demos::testing::read_text(pictures["started"], 0, 400 - 24, 41), "Error in file pointer.ovx <13>           ");
  r = play(practice_and_quit());
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0) << "the game goes on without its pointer";
}

TEST_F(Variants, WithoutTheDataPathFileTheMenuStillComes) {
  install(testing::data_variant("missing_dravik-hd_DRAVIKO_dravikr.ini", "dravik-hd"),
          testing::data_variant("missing_dravik-hd_DRAVIKO_dravikr.ini", "dravik-cd"));
  pc::RunResult r = play(config(), renderer_main);
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  // Nothing is found: no shape path beyond the library's, every directory empty.
  for (size_t i = 0; i < kDataDirs; ++i) EXPECT_EQ(std::string(game.data_dirs[i].data()), "") << i;
  // Both pointers are missing: the second one's line is the one left.
  EXPECT_EQ(demos::testing::read_text(pictures["started"], 0, 400 - 24, 40), "Error in file happy.ovx <13>            ");
  // Esc on the menu starts the attract pages, Esc there the quit picture, 'n' the end: within the times
  // only the menu's path gets there.
  r = play(testing::to_menu() + "+1s key esc\n+2s key esc\n+1s key n\n+60s end\n");
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
}

// A short data-path file leaves the missing line's directory empty; a model without its body tag steers
// the camera by its root.
TEST_F(Variants, AShortDataPathFileAndAModelWithoutItsBodyTagStillPlay) {
  install(testing::data_variant("ini-6", "dravik-hd"), testing::data_variant("ini-6", "dravik-cd"));
  pc::RunResult r = play(practice_and_quit());
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(std::string(DataDirectory(kMoviesDir)), "");
  EXPECT_EQ(std::string(DataDirectory(kSoundsDir)), "D:\\SOUND\\BLOOD");

  install(testing::data_variant("no-body-tag", "dravik-hd"), testing::data_variant("no-body-tag", "dravik-cd"));
  int frames = 0, by_root = 0;
  on_picture = [&](pc::Machine&) {
    if (!fight.a.body_part) return;
    ++frames;
    by_root += fight.a.body_part == fight.a.model && fight.b.body_part != fight.b.model;
  };
  r = play(practice_and_quit());
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_GT(frames, 20);
  EXPECT_EQ(by_root, frames);
}

}  // namespace program_fixture_test
}  // namespace dravik
