// The tank game's installer, run whole: which typed destinations it takes, where it creates them, the copy.
#include "setup/farsel_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "setup/installer_test_support.h"

namespace farsel_install_test {

using ::testing::HasSubstr;
using ::testing::Not;
using setup::testing::InstallerTest;

struct FarselInstallTest : InstallerTest {
  void SetUp() override {
    c.write("SRC/FARSEL_M.EXE", "KVXPROG farsel_m\r\n");
    c.write("SRC/BASIC.MAT", "matrix");
    c.mkdir("SRC/GAMES");
  }
  // Types each answer once the program waits for it, then a key for the last prompt.
  setup::testing::InstallerRun install(const std::vector<std::string>& answers) {
    std::string script;
    for (const auto& a : answers) script += typeLine(a);
    script += "wait key space\n";
    return run(setup::farselinstall_main, config("C:\\SRC", script));
  }
};

TEST_F(FarselInstallTest, TypedDestinations_AcceptedOrRefused) {
  struct Case {
    const char* answer;
    const char* shown;      // the destination as the messages show it
    char drive;             // 'c' or 'd': the drive that must hold the files; 0 when refused
    const char* folder;     // the folder on it, "" for the root
  } cases[] = {
      {"C:\\GAMES\\FARSEL\\", "C:\\GAMES\\FARSEL", 'c', "GAMES/FARSEL"},  // closing backslash dropped
      {"D:", "D:", 'd', ""},                                                 // a drive alone: nothing to test
      {"\\\\", "\\", 'c', ""},                                               // backslashes only: the root
      {"\\NEW\\DEEP", "\\NEW\\DEEP", 'c', "NEW/DEEP"},                       // from the current drive's root
      {"GAMES\\FARSEL", "GAMES\\FARSEL", 'c', "SRC/GAMES/FARSEL"},           // below the start directory
      {"C:\\SRC\\GAMES", "C:\\SRC\\GAMES", 'c', "SRC/GAMES"},                 // existing: nothing created
      {"", "", 0, ""},
      {"A B", "A B", 0, ""},
      {"..\\..\\..\\X", "..\\..\\..\\X", 0, ""},
      {"A|B", "A|B", 0, ""},
      {"C:\\OK>NUL", "C:\\OK>NUL", 0, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.answer);
    std::filesystem::remove_all(c.path() / "GAMES");
    std::filesystem::remove_all(c.path() / "NEW");
    std::filesystem::remove_all(c.path() / "SRC/GAMES/FARSEL");
    const bool refused = k.drive == 0;
    // A refused answer is asked again; the second answer ends the run.
    std::vector<std::string> answers = {k.answer};
    if (refused) answers.push_back("C:\\OK");
    auto r = install(answers);
    EXPECT_EQ(r.exit, 0) << r.console;
    const std::string shown = k.shown;
    if (refused) {
      // Refused before anything ran: the retry follows the prompt directly, and nothing was created.
      EXPECT_THAT(r.console, HasSubstr(": " + std::string(k.answer) + "\n\n\nInvalid Path: [" + shown +
                                       "]\nPlease try again...\n\nPlease indicate destination path: "));
      EXPECT_THAT(r.console, HasSubstr("from [C:\\SRC] to [C:\\OK]\n"));
      EXPECT_EQ(c.read("OK/BASIC.MAT"), "matrix");
      EXPECT_FALSE(c.exists("X") || c.exists("SRC/X") || c.exists("A") || c.exists("SRC/A"));
    } else {
      EXPECT_THAT(r.console, HasSubstr("\n\nCopying files\nfrom [C:\\SRC] to [" + shown + "]\n\n"));
      EXPECT_THAT(r.console, HasSubstr("        2 file(s) copied\n"));
      const std::string folder = k.folder;
      const pc::testing::TestFolder& drive = k.drive == 'c' ? c : d;
      EXPECT_EQ(drive.read(folder.empty() ? "BASIC.MAT" : folder + "/BASIC.MAT"), "matrix");
      EXPECT_THAT(r.console, Not(HasSubstr("Invalid Path")));
    }
    EXPECT_THAT(r.console, HasSubstr("\n\nInstallation complete.  Press a key to exit...\n"));
  }
  EXPECT_FALSE(c.exists("SRC/GAMES/GAMES"));  // the relative path was not resolved below its first directory
}

// The path prompt asked twice into a buffer of g_path_size characters, and what each answer left in it.
size_t g_path_size = 0;
std::vector<std::string> g_paths;
std::vector<int> g_lengths;
int asks_twice(int, char**) {
  for (int i = 0; i < 2; ++i) {
    std::vector<char> path(g_path_size, '?');
    g_lengths.push_back(setup::AskPath(path, "Path: "));
    g_paths.push_back(path.data());
  }
  return 0;
}

// An answer that does not fit the buffer is cut to it, and the rest of its line is dropped with it: the
// second prompt reads the second line typed. Typed lines reach 127 characters, so the buffers here are
// smaller than the installer's 256.
TEST_F(FarselInstallTest, AskPath_AnswerLongerThanTheBufferIsCutAndTheNextPromptReadsTheNextLine) {
  struct Case {
    size_t size;
    std::string first, cut;
    int length;  // what AskPath returns: the cut answer's length before a closing backslash goes
  } cases[] = {
      {8, "ABCDEFGHIJ", "ABCDEFG", 7},  // longer
      {8, "ABCDEFG", "ABCDEFG", 7},     // fills it: only the line feed is left over
      {8, "ABCDEF", "ABCDEF", 6},       // fits with its line feed
      {16, std::string(127, 'Q'), std::string(15, 'Q'), 15},
      {5, "ABC\\DEFGH", "ABC", 4},  // cut just after a backslash, which then goes as a closing one
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.size) + " characters for \"" + k.first + "\"");
    g_path_size = k.size;
    g_paths.clear();
    g_lengths.clear();
    auto r = run(asks_twice, config("C:\\", typeLine(k.first) + typeLine("D:X")));
    EXPECT_EQ(r.exit, 0) << r.console;
    ASSERT_EQ(g_paths.size(), 2u);
    EXPECT_EQ(g_paths[0], k.cut);
    EXPECT_EQ(g_lengths[0], k.length);
    EXPECT_EQ(g_paths[1], "D:X");
    EXPECT_EQ(g_lengths[1], 3);
    EXPECT_THAT(r.console, HasSubstr("Path: " + k.first.substr(0, 127) + "\n\n\nPath: D:X\n\n\n"));
  }
}

TEST_F(FarselInstallTest, EmptySource_ReportsTheFailedCopy) {
  std::filesystem::remove(c.path() / "SRC/FARSEL_M.EXE");
  std::filesystem::remove(c.path() / "SRC/BASIC.MAT");
  auto r = install({"C:\\FARSEL"});
  EXPECT_EQ(r.exit, 1);
  EXPECT_TRUE(c.exists("FARSEL"));
  EXPECT_THAT(r.console, HasSubstr("File Copy Failed!\nYou'll have to clean up and try again...\n\n"
                                   "\n\nInstallation complete.  Press a key to exit...\n"));
}

}  // namespace farsel_install_test
