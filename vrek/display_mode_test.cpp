// Display-mode programming: CRTC values from timings, the timing lookup and its refusals, and whole
// mode changes on the virtual card judged by the picture the card really shows.
#include "vrek/display_mode.h"

#include <gtest/gtest.h>

#include "vrek/clocks.h"
#include "vrek/kvx_inf.h"
#include "vrek/testing/mode_machine.h"

namespace vrek {
namespace display_mode_test {

using modetest::ModeMachine;

// A parameter table filled from a timing, as the lookup fills it for zoom 1 and start 0.
VideoParameterTable params(int32_t clock, std::array<int32_t, 4> h, int32_t hv, std::array<int32_t, 3> v,
                           int32_t vv, int32_t depth, int32_t pitch) {
  VideoParameterTable p = DefaultVideoParameters();
  auto set = [&](VideoParam k, int32_t x) { p[size_t(k)].value = x; };
  set(kPixelClk, clock);
  set(kHFrontPorch, h[0]), set(kHSync, h[1]), set(kHBackPorch, h[2]), set(kHOverscan, h[3]), set(kHVisible, hv);
  set(kVFrontPorch, v[0]), set(kVSync, v[1]), set(kVBackPorch, v[2]), set(kVOverscan, 0), set(kVVisible, vv);
  set(kPWidth, depth), set(kVirtualPitch, pitch), set(kZoomX, 1), set(kZoomY, 1), set(kStartAddress, 0);
  return p;
}

TEST(ComputeCrtc, BuiltIn640x400_GivesTheRegistersAndRefreshCodeTheCardDecodes) {
  ModeMachine mm;
  CrtcValues v{};
  ComputeCrtc(params(27500, {32, 96, 96, 0}, 640, {8, 6, 36}, 400, 16, 640), v);
  const uint8_t expect[25] = {0x67, 0x4F, 0x4F, 0x00, 0x53, 0x1F, 0xC0, 0x1F, 0x00, 0x40, 0x20, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0x97, 0x1D, 0x8F, 0x28, 0x00, 0x8F, 0xC0, 0xC0, 0xFF};
  for (int i = 0; i < 25; ++i) EXPECT_EQ(v[size_t(i)], expect[i]) << "register " << i;
  EXPECT_EQ(v[kCrtcExtA], 0x90u);
  EXPECT_EQ(v[kCrtcRefresh], 5u);  // 3000 and 4000 both fit: the later code wins
  EXPECT_EQ(v[kCrtcPipe], 2u);
  EXPECT_EQ(v[kCrtcClockHz], 27500000u);
}

TEST(ComputeCrtc, TimingCases_HoldTheirRegisterValues) {
  ModeMachine mm;
  CrtcValues v{};
  // 1024x768 built in: 65000 kHz, 1024 + 32 + 128 + 160 pixels.
  ComputeCrtc(params(65000, {32, 128, 160, 0}, 1024, {3, 6, 29}, 768, 8, 1024), v);
  EXPECT_EQ(v[0], 163u);
  EXPECT_EQ(v[1], 127u);
  EXPECT_EQ(v[4], 131u);
  EXPECT_EQ(v[23], 0xC0u);
  // 1280x1024: 1056 lines in all, so every vertical value is halved and register 0x17 bit 2 set.
  ComputeCrtc(params(110000, {32, 128, 288, 0}, 1280, {3, 3, 26}, 1024, 8, 1280), v);
  EXPECT_EQ(v[23], 0xC4u);
  EXPECT_EQ(v[6] | (v[7] & 1) << 8 | (v[7] >> 5 & 1) << 9, 1056u / 2 - 2);
  EXPECT_EQ(v[18] | (v[7] >> 1 & 1) << 8 | (v[7] >> 6 & 1) << 9, 1024u / 2 - 1);
  // 24 bits per pixel: the total in characters is padded to a multiple of 3.
  ComputeCrtc(params(65000, {32, 128, 160, 0}, 1024, {3, 6, 29}, 768, 24, 1024), v);
  EXPECT_EQ((v[0] + 5) % 3, 0u);
}

// A section with one timing set (640x400 at 16 bits, clock 31000) and a given set count.
std::vector<uint8_t> one_set_section(int16_t count, int32_t zoom2_clock) {
  std::vector<uint8_t> s(setup::kSectionHeaderSize + setup::kSetSize, 0xFF);
  std::fill(s.begin(), s.begin() + setup::kSectionHeaderSize, 0);
  setup::put_u16(s, setup::kSecSetCount, uint16_t(count));
  const size_t at = setup::kSectionHeaderSize;
  setup::put_u16(s, at, 0);
  setup::put_u16(s, at + 2, 16);
  const int16_t words[14] = {640, 32, 96, 96, 0, 400, 8, 6, 36, 0, 0, 0, 0, 0};
  setup::put_u32(s, at + 4, 31000);
  for (size_t k = 0; k < 14; ++k) setup::put_u16(s, at + 8 + 2 * k, uint16_t(words[k]));
  setup::put_u32(s, at + 4 + setup::kBlockSize, uint32_t(zoom2_clock));
  return s;
}

TEST(FindTiming, SectionFirst_ThenTheBuiltInSetOfTheSameResolutionAndDepth) {
  ModeMachine mm;
  const auto sec = one_set_section(1, -1);
  HwMode m640{640, 400, 0x10, 1, 16, 0x8000, 640, 0, nullptr};
  HwMode m800{800, 600, 0x10, 1, 16, 0x8000, 800, 0, nullptr};
  HwMode odd{720, 400, 0x10, 0, 16, 0x8000, 720, 0, nullptr};
  EXPECT_EQ(FindTiming(sec.data(), 0x10001, m640)->clock, 31000);
  EXPECT_EQ(FindTiming(sec.data(), 0x10001, m800)->clock, 40500);  // missing here: built-in timing
  EXPECT_EQ(FindTiming(sec.data(), 0x10002, m640)->clock, 15500);  // empty zoom-2 block: zoom 1, halved
  EXPECT_FALSE(FindTiming(sec.data(), 0x10001, odd).has_value());  // no resolution code at all
  const auto negative = one_set_section(-1, -1);
  EXPECT_EQ(FindTiming(negative.data(), 0x10001, m640)->clock, 27500);  // negative count: built-in sets
}

TEST(SetDisplayMode, Refusals_LeaveTheDisplayAlone) {
  ModeMachine mm;
  ASSERT_NE(mm.table, nullptr);
  HwMode* m800 = ModeMachine::find(800, 600, 16, 0x10, 1);
  HwMode* m1024 = ModeMachine::find(1024, 768, 16, 0x10, 0);
  ASSERT_TRUE(m800 && m1024);
  ASSERT_EQ(cvnSelectHwMode(m800), 1);
  EXPECT_EQ(cvnSetDisplayMode(m1024, 0x10001), 0);  // wider than the selected hardware mode
  HwMode hidden = *m800;
  hidden.flags |= kModeNotShown;
  EXPECT_EQ(cvnSetDisplayMode(&hidden, 0x10001), 0);
  HwMode odd = *m800;
  odd.width = 720;  // no timing exists for it
  EXPECT_EQ(cvnSetDisplayMode(&odd, 0x10001), 0);
  EXPECT_EQ(currentBoard().displayMode, nullptr);
  EXPECT_FALSE(mm.card().display().shown);
}

struct ShownCase {
  const char* card;
  uint16_t w, h, depth;
  uint8_t flags, z;
  double hz;
  pc::kvx::PixelFormat format;
  const char* picture;
};

class ModesShown : public testing::TestWithParam<ShownCase> {};

// Each mode a program of the suite asks for is selected, programmed and really shown, at the refresh
// rate its timing gives, with the test picture where the program's buffer lies.
TEST_P(ModesShown, SelectedAndProgrammed_TheCardShowsThePicture) {
  const ShownCase& c = GetParam();
  ModeMachine mm(c.card);
  ASSERT_NE(mm.table, nullptr);
  HwMode* mode = ModeMachine::find(c.w, c.h, c.depth, c.flags, c.z);
  ASSERT_NE(mode, nullptr);
  ASSERT_FALSE(mode->flags & kModeNotShown);
  ASSERT_EQ(cvnSelectHwMode(mode), 1);
  ASSERT_EQ(cvnSetDisplayMode(mode, 0x10001), 1);
  const pc::kvx::DisplayState d = mm.card().display();
  for (const auto& v : d.violations) ADD_FAILURE() << v;
  EXPECT_TRUE(d.shown);
  EXPECT_EQ(d.hdisp, c.w);
  EXPECT_EQ(d.lines, c.h);
  EXPECT_EQ(d.pitch, mode->pitch);
  EXPECT_EQ(d.format, c.format);
  EXPECT_NEAR(d.refresh_hz, c.hz, 0.05);
  EXPECT_EQ(d.start, 0u);
  EXPECT_TRUE(d.warnings.empty()) << d.warnings.front();

  mm.fill_test_picture(*mode, 0);
  const pc::Frame f = mm.bm.m.display().current();
  ASSERT_EQ(f.width, c.w);
  ASSERT_EQ(f.height, c.h);
  EXPECT_EQ(f.pixel(2, 2) & 0xF0F0F0, 0xF0F0F0u);             // white bar
  EXPECT_EQ(f.pixel(c.w * 7 / 16, 2) & 0xF0F0F0, 0x00F000u);  // green bar
  EXPECT_EQ(f.pixel(c.w * 11 / 16, 2) & 0xF0F0F0, 0xF00000u);  // red bar
  EXPECT_EQ(f.pixel(c.w - 2, 2), 0u);                          // black bar
  EXPECT_EQ(f.pixel(c.w - 2, c.h - 2) & 0xE0E0E0, 0xE0E000u);  // the ramp ends red and green
  EXPECT_TRUE(mm.save_png(c.picture));
}

INSTANTIATE_TEST_SUITE_P(
    Suite, ModesShown,
    testing::Values(
        // The scene library's and the flight game's mode, and the demonstrations' larger one.
        ShownCase{"reference", 640, 400, 16, 0x10, 1, 70.75, pc::kvx::PixelFormat::Rgb555, "ref_640x400x16"},
        ShownCase{"reference", 800, 600, 16, 0x10, 1, 60.05, pc::kvx::PixelFormat::Rgb555, "ref_800x600x16"},
        ShownCase{"reference", 1024, 768, 16, 0x08, 0, 60.02, pc::kvx::PixelFormat::Rgb565, "ref_1024x768x16_565"},
        ShownCase{"reference", 1024, 768, 8, 0x10, 0, 60.02, pc::kvx::PixelFormat::P8, "ref_1024x768x8"},
        // The same programming through the type-9 RAMDAC's own clock loop.
        ShownCase{"L7T9", 640, 400, 16, 0x10, 1, 70.7, pc::kvx::PixelFormat::Rgb555, "l7t9_640x400x16"}),
    [](const testing::TestParamInfo<ShownCase>& i) { return std::string(i.param.picture); });

}  // namespace display_mode_test
}  // namespace vrek
