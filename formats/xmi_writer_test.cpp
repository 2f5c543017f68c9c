// The XMIDI writer against songs whose bytes are written out by hand.
#include "formats/xmi_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xmi {
namespace xmi_writer_test {

using Bytes = std::vector<uint8_t>;

// Bytes from a mix of text (chunk identifiers) and numbers.
struct B {
  Bytes v;
  B& s(const char* text) {
    for (; *text; ++text) v.push_back(uint8_t(*text));
    return *this;
  }
  B& n(std::initializer_list<int> bytes) {
    for (int b : bytes) v.push_back(uint8_t(b));
    return *this;
  }
  // Most significant byte first, as chunk lengths are written.
  B& be32(uint32_t x) { return n({int(x >> 24), int(x >> 16 & 0xFF), int(x >> 8 & 0xFF), int(x & 0xFF)}); }
};

// A parse failure is reported with its message and yields no bytes, so the comparison that follows
// fails too.
Bytes song_of(const std::string& text) {
  std::string error;
  auto song = parse_event_list(text, &error);
  EXPECT_TRUE(song) << error;
  return song ? write_song(*song) : Bytes{};
}

TEST(XmiWriter, ASingleFormHoldsTheUsedProgramsAndTheEventsEndingInMeta2F) {
  // The FORM length of 36 is 4 for XMID, 8 + 4 for TIMB and 8 + 12 for EVNT. The 12 event bytes
  // are even, so there is no pad.
  const Bytes got = song_of(
      "container form\n"
      "program 0 5      # timbre (5, bank 0)\n"
      "program 9 3      # drums: not a timbre\n"
      "note 0 60 100 10\n"
      "wait 10\n");
  // Events: C0 05, C9 03, 90 3C 64 0A, interval 0A, FF 2F 00 = 12 bytes.
  const Bytes want = B{}
                         .s("FORM").be32(4 + 12 + 20).s("XMID")
                         .s("TIMB").be32(4).n({1, 0, 5, 0})
                         .s("EVNT").be32(12).n({0xC0, 5, 0xC9, 3, 0x90, 60, 100, 10, 10, 0xFF, 0x2F, 0})
                         .v;
  EXPECT_EQ(got, want);
}

TEST(XmiWriter, ADirectoryAndACatOfThreeWithBranchesPaddingAndLongWaits) {
  // Three sequences in the default directory. The first takes its timbre (7, bank 2) from cc 114,
  // the second lists one by hand, and the third has no TIMB and no end.
  const Bytes got = song_of(
      "sequence\n"
      "cc 1 114 2\n"
      "program 1 7\n"
      "program 1 7      # used twice, listed once\n"
      "tempo 500000\n"
      "timesig 6 8\n"
      "wait 300\n"
      "note 2 64 90 200\n"
      "sequence\n"
      "timbre 10 3\n"
      "branch 4\n"
      "bend 0 8192\n"
      "branch -1\n"
      "sysex 7E 09\n"
      "end\n"
      "sequence\n"
      "notimb\n"
      "noend\n"
      "raw 90 3C\n");
  // Sequence 0: B1 72 02, C1 07, C1 07, FF 51 03 07 A1 20, FF 58 04 06 03 18 08, 7F 7F 2E,
  // 92 40 5A 81 48 (200 = 1*128 + 72), FF 2F 00: 35 bytes, one pad byte.
  const Bytes ev0 = {0xB1, 114, 2,    0xC1, 7,    0xC1, 7,    0xFF, 0x51, 3,    0x07, 0xA1,
                     0x20, 0xFF, 0x58, 4,    6,    3,    24,   8,    127,  127,  46,   0x92,
                     64,   90,   0x81, 0x48, 0xFF, 0x2F, 0,    0};
  // Sequence 1: E0 00 40 (marker 4 at 0), F0 02 7E 09 (marker -1 at 3), FF 2F 00: 10 bytes.
  const Bytes ev1 = {0xE0, 0, 64, 0xF0, 2, 0x7E, 9, 0xFF, 0x2F, 0};
  B want;
  // XDIR 4 bytes plus the INFO header 8 and its 2-byte count of 3 make 14.
  want.s("FORM").be32(4 + 10).s("XDIR").s("INFO").be32(2).n({3, 0});
  // form0 has XMID 4, TIMB 12, EVNT header 8 and 32 event bytes including the pad. form1 adds RBRN
  // 8 + 14, and form2 holds only XMID and EVNT 8 + 2.
  const uint32_t form0 = 4 + 12 + 8 + 32, form1 = 4 + 12 + 22 + 8 + 10, form2 = 4 + 8 + 2;
  // The CAT length counts XMID and each FORM with its 8-byte header.
  want.s("CAT ").be32(4 + 8 + form0 + 8 + form1 + 8 + form2).s("XMID");
  want.s("FORM").be32(form0).s("XMID").s("TIMB").be32(4).n({1, 0, 7, 2}).s("EVNT").be32(32);
  want.v.insert(want.v.end(), ev0.begin(), ev0.end());
  want.s("FORM").be32(form1).s("XMID").s("TIMB").be32(4).n({1, 0, 10, 3});
  // Count 2, then marker 4 at offset 0 and marker -1 (FF FF) at offset 3, just after E0 00 40.
  want.s("RBRN").be32(14).n({2, 0, 4, 0, 0, 0, 0, 0, 0xFF, 0xFF, 3, 0, 0, 0});
  want.s("EVNT").be32(10);
  want.v.insert(want.v.end(), ev1.begin(), ev1.end());
  want.s("FORM").be32(form2).s("XMID").s("EVNT").be32(2).n({0x90, 0x3C});
  // Comparing sizes first reports a length mismatch plainly before the byte comparison.
  EXPECT_EQ(got.size(), want.v.size());
  EXPECT_EQ(got, want.v);
  // The sizes add up: no chunk has an odd length.
  EXPECT_EQ(ev0.size() % 2, 0u);
}

TEST(XmiWriter, VariableLengthNumbersTakeSevenBitsABytePastTheFirst) {
  struct Case {
    uint32_t value;
    Bytes bytes;
  } cases[] = {{0, {0}},
               {127, {0x7F}},
               {128, {0x81, 0x00}},
               {16383, {0xFF, 0x7F}},
               {16384, {0x81, 0x80, 0x00}},
               {(1u << 28) - 1, {0xFF, 0xFF, 0xFF, 0x7F}}};
  // 16384 is 1 * 128^2, so it needs three groups, 81h 80h 00h; the last byte of each case is below
  // 80h.
  for (const Case& c : cases) {
    Bytes out;
    put_varlen(out, c.value);
    EXPECT_EQ(out, c.bytes) << c.value;
  }
  Bytes out;
  // 2^28 would need a fifth group, so it is refused.
  EXPECT_THROW(put_varlen(out, 1u << 28), std::invalid_argument);
}

TEST(XmiWriter, BadListsNameTheirLine) {
  struct Case {
    const char *text, *error;
  } cases[] = {
      {"", "no events"},
      {"note 0 60 100\n", "line 1: 'note' takes 4 values"},
      {"wait 1\ncc 16 7 100\n", "line 2: 16 is not 0 to 15"},
      {"program 0 128\n", "line 1: 128 is not 0 to 127"},
      {"timesig 6 7\n", "line 1: a time signature's denominator is a power of two up to 128"},
      {"sysex 7E 1FF\n", "line 1: '1FF' is not a hex byte"},
      {"tempo fast\n", "line 1: 'fast' is not a number"},
      {"wait 1\nend\nwait 2\n", "line 3: events after 'end'"},
      {"container form\nwait 1\nsequence\n", "line 3: a single form holds one sequence"},
      {"wait 1\ncontainer cat\n", "line 2: 'container' comes before the first sequence"},
      {"blah 1\n", "line 1: unknown directive 'blah'"},
  };
  // The empty list fails after reading and has no line prefix. Each other fault names the line
  // being read, including those raised inside EventWriter such as the time signature check.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_event_list(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace xmi_writer_test
}  // namespace xmi
