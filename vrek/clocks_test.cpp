// The clock synthesiser search, the memory-clock derivation, the serial protocol as the card decodes it,
// the type-9 RAMDAC loops and the memory-clock straps.
#include "vrek/clocks.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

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

// Pixel clocks over the whole range on a 50 MHz memory clock, in an order where a derived word follows a
// searched one: each register receives its word, and register 2 is selected; with no candidate nothing
// changes. Register 3 is always searched and never selected.
TEST(SetPixelClock, EveryFrequency_SendsTheWordOfTheFormula) {
  ModeMachine mm;
  ASSERT_NE(mm.table, nullptr);
  ASSERT_EQ(boards().memoryClockHz[0], 50000000u);
  const auto& synth = mm.card().display_regs().synth();
  enum Kind { kDerived, kSearched, kNone };
  // The words were worked once from the written formula by a separate throwaway program (not this
  // library), the rows for 25175, 25000, 1000 and 65000 kHz checked again by hand. A derived word keeps
  // the rest of its register's last word: bits 7-9 become the post-divider, bits 17-20 all set.
  const struct Case {
    uint32_t khz;
    int reg;
    Kind kind;
    uint32_t word;  // the register's word afterwards
  } cases[] = {
      {25175, 2, kSearched, 0x00C09B},   // N 29, M 51, k 1, range 0 (25180 kHz)
      {25000, 2, kDerived, 0x1EC09B},    // 50 MHz / 2
      {28322, 2, kSearched, 0x0560AC},   // N 46, M 91, k 1, range 2
      {12500, 2, kDerived, 0x1F612C},    // / 4
      {31500, 2, kSearched, 0x09FCB9},   // N 59, M 130, k 1, range 4
      {50000, 2, kDerived, 0x1FFC39},    // / 1
      {36000, 2, kSearched, 0x0D409F},   // N 33, M 83, k 1, range 6
      {49750, 2, kDerived, 0x1F401F},    // the window's low end
      {49749, 2, kSearched, 0x171893},   // just below it: N 21, M 73, k 1, range 11
      {50250, 2, kDerived, 0x1F1813},    // the window's high end
      {50251, 2, kSearched, 0x014C2F},   // N 49, M 86, k 0, range 0
      {781, 2, kDerived, 0x1F4F2F},      // / 64 (49984 kHz)
      {1000, 2, kSearched, 0x088F0F},    // N 17, M 38, k 6, range 4
      {3000, 2, kSearched, 0x16DA8F},    // N 17, M 57, k 5, range 11
      {40000, 2, kSearched, 0x1170A0},   // N 34, M 95, k 1, range 8
      {44900, 2, kSearched, 0x150894},   // N 22, M 69, k 1, range 10
      {51000, 2, kSearched, 0x02D81E},   // N 32, M 57, k 0, range 1
      {60700, 2, kSearched, 0x08C817},   // N 25, M 53, k 0, range 4
      {65000, 2, kSearched, 0x0B4423},   // N 37, M 84, k 0, range 5 (65012 kHz)
      {75000, 2, kSearched, 0x0F241B},   // N 29, M 76, k 0, range 7
      {94500, 2, kSearched, 0x17A81F},   // N 33, M 109, k 0, range 11
      {100000, 2, kSearched, 0x18D40E},  // N 16, M 56, k 0, range 12 (the last range holding it)
      {108000, 2, kSearched, 0x194014},  // N 22, M 83, k 0, range 12
      {120000, 2, kSearched, 0x19A818},  // N 26, M 109, k 0, range 12
      {120001, 2, kNone, 0x19A818},      // above every range
      {130000, 2, kNone, 0x19A818},
      {700, 2, kNone, 0x19A818},         // 44800 kHz at k 6 lies below the first range
      {6250, 2, kDerived, 0x1FA998},     // / 8
      {25000, 3, kSearched, 0x01C8C1},   // N 67, M 117, k 1, range 0: never derived
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.khz << " kHz into register " << c.reg);
    const uint32_t before2 = synth.word(2);
    const uint8_t miscBefore = mm.card().display_regs().misc();
    SetPixelClock(boards().window, c.khz, c.reg);
    EXPECT_EQ(synth.word(c.reg), c.word);
    const uint8_t select = mm.card().display_regs().misc() >> 2 & 3;
    if (c.kind == kNone) {
      EXPECT_EQ(mm.card().display_regs().misc(), miscBefore);
    } else if (c.reg == 2) {
      EXPECT_EQ(select, 3);
    } else {
      EXPECT_EQ(synth.word(2), before2);
      EXPECT_EQ(select, 1) << "the serial line as its stop left it: data low, clock high";
    }
  }
  EXPECT_EQ(mm.card().diag().synth, 0u);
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

// The loop-clock divider in bits 0-2 of index 0x39: F = (65 - n') x 55 / whole MHz with n' = 65 - 128 /
// width, so F = 880, 440 or 220 / MHz at 8, 16 or 32 bits; 0 up to F = 16, else (F - 16) / 16 + 1. Bit 5
// is set with it.
TEST(SetDacClock, Type9PixelLoop_SetsTheLoopDividerInIndex39) {
  ModeMachine mm("L7T9");
  ASSERT_NE(mm.table, nullptr);
  auto& log = mm.card().log();
  struct Case {
    uint32_t khz;
    uint8_t depth;
    uint8_t x;
  };
  const Case cases[] = {
      {65000, 0, 0},  // F = 880 / 65 = 13
      {55000, 0, 0},  // F = 16, the last without a divider
      {51000, 0, 1},  // F = 17: (17 - 16) / 16 + 1
      {30000, 0, 1},  // F = 29
      {25000, 0, 2},  // F = 35: 19 / 16 + 1
      {17000, 0, 3},  // F = 51: 35 / 16 + 1
      {13000, 0, 4},  // F = 67: 51 / 16 + 1
      {20000, 1, 1},  // F = 440 / 20 = 22
      {13000, 1, 2},  // F = 33: 17 / 16 + 1
      {13000, 2, 0},  // F = 220 / 13 = 16
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.khz << " kHz at depth code " << int(c.depth));
    log.clear();
    log.enable(0x3C00, 0x3C28);
    SetDacClock(boards().window, c.khz, 2, c.depth);
    uint8_t index = 0;
    std::vector<uint8_t> to39;
    for (const auto& e : log.entries()) {
      if (!e.write) continue;
      if (e.offset == 0x3C00) index = uint8_t(e.value);
      if (e.offset == 0x3C28 && index == 0x39) to39.push_back(uint8_t(e.value));
    }
    ASSERT_EQ(to39.size(), 1u) << "no loop for this clock";
    EXPECT_EQ(to39[0] & 7, c.x);
    EXPECT_EQ(to39[0] & 0x20, 0x20);
  }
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
