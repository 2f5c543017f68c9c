// Tests of the kvx.inf format: writing and reading back, the soundness checks, version 101 conversion and
// the built-in image.
#include "vrek/kvx_inf.h"

#include <gtest/gtest.h>

namespace vrek::setup {
namespace kvx_inf_test {

// Fills the fourteen 16-bit fields with base, base+1, ... base+13 in declaration order. Every
// field therefore holds a different value, so a writer or reader that swaps or shifts two fields
// fails the round trip. For example, base 10 gives h_visible 10 and v_sync_polarity 23.
TimingBlock block(int32_t clock, int16_t base) {
  TimingBlock b;
  b.clock_khz = clock;
  int16_t* w[] = {&b.h_visible,  &b.h_front_porch, &b.h_sync,   &b.h_back_porch, &b.h_overscan,
                  &b.v_visible,  &b.v_front_porch, &b.v_sync,   &b.v_back_porch, &b.v_overscan,
                  &b.overscan_enable, &b.interlace, &b.h_sync_polarity, &b.v_sync_polarity};
  for (int i = 0; i < 14; ++i) *w[i] = int16_t(base + i);
  return b;
}

// Set k gets resolution k%8 and depth 8<<(k%3), so k = 0, 1, 2 give depths 8, 16, 32. The middle
// zoom has clock -1, but its other words still hold values, so the round-trip comparison checks
// them too.
Section section(uint32_t base, int sets, int16_t seed) {
  Section s;
  s.window_base = base;
  s.bus_transfer = 1;
  s.engine_bytes = {1, 7, 0, 0};
  s.monitor = "Test monitor " + std::to_string(seed);
  s.monitor_words = {0, -1, 1, 0, 0, -1, 0, 1};
  for (int k = 0; k < sets; ++k) {
    TimingSet t;
    t.resolution = int16_t(k % 8);
    t.depth = int16_t(8 << (k % 3));
    t.zoom = {block(25000 + k, int16_t(seed + k)), block(-1, int16_t(seed + 100)), block(12000, int16_t(seed + 7))};
    s.sets.push_back(t);
  }
  return s;
}

// Slots 0 and 3 share section 0, which has three sets. Slots 2 and 6 share section 1, which has
// two sets. Slots 1, 4 and 5 are absent.
SetupFile two_section_file() {
  SetupFile f;
  f.sections = {section(0xE0000000u, 3, 10), section(0xAC000u, 2, 40)};
  f.slot_section = {0, -1, 1, 0, -1, -1, 1};
  return f;
}

// Version 101 has no polarity words, so a converted file holds zeros there. This brings the
// expected file into line with that.
void drop_polarity(SetupFile& f) {
  for (Section& s : f.sections)
    for (TimingSet& t : s.sets)
      for (TimingBlock& b : t.zoom) b.h_sync_polarity = b.v_sync_polarity = 0;
}

TEST(KvxInf, WrittenFile_ReadsBackEqual) {
  const SetupFile f = two_section_file();
  const auto bytes = write_file(f);
  ASSERT_TRUE(bytes);
  // 48 + 2 × 92 + 5 × 100 = 732 bytes: the header, two section headers and five sets, with each
  // section written once however many slots name it.
  EXPECT_EQ(bytes->size(), kHeaderSize + 2 * kSectionHeaderSize + 5 * kSetSize);
  ASSERT_TRUE(image_is_sound(*bytes));
  const SetupFile back = read_file(*bytes);
  EXPECT_EQ(back.sections, f.sections);
  EXPECT_EQ(back.slot_section, f.slot_section);
  // Slots sharing a section share its offset; absent slots hold -1.
  EXPECT_EQ(get_s16(*bytes, kSlotOffsets + 0), 48);
  EXPECT_EQ(get_s16(*bytes, kSlotOffsets + 6), 48);
  EXPECT_EQ(get_s16(*bytes, kSlotOffsets + 2), -1);
  // The second section starts after the first section's header and its three sets: 48 + 92 + 300 =
  // 440.
  EXPECT_EQ(get_s16(*bytes, kSlotOffsets + 4), int16_t(48 + 92 + 300));
}

// The monitor text is zero-terminated inside its 64 bytes: a longer description keeps its first 63
// characters and the zero, and the monitor words after it are untouched.
TEST(KvxInf, LongMonitorText_IsCutTo63CharactersAndItsZero) {
  std::string text;
  for (int i = 0; i < 70; ++i) text += char('A' + i % 26);
  for (const uint16_t version : {kVersion, kOldVersion}) {
    SCOPED_TRACE(version);
    SetupFile f = two_section_file();
    f.sections[0].monitor = text;
    const auto bytes = write_file(f, version);
    ASSERT_TRUE(bytes);
    // The first section is written at offset 48, so its text starts at 58.
    const size_t at = kHeaderSize + kSecMonitorText;
    EXPECT_EQ(std::string(bytes->begin() + at, bytes->begin() + at + 63), text.substr(0, 63));
    EXPECT_EQ((*bytes)[at + 63], 0);
    // section() sets monitor words 0 and -1 first, so these show the cut text did not spill past
    // its 64 bytes.
    EXPECT_EQ(get_s16(*bytes, kHeaderSize + kSecMonitorWords), 0);
    EXPECT_EQ(get_s16(*bytes, kHeaderSize + kSecMonitorWords + 2), -1);
    // read_section decodes only version 102 layouts.
    if (version == kVersion) {
      EXPECT_EQ(read_section(*bytes, kHeaderSize).monitor, text.substr(0, 63));
    }
  }
}

TEST(KvxInf, ReferenceFile_IsTheBuiltinImageByteForByte) {
  const auto bytes = write_file(reference_file());
  ASSERT_TRUE(bytes);
  const auto builtin = builtin_image();
  ASSERT_EQ(bytes->size(), builtin.size());
  EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), builtin.begin()));
}

