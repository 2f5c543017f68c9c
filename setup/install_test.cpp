// The fighting game's installer, run whole: the dialogue, the copies, the data-path files and the failures.
#include "setup/install.h"

#include "testing/source_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/dos/dos.h"
#include "setup/installer_test_support.h"
#include "testing/host_file.h"

namespace install_test {

using ::testing::HasSubstr;
using ::testing::Not;
using setup::testing::InstallerTest;

// A distribution disk under `dir` on D:: the program files, the data sub-directories and two songs.
void writeGameDisk(const pc::testing::TestFolder& d, const std::string& dir) {
  const std::string base = dir.empty() ? "" : dir + "/";
  d.write(base + "INSTALL.EXE", "KVXPROG install\r\n");
  d.write(base + "DRAVIKR.EXE", "KVXPROG dravik\r\n");
  d.write(base + "DRAVIKPG.EXE", "KVXPROG dravik\r\n");
  d.write(base + "KVX.INF", "setup\r\n");
  d.write(base + "MIDI/BTHEME.XMI", "song one");
  d.write(base + "MIDI/CHOOSE.XMI", "song two");
  for (const char* sub : {"OVX/BLOOD", "OVX/NOBLOOD", "QEL/BLOOD", "QEL/NOBLOOD", "BMP", "PLATFORM/320", "SOUND/BLOOD",
                          "SOUND/NOBLOOD"})
    d.write(base + sub + "/DATA.DAT", "data");
}

std::string buildDir() {
  std::array<char, PATH_MAX> buf{};
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return std::filesystem::path(std::string(buf.data(), size_t(n))).parent_path().parent_path().string();
}

std::string readHostFile(const std::filesystem::path& p) { return suite_testing::read_file(p); }

// Runs the built installer binary as its own process, with the whole machine set through
// PC_OPTIONS, and compares the captured console with the stored transcript byte for byte.
TEST_F(InstallerTest, FromGameDirectory_MatchesTheTranscriptAndInstallsTheGame) {
  const std::string program = buildDir() + "/bin/install";
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  writeGameDisk(d, "GAME");
  pc::testing::TestFolder out;
  // Q is neither configured drive, so opendir fails and the prompt is refused once; c is then
  // taken.
  out.write("t.scr", "wait key q\nwait key c\nlimit 120s\n");
  // free=2141000 equals FilesSize, so bytes < FilesSize is false and the space check passes at its
  // boundary; free_report=12000000 equals MEMORY_16MB, so the silent first memory test succeeds.
  const std::string options = "frontend=headless;drive.C=" + c.str() + ",free=2141000;drive.D=" + d.str() +
                              ";cwd=D:\\GAME;argv0=D:\\GAME\\INSTALL.EXE;free_report=12000000;script=" + out.str() +
                              "/t.scr;capture.console=on;capture.dir=" + out.str() + "/pc-out";
  // stdout and stderr go to files under out, and stderr is shown when the exit status is not 0.
  const std::string command = "PC_CONFIG=/dev/null PC_OPTIONS='" + options + "' '" + program + "' >'" + out.str() +
                              "/stdout.txt' 2>'" + out.str() + "/stderr.txt' </dev/null";
  const int status = std::system(command.c_str());
  // False when the process ended by a signal, in which case WEXITSTATUS would mean nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << out.read("stderr.txt");

  const std::string golden =
      readHostFile(suite_testing::source_dir() / "setup/testdata/install_transcript.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(out.read("pc-out/console.txt"), golden);

  // The root files and the songs, without the installer; the data stays on the disk.
  for (const char* f : {"DRAVIKR.EXE", "DRAVIKPG.EXE", "KVX.INF", "BTHEME.XMI", "CHOOSE.XMI"})
    EXPECT_TRUE(c.exists(std::string("DRAVIKO/") + f)) << f;
  // Started in D:\GAME rather than the game directory, so the last step deletes the installer the
  // first copy brought.
  EXPECT_FALSE(c.exists("DRAVIKO/INSTALL.EXE"));
  // The copy takes D:\GAME\*.* only, so sub-directories stay on the disk and the INI files point
  // there.
  EXPECT_FALSE(c.exists("DRAVIKO/OVX"));
  EXPECT_TRUE(d.exists("GAME/INSTALL.EXE"));
  // Set 0 names the BLOOD directories and set 1 the NOBLOOD ones; MIDIS names C:\DRAVIKO because
  // the songs were copied there.
  EXPECT_EQ(c.read("DRAVIKO/DRAVIKR.INI"),
            "MODELS=D:\\GAME\\OVX\\BLOOD\r\nANIMATIONS=D:\\GAME\\QEL\\BLOOD\r\nBMPS=D:\\GAME\\BMP\r\n"
            "PLATFORMS=D:\\GAME\\PLATFORM\\320\r\nSOUNDS=D:\\GAME\\SOUND\\BLOOD\r\nMIDIS=C:\\DRAVIKO\r\n"
            "MOVIES=D:\\GAME\\\r\n");
  EXPECT_EQ(c.read("DRAVIKO/DRAVIKPG.INI"),
            "MODELS=D:\\GAME\\OVX\\NOBLOOD\r\nANIMATIONS=D:\\GAME\\QEL\\NOBLOOD\r\nBMPS=D:\\GAME\\BMP\r\n"
            "PLATFORMS=D:\\GAME\\PLATFORM\\320\r\nSOUNDS=D:\\GAME\\SOUND\\NOBLOOD\r\nMIDIS=C:\\DRAVIKO\r\n"
            "MOVIES=D:\\GAME\\\r\n");
}

TEST_F(InstallerTest, FromDriveRoot_SourceIsTheDriveAndOtherKeysAreRefused) {
  writeGameDisk(d, "");
  // A digit and an arrow key name no drive.
  auto r = run(setup::install_main, config("D:\\", "wait key 1\nwait key up\nwait key c"));
  EXPECT_EQ(r.exit, 0) << r.console;
  EXPECT_THAT(r.console, HasSubstr("> 1\nThe drive does not exist!  Try again...\n"
                                   "Please enter drive letter of local hard disk > \nThe drive does not exist!"));
  EXPECT_THAT(r.console, HasSubstr("D:\\DRAVIKR.EXE\n"));
  EXPECT_THAT(r.console, HasSubstr("D:\\MIDI\\BTHEME.XMI\n"));
  EXPECT_EQ(c.read("DRAVIKO/DRAVIKR.INI"),
            "MODELS=D:\\OVX\\BLOOD\r\nANIMATIONS=D:\\QEL\\BLOOD\r\nBMPS=D:\\BMP\r\nPLATFORMS=D:\\PLATFORM\\320\r\n"
            "SOUNDS=D:\\SOUND\\BLOOD\r\nMIDIS=C:\\DRAVIKO\r\nMOVIES=D:\\\r\n");
  EXPECT_FALSE(c.exists("DRAVIKO/INSTALL.EXE"));
}

// "D:" plus eight "\DIR0000n" parts is 2 + 8 × 9 = 74 characters; fullpath fails once
// "\INSTALL.EXE" is added, so failStep exits before any prompt and C: stays empty.
TEST_F(InstallerTest, SourceTooDeepForTheInstallersName_IsRefusedBeforeTheDrivePrompt) {
  // 74 characters: the directory fits a DOS path, the installer's full name in it would not.
  d.mkdir("DIR00001/DIR00002/DIR00003/DIR00004/DIR00005/DIR00006/DIR00007/DIR00008");
  auto r = run(setup::install_main,
               config("D:\\DIR00001\\DIR00002\\DIR00003\\DIR00004\\DIR00005\\DIR00006\\DIR00007\\DIR00008", ""));
  EXPECT_EQ(r.exit, 1);
  EXPECT_THAT(r.console, HasSubstr("\n\n\nERROR: The installation directory is too deep.\n"));
  EXPECT_TRUE(std::filesystem::is_empty(c.path()));
}

TEST_F(InstallerTest, OneByteTooFewFree_PrintsBothLinesAndCreatesNothing) {
  writeGameDisk(d, "GAME");
  // 2140999 is one byte below FilesSize, so TestLocalSpace returns 0 and install_main returns 1
  // before MakeDir runs.
  auto r = run(setup::install_main, config("D:\\GAME", "wait key c", "2140999"));
  EXPECT_EQ(r.exit, 1);
  EXPECT_THAT(r.console, HasSubstr("> c\nERROR: Not enough space on your harddisk, the\n"
                                   "       game pack needs about 2141000 bytes.\n"));
  EXPECT_THAT(r.console, Not(HasSubstr("create directory")));
  EXPECT_TRUE(std::filesystem::is_empty(c.path()));
}

TEST_F(InstallerTest, SourceWithoutMusic_NamesTheFailedCopyAndExits1) {
  writeGameDisk(d, "GAME");
  std::filesystem::remove_all(d.path() / "GAME/MIDI");
  auto r = run(setup::install_main, config("D:\\GAME", "wait key c"));
  EXPECT_EQ(r.exit, 1);
  // The interpreter's own message names the wildcard; the failed run makes CopyMidiFile return 0.
  EXPECT_THAT(r.console, HasSubstr("File not found - D:\\GAME\\MIDI\\*.*\n"));
  EXPECT_THAT(r.console, HasSubstr("ERROR: Copying the music files failed.\n"));
  EXPECT_THAT(r.console, Not(HasSubstr("The installation is complete.")));
  // The exit comes before the step that deletes the copied installer.
  EXPECT_TRUE(c.exists("DRAVIKO/INSTALL.EXE"));  // nothing after the failed step ran
}

TEST_F(InstallerTest, GameDirectoryThatIsAFile_NamesTheStepAndExits1) {
  writeGameDisk(d, "GAME");
  // A file under the directory's name makes opendir and mkdir both fail; MakeDir still prints its
  // line before returning false.
  c.write("DRAVIKO", "a file");
  auto r = run(setup::install_main, config("D:\\GAME", "wait key c"));
  EXPECT_EQ(r.exit, 1);
  EXPECT_THAT(r.console, HasSubstr("create directory = C:\\DRAVIKO\nERROR: Could not create the directory C:\\DRAVIKO.\n"));
  EXPECT_THAT(r.console, Not(HasSubstr("file(s) copied")));
}

TEST_F(InstallerTest, ReadOnlyTarget_NamesTheIniFileAndExits1) {
  writeGameDisk(d, "GAME");
  // A directory where DRAVIKR.INI goes makes set 0 fail, and failStep exits before set 1 is tried.
  c.write("DRAVIKO/DRAVIKR.INI/KEEP", "a directory where the file should go");
  auto r = run(setup::install_main, config("D:\\GAME", "wait key c"));
  EXPECT_EQ(r.exit, 1);
  EXPECT_THAT(r.console, HasSubstr("create INI file = C:\\DRAVIKO\\DRAVIKR.INI\n"
                                   "ERROR: Could not write the INI file C:\\DRAVIKO\\DRAVIKR.INI.\n"));
  EXPECT_THAT(r.console, Not(HasSubstr("DRAVIKPG.INI")));
}

// The values straddle MEMORY_16MB (12000000) and MEMORY_8MB (5600000): at or above the first
// nothing is printed, below it the largest block is printed, and below the second the 8MB line
// follows.
TEST_F(InstallerTest, FreeMemory_PrintsTheLinesOfItsClass) {
  struct Case {
    const char* free;
    const char* lines;  // what the console shows before the drive prompt
  } cases[] = {
      {"12000000", ""},
      {"11999999", "Largest available block (in bytes): 11999999\n"},
      {"5600000", "Largest available block (in bytes): 5600000\n"},
      {"5599999", "Largest available block (in bytes): 5599999\nThe game needs at least 8MB memory space\n"},
  };
  writeGameDisk(d, "GAME");
  for (const auto& k : cases) {
    // Overrides the 16M free_report that config sets.
    auto r = run(setup::install_main, config("D:\\GAME", "wait key c").set("free_report", k.free));
    // install_main ignores GetMemoryModel's result, so every case exits 0.
    EXPECT_EQ(r.exit, 0) << k.free;  // the installation goes on whatever the memory
    EXPECT_THAT(r.console, HasSubstr("\n\n\n" + std::string(k.lines) + "Please enter drive letter")) << k.free;
  }
}

// Source and game directory are the same: MakeDir finds it without printing, CopySysFile returns 1
// without copying, and the installer is kept.
TEST_F(InstallerTest, StartedInsideTheGameDirectory_KeepsItsInstaller) {
  writeGameDisk(c, "DRAVIKO");
  auto r = run(setup::install_main, config("C:\\DRAVIKO", "wait key c"));
  EXPECT_EQ(r.exit, 0) << r.console;
  EXPECT_THAT(r.console, Not(HasSubstr("create directory")));  // the directory is used as it is
  EXPECT_THAT(r.console, HasSubstr("The installation is complete."));
  EXPECT_EQ(c.read("DRAVIKO/INSTALL.EXE"), "KVXPROG install\r\n");
  EXPECT_EQ(c.read("DRAVIKO/BTHEME.XMI"), "song one");
  EXPECT_THAT(c.read("DRAVIKO/DRAVIKR.INI"), HasSubstr("MODELS=C:\\DRAVIKO\\OVX\\BLOOD\r\n"));
}

// Calls CopyGameFile directly, outside any installer main, with the machine's Scope held for the
// calls.
TEST_F(InstallerTest, CopyGameFile_CopiesAProjectFolderIntoOsdo) {
  d.write("GAME/PROJECT/A/ONE.DAT", "one");
  d.write("GAME/PROJECT/A/TWO.DAT", "two");
  c.mkdir("OSDO");
  pc::Machine m(config("D:\\GAME", ""));
  pc::Machine::Scope scope(m);
  // Root "C:\" gives the target C:\OSDO, which must exist beforehand.
  EXPECT_EQ(setup::CopyGameFile("C:\\", "D:\\GAME", 'A'), 1);
  EXPECT_EQ(c.read("OSDO/TWO.DAT"), "two");
  // There is no PROJECT\B folder, so the copy fails and 0 comes back.
  EXPECT_EQ(setup::CopyGameFile("C:\\", "D:\\GAME", 'B'), 0);
}

}  // namespace install_test
