// The separate demonstration's installer, run whole: what it installs, the names it refuses, and failures
// that say what failed, end with a failing status and leave nothing half-written.
#include "setup/demo_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>

#include "platform/core/machine.h"
#include "setup/installer_test_support.h"
#include "setup/typed_path.h"

namespace demo_install_test {

using ::testing::HasSubstr;
using ::testing::Not;
using setup::testing::InstallerTest;

constexpr const char* kFiles[] = {"RIRE.EXE", "README.TXT", "DOS4GW.EXE", "KVX.INF"};

struct DemoInstallTest : InstallerTest {
  void SetUp() override {
    for (const char* f : kFiles) d.write(f, std::string("contents of ") + f);
  }
  setup::testing::InstallerRun install(const std::string& answer, const std::string& free = "64M",
                                       const std::string& source_drive = "") {
    pc::Config cfg = config("D:\\", typeLine(answer) + "wait key space", free);
    if (!source_drive.empty()) cfg.drive('D', d.str(), source_drive);
    return run(setup::demoinstall_main, cfg);
  }
};

TEST_F(DemoInstallTest, NameWithABlank_InstallsIntoTheFirstWord) {
  auto r = install("a b");
  EXPECT_EQ(r.exit, 0);
  EXPECT_THAT(r.console, HasSubstr("Mordane Installation Program\n\nName of directory to install this demo into: "));
  EXPECT_THAT(r.console, HasSubstr("\nCreated a\n"));
  EXPECT_THAT(r.console, HasSubstr("Files have now been copied into a.\n\nPress any key to continue\n"));
  for (const char* f : kFiles) EXPECT_EQ(d.read(std::string("A/") + f), std::string("contents of ") + f) << f;
  EXPECT_FALSE(d.exists("B"));
}

// A closing backslash names the same directory: the files go where they go without it, and no temporary
// directory is left beside it, at the root or below a directory.
TEST_F(DemoInstallTest, AClosingBackslashInstallsIntoTheSameDirectory) {
  struct Case {
    const char* answer;
    const char* folder;  // on C:
  } cases[] = {
      {"C:\\MORDANE", "MORDANE"},
      {"C:\\MORDANE\\", "MORDANE"},
      {"C:\\GAMES\\MORDANE", "GAMES/MORDANE"},
      {"C:\\GAMES\\MORDANE\\", "GAMES/MORDANE"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.answer);
    std::filesystem::remove_all(c.path());
    std::filesystem::create_directories(c.path() / "GAMES");
    auto r = install(k.answer);
    EXPECT_EQ(r.exit, 0);
    EXPECT_THAT(r.console, HasSubstr(std::string("\nCreated ") + k.answer + "\n"));
    EXPECT_THAT(r.console, HasSubstr(std::string("Files have now been copied into ") + k.answer + ".\n"));
    for (const char* f : kFiles)
      EXPECT_EQ(c.read(std::string(k.folder) + "/" + f), std::string("contents of ") + f) << f;
    EXPECT_FALSE(c.exists("DEMOINST.TMP") || c.exists("GAMES/DEMOINST.TMP"));
  }
}

// The paths the installer makes of a directory: one '\\' between it and the name, none added after the
// root's (DOS would read "C:\\\\DEMOINST.TMP" as the same file, so only the text shows it).
TEST(DemoInstallPaths, AJoinAddsNoSecondBackslashAndRefusesWhatDoesNotFit) {
  pc::Machine m;
  pc::Machine::Scope scope(m);
  struct Case {
    const char* dir;
    const char* name;
    const char* joined;  // nullptr: does not fit
  } cases[] = {
      {"C:\\", "DEMOINST.TMP", "C:\\DEMOINST.TMP"},
      {"C:\\GAMES", "DEMOINST.TMP", "C:\\GAMES\\DEMOINST.TMP"},
      {"C:\\GAMES\\", "*.*", "C:\\GAMES\\*.*"},
      {"C:\\MORDANE", "RIRE.EXE", "C:\\MORDANE\\RIRE.EXE"},
      {"C:\\ABCDEFGH\\IJKLMN", "12345.TXT", nullptr},  // 28 characters, in 24
      {"C:\\GAMES\\SUBDIR", "ABC.TXT", "C:\\GAMES\\SUBDIR\\ABC.TXT"},  // 23 and the zero: full
      {"C:\\GAMES\\SUBDIR", "ABCD.TXT", nullptr},  // 24: no room left for the zero
      {"C:\\GAMES\\SUBDIR\\", "ABCD.TXT", nullptr},  // the same 24, the '\\' the directory's own
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.dir) + " + " + k.name);
    std::array<char, 24> out{};
    EXPECT_EQ(setup::joinPath(k.dir, k.name, out), k.joined != nullptr);
    if (k.joined) {
      EXPECT_STREQ(out.data(), k.joined);
    }
  }
}

