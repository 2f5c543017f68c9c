// The clock synthesiser search, the memory-clock derivation, the serial protocol as the card decodes it,
// the type-9 RAMDAC loops and the memory-clock straps.
#include "vrek/clocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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

// The synthesiser word for f kHz worked out from the clock formula on its own: every candidate (k, N) with
// its M, output and VCO range listed in the search order, then the first of the smallest error.
std::optional<uint32_t> formulaSearchWord(uint32_t f) {
  constexpr uint64_t R = 1431818;  // 14.31818 MHz in units of 10 Hz
  constexpr uint64_t kBounds[14] = {50000, 51000, 53200, 58500, 60700, 64400,  66800,
                                    73500, 75600, 80900, 83200, 91500, 100000, 120000};
  struct Candidate {
    uint64_t error;
    uint32_t word;
  };
  std::vector<Candidate> candidates;
  for (uint64_t k = 0; k <= 6; ++k) {
    const uint64_t P = uint64_t(1) << k, V = P * f;
    if (V < 40000 || V > 120000) continue;
    uint64_t range = 99;
    for (uint64_t i = 0; i <= 12; ++i)
      if (kBounds[i] <= V && V <= kBounds[i + 1]) range = i;  // the last range that holds V
    if (range == 99) continue;
    for (uint64_t N = 3; N <= 129; ++N) {
      if (R / N < 20000 || R / N > 100000) continue;
      const uint64_t M = N * V * 100 / (2 * R) + 1;
      if (M < 4 || M > 130) continue;
      const uint64_t out = 2 * R * M / (N * P * 100);
      const uint64_t error = out > f ? out - f : f - out;
      candidates.push_back({error, uint32_t((N - 2) | k << 7 | (M - 3) << 10 | range << 17)});
    }
  }
  if (candidates.empty()) return std::nullopt;
  return std::min_element(candidates.begin(), candidates.end(),
                          [](const Candidate& a, const Candidate& b) { return a.error < b.error; })
      ->word;
}

// The post-divider code that derives f kHz from the memory clock within half a percent, the first from 0.
std::optional<uint32_t> formulaDivider(uint64_t mc, uint32_t f) {
  for (uint32_t k = 0; k <= 6; ++k) {
    const uint64_t hz = (uint64_t(f) << k) * 1000;
    if (mc - mc / 200 <= hz && hz <= mc + mc / 200) return k;
  }
  return std::nullopt;
}

// Pixel clocks over the whole range on a 50 MHz memory clock, in an order where a derived word follows a
// searched one: each register receives the word the formula gives (a derived word keeps the rest of the last
// word of its register), and register 2 is selected; with no candidate nothing changes. Register 3 is
// always searched and never selected.
TEST(SetPixelClock, EveryFrequency_SendsTheWordOfTheFormula) {
  ModeMachine mm;
  ASSERT_NE(mm.table, nullptr);
  const uint64_t mc = boards().memoryClockHz[0];
  ASSERT_EQ(mc, 50000000u);
  const auto& synth = mm.card().display_regs().synth();
  const struct Case {
    uint32_t khz;
    int reg;
  } cases[] = {
      {25175, 2},  {25000, 2},  {28322, 2}, {12500, 2}, {31500, 2}, {50000, 2},  {36000, 2},  {49750, 2},
      {49749, 2},  {50250, 2},  {50251, 2}, {781, 2},   {1000, 2},  {3000, 2},   {40000, 2},  {44900, 2},
      {51000, 2},  {60700, 2},  {65000, 2}, {75000, 2}, {94500, 2}, {100000, 2}, {108000, 2}, {120000, 2},
      {120001, 2}, {130000, 2}, {700, 2},   {6250, 2},  {25000, 3},
  };
  int derived = 0, searched = 0, none = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.khz << " kHz into register " << c.reg);
    const uint32_t before = synth.word(c.reg), before2 = synth.word(2);
    const uint8_t miscBefore = mm.card().display_regs().misc();
    const std::optional<uint32_t> k = c.reg == 2 ? formulaDivider(mc, c.khz) : std::nullopt;
    const std::optional<uint32_t> found = formulaSearchWord(c.khz);
    SetPixelClock(boards().window, c.khz, c.reg);
    const uint8_t select = mm.card().display_regs().misc() >> 2 & 3;
    if (k) {
      ++derived;
      EXPECT_EQ(synth.word(c.reg), (before & ~(7u << 7)) | *k << 7 | 0xFu << 17);
      EXPECT_EQ(select, 3);
    } else if (found) {
      ++searched;
      EXPECT_EQ(synth.word(c.reg), *found);
      if (c.reg == 2) {
        EXPECT_EQ(select, 3);
      } else {
        EXPECT_EQ(synth.word(2), before2);
        EXPECT_EQ(select, 1) << "the serial line as its stop left it: data low, clock high";
      }
    } else {
      ++none;
      EXPECT_EQ(synth.word(c.reg), before);
      EXPECT_EQ(mm.card().display_regs().misc(), miscBefore);
    }
  }
  EXPECT_EQ(derived, 7);
  EXPECT_EQ(searched, 19);
  EXPECT_EQ(none, 3);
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
