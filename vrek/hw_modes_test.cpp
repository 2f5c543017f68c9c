// Hardware modes: the generated tables and their regions, filtering against the setup section, and
// mode selection on the virtual card.
#include "vrek/hw_modes.h"

#include <gtest/gtest.h>

#include "vrek/kvx_inf.h"
#include "vrek/testing/mode_machine.h"

namespace vrek {
namespace hw_modes_test {

using modetest::ModeMachine;

// Returns the first record with exactly these fields, or nullptr if there is none.
const HwMode* find_in(const ModeTable& t, uint16_t w, uint16_t h, uint16_t d, uint8_t flags, uint8_t z) {
  for (const HwMode& m : t.modes)
    if (m.width == w && m.height == h && m.depth == d && m.flags == flags && m.depthBuffer == z) return &m;
  return nullptr;
}
// The pointer difference is also the record's index into alts.
size_t index_of(const ModeTable& t, const HwMode* m) { return size_t(m - t.modes.data()); }

// width holds the pitch the region was laid out with; HwRegion's second field, always 0, is left
// out.
struct Reg {
  uint16_t kind, y, width, height;
  uint32_t mask;
  uint16_t depthWord;
  friend bool operator==(const Reg&, const Reg&) = default;
};
std::vector<Reg> regions(uint8_t n, const HwRegion* r) {
  std::vector<Reg> out;
  for (uint8_t i = 0; i < n; ++i) out.push_back(Reg{r[i].kind, r[i].y, r[i].width, r[i].height, r[i].planeMask, r[i].depthWord});
  return out;
}

// The counts match each layout's modeCount, with one more record for the end marker.
TEST(ModeTables, EachLayout_HasItsModeCountAndEndRecord) {
  const int counts[8] = {20, 32, 47, 53, 7, 14, 65, 98};
  for (int l = 1; l <= 8; ++l) {
    const auto t = BuildModeTable(l);
    EXPECT_EQ(t->modes.size(), size_t(counts[l - 1]) + 1) << l;
    EXPECT_EQ(t->modes.back().width, kHwModeListEnd);
    for (const HwMode& m : t->modes)
      if (m.width != kHwModeListEnd) {
        // Before filtering, every mode's pitch is its own width.
        EXPECT_EQ(m.pitch, m.width);
      }
  }
}

TEST(ModeTables, QuotedRows_FollowTheRegionRules) {
  const auto l1 = BuildModeTable(1), l8 = BuildModeTable(8), l7 = BuildModeTable(7);
  const HwMode* m = find_in(*l1, 640, 480, 8, 0x10, 0);
  // Layout 1 holds 0x100000 / 640 = 1638 lines at 8 bits, and 1638 - 480 = 1158 are free.
  EXPECT_EQ(regions(m->regionCount, m->regions), (std::vector<Reg>{{0, 480, 640, 1158, 0xFF, 0}}));
  m = find_in(*l1, 640, 480, 16, 0x10, 0);
  EXPECT_EQ(regions(m->regionCount, m->regions), (std::vector<Reg>{{0, 480, 640, 339, 0xFFFF, 0}}));
  m = find_in(*l8, 640, 480, 8, 0x10, 0);
  EXPECT_EQ(regions(m->regionCount, m->regions), (std::vector<Reg>{{0, 960, 640, 5593, 0xFF, 0}, {8, 480, 640, 480, 0xFF, 0}}));
  m = find_in(*l8, 640, 480, 8, 0x00, 1);
  EXPECT_EQ(regions(m->regionCount, m->regions),
            (std::vector<Reg>{{0, 480, 640, 2796, 0xFF, 0}, {0, 4237, 640, 2315, 0xFF, 0}, {1, 3276, 640, 960, 0xFF, 0x200}}));
  // The scene library's mode: the area below the second buffer runs into the depth buffer.
  m = find_in(*l8, 640, 400, 16, 0x10, 1);
  ASSERT_GE(m->regionCount, 3);
  EXPECT_EQ(regions(1, m->regions), (std::vector<Reg>{{0, 800, 640, 838, 0xFFFF, 0}}));
  m = find_in(*l7, 640, 400, 16, 0x10, 1);
  // On layout 7 the depth buffer starts at 0x100000 / 1280 = 819, leaving 819 - 800 = 19 lines.
  EXPECT_EQ(regions(1, m->regions), (std::vector<Reg>{{0, 800, 640, 19, 0xFFFF, 0}}));
  // 32-bit layout-8 modes without a depth buffer list the top byte of the visible pixels.
  m = find_in(*l8, 640, 480, 32, 0x00, 0);
  EXPECT_EQ(m->regions[m->regionCount - 1].planeMask, 0xFF000000u);
}

TEST(ModeTables, AlternateEntries_WiderPitchOrMarkedWhenItDoesNotFit) {
  const auto l1 = BuildModeTable(1), l8 = BuildModeTable(8);
  const HwMode* m = find_in(*l1, 800, 600, 16, 0x10, 0);
  const AltEntry& a = l1->alts[index_of(*l1, m)];
  EXPECT_EQ(a.pitch, 1024);
  // On layout 1, pitch 1024 at 16 bits gives 0x100000 / 2048 = 512 lines, fewer than 600. The
  // alternate is therefore 0x10 plus not-on-board and not-shown, with no regions.
  EXPECT_EQ(a.flags, 0xD0);
  EXPECT_EQ(a.regionCount, 0);
  for (auto [w, pitch] : {std::pair<uint16_t, uint16_t>{640, 768}, {800, 1024}, {1024, 0}, {1152, 1280}, {1280, 0}, {1600, 1600}}) {
    const HwMode* x = find_in(*l8, w, w == 640 ? 480 : w == 800 ? 600 : w == 1024 ? 768 : w == 1152 ? 882 : w == 1280 ? 1024 : 1200, 8, 0x10, 0);
    ASSERT_NE(x, nullptr) << w;
    EXPECT_EQ(l8->alts[index_of(*l8, x)].pitch, pitch) << w;
  }
  m = find_in(*l8, 640, 480, 8, 0x10, 0);
  const AltEntry& b = l8->alts[index_of(*l8, m)];
  EXPECT_EQ(b.flags, 0x10);
  ASSERT_EQ(b.regionCount, 2);
  EXPECT_EQ(b.regions[0].width, 768);
  // 0x400000 / 768 = 5461 lines, less 960 for the two buffers, gives 4501.
  EXPECT_EQ(b.regions[0].height, 0x400000u / 768 - 960);
}

// A section for the filter: monitor words by resolution code.
std::vector<uint8_t> monitor_section(std::array<int16_t, 8> words) {
  // The words are stored as uint16_t bit patterns, so -1 is stored as 0xFFFF.
  std::vector<uint8_t> s(setup::kSectionHeaderSize, 0);
  for (size_t i = 0; i < 8; ++i) setup::put_u16(s, setup::kSecMonitorWords + 2 * i, uint16_t(words[i]));
  return s;
}

TEST(FilterModeList, MonitorWordsPermissionAndRevision_MarkTheRightModes) {
  ModeMachine mm;
  ASSERT_NE(mm.table, nullptr);
  HwMode* list = cvnGetHwModeList();
  auto flags_of = [&](uint16_t w, uint16_t h, uint16_t d, uint8_t base, uint8_t z) {
    for (HwMode* m = list; m->width != kHwModeListEnd; ++m)
      if (m->width == w && m->height == h && m->depth == d && (m->flags & 0x1E) == base && m->depthBuffer == z) return m->flags;
    return uint8_t(0xFF);
  };
  // Refused 640-wide TV modes only; alternate pitch for 800-wide modes.
  ASSERT_EQ(InstallModeList(0, 8), 1);
  list = cvnGetHwModeList();
  // Code 1 (800 wide) asks for the alternate pitch, and code 6 (640-wide TV) is refused.
  const auto sec = monitor_section({0, 1, 0, 0, 0, 0, -1, 0});
  FilterModeList(sec.data(), list, 1);
  // The refused TV mode gains not-shown and monitor-refused.
  EXPECT_EQ(flags_of(640, 480, 16, 0x12, 0), 0x12 | 0xA0);
  EXPECT_EQ(flags_of(640, 480, 16, 0x10, 0), 0x10);
  EXPECT_EQ(flags_of(768, 576, 16, 0x12, 0), 0x12);
  // The 8-bit alternate fits, so only the alt-pitch bit is added.
  EXPECT_EQ(flags_of(800, 600, 8, 0x10, 1), 0x11);
  EXPECT_EQ(flags_of(800, 600, 16, 0x10, 1), 0xD1);  // at pitch 1024 the second buffer meets the depth buffer
  // 24-bit modes are always refused on the board.
  EXPECT_EQ(flags_of(1280, 1024, 24, 0x00, 0), 0xC0);
  // No wide-mode permission: the 1600-wide modes are not on this board.
  ASSERT_EQ(InstallModeList(0, 8), 1);
  FilterModeList(monitor_section({}).data(), list, 0);
  // 1600 is over 1280, and wide modes are not allowed here.
  EXPECT_EQ(flags_of(1600, 1200, 8, 0x10, 0), 0xD0);
  EXPECT_EQ(flags_of(1280, 1024, 8, 0x10, 0), 0x10);
  // A revision-1 chip: every depth-buffered mode.
  currentBoard().chipCode = 0x17;
  ASSERT_EQ(InstallModeList(0, 8), 1);
  FilterModeList(monitor_section({}).data(), list, 1);
  // Only depth-buffered modes are refused, while 640x480x8 without a depth buffer stays at 0x00.
  EXPECT_EQ(flags_of(640, 400, 16, 0x10, 1), 0xD0);
  EXPECT_EQ(flags_of(640, 480, 8, 0x00, 1), 0xC0);
  EXPECT_EQ(flags_of(640, 480, 8, 0x00, 0), 0x00);
}

TEST(FilterModeList, RepeatedInitialisation_LiftsAMonitorRefusalButKeepsABoardRefusal) {
  ModeMachine mm;
  ASSERT_NE(mm.table, nullptr);
  HwMode* list = cvnGetHwModeList();
  HwMode* tv = ModeMachine::find(640, 480, 16, 0x12, 0);
  HwMode* wide24 = ModeMachine::find(1280, 1024, 24, 0xC0, 0);
  ASSERT_TRUE(tv && wide24);
  FilterModeList(monitor_section({0, 0, 0, 0, 0, 0, -1, 0}).data(), list, 1);
  // 0x12 plus monitor-refused (0x20) and not-shown (0x80).
  EXPECT_EQ(tv->flags, 0xB2);
  ASSERT_EQ(boards().initialised, 1u);
  FilterModeList(monitor_section({}).data(), list, 1);  // as a second initialisation filters again
  // On an initialised board, the repeat filter clears the refusal first, and the new words give
  // none.
  EXPECT_EQ(tv->flags, 0x12);
  // not-on-board survives the mask and brings back not-shown.
  EXPECT_EQ(wide24->flags, 0xC0);
}

TEST(SelectHwMode, CopyOfARecord_IsRefusedAndChangesNothing) {
  ModeMachine mm;
  ASSERT_NE(mm.table, nullptr);
  HwMode* m = ModeMachine::find(640, 400, 16, 0x10, 1);
  ASSERT_NE(m, nullptr);
  HwMode copy = *m;
  HwMode* before = currentBoard().selectedMode;
  // cvnSelectHwMode checks addresses, so an equal copy is refused.
  EXPECT_EQ(cvnSelectHwMode(&copy), 0);
  EXPECT_EQ(currentBoard().selectedMode, before);
  EXPECT_EQ(cvnSelectHwMode(nullptr), 0);
}

TEST(SelectHwMode, SecondBufferFrameStartAndDepthBuffer_ByLayout) {
  ModeMachine mm;
  ASSERT_NE(mm.table, nullptr);
  const EngineMode& e = boards().engineMode[0];
  ASSERT_EQ(cvnSelectHwMode(ModeMachine::find(640, 400, 16, 0x10, 1)), 1);
  // A 16-bit two-buffer mode takes the width-times-height branch.
  EXPECT_EQ(e.secondBuffer, 640u * 400);
  EXPECT_EQ(e.doubleBuffer, 1);
  EXPECT_EQ(e.depthBufferPresent, 1);
  EXPECT_EQ(e.depthBufferAddress, 0x200000u);
  EXPECT_EQ(e.engineMemoryCode, 2);
  EXPECT_EQ(e.depthCode, 1);
  EXPECT_EQ(e.ramdacCode, 1u);
  EXPECT_EQ(e.revisionCode, 2);
  EXPECT_EQ(ReadWindow32(0x1E54) >> 20 & 0xF, 2u);  // the memory controller got the layout's code
  // 8-bit two-buffer mode with a depth buffer outside layout 7: the second buffer 1 MB up.
  ASSERT_EQ(cvnSelectHwMode(ModeMachine::find(640, 480, 8, 0x10, 1)), 1);
  // An 8-bit two-buffer mode with a depth buffer, outside layout 7, puts its second buffer at
  // 0x100000.
  EXPECT_EQ(e.secondBuffer, 0x100000u);
  // A mode larger than 2 MB starts its image where the 2 MB boundary begins a line.
  ASSERT_EQ(cvnSelectHwMode(ModeMachine::find(1280, 1024, 16, 0x00, 0)), 1);
  // 0x200000 / 2 = 1048576 pixels, and 1048576 mod 1280 = 256.
  EXPECT_EQ(e.frameStart, 256u);
  EXPECT_EQ(currentBoard().frameStart, 256u);
  EXPECT_EQ(ReadWindow32(0x1C94), 256u);
  EXPECT_EQ(currentBoard().displayMode, nullptr);
}

TEST(SelectHwMode, Layout4_SwitchesToLayout3For1024x768x32AndBack) {
  ModeMachine mm;
  ASSERT_NE(mm.table, nullptr);
  boards().layout[0] = 4;
  const EngineMode& e = boards().engineMode[0];
  ASSERT_EQ(cvnSelectHwMode(ModeMachine::find(1024, 768, 32, 0x00, 0)), 1);
  EXPECT_EQ(boards().layout[0], 3);
  // Layout 3's code is 2.
  EXPECT_EQ(e.engineMemoryCode, 2);
  ASSERT_EQ(cvnSelectHwMode(ModeMachine::find(800, 600, 16, 0x10, 1)), 1);
  EXPECT_EQ(boards().layout[0], 4);
  // Back on layout 4, the depth-buffered mode gets that layout's with-depth code, depth address
  // and bank.
  EXPECT_EQ(e.engineMemoryCode, 3);
  EXPECT_EQ(e.depthBufferAddress, 0x400000u);
  EXPECT_EQ(e.depthBufferBank, 1);
}

TEST(SetDacEntry, OnlyInPaletteFlipModes_WritesTheEntry) {
  ModeMachine mm;
  ASSERT_NE(mm.table, nullptr);
  ASSERT_EQ(cvnSelectHwMode(ModeMachine::find(640, 480, 8, 0x10, 0)), 1);
  // Flags 0x10 have no palette flip, so the write is refused.
  EXPECT_EQ(cvnSetDacEntry(5, 0x00332211), 0);
  ASSERT_EQ(cvnSelectHwMode(ModeMachine::find(640, 480, 8, 0x14, 0)), 1);
  EXPECT_EQ(cvnSetDacEntry(5, 0x00332211), 1);
  const auto& pal = mm.card().ramdac().palette();
  // Entry 5 fills palette bytes 15 to 17, three bytes per entry, low byte first.
  EXPECT_EQ(pal[15], 0x11);
  EXPECT_EQ(pal[16], 0x22);
  EXPECT_EQ(pal[17], 0x33);
}

}  // namespace hw_modes_test
}  // namespace vrek
