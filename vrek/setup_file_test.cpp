// Loading kvx.inf through the DOS run time: where the file is looked for, the current board's section,
// version 101 conversion, malformed files refused and the built-in image bound to the board.
#include "vrek/setup_file.h"

#include <gtest/gtest.h>

#include "platform/dos/test_folder.h"
#include "vrek/boards.h"
#include "vrek/discovery.h"
#include "vrek/kvx_inf.h"
#include "vrek/testing/board_machine.h"

namespace vrek {
namespace setup_file_test {

using boardtest::BoardMachine;
using namespace vrek::setup;

// Tests cvnLoadSetupFile on a reference machine whose drive C is a test folder. Each test writes
// kvx.inf bytes built by write_file into GAME or CARD and builds a SetupMachine, which finds and
// selects the board before any load; the loader matches sections against the current board's
// window base, so that order matters. Each test then loads the file and checks UsingBuiltinSetup
// and the section FindSetupSection returns for the board.
std::string as_string(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A one-section file with engine bytes {1, 7, 0, 0}, whose monitor text tells the tests which file
// was actually read.
SetupFile file_for(uint32_t base, const char* monitor) {
  SetupFile f = reference_file(base, {1, 7, 0, 0});
  f.sections[0].monitor = monitor;
  return f;
}

// A reference machine whose drive C is `folder`, started in C:\GAME, with KVX set when given.
struct SetupMachine {
  // Exactly one board must be found and selected, because every later lookup uses currentBoard().
  explicit SetupMachine(const pc::testing::TestFolder& folder, const char* kvx = nullptr)
      : bm(config(folder, kvx)) {
    folder.mkdir("GAME");
    EXPECT_EQ(FindBoards(), 1);
    EXPECT_EQ(cvnSelectHw(&boards().table[0]), 1);
  }
  // KVX is set only when given, so that tests without it take the path where getenv finds nothing
  // and only the current directory is tried.
  static pc::Config config(const pc::testing::TestFolder& folder, const char* kvx) {
    folder.mkdir("GAME");
    pc::Config c = boardtest::board_config("REF", true);
    c.drive('C', folder.str());
    c.cwd("C:\\GAME");
    if (kvx) c.set("env.KVX", kvx);
    return c;
  }
  // The section's offset is its pointer's distance from the image's start, read back into a
  // Section.
  Section section() const { return read_section(SetupImage(), size_t(FindSetupSection() - SetupImage().data())); }
  BoardMachine bm;
};

// With no file, UseDefaultSetup writes the board's window base (0xE0000000 here) and bus transfer
// 0xFFFF into the built-in section, which holds 24 timing sets.
TEST(SetupFile, NoFileAnywhere_BindsTheBuiltinImageToTheBoard) {
  pc::testing::TestFolder folder;
  SetupMachine sm(folder);
  EXPECT_EQ(cvnLoadSetupFile(), 1);
  EXPECT_TRUE(UsingBuiltinSetup());
  const Section s = sm.section();
  EXPECT_EQ(s.window_base, 0xE0000000u);
  EXPECT_EQ(s.bus_transfer, 0xFFFF);
  EXPECT_EQ(s.sets.size(), 24u);
}

// A backslash is appended only when the text lacks one, so both spellings give C:\CARD\kvx.inf.
TEST(SetupFile, KvxDirectoryWithOrWithoutBackslash_OpensTheSameFile) {
  for (const char* kvx : {"C:\\CARD", "C:\\CARD\\"}) {
    SCOPED_TRACE(kvx);
    pc::testing::TestFolder folder;
    folder.write("CARD/KVX.INF", as_string(*write_file(file_for(0xE0000000u, "card dir"))));
    SetupMachine sm(folder, kvx);
    EXPECT_EQ(cvnLoadSetupFile(), 1);
    ASSERT_FALSE(UsingBuiltinSetup());
    EXPECT_EQ(sm.section().monitor, "card dir");
    EXPECT_EQ(sm.section().engine_bytes, (std::array<uint8_t, 4>{1, 7, 0, 0}));
  }
}

// The current directory (C:\GAME) is tried first, and KVX is read only when that fails.
TEST(SetupFile, FileInCurrentDirectory_WinsOverTheKvxDirectory) {
  pc::testing::TestFolder folder;
  folder.write("CARD/KVX.INF", as_string(*write_file(file_for(0xE0000000u, "card dir"))));
  folder.write("GAME/KVX.INF", as_string(*write_file(file_for(0xE0000000u, "current dir"))));
  SetupMachine sm(folder, "C:\\CARD");
  cvnLoadSetupFile();
  EXPECT_EQ(sm.section().monitor, "current dir");
}

TEST(SetupFile, SectionsNamingOtherBoards_GiveTheFirstPresentSection) {
  pc::testing::TestFolder folder;
  SetupFile f;
  f.sections = {file_for(0xD0000u, "vl board").sections[0], file_for(0xAC000u, "isa board").sections[0]};
  // Indexed by slot, giving a section index or -1; slot 1 names section 1 and slot 2 names section
  // 0.
  f.slot_section = {-1, 1, 0, -1, -1, -1, -1};
  folder.write("GAME/KVX.INF", as_string(*write_file(f)));
  SetupMachine sm(folder);
  cvnLoadSetupFile();
  ASSERT_FALSE(UsingBuiltinSetup());
  EXPECT_EQ(sm.section().monitor, "isa board");  // slot 1 is the first present one
}

TEST(SetupFile, Version101File_IsConverted) {
  pc::testing::TestFolder folder;
  SetupFile f = file_for(0xE0000000u, "old file");
  for (TimingSet& t : f.sections[0].sets) t.zoom[0].h_sync_polarity = 1;  // not carried by version 101
  folder.write("GAME/KVX.INF", as_string(*write_file(f, kOldVersion)));
  SetupMachine sm(folder);
  cvnLoadSetupFile();
  ASSERT_FALSE(UsingBuiltinSetup());
  EXPECT_EQ(get_u16(SetupImage(), kVersionOffset), kVersion);
  EXPECT_EQ(SetupImage().size(), kBuiltinSize);
  const Section s = sm.section();
  EXPECT_EQ(s.monitor, "old file");
  // Set 5's first zoom matches the built-in section at offset 48, not the file's polarity of 1.
  EXPECT_EQ(s.sets[5].zoom[0], read_section(builtin_image(), 48).sets[5].zoom[0]);
}

TEST(SetupFile, MalformedFiles_AreRefusedForTheBuiltinImage) {
  const std::vector<uint8_t> good = *write_file(file_for(0xE0000000u, "good"));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // cvnLoadSetupFile returns 1 on every path, so only UsingBuiltinSetup and the bus transfer code
  // of 0xFFFF show the refusal.
  std::vector<Case> cases = {
      {"truncated inside the header", {good.begin(), good.begin() + 40}},
      {"truncated inside the last timing set", {good.begin(), good.end() - 10}},
  };
  {
    auto b = good;
    put_u16(b, kSlotOffsets + 6, 0x7000);  // a slot past the end of the file
    cases.push_back({"offset past the end", b});
  }
  {
    auto b = good;
    // The file holds the sets its count gave, so 25 makes the last set reach past the end.
    put_u16(b, 48 + kSecSetCount, 25);
    cases.push_back({"one timing set more than the file holds", b});
  }
  {
    auto b = good;
    put_u16(b, kVersionOffset, 103);
    cases.push_back({"version 103", b});
  }
  {
    auto b = good;
    b[0] = 't';
    cases.push_back({"banner", b});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::testing::TestFolder folder;
    folder.write("GAME/KVX.INF", as_string(c.bytes));
    SetupMachine sm(folder);
    EXPECT_EQ(cvnLoadSetupFile(), 1);
    EXPECT_TRUE(UsingBuiltinSetup());
    EXPECT_EQ(sm.section().bus_transfer, 0xFFFF);
  }
}

TEST(SetupFile, KvxDirectoryTooLongForThePathBuffer_FallsBack) {
  pc::testing::TestFolder folder;
  // 143 characters plus "\", "kvx.inf" and the terminator make 152 bytes, more than the 148 the
  // buffer allows.
  const std::string dir = "C:\\" + std::string(140, 'A');
  SetupMachine sm(folder, dir.c_str());
  EXPECT_EQ(cvnLoadSetupFile(), 1);
  EXPECT_TRUE(UsingBuiltinSetup());
}

// KVX text of exactly `length` characters naming C:\CARD. A resolved DOS path stops at 79 characters, so
// "\." steps (and a doubled "\" for an even length) pad the text to the lengths the path buffer meets.
std::string card_dir_of_length(size_t length, bool trailing_backslash) {
  std::string dir = "C:\\CARD";
  const size_t body = length - (trailing_backslash ? 1 : 0);
  while (dir.size() + 2 <= body) dir += "\\.";
  if (dir.size() < body) dir.insert(2, "\\");
  if (trailing_backslash) dir += '\\';
  return dir;
}

TEST(SetupFile, KvxDirectoryAtTheEdgeOfThePathBuffer_IsReadWhereItFitsAndIgnoredPastIt) {
  // The buffer holds the directory, "\" (unless the directory ends in one), "kvx.inf" and the terminator.
  struct Case {
    size_t length;
    bool trailing_backslash;
    bool read;
  };
  // Without a trailing backslash, 139 + 1 + 7 + 1 = 148 fits and 140 does not. With one, no
  // separator is added, so 140 + 7 + 1 = 148 fits and 141 does not.
  const Case cases[] = {
      {138, false, true}, {139, false, true}, {140, false, false},
      {139, true, true},  {140, true, true},  {141, true, false},
  };
  for (const Case& c : cases) {
    const std::string dir = card_dir_of_length(c.length, c.trailing_backslash);
    ASSERT_EQ(dir.size(), c.length);
    SCOPED_TRACE(std::to_string(c.length) +
                 (c.trailing_backslash ? " characters ending in \\" : " characters"));
    pc::testing::TestFolder folder;
    folder.write("CARD/KVX.INF", as_string(*write_file(file_for(0xE0000000u, "card dir"))));
    SetupMachine sm(folder, dir.c_str());
    EXPECT_EQ(cvnLoadSetupFile(), 1);
    EXPECT_EQ(UsingBuiltinSetup(), !c.read);
    // When the directory is ignored, the section is the built-in image's, so its monitor text is
    // the one at offset 48 of builtin_image().
    EXPECT_EQ(sm.section().monitor, c.read ? "card dir" : read_section(builtin_image(), 48).monitor);
  }
}

}  // namespace setup_file_test
}  // namespace vrek
