// The three installers side by side on disks that each lack something: what they say, how they end and what
// they leave on C:. A copy that fails names the file and ends with exit 1; nothing claims more than happened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "setup/demo_install.h"
#include "setup/farsel_install.h"
#include "setup/install.h"
#include "setup/installer_test_support.h"

namespace installers_test {

using ::testing::HasSubstr;
using ::testing::Not;
using pc::testing::TestFolder;
using setup::testing::InstallerTest;

// The fighting game's disk under GAME: its root files, one song and the data directories.
void writeGameDisk(const TestFolder& d) {
  for (const char* f : {"INSTALL.EXE", "DRAVIKR.EXE", "DRAVIKPG.EXE", "KVX.INF"}) d.write(std::string("GAME/") + f, f);
  d.write("GAME/MIDI/BTHEME.XMI", "song");
  for (const char* sub : {"OVX/BLOOD", "OVX/NOBLOOD", "QEL/BLOOD", "QEL/NOBLOOD", "BMP", "PLATFORM/320", "SOUND/BLOOD",
                          "SOUND/NOBLOOD"})
    d.write(std::string("GAME/") + sub + "/DATA.DAT", "data");
}

// The demonstration's disk: its four files at the root.
void writeDemoDisk(const TestFolder& d) {
  for (const char* f : {"RIRE.EXE", "README.TXT", "DOS4GW.EXE", "KVX.INF"}) d.write(f, f);
}

// Every file below a folder, upper case, in order.
std::vector<std::string> files(const TestFolder& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder.path())) {
    if (!e.is_regular_file()) continue;
    std::string name = std::filesystem::relative(e.path(), folder.path()).generic_string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return char(std::toupper(ch)); });
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(InstallerTest, EachInstallerSaysWhatItDidEndsWithItsStatusAndLeavesWhatItSays) {
  struct Case {
    const char* what;
    pc::ProgramMain main;
    std::function<void(TestFolder& c, TestFolder& d)> disks;
    const char* cwd;
    std::string script;
    const char* free;
    int exit;
    const char* said;   // on the console
    const char* never;  // nowhere on the console
    std::vector<std::string> on_c;
  };
  const std::string demo_keys = typeLine("C:\\DEMO") + "wait key space";
  const Case cases[] = {
      {"install: the disk without DRAVIKR.EXE", setup::install_main,
       [](TestFolder&, TestFolder& d) {
         writeGameDisk(d);
         std::filesystem::remove(d.path() / "GAME/DRAVIKR.EXE");
       },
       "D:\\GAME", "wait key c", "64M", 1,
       "ERROR: Could not copy D:\\GAME\\DRAVIKR.EXE into C:\\DRAVIKO: the file is not on the disk.\n",
       "The installation is complete.",
       {"DRAVIKO/DRAVIKPG.EXE", "DRAVIKO/INSTALL.EXE", "DRAVIKO/KVX.INF"}},
      {"install: the disk without INSTALL.EXE", setup::install_main,
       [](TestFolder&, TestFolder& d) {
         writeGameDisk(d);
         std::filesystem::remove(d.path() / "GAME/INSTALL.EXE");
       },
       "D:\\GAME", "wait key c", "64M", 1,
       "ERROR: Could not copy D:\\GAME\\INSTALL.EXE into C:\\DRAVIKO: the file is not on the disk.\n",
       "The installation is complete.",
       {"DRAVIKO/DRAVIKPG.EXE", "DRAVIKO/DRAVIKR.EXE", "DRAVIKO/KVX.INF"}},
      {"install: the whole disk", setup::install_main, [](TestFolder&, TestFolder& d) { writeGameDisk(d); },
       "D:\\GAME", "wait key c", "64M", 0, "\nThe installation is complete.\n\n", "ERROR",
       {"DRAVIKO/BTHEME.XMI", "DRAVIKO/DRAVIKPG.EXE", "DRAVIKO/DRAVIKPG.INI", "DRAVIKO/DRAVIKR.EXE",
        "DRAVIKO/DRAVIKR.INI", "DRAVIKO/KVX.INF"}},
      // The demonstration's directory is said to be created once it is made, before the copies; it takes
      // its name only once its files are whole.
      {"demoinstall: a drive too full for the second file", setup::demoinstall_main,
       [](TestFolder&, TestFolder& d) { writeDemoDisk(d); }, "D:\\", demo_keys, "12", 1,
       "into: C:\\DEMO\n\nCreated C:\\DEMO\n        1 file(s) copied\nInsufficient disk space\n"
       "        0 file(s) copied\n\n"
       "Could not copy readme.txt into C:\\DEMO: the drive is full or cannot be written.\n"
       "Nothing has been installed. Please make room and rerun this program\n",
       "Files have now been copied", {}},
      {"demoinstall: room for every file", setup::demoinstall_main,
       [](TestFolder&, TestFolder& d) { writeDemoDisk(d); }, "D:\\", demo_keys, "64M", 0,
       "into: C:\\DEMO\n\nCreated C:\\DEMO\n        1 file(s) copied\n        1 file(s) copied\n"
       "        1 file(s) copied\n        1 file(s) copied\nFiles have now been copied into C:\\DEMO.\n",
       "Could not", {"DEMO/DOS4GW.EXE", "DEMO/KVX.INF", "DEMO/README.TXT", "DEMO/RIRE.EXE"}},
      {"farselinstall: an empty start directory", setup::farselinstall_main,
       [](TestFolder& c, TestFolder&) { c.mkdir("SRC"); }, "C:\\SRC", typeLine("C:\\FARSEL") + "wait key space",
       "64M", 1,
       "File Copy Failed!\nYou'll have to clean up and try again...\n\n"
       "\n\nInstallation complete.  Press a key to exit...\n",
       "Invalid Path", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    for (TestFolder* folder : {&c, &d}) {
      std::filesystem::remove_all(folder->path());
      std::filesystem::create_directories(folder->path());
    }
    k.disks(c, d);
    const auto r = run(k.main, config(k.cwd, k.script, k.free));
    EXPECT_EQ(r.status, pc::RunStatus::Exited);
    EXPECT_EQ(r.exit, k.exit) << r.console;
    EXPECT_THAT(r.console, HasSubstr(k.said));
    EXPECT_THAT(r.console, Not(HasSubstr(k.never)));
    EXPECT_EQ(files(c), k.on_c);
  }
}

}  // namespace installers_test
