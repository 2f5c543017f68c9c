// Byte order, the word and token readers and the file-name helpers, on files of the virtual drives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "orvane/test_machine.h"
#include "platform/dos/dos.h"

namespace file_utils_test {

using orvane::testing::LibraryTest;

// Writes the text into the test folder, then opens it through drive C with the given mode.
struct FileUtils : LibraryTest {
  dos::FILE* open(const std::string& name, const std::string& text, const char* mode = "r") {
    folder.write(name, text);
    dos::FILE* f = dos::fopen(("C:\\" + name).c_str(), mode);
    // A failed open is reported but is not fatal, and the caller gets the null pointer.
    EXPECT_NE(f, nullptr);
    return f;
  }
};

TEST_F(FileUtils, SwapBytes_ReversesWholeUnits_AndRefusesOtherUnitSizes) {
  struct Case {
    int32_t count, unit;
    const char* want;
    int32_t result;
  };
  // On "123456", unit 4 reverses bytes 0..3 and leaves "56", since a whole unit no longer fits.
  // Unit 2 swaps each pair, a count of 5 leaves the odd last byte in place, and unit 3 is refused
  // with the buffer untouched.
  const Case cases[] = {
      {6, 4, "432156", 1}, {6, 2, "214365", 1}, {6, 1, "123456", 1}, {5, 2, "21435", 1}, {6, 3, "123456", 0},
  };
  for (const Case& c : cases) {
    char buf[7] = "123456";
    EXPECT_EQ(OvSwapBytes(buf, c.count, c.unit), c.result);
    EXPECT_EQ(std::string(buf, size_t(c.count)), c.want) << c.unit;
  }
  EXPECT_EQ(OvGetError(), OvErrPendingLimit);  // codes above 70 pend as 70
  EXPECT_EQ(OvGetRawError(), OvErrBadSwapSize);
}

TEST_F(FileUtils, SwappedReadAndWrite_RoundTripBigEndianRecords) {
  dos::FILE* f = dos::fopen("C:\\REC.BIN", "wb");
  ASSERT_NE(f, nullptr);
  uint32_t words[2] = {0x4B4D5754, 0x00000010};
  // With units of 4, each word goes into the file most significant byte first, as the expected
  // bytes below show.
  EXPECT_EQ(OvWriteSwapped(f, words, 8, 4), 8);
  EXPECT_EQ(words[0], 0x4B4D5754u);  // the caller's buffer is back in its own order
  dos::fclose(f);
  EXPECT_EQ(folder.read("REC.BIN"), std::string("KMWT\0\0\0\x10", 8));

  f = dos::fopen("C:\\REC.BIN", "rb");
  uint32_t back[2] = {};
  // Reading swaps again, so the words return to their values in memory.
  EXPECT_EQ(OvReadSwapped(f, back, 8, 4), 8);
  EXPECT_EQ(back[0], 0x4B4D5754u);
  EXPECT_EQ(back[1], 16u);
  // At the end of the file no byte is read, which records OvErrReadFailed.
  EXPECT_EQ(OvReadSwapped(f, back, 4, 4), 0);  // nothing left
  EXPECT_EQ(OvGetError(), OvErrReadFailed);
  dos::fclose(f);
}

TEST_F(FileUtils, WordReader_SkipsCommentsAcrossLines_AndRealsPassOverNonNumbers) {
  // The first word starts with '#', so the whole first line is dropped. After 12, the '#' drops
  // "inline 99".
  dos::FILE* f = open("SHAPE.TXT", "# header comment 1 2\n  12 # inline 99\nword\tnotanumber # more\n2.5 -7 end");
  int32_t i = 0;
  EXPECT_EQ(OvScanInt(f, &i), 1);
  EXPECT_EQ(i, 12);
  double d = 0;
  EXPECT_EQ(OvScanReal(f, &d), 1);  // passes "word" and "notanumber"
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(OvScanInt(f, &i), 1);
  EXPECT_EQ(i, -7);
  EXPECT_EQ(OvScanInt(f, &i), 0);  // "end" is no number
  EXPECT_EQ(OvScanReal(f, &d), 0);  // end of the stream
  dos::fclose(f);

  f = open("S2.TXT", "3 4 name 1.5 bad");
  int32_t a = 0, b = 0;
  char word[251];
  // d and D read 3 and 4, s reads "name" and f reads 1.5, so all four letters count.
  EXPECT_EQ(OvScan(f, "dDsf", &a, &b, word, &d), 4);
  EXPECT_EQ(b, 4);
  EXPECT_STREQ(word, "name");
  // "bad" is consumed but is no integer, so no item is counted.
  EXPECT_EQ(OvScan(f, "d", &a), 0);
  // 'x' is no format letter, so nothing is read and OvErrBadFormatLetter is recorded.
  EXPECT_EQ(OvScan(f, "x", &a), 0);
  EXPECT_EQ(OvGetError(), OvErrPendingLimit);
  EXPECT_EQ(OvGetRawError(), OvErrBadFormatLetter);
  dos::fclose(f);
}

TEST_F(FileUtils, WordReader_CutsOverlongWordsToTheBuffer) {
  // The reader keeps at most 250 of the 300 characters, and the copy into 8 bytes keeps 7 plus the
  // terminator.
  dos::FILE* f = open("LONG.TXT", std::string(300, 'w') + " 5");
  char small[8];
  EXPECT_EQ(OvScanWord(f, small, sizeof small), 1);
  EXPECT_STREQ(small, "wwwwwww");
  int32_t v = 0;
  EXPECT_EQ(OvScanInt(f, &v), 1);  // the rest of the long word was consumed
  EXPECT_EQ(v, 5);
  dos::fclose(f);
}

TEST_F(FileUtils, TokenReader_StaysOnItsLine_AndReadsQuotedText) {
  dos::FILE* f = open("MODEL.OVX", "   \nClumpBegin  \"a \\\"quoted\\\" name\" 42\n\"\" 1.5\n\"open quote\nlast");
  char tok[64];
  EXPECT_EQ(OvReadToken(f, tok, sizeof tok), 0);  // a blank line: the line feed stays unread
  EXPECT_EQ(dos::fgetc(f), '\n');
  EXPECT_EQ(OvReadToken(f, tok, sizeof tok), 1);
  EXPECT_STREQ(tok, "ClumpBegin");
  EXPECT_EQ(OvReadToken(f, tok, sizeof tok), 1);
  // Inside quotes a backslash takes the next quote as text instead of ending the token.
  EXPECT_STREQ(tok, "a \"quoted\" name");
  int32_t i = 0;
  EXPECT_EQ(OvReadTokenInt(f, &i), 1);
  EXPECT_EQ(i, 42);
  // The reader skips blanks but not line feeds, so after 42 it meets '\n', returns an empty token
  // and leaves the line feed unread.
  EXPECT_EQ(OvReadToken(f, tok, sizeof tok), 0);
  EXPECT_EQ(dos::fgetc(f), '\n');
  EXPECT_EQ(OvReadToken(f, tok, sizeof tok), 0);  // empty quotes
  double a = 0, b = 0;
  // The second f meets the line feed, an empty token, so only one item counts.
  EXPECT_EQ(OvReadTokens(f, "ff", &a, &b), 1);  // one number on the line
  EXPECT_EQ(a, 1.5);
  EXPECT_EQ(dos::fgetc(f), '\n');
  EXPECT_EQ(OvReadToken(f, tok, 5), 1);  // an unclosed quote ends at the line end; 4 kept
  EXPECT_STREQ(tok, "open");
  EXPECT_EQ(dos::fgetc(f), '\n');
  EXPECT_EQ(OvReadTokens(f, "s", tok), 1);
  EXPECT_STREQ(tok, "last");
  // The end of the stream gives -1, which tells it apart from an empty token.
  EXPECT_EQ(OvReadToken(f, tok, sizeof tok), -1);
  dos::fclose(f);

  f = open("C.OVX", "# comment\n");
  // A token starting with '#' is never converted, so the integer reader returns 0.
  EXPECT_EQ(OvReadTokenInt(f, &i), 0);
  EXPECT_EQ(OvReadTokens(f, "q", tok), 0);
  EXPECT_EQ(OvGetError(), OvErrPendingLimit);
  EXPECT_EQ(OvGetRawError(), OvErrBadFormatLetter);
  dos::fclose(f);
}

TEST_F(FileUtils, FileNames_AbsoluteJoinExtensionBaseNameAndCase) {
  struct Abs {
    const char* name;
    int32_t absolute;
  };
  // Absolute means a leading backslash, or an ASCII letter followed by a colon. "1:" has no
  // letter, and the empty name is not absolute.
  for (Abs c : {Abs{"\\MODELS\\A.OVX", 1}, Abs{"c:A.OVX", 1}, Abs{"Z:\\X", 1}, Abs{"1:X", 0}, Abs{"MODELS\\A", 0},
                Abs{"", 0}}) {
    EXPECT_EQ(OvIsAbsolutePath(c.name), c.absolute) << c.name;
  }
  char out[16];
  EXPECT_STREQ(OvJoinPath(out, sizeof out, "C:\\GAME", "A.OVX"), "C:\\GAME\\A.OVX");
  // "C:\\GAMES\\LONGER.OVX" is 19 characters, more than the 15 that fit in 16 bytes.
  EXPECT_EQ(OvJoinPath(out, sizeof out, "C:\\GAMES", "LONGER.OVX"), nullptr);  // does not fit

  std::strcpy(out, "untouched");
  // The name already holds '.', the extension's first character, so nothing is written.
  EXPECT_EQ(OvAddExtension("ROBOT.BMP", ".ras", out, sizeof out), nullptr);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(OvAddExtension("..\\ROBOT", ".ras", out, sizeof out), nullptr);  // any '.' counts
  // "ROBOT" holds no '.', so ".ras" is appended.
  EXPECT_STREQ(OvAddExtension("ROBOT", ".ras", out, sizeof out), "ROBOT.ras");

  struct Base {
    const char* path;
    const char* base;
  };
  // The base starts after the last backslash or a drive colon and ends before the last dot. In
  // "DIR.X\\NAME" the dot lies before the backslash and is ignored.
  for (Base c : {Base{"C:\\DATA\\MODELS\\KNIGHT.OVX", "KNIGHT"}, Base{"D:SWORD.BMP", "SWORD"}, Base{"PLAIN", "PLAIN"},
                 Base{"A.B.C", "A.B"}, Base{"DIR.X\\NAME", "NAME"}}) {
    char b[16];
    char* end = OvBaseName(c.path, b, sizeof b);
    EXPECT_STREQ(b, c.base) << c.path;
    // The returned pointer is at the terminator, so a caller can append directly after the base.
    EXPECT_EQ(end, b + std::strlen(c.base));
  }
  EXPECT_EQ(OvSameNameNoCase("Knight.OVX", "KNIGHT.ovx"), 1);
  EXPECT_EQ(OvSameNameNoCase("A_1", "a_1"), 1);
  // '[' and '{' differ by the same offset as the two cases of a letter, but only a to z are
  // folded.
  EXPECT_EQ(OvSameNameNoCase("A[", "a{"), 0);  // only letters fold
  // A name that matches as a prefix still differs, because the lengths differ.
  EXPECT_EQ(OvSameNameNoCase("AB", "A"), 0);
}

TEST_F(FileUtils, FileAccess_TestsReadingOrWriting) {
  folder.write("HERE.TXT", "x");
  // Mode 2 tests writing and any other mode tests reading; 0 means allowed and -1 means not.
  EXPECT_EQ(OvFileAccess("C:\\HERE.TXT", 0), 0);
  EXPECT_EQ(OvFileAccess("C:\\HERE.TXT", 2), 0);
  EXPECT_EQ(OvFileAccess("C:\\MISSING.TXT", 0), -1);
}

TEST_F(FileUtils, AllocZeroed_GivesZeroBytes) {
  // 10 items of 7 bytes make the 70 bytes checked below.
  auto* p = static_cast<uint8_t*>(OvAllocZeroed(10, 7));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 70; ++i) EXPECT_EQ(p[i], 0);
  OvFree(p);
}

}  // namespace file_utils_test
