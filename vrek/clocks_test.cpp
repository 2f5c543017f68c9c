// The clock synthesiser search, the memory-clock derivation, the serial protocol as the card decodes it,
// the type-9 RAMDAC loops and the memory-clock straps.
#include "vrek/clocks.h"

#include <gtest/gtest.h>

#include <random>

#include "vrek/testing/mode_machine.h"

namespace vrek {
namespace clocks_test {

using modetest::ModeMachine;

TEST(SynthSearch, KnownFrequencies_GiveTheirWords) {
  struct Case {
    uint32_t khz, n, m, k, range, word;
  };
  for (const Case& c : {Case{25175, 29, 51, 1, 0, 0xC09B}, Case{65000, 37, 84, 0, 5, 0xB4423},
                        Case{120000, 26, 109, 0, 12, 0}, Case{13750, 38, 73, 2, 2, 0x51924}}) {
    const auto w = SearchSynthWord(c.khz);
    ASSERT_TRUE(w.has_value()) << c.khz;
    EXPECT_EQ(w->n, c.n) << c.khz;
    EXPECT_EQ(w->m, c.m) << c.khz;
    EXPECT_EQ(w->k, c.k) << c.khz;
    EXPECT_EQ(w->range, c.range) << c.khz;
    if (c.word) {
      EXPECT_EQ(w->word(), c.word) << c.khz;
    }
  }
  EXPECT_FALSE(SearchSynthWord(120001).has_value());  // above every VCO range
}

TEST(SynthSearch, MemoryClockDerivation_OnlyWithinHalfAPercent) {
  EXPECT_EQ(DerivedDivider(50000000, 25000), 1u);
  EXPECT_FALSE(DerivedDivider(50000000, 25175).has_value());
  EXPECT_EQ(DerivedDivider(55000000, 13750), 2u);
  EXPECT_FALSE(DerivedDivider(50000000, 13750).has_value());
}

TEST(DacLoop, Type9At65MHz_GivesTheLoopValues) {
  const auto l = SearchDacLoop(65000000);
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->n, 43u);
  EXPECT_EQ(l->m, 40u);
  EXPECT_EQ(l->p, 1u);
}

TEST(WriteSynthWord, RandomWordsAndRegisters_AreWhatTheCardReceives) {
  ModeMachine mm;
  ASSERT_NE(mm.table, nullptr);
  std::mt19937 rng(7);
  for (int i = 0; i < 40; ++i) {
    const uint32_t word = rng() & 0x1FFFFF;
    const int reg = int(rng() % 4);
    WriteSynthWord(boards().window, reg, word);
    EXPECT_EQ(mm.card().display_regs().synth().word(reg), word) << i;
  }
  EXPECT_EQ(mm.card().diag().synth, 0u);
}

TEST(SetPixelClock, DerivedOrSearched_LandsInRegisterTwoAndIsSelected) {
  ModeMachine mm;
  ASSERT_NE(mm.table, nullptr);
  EXPECT_EQ(boards().memoryClockHz[0], 50000000u);
  SetPixelClock(boards().window, 25000, 2);
  const uint32_t derived = mm.card().display_regs().synth().word(2);
  EXPECT_EQ(derived >> 7 & 7, 1u);
  EXPECT_EQ(derived >> 17 & 0xF, 0xFu);
  EXPECT_EQ(mm.card().display_regs().misc() >> 2 & 3, 3);
  SetPixelClock(boards().window, 65000, 2);
  EXPECT_EQ(mm.card().display_regs().synth().word(2), 0xB4423u);
  SetPixelClock(boards().window, 130000, 2);  // no candidate: unchanged
  EXPECT_EQ(mm.card().display_regs().synth().word(2), 0xB4423u);
}

TEST(SetDacClock, Type9At65MHz_WritesLoopsAndDivider) {
  ModeMachine mm("L7T9");
  ASSERT_NE(mm.table, nullptr);
  auto& log = mm.card().log();
  log.clear();
  log.enable(0x3C00, 0x3C28);
  SetDacClock(boards().window, 65000, 2, 0);
  std::vector<uint8_t> to2d, to2f;
  uint8_t index = 0, reg39 = 0;
  for (const auto& e : log.entries()) {
    if (!e.write) continue;
    if (e.offset == 0x3C00) index = uint8_t(e.value);
    if (e.offset != 0x3C28) continue;
    if (index == 0x2D) to2d.push_back(uint8_t(e.value));
    if (index == 0x2F) to2f.push_back(uint8_t(e.value));
    if (index == 0x39) reg39 = uint8_t(e.value);
  }
  EXPECT_EQ(to2d, (std::vector<uint8_t>{0xAB, 0x28, 0xF1}));
  EXPECT_EQ(to2f, (std::vector<uint8_t>{0, 0, 0, 0xB1, 0x3F, 0xB3}));
  EXPECT_EQ(reg39 & 7, 0);
  EXPECT_EQ(reg39 & 0x20, 0x20);
}

TEST(SetMemoryClock, Straps_ChooseTheClockOrRefuse) {
  ModeMachine mm;
  ASSERT_NE(mm.table, nullptr);
  struct Case {
    int rev;
    uint32_t nibble;
    uint8_t layout;
    uint32_t probe, b;
    uint32_t hz;  // 0: refused
  };
  const Case cases[] = {
      {0, 7, 3, 4, 0, 45000000},                   // revision 0 always 45 MHz
      {2, 7, 8, 1, 0x20000, 50000000},             // option nibble 7
      {1, 4, 7, 1, 0x00010, 0},                    // bit 17 clear, bit 4 set: no clock
      {1, 4, 7, 2, 0x00010, 50000000},             // probe 2 reads bits 1-2 instead
      {1, 4, 7, 1, 0x20000, 60000000},
      {1, 4, 7, 1, 0x20010, 50000000},
      {1, 4, 8, 1, 0x00000, 55000000},
      {2, 4, 6, 1, 0x00004, 0},                    // bits 1-2 = 2
      {2, 4, 6, 1, 0x00006, 55000000},
  };
  for (const Case& c : cases) {
    currentBoard().optionBits = (currentBoard().optionBits & ~0xFu) | c.nibble;
    boards().layout[0] = c.layout;
    boards().memoryClockHz[0] = 0;
    EXPECT_EQ(SetMemoryClock(c.rev, c.b, c.probe), c.hz ? 1 : 0) << c.rev << " " << c.b;
    if (c.hz) {
      EXPECT_EQ(boards().memoryClockHz[0], c.hz);
      EXPECT_NEAR(double(mm.card().display_regs().synth().hz(3)), double(c.hz), c.hz / 1e4);
    }
  }
}

}  // namespace clocks_test
}  // namespace vrek