TEST_F(DemoInstallTest, NamesThatCannotBeCreated_GiveTheTwoLinesAndNoCopy) {
  d.mkdir("HERE");
  for (const char* name : {"HERE", "NOPARENT\\SUB", "x>y", "a|b", "..\\..\\UP"}) {
    SCOPED_TRACE(name);
    auto r = install(name);
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.console, HasSubstr("\nCould not create " + std::string(name) +
                                     " because it either already exists or the\n"
                                     "path to that directory does not exist. Please rerun this program\n"
                                     "\nPress any key to continue\n"));
    EXPECT_THAT(r.console, Not(HasSubstr("file(s) copied")));
  }
  EXPECT_TRUE(std::filesystem::is_empty(d.path() / "HERE"));
  EXPECT_FALSE(d.exists("NOPARENT") || d.exists("UP") || d.exists("X"));
}

TEST_F(DemoInstallTest, MissingReadme_InterpreterSaysSoAndTheOthersAreCopied) {
  std::filesystem::remove(d.path() / "README.TXT");
  auto r = install("demo");
  EXPECT_EQ(r.exit, 1);  // not everything is installed
  EXPECT_THAT(r.console, HasSubstr("File not found - README.TXT\n"));
  EXPECT_THAT(r.console, HasSubstr("Files have now been copied into demo.\n"));
  for (const char* f : {"RIRE.EXE", "DOS4GW.EXE", "KVX.INF"}) EXPECT_TRUE(d.exists(std::string("DEMO/") + f)) << f;
  EXPECT_FALSE(d.exists("DEMO/README.TXT"));
}

// Each row: a run that cannot install, what it says, and what C: holds after it (nothing half-written);
// then a run with room installs every file whole.
TEST_F(DemoInstallTest, AnInstallThatFailsSaysWhatFailedAndLeavesNothingHalfWritten) {
  struct Case {
    const char* what;
    std::function<void(pc::testing::TestFolder& c)> before;  // the target drive before the run
    const char* answer;
    const char* free;    // C:'s free space
    const char* source;  // D:'s options
    int exit;
    bool created;  // the directory was made, and said to be, before the copies
    const char* said;
  } cases[] = {
      {"a full drive",
       {},
       "C:\\DEMO",
       "40",
       "",
       1,
       true,
       "\nCould not copy readme.txt into C:\\DEMO: the drive is full or cannot be written.\n"
       "Nothing has been installed. Please make room and rerun this program\n"},
      {"a name without a drive, the current drive read-only",
       {},
       "DEMO",
       "64M",
       "ro",
       1,
       false,
       "\nCould not create DEMO: drive D: cannot be written.\n"},
      // What an install cut short in its first copy leaves: its directory, with an empty file.
      {"after an install cut short", [](pc::testing::TestFolder& c) { c.write("DEMOINST.TMP/RIRE.EXE", ""); },
       "C:\\DEMO", "64M", "", 0, true, "\nFiles have now been copied into C:\\DEMO.\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::filesystem::remove_all(c.path());
    std::filesystem::create_directories(c.path());
    if (k.before) k.before(c);
    auto r = install(k.answer, k.free, k.source);
    EXPECT_EQ(r.exit, k.exit);
    EXPECT_THAT(r.console, HasSubstr(k.said));
    EXPECT_THAT(r.console, HasSubstr("\nPress any key to continue\n"));
    EXPECT_FALSE(d.exists("DEMO")) << "the source drive is never written";
    EXPECT_FALSE(c.exists("DEMOINST.TMP"));
    if (k.created) {
      const std::string name = k.answer;
      EXPECT_THAT(r.console,
                  HasSubstr("into: " + name + "\n\nCreated " + name + "\n        1 file(s) copied\n"));
    } else {
      EXPECT_THAT(r.console, Not(HasSubstr("Created")));
    }
    if (k.exit != 0) {
      EXPECT_THAT(r.console, Not(HasSubstr("Files have now been copied")));
      EXPECT_TRUE(std::filesystem::is_empty(c.path())) << "nothing half-written";
      r = install("C:\\DEMO");  // room enough, a drive named
      EXPECT_EQ(r.exit, 0);
    }
    for (const char* f : kFiles)
      EXPECT_EQ(c.read(std::string("DEMO/") + f), std::string("contents of ") + f) << f;
  }
}

}  // namespace demo_install_test
