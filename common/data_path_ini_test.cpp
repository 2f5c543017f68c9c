// The data-path file: the installer's bytes for both data sets, and the games' reader by position.
#include "common/data_path_ini.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/dos/dos.h"
#include "platform/dos/test_folder.h"

namespace data_path_ini_test {

// Each test gets a fresh folder mapped as drive C: of a headless machine, and keeps a Scope on
// that machine open until TearDown.
struct DataPathFileTest : ::testing::Test {
  pc::testing::TestFolder c;
  std::unique_ptr<pc::Machine> machine;
  std::unique_ptr<pc::Machine::Scope> scope;

  void SetUp() override {
    // DRAVIKO is made before the machine starts, because CreateIniFile only opens a file inside it
    // and creates no directory.
    c.mkdir("DRAVIKO");
    machine = std::make_unique<pc::Machine>(pc::Config::headless().drive('C', c.str()));
    scope = std::make_unique<pc::Machine::Scope>(*machine);
  }
  void TearDown() override {
    // The Scope is released before the machine it was opened on.
    scope.reset();
    machine.reset();
  }
  // Reads `lines` lines of a file written on C: with the given bytes.
  common::DataPathIni read(const std::string& bytes, int lines = common::kIniLineCount) {
    c.write("game.ini", bytes);
    common::DataPathIni ini;
    // EXPECT is used because ASSERT cannot appear in a function that returns a value; a failed
    // read still returns the cleared result.
    EXPECT_TRUE(common::readDataPathFile("C:\\GAME.INI", lines, ini));
    return ini;
  }
};

TEST_F(DataPathFileTest, InstallFromGameDirectory_WritesBothSetsWithCrLf) {
  ASSERT_EQ(common::CreateIniFile("C:\\", "D:\\GAME", 0), 1);
  ASSERT_EQ(common::CreateIniFile("C:\\", "D:\\GAME", 1), 1);
  EXPECT_EQ(c.read("DRAVIKO/DRAVIKR.INI"),
            "MODELS=D:\\GAME\\OVX\\BLOOD\r\n"
            "ANIMATIONS=D:\\GAME\\QEL\\BLOOD\r\n"
            "BMPS=D:\\GAME\\BMP\r\n"
            "PLATFORMS=D:\\GAME\\PLATFORM\\320\r\n"
            "SOUNDS=D:\\GAME\\SOUND\\BLOOD\r\n"
            "MIDIS=C:\\DRAVIKO\r\n"
            "MOVIES=D:\\GAME\\\r\n");
  EXPECT_EQ(c.read("DRAVIKO/DRAVIKPG.INI"),
            "MODELS=D:\\GAME\\OVX\\NOBLOOD\r\n"
            "ANIMATIONS=D:\\GAME\\QEL\\NOBLOOD\r\n"
            "BMPS=D:\\GAME\\BMP\r\n"
            "PLATFORMS=D:\\GAME\\PLATFORM\\320\r\n"
            "SOUNDS=D:\\GAME\\SOUND\\NOBLOOD\r\n"
            "MIDIS=C:\\DRAVIKO\r\n"
            "MOVIES=D:\\GAME\\\r\n");
}

TEST_F(DataPathFileTest, InstallFromDriveRoot_PathsStartAtTheDrive) {
  // A source of just D: still gets the backslash the writer puts between source and sub-directory,
  // so MOVIES becomes D:\.
  ASSERT_EQ(common::CreateIniFile("C:\\", "D:", 0), 1);
  EXPECT_EQ(c.read("DRAVIKO/DRAVIKR.INI"),
            "MODELS=D:\\OVX\\BLOOD\r\nANIMATIONS=D:\\QEL\\BLOOD\r\nBMPS=D:\\BMP\r\nPLATFORMS=D:\\PLATFORM\\320\r\n"
            "SOUNDS=D:\\SOUND\\BLOOD\r\nMIDIS=C:\\DRAVIKO\r\nMOVIES=D:\\\r\n");
}

TEST_F(DataPathFileTest, WrittenFile_ReadsBackLineByLine) {
  ASSERT_EQ(common::CreateIniFile("C:\\", "D:\\GAME", 1), 1);
  common::DataPathIni ini;
  // The program path becomes C:\DRAVIKO\DRAVIKPG.ini, which is the set 1 file just written; the
  // reader drops each line's CR.
  ASSERT_TRUE(common::readDataPathFile(common::dataPathFileName("C:\\DRAVIKO\\DRAVIKPG.EXE").c_str(), 7, ini));
  const std::vector<std::string> expected = {"D:\\GAME\\OVX\\NOBLOOD", "D:\\GAME\\QEL\\NOBLOOD", "D:\\GAME\\BMP",
                                             "D:\\GAME\\PLATFORM\\320", "D:\\GAME\\SOUND\\NOBLOOD", "C:\\DRAVIKO",
                                             "D:\\GAME\\"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(ini.dir(i), expected[size_t(i)]) << "line " << i + 1;
}

TEST_F(DataPathFileTest, Failures_ReturnZeroAndLeaveNoFile) {
  // No game directory on the target.
  EXPECT_EQ(common::CreateIniFile("C:\\NOWHERE\\", "D:\\GAME", 0), 0);
  // A source whose lines would not fit the readers' buffers.
  const std::string longSource = "D:\\" + std::string(125, 'A');
  EXPECT_EQ(common::CreateIniFile("C:\\", longSource.c_str(), 0), 0);
  EXPECT_FALSE(c.exists("DRAVIKO/DRAVIKR.INI"));
  // Set 2 lies outside 0 to kIniSetCount - 1.
  EXPECT_EQ(common::CreateIniFile("C:\\", "D:\\GAME", 2), 0);
}

TEST_F(DataPathFileTest, Reader_TakesLinesByPositionWhateverTheKeys) {
  // Keys are ignored. An empty key still gives p, and only the first '=' splits the line, so M=x=y
  // gives x=y.
  common::DataPathIni ini = read("SOUNDS=s\nmodels=m\nX=b\n=p\nMODELS=q\nM=x=y\nZ=v\n");
  const std::vector<std::string> expected = {"s", "m", "b", "p", "q", "x=y", "v"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(ini.dir(i), expected[size_t(i)]) << "line " << i + 1;
}

TEST_F(DataPathFileTest, Reader_RemovesOnlyLineEnds) {
  struct Case {
    const char* bytes;
    const char* last;  // the value of line 2
  } cases[] = {
      {"A=1\nB=C:\\DRAVIKO", "C:\\DRAVIKO"},      // last line without a line feed keeps its last character
      {"A=1\r\nB=C:\\DRAVIKO\r\n", "C:\\DRAVIKO"},  // CR LF as DOS stores it
      {"A=1\nB=C:\\DRAVIKO\r", "C:\\DRAVIKO"},     // a lone CR at the end
      {"A=1\nB=\n", ""},
  };
  for (const auto& k : cases) EXPECT_EQ(std::string(read(k.bytes, 2).dir(1)), k.last) << k.bytes;
}

TEST_F(DataPathFileTest, Reader_MissingLinesAndEqualsGiveEmptyDirectories) {
  common::DataPathIni ini = read("MODELS=m\nANIMATIONS\nBMPS=b\n");
  EXPECT_STREQ(ini.dir(0), "m");
  EXPECT_STREQ(ini.dir(1), "");
  EXPECT_STREQ(ini.dir(2), "b");
  for (int i = 3; i < 7; ++i) EXPECT_STREQ(ini.dir(i), "") << "line " << i + 1;
}

TEST_F(DataPathFileTest, Reader_SixLinesLeaveTheSeventhUnread) {
  common::DataPathIni ini = read("A=1\nB=2\nC=3\nD=4\nE=5\nF=6\nG=7\n", 6);
  EXPECT_STREQ(ini.dir(5), "6");
  EXPECT_STREQ(ini.dir(6), "");
}

TEST_F(DataPathFileTest, Reader_OverlongLineIsCutAndTheNextKeepsItsPosition) {
  const std::string value(200, 'V');
  common::DataPathIni ini = read("A=" + value + "\nB=2\n", 2);
  // The buffer keeps 142 characters: A= takes 2, leaving 140 V. The other 60 up to the line feed
  // are read and dropped.
  EXPECT_EQ(std::string(ini.dir(0)), value.substr(0, 140));  // 142 characters of the line, key included
  EXPECT_STREQ(ini.dir(1), "2");
}

TEST_F(DataPathFileTest, Reader_ANulByteEndsTheValueButNotTheLine) {
  // Reading always goes on to the line feed. The \0\n line has no '=' before its NUL, so it gives
  // an empty value. In the last case the NUL falls past the 142 characters kept and is dropped
  // with the overflow.
  for (const std::string& first : {std::string("A=1\0x\n", 6), std::string("A=\0\n", 4), std::string("\0\n", 2),
                                   "A=" + std::string(150, 'V') + std::string("\0x\n", 3)}) {
    common::DataPathIni ini = read(first + "B=2\nC=3\n", 3);
    EXPECT_STREQ(ini.dir(1), "2");
    EXPECT_STREQ(ini.dir(2), "3");
  }
}

TEST_F(DataPathFileTest, Reader_MissingFileReadsNothing) {
  common::DataPathIni ini;
  // The reader clears out before it tries to open the file, so this 'x' must be gone after the
  // failure.
  ini.dirs[0][0] = 'x';
  EXPECT_FALSE(common::readDataPathFile("C:\\NONE.INI", 7, ini));
  EXPECT_STREQ(ini.dir(0), "");
}

TEST(DataPathFileName, ReplacesOrAddsTheExtensionOfTheLastComponent) {
  struct Case {
    const char* program;
    const char* ini;
  } cases[] = {
      {"C:\\DRAVIKO\\DRAVIKR.EXE", "C:\\DRAVIKO\\DRAVIKR.ini"},
      {"C:\\DRA.VIK\\DRAVIKR", "C:\\DRA.VIK\\DRAVIKR.ini"},
      {"C:\\GAMES\\A.B.EXE", "C:\\GAMES\\A.B.ini"},
      {"C:DRAVIKPG.EXE", "C:DRAVIKPG.ini"},
      {"DRAVIK", "DRAVIK.ini"},
      {"", ".ini"},
  };
  // A dot only in a directory name is kept and .ini appended. Only the last dot of the last
  // component is replaced. A drive's colon ends a component just as a backslash does.
  for (const auto& k : cases) EXPECT_EQ(common::dataPathFileName(k.program), k.ini) << k.program;
}

}  // namespace data_path_ini_test
