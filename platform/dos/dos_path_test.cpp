// Tests of DOS path syntax: canonical forms, 8.3 truncation, invalid names, devices and wildcard matching.
#include "platform/dos/dos_path.h"

#include <gtest/gtest.h>

namespace pc {
namespace dos_path_test {

// C: is current with GAME as its directory and D: sits in OVX\BLOOD; every other drive stays at
// its root, so relative names resolve against these directories.
DirState state_in_c_game() {
  DirState s;
  s.current_drive = 2;
  s.cwd[2] = {"GAME"};
  s.cwd[3] = {"OVX", "BLOOD"};
  return s;
}

// A case with a non-null canonical must parse to exactly that text; a null canonical means the
// parse must fail with `error`.
struct PathCase {
  const char* text;
  const char* canonical;  // nullptr: expect `error`
  DosError error = DosError::None;
};

// Worked trace from C:\GAME: "a\..\..\b" goes to GAME\A, back to GAME, back to the root, then B,
// giving C:\B. "..\.." climbs above the root and is refused.
TEST(DosPath, Parse_ResolvesAgainstDriveStateToCanonicalForm) {
  const PathCase cases[] = {
      {"readme.txt", "C:\\GAME\\README.TXT"},
      {"\\draviko", "C:\\DRAVIKO"},
      {"/draviko/", "C:\\DRAVIKO"},
      {"C:\\\\DRAVIKO\\\\\\midi", "C:\\DRAVIKO\\MIDI"},        // runs of separators collapse
      {"d:x", "D:\\OVX\\BLOOD\\X"},                             // relative to D:'s own directory
      {"D:", "D:\\OVX\\BLOOD"},
      {"d:\\", "D:\\"},
      {"..\\other\\.\\f", "C:\\OTHER\\F"},
      {"..", "C:\\"},
      {"a\\..\\..\\b", "C:\\B"},
      {"LongFileName.Text", "C:\\GAME\\LONGFILE.TEX"},          // 8.3 truncation
      {"name.", "C:\\GAME\\NAME"},
      {"caf\x82.txt", "C:\\GAME\\CAF\x82.TXT"},                 // code-page bytes pass unchanged
      {"..\\..", nullptr, DosError::PathNotFound},              // above the root
      {"\\..", nullptr, DosError::PathNotFound},
      {"a|b", nullptr, DosError::PathNotFound},
      {"a b", nullptr, DosError::PathNotFound},
      {"a+b", nullptr, DosError::PathNotFound},
      {"a<b", nullptr, DosError::PathNotFound},
      {"a>b", nullptr, DosError::PathNotFound},
      {"x\"y", nullptr, DosError::PathNotFound},
      {"a;b", nullptr, DosError::PathNotFound},
      {"a=b", nullptr, DosError::PathNotFound},
      {"a[1]", nullptr, DosError::PathNotFound},
      {"a,b", nullptr, DosError::PathNotFound},
      {"ab:c", nullptr, DosError::PathNotFound},
      {"tab\there", nullptr, DosError::PathNotFound},
      {"a.b.c", nullptr, DosError::PathNotFound},
      {".hidden", nullptr, DosError::PathNotFound},
      {"*.txt", nullptr, DosError::PathNotFound},               // wildcards only in patterns
      {"", nullptr, DosError::PathNotFound},
      {"1:\\x", nullptr, DosError::InvalidDrive},
  };
  const DirState s = state_in_c_game();
  for (const auto& c : cases) {
    // Tags each failure with the input text, since the loop would otherwise hide which case
    // failed.
    SCOPED_TRACE(c.text);
    const auto r = parse_dos_path(c.text, s);
    if (c.canonical) {
      // ASSERT rather than EXPECT, so canonical() is never read from a failed result.
      ASSERT_TRUE(r.ok()) << dos_error_text(r.error);
      EXPECT_EQ(r.value.canonical(), c.canonical);
    } else {
      EXPECT_EQ(r.error, c.error);
    }
  }
}

// Each "\DIRNAMEn" adds 9 characters: 2 + 8 * 9 = 74. "\ABCD" adds 5 for 79, the limit, while
// "\ABCDE" reaches 80 and is refused.
TEST(DosPath, Parse_CanonicalPathLongerThan79CharactersIsRefused) {
  // A default DirState has C: current and every directory at the root.
  DirState s;
  std::string path = "C:";
  for (int i = 0; i < 8; ++i) path += "\\DIRNAME" + std::to_string(i);  // 2 + 8 * 9 = 74 characters
  ASSERT_TRUE(parse_dos_path(path, s).ok());
  EXPECT_EQ(parse_dos_path(path + "\\ABCD", s).value.canonical().size(), 79u);
  EXPECT_EQ(parse_dos_path(path + "\\ABCDE", s).error, DosError::PathNotFound);
  // Only the canonical length counts: a long spelling of a short path is fine.
  EXPECT_TRUE(parse_dos_path(std::string(60, '\\') + "a\\..\\." + std::string(40, '/') + "B", s).ok());
}

// "C:\" yields the root with no recorded trailing separator. In a pattern, truncation still
// applies after the wildcard: "*.TEXT" becomes "*.TEX".
TEST(DosPath, Parse_TrailingSeparatorAndWildcardsAreRecorded) {
  const DirState s = state_in_c_game();
  EXPECT_TRUE(parse_dos_path("sub\\", s).value.trailing_separator);
  EXPECT_FALSE(parse_dos_path("C:\\", s).value.trailing_separator);
  const auto p = parse_dos_path("D:\\GAME\\*.TEXT", s, PathUse::Pattern);
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p.value.wildcards);
  EXPECT_EQ(p.value.canonical(), "D:\\GAME\\*.TEX");
  EXPECT_EQ(parse_dos_path("*\\x", s, PathUse::Pattern).error, DosError::PathNotFound);  // only the last name
}

// "COM" without a digit and "NULL" are ordinary names. A device name in the last part of a
// directory path still marks the parsed path.
TEST(DosPath, DeviceNames_AreRecognisedWithAnyExtension) {
  EXPECT_EQ(device_of("CON"), DosDevice::Con);
  EXPECT_EQ(device_of("NUL.TXT"), DosDevice::Nul);
  EXPECT_EQ(device_of("PRN"), DosDevice::Unavailable);
  EXPECT_EQ(device_of("AUX.DAT"), DosDevice::Unavailable);
  EXPECT_EQ(device_of("COM3"), DosDevice::Unavailable);
  EXPECT_EQ(device_of("LPT1.X"), DosDevice::Unavailable);
  EXPECT_EQ(device_of("CONFIG.SYS"), DosDevice::None);
  EXPECT_EQ(device_of("COM"), DosDevice::None);
  EXPECT_EQ(device_of("NULL"), DosDevice::None);
  DirState s;
  EXPECT_EQ(parse_dos_path("c:\\game\\nul", s).value.device, DosDevice::Nul);
}

// Unlike parsing, visibility never truncates or drops a dot. "longfilename.txt" and "name." stay
// hidden even though parse_dos_path would accept them.
TEST(DosPath, HostNames_VisibleOnlyWhenAlreadyValid83) {
  std::string dos;
  EXPECT_TRUE(host_name_visible("readme.txt", dos));
  EXPECT_EQ(dos, "README.TXT");
  EXPECT_TRUE(host_name_visible("MAKEFILE", dos));
  for (const char* hidden : {"longfilename.txt", "a.html", ".git", "a b.txt", "x.y.z", "name.", "a+b", "q?.txt"})
    EXPECT_FALSE(host_name_visible(hidden, dos)) << hidden;
}

// A bare "*" has an empty extension field, so it rejects "README.TXT". "A?" matches "A" because
// `?` also matches padding. In "AB*CD.X", the `*` fills the base with `?`, so "CD" never matters.
TEST(DosPath, Patterns_MatchLikeDosNameFields) {
  struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "README.TXT", true},   {"*.*", "MAKEFILE", true},     {"*.*", "..", true},
      {"*", "MAKEFILE", true},       {"*", "README.TXT", false},    // no extension in the pattern
      {"*.TXT", "README.TXT", true}, {"*.TXT", "README.TX", false}, {"R*.T*", "README.TXT", true},
      {"?", "A", true},              {"?", "AB", false},            {"A?", "A", true},
      {"READ?E.*", "README.TXT", true}, {"AB*CD.X", "ABZZZ.X", true},  // text after * is ignored
      {"FILE.TXT", "FILE.TXT", true},   {"FILE.TXT", "FILE.TX", false}, {".", ".", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(match_dos_pattern(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

// Trace of "X?Y*.?" on "ABCDEF.TXT": X, then `?` takes B, then Y, then `*` takes the source's base
// from the fourth character on ("DEF"), and `?` takes T from the extension, giving "XBYDEF.T". A
// pattern without wildcards replaces the name whole.
TEST(DosPath, NamePatterns_BuildCopyTargets) {
  EXPECT_EQ(apply_name_pattern("*.BAK", "README.TXT"), "README.BAK");
  EXPECT_EQ(apply_name_pattern("*.*", "MAKEFILE"), "MAKEFILE");
  EXPECT_EQ(apply_name_pattern("X?Y*.?", "ABCDEF.TXT"), "XBYDEF.T");
  EXPECT_EQ(apply_name_pattern("NEW", "OLD.TXT"), "NEW");
}

}  // namespace dos_path_test
}  // namespace pc
