// The separate demonstration's installer, run whole.
#include "setup/demo_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "setup/installer_test_support.h"

namespace demo_install_test {

using ::testing::HasSubstr;
using ::testing::Not;
using setup::testing::InstallerTest;

constexpr const char* kFiles[] = {"RIRE.EXE", "README.TXT", "DOS4GW.EXE", "KVX.INF"};

struct DemoInstallTest : InstallerTest {
  void SetUp() override {
    for (const char* f : kFiles) d.write(f, std::string("contents of ") + f);
  }
  setup::testing::InstallerRun install(const std::string& answer) {
    return run(setup::demoinstall_main, config("D:\\", typeLine(answer) + "wait key space"));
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

TEST_F(DemoInstallTest, NamesThatCannotBeCreated_GiveTheTwoLinesAndNoCopy) {
  d.mkdir("HERE");
  for (const char* name : {"HERE", "NOPARENT\\SUB", "x>y", "a|b", "..\\..\\UP"}) {
    SCOPED_TRACE(name);
    auto r = install(name);
    EXPECT_EQ(r.exit, 0);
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
  EXPECT_EQ(r.exit, 0);
  EXPECT_THAT(r.console, HasSubstr("File not found - README.TXT\n"));
  EXPECT_THAT(r.console, HasSubstr("Files have now been copied into demo.\n"));
  for (const char* f : {"RIRE.EXE", "DOS4GW.EXE", "KVX.INF"}) EXPECT_TRUE(d.exists(std::string("DEMO/") + f)) << f;
  EXPECT_FALSE(d.exists("DEMO/README.TXT"));
}

}  // namespace demo_install_test
