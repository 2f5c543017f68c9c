// Finding files on the shape search path.
#include <gtest/gtest.h>

#include <string>

#include "orvane/test_machine.h"

namespace shape_path_test {

using orvane::testing::LibraryTest;

struct ShapeFiles : LibraryTest {
  void SetUp() override {
    LibraryTest::SetUp();
    folder.write("MODELS/BOX.OVX", "x");
    folder.write("PICS/SKY.BMP", "x");
    folder.write("PICS/BOX.OVX", "x");
    folder.mkdir("PICS/DIR.BMP");
  }
  static std::string find(const char* name) {
    const char* p = OvFindShapeFile(name);
    return p ? p : "(none)";
  }
};

TEST_F(ShapeFiles, RelativeNames_AreFoundUnderTheFirstEntryThatHasThem) {
  ASSERT_EQ(OvSetShapePath("C:\\MODELS;C:\\PICS;", 1), 1);
  struct Case {
    const char* name;
    std::string found;
  };
  const Case cases[] = {
      {"sky.bmp", "C:\\PICS\\sky.bmp"},      // only under the second entry
      {"BOX.OVX", "C:\\MODELS\\BOX.OVX"},    // the first entry wins
      {"NONE.BMP", "(none)"},
      {"DIR.BMP", "(none)"},                 // a directory is not a file to read
  };
  for (const Case& c : cases) EXPECT_EQ(find(c.name), c.found) << c.name;

  ASSERT_EQ(OvSetShapePath("C:\\MODELS;;C:\\PICS", 1), 1);
  EXPECT_EQ(find("SKY.BMP"), "(none)");  // an empty entry ends the search
  EXPECT_EQ(find("BOX.OVX"), "C:\\MODELS\\BOX.OVX");
  EXPECT_EQ(OvGetError(), 0);  // a search records no error
}

TEST_F(ShapeFiles, AbsoluteNames_AreTestedAsTheyStand) {
  ASSERT_EQ(OvSetShapePath("C:\\MODELS", 1), 1);
  EXPECT_EQ(find("C:\\PICS\\SKY.BMP"), "C:\\PICS\\SKY.BMP");
  EXPECT_EQ(find("\\PICS\\SKY.BMP"), "\\PICS\\SKY.BMP");
  EXPECT_EQ(find("C:\\MODELS\\SKY.BMP"), "(none)");
  EXPECT_EQ(find("C:SKY.BMP"), "(none)");  // never joined with an entry
}

TEST_F(ShapeFiles, JoinedPathsLongerThanTheFoundPathBuffer_ArePassedOverNotCut) {
  folder.write("PICS/SKYX.BM", "x");
  folder.write("PICS/SKYX.BMP", "x");
  // Entry, separator and name take 512 characters: one more than the buffer holds. Cut to 511 they
  // would name SKYX.BM, which exists.
  std::string entry = "C:\\PICS";
  for (int i = 0; i < 248; ++i) entry += "\\.";
  ASSERT_EQ(entry.size() + 1 + 8, size_t(OvFoundPathSize));
  ASSERT_EQ(OvSetShapePath(entry.c_str(), 1), 1);
  EXPECT_EQ(find("SKYX.BMP"), "(none)");
  // One character shorter, the joined path fits and is found.
  ASSERT_EQ(OvSetShapePath(entry.substr(0, entry.size() - 2).c_str(), 1), 1);
  EXPECT_EQ(find("SKYX.BMP"), entry.substr(0, entry.size() - 2) + "\\SKYX.BMP");
}

}  // namespace shape_path_test