TEST(KvxInf, BuiltinImage_HoldsTheDocumentedTimings) {
  const auto img = builtin_image();
  ASSERT_TRUE(image_is_sound(img));
  // The banner is 21 bytes with no terminator; byte 21 is the first free byte.
  EXPECT_EQ(img[21], 0);  // banner followed by a zero byte
  EXPECT_EQ(get_u16(img, kVersionOffset), 102);
  // All seven slots name the single section at 48.
  for (int s = 0; s < kSlots; ++s) EXPECT_EQ(get_s16(img, kSlotOffsets + 2 * size_t(s)), 48);
  const Section sec = read_section(img, 48);
  EXPECT_EQ(sec.window_base, 0x80000000u);
  EXPECT_EQ(sec.bus_transfer, 0);
  EXPECT_EQ(sec.monitor, "Multi-freq up to 1600 X 1200 @60Hz on /2+");
  ASSERT_EQ(sec.sets.size(), 24u);
  struct Row {
    int set;
    int16_t code, depth;
    int32_t clock;
    int16_t hv, hbp, vv, vbp;
  };
  // Set index = code × 3 + depth position (8→0, 16→1, 32→2). For example, set 13 is code 4 at
  // depth 16: 12 + 1.
  const Row rows[] = {
      {0, 0, 8, 27500, 640, 96, 400, 36},      {4, 1, 16, 40500, 800, 128, 600, 14},
      {8, 2, 32, 65000, 1024, 160, 768, 29},   {11, 3, 32, 80500, 1152, 160, 882, 16},
      {13, 4, 16, 110000, 1280, 288, 1024, 26}, {15, 5, 8, 156000, 1600, 256, 1200, 48},
      {19, 6, 16, 24546, 640, 48, 480, 32},    {23, 7, 32, 29500, 768, 80, 576, 35},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.set);
    const TimingSet& t = sec.sets[size_t(r.set)];
    EXPECT_EQ(t.resolution, r.code);
    EXPECT_EQ(t.depth, r.depth);
    EXPECT_EQ(t.zoom[0].clock_khz, r.clock);
    EXPECT_EQ(t.zoom[0].h_visible, r.hv);
    EXPECT_EQ(t.zoom[0].h_back_porch, r.hbp);
    EXPECT_EQ(t.zoom[0].v_visible, r.vv);
    EXPECT_EQ(t.zoom[0].v_back_porch, r.vbp);
    EXPECT_EQ(t.zoom[0].interlace, 0);
    // The built-in sets carry timings for zoom factor 1 only.
    EXPECT_EQ(t.zoom[1].clock_khz, -1);
    EXPECT_EQ(t.zoom[2].clock_khz, -1);
  }
}

TEST(KvxInf, FlightGameBuiltin_DiffersInWindowBaseAndCodeZeroLines) {
  const auto std_img = builtin_image(BuiltinVariant::Standard);
  const auto fl_img = builtin_image(BuiltinVariant::FlightGame);
  const Section a = read_section(std_img, 48), b = read_section(fl_img, 48);
  EXPECT_EQ(b.window_base, 0xCC000u);
  for (size_t k = 0; k < 24; ++k) {
    // The first three sets are code 0 at depths 8, 16 and 32.
    const int16_t want = k < 3 ? 480 : a.sets[k].zoom[0].v_visible;
    EXPECT_EQ(b.sets[k].zoom[0].v_visible, want) << k;
  }
  int differing = 0;
  for (size_t i = 0; i < std_img.size(); ++i) differing += std_img[i] != fl_img[i];
  EXPECT_EQ(differing, 3 + 3);  // three window-base bytes (0x80000000 -> 0x000CC000), three line counts
}

