// The TV-output add-on: the register set a TV mode gets, its colour tables, and TV modes programmed on
// a board that carries the add-on.
#include "vrek/tv_output.h"

#include <gtest/gtest.h>

#include "platform/kvx/kvx_tv.h"
#include "vrek/testing/mode_machine.h"

namespace vrek {
namespace tv_output_test {

using modetest::ModeMachine;

TEST(ChooseTvSet, RevisionCodeDepthAndRamdac_PickSetGainAndAdjustment) {
  struct Case {
    int rev, code, depth, ramdac;
    TvChoice want;
  };
  const Case cases[] = {
      {1, 0x01, 16, 1, {11, kTvBoostedGain, 5}},   // 768-wide, no TV RAMDAC
      {0, 0x12, 16, 2, {1, kTvUnityGain, 0}},      // revision 0, 640-wide, TV RAMDAC
      {0, 0x11, 32, 2, {6, kTvUnityGain, 0}},
      {2, 0x02, 16, 9, {10, kTvBoostedGain, 22}},  // word 10 becomes 0x37 + 22
      {1, 0x12, 8, 2, {8, kTvUnityGain, 4}},
      {1, 0x02, 32, 0, {10, kTvBoostedGain, 1}},
  };
  for (const Case& c : cases) {
    const TvChoice got = ChooseTvSet(c.rev, c.code, c.depth, c.ramdac);
    EXPECT_EQ(got.set, c.want.set) << c.rev << " " << c.code;
    EXPECT_EQ(got.gain, c.want.gain) << c.rev << " " << c.code;
    EXPECT_EQ(got.adjustment, c.want.adjustment) << c.rev << " " << c.code;
  }
  EXPECT_EQ(BuiltinTvSet(10).words[10] + 22, 0x4D);
}

TEST(TvLuts, BoostedGain_SaturatesFromRampStep181) {
  EXPECT_EQ(TvLut1Value(180, kTvBoostedGain), 253);
  EXPECT_EQ(TvLut1Value(181, kTvBoostedGain), 255);
  EXPECT_EQ(TvLut2Value(180, kTvBoostedGain), 234);
  EXPECT_EQ(TvLut2Value(181, kTvBoostedGain), 235);
  EXPECT_EQ(TvLut2Value(0, kTvUnityGain), 16);
  EXPECT_EQ(TvLut2Value(255, kTvUnityGain), 235);
}

// The second table runs from 16 up: (220 i g / 256 + 165000) / 10000, at most 235. Worked by hand at
// ramp values where a step of the offset would show.
TEST(TvLuts, SecondTable_StartsAt16AndClimbsByTheGain) {
  struct Case {
    uint32_t i, gain;
    uint8_t value;
  };
  const Case cases[] = {
      {0, kTvUnityGain, 16},     {1, kTvUnityGain, 17},     {2, kTvUnityGain, 18},
      {100, kTvUnityGain, 102},  {200, kTvUnityGain, 188},  {255, kTvUnityGain, 235},
      {1, kTvBoostedGain, 17},   {50, kTvBoostedGain, 77},  {150, kTvBoostedGain, 198},
  };
  for (const Case& c : cases) EXPECT_EQ(TvLut2Value(c.i, c.gain), c.value) << c.i << " at gain " << c.gain;
}

TEST(FindTvAddOn, NoneOnTheReferenceBoard_NothingWritten) {
  ModeMachine mm;
  ASSERT_NE(mm.table, nullptr);
  EXPECT_EQ(FindTvAddOn(), 0);
  EXPECT_EQ(SetupTvOutput(2, 16), 0);
}

TEST(TvMode, OnTheTvBoard_LoadsTheSetSwitchesOnAndShowsThePicture) {
  ModeMachine mm("VLT2");
  ASSERT_NE(mm.table, nullptr);
  pc::kvx::TvAddon* tv = mm.card().tv();
  ASSERT_NE(tv, nullptr);
  EXPECT_EQ(FindTvAddOn(), 0x300);
  HwMode* mode = ModeMachine::find(640, 480, 16, 0x12, 0);
  ASSERT_NE(mode, nullptr);
  ASSERT_EQ(cvnSelectHwMode(mode), 1);
  ASSERT_EQ(cvnSetDisplayMode(mode, 0x10001), 1);
  // Revision-1 add-on with the TV RAMDAC, 640 wide at 16 bits: set 8, word 10 raised by 2.
  const TvSet& set8 = BuiltinTvSet(8);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(tv->sequence(i), set8.sequence[i]) << i;
  EXPECT_EQ(tv->word(10), set8.words[10] + 2);
  EXPECT_EQ(tv->word(3), set8.words[3]);
  EXPECT_EQ(tv->control() & 0x4C, 0x4C);  // loaded with bit 2, switched on with bits 3 and 6
  EXPECT_EQ(tv->lut1(3 * 100), 100);
  EXPECT_EQ(tv->lut2(0), 16);
  EXPECT_EQ(tv->lut2(3 * 100 + 2), 102);  // unity gain: each component of ramp value 100
  const pc::kvx::DisplayState d = mm.card().display();
  for (const auto& v : d.violations) ADD_FAILURE() << v;
  EXPECT_TRUE(d.shown);
  EXPECT_TRUE(d.tv_on);
  EXPECT_EQ(d.hdisp, 640);
  EXPECT_EQ(d.lines, 480);
  EXPECT_NEAR(d.refresh_hz, 24546000.0 / (776 * 525), 0.1);
  mm.fill_test_picture(*mode, 0);
  const pc::Frame f = mm.bm.m.display().current();
  ASSERT_EQ(f.width, 640);
  EXPECT_EQ(f.pixel(2, 2) & 0xF0F0F0, 0xF0F0F0u);
  EXPECT_TRUE(mm.save_png("vlt2_tv_640x480x16"));

  // A mode that is not a TV mode switches the add-on off and blacks its tables.
  HwMode* plain = ModeMachine::find(640, 480, 16, 0x10, 0);
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(cvnSelectHwMode(plain), 1);
  ASSERT_EQ(cvnSetDisplayMode(plain, 0x10001), 1);
  EXPECT_EQ(tv->control() & 0x48, 0);
  for (size_t i = 0; i < 768; i += 97) EXPECT_EQ(tv->lut2(i), 16) << i;
  EXPECT_FALSE(mm.card().display().tv_on);
}

}  // namespace tv_output_test
}  // namespace vrek