TEST(KvxInf, Version101_ConvertsToTheSameFileWithPolarityZero) {
  SetupFile f = two_section_file();
  const auto old_bytes = write_file(f, kOldVersion);
  ASSERT_TRUE(old_bytes);
  // 48 + 2 × 92 + 5 × 88 = 672, with sets 12 bytes shorter than in version 102.
  EXPECT_EQ(old_bytes->size(), kHeaderSize + 2 * kSectionHeaderSize + 5 * kOldSetSize);
  const auto conv = ConvertSetup101(*old_bytes);
  ASSERT_TRUE(conv);
  drop_polarity(f);
  const auto expected = write_file(f);
  EXPECT_EQ(*conv, *expected);
}

// Seven slots naming one section convert to a single section: 48 + 92 + 500 = 640 bytes.
TEST(KvxInf, Version101_SevenSlotsSharingOneSection_GiveOneSectionAt48) {
  SetupFile f;
  f.sections = {section(0xD0000u, 5, 3)};
  f.slot_section.fill(0);
  const auto conv = ConvertSetup101(*write_file(f, kOldVersion));
  ASSERT_TRUE(conv);
  EXPECT_EQ(conv->size(), 48u + 92 + 5 * 100);
  for (int s = 0; s < kSlots; ++s) EXPECT_EQ(get_s16(*conv, kSlotOffsets + 2 * size_t(s)), 48);
}

// The negative count passes the soundness check, since there are no sets to read, but
// ConvertSetup101 refuses it.
TEST(KvxInf, Version101_WithNegativeSetCount_IsNotConverted) {
  SetupFile f;
  f.sections = {section(0xD0000u, 0, 3)};
  f.sections[0].count_override = -1;
  f.slot_section = {0, -1, -1, -1, -1, -1, -1};
  const auto old_bytes = write_file(f, kOldVersion);
  ASSERT_TRUE(image_is_sound(*old_bytes));
  EXPECT_FALSE(ConvertSetup101(*old_bytes));
}

TEST(KvxInf, MalformedImages_AreNotSound) {
  const std::vector<uint8_t> good = *write_file(two_section_file());
  ASSERT_TRUE(image_is_sound(good));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  // 47 bytes is one short of the 48-byte header.
  cases.push_back({"header cut", {good.begin(), good.begin() + 47}});
  cases.push_back({"last set cut by one byte", {good.begin(), good.end() - 1}});
  // The second section starts at 440; 91 bytes is one short of its 92-byte header.
  cases.push_back({"second section header cut", {good.begin(), good.begin() + 48 + 92 + 300 + 91}});
  {
    auto b = good;
    // Slot 6's offset sits at 34 + 12 and is pointed at the file's end, where a section header
    // would have no bytes.
    put_u16(b, kSlotOffsets + 12, uint16_t(good.size()));  // a slot pointing at the end of the file
    cases.push_back({"offset at end", b});
  }
  {
    auto b = good;
    put_u16(b, kSlotOffsets + 4, 0x7FFF);  // far past the end
    cases.push_back({"offset past end", b});
  }
  {
    auto b = good;
    // The second section's count at 440 + 90 goes from 2 to 3, so a third set would need 100 bytes
    // past the end.
    put_u16(b, 48 + 92 + 300 + kSecSetCount, 3);  // the last section claims one set more than the file holds
    cases.push_back({"count past end", b});
  }
  {
    auto b = good;
    b[3] = 'X';
    cases.push_back({"banner", b});
  }
  {
    auto b = good;
    put_u16(b, kVersionOffset, 103);
    cases.push_back({"version 103", b});
  }
  for (const Case& c : cases) EXPECT_FALSE(image_is_sound(c.bytes)) << c.name;
}

TEST(KvxInf, FindSection_TakesTheMatchingBaseElseTheFirstPresent) {
  const auto bytes = *write_file(two_section_file());
  // An exact base match gives that section's offset. 0x12345 matches no section, so the first
  // present slot's offset, 48, is returned.
  EXPECT_EQ(find_section(bytes, 0xAC000u), size_t(48 + 92 + 300));
  EXPECT_EQ(find_section(bytes, 0xE0000000u), 48u);
  EXPECT_EQ(find_section(bytes, 0x12345u), 48u);
  SetupFile none;
  // With every slot absent the written file has no sections, so there is nothing to fall back on.
  none.slot_section.fill(-1);
  EXPECT_FALSE(find_section(*write_file(none), 0xAC000u));
}

}  // namespace kvx_inf_test
}  // namespace vrek::setup
