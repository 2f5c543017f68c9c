// Default palettes: what each RAMDAC holds after a mode of each depth is programmed, read back through
// its read index, and the choices by probe code, depth and flags.
#include "vrek/palette.h"

#include <gtest/gtest.h>

#include <vector>

#include "vrek/cursor.h"
#include "vrek/testing/mode_machine.h"

namespace vrek {
namespace palette_test {

using modetest::ModeMachine;
using Rgb = std::array<uint8_t, 3>;

// The 256 entries as the RAMDAC gives them back from read index 0.
std::vector<Rgb> readBack() {
  WriteWindow8(0x3C0C, 0);
  std::vector<Rgb> p(256);
  for (Rgb& e : p)
    for (uint8_t& c : e) c = ReadWindow8(0x3C04);
  return p;
}

void fill(uint8_t v) {
  WriteWindow8(0x3C00, 0);
  for (int i = 0; i < 768; ++i) WriteWindow8(0x3C04, v);
}

// A board started by the library's own start-up with the library's own palette and cursor hooks.
struct Board {
  ModeMachine mm;
  explicit Board(const std::string& card) : mm(card) {
    DisplayHooks h;
    h.loadDefaultPalette = LoadDefaultPalette;
    h.setCursorHotspot = cvnSetCursorHotspot;
    InstallDisplayHooks(h);
    EXPECT_EQ(cvnSelectHw(&mm.table[0]), 1);
  }
  // Selects and programs the first shown mode of this depth without palette double buffering.
  bool show(uint16_t depth) {
    for (HwMode* m = cvnGetHwModeList(); m && m->width != kHwModeListEnd; ++m)
      if (m->depth == depth && !(m->flags & (kModeNotShown | kModeNotOnBoard | kModePaletteFlip)))
        return cvnSelectHwMode(m) == 1 && cvnSetDisplayMode(m, 0x10001) == 1;
    return false;
  }
};

constexpr uint8_t kRedGreenLevels[8] = {0, 36, 72, 109, 145, 181, 218, 254};
constexpr uint8_t kBlueLevels[4] = {0, 85, 170, 255};

void expectColourCube(const std::vector<Rgb>& p) {
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(p[size_t(i)], (Rgb{kRedGreenLevels[i >> 5 & 7], kRedGreenLevels[i >> 2 & 7], kBlueLevels[i & 3]}))
        << "entry " << i;
}
void expectIdentity(const std::vector<Rgb>& p) {
  for (int i = 0; i < 256; ++i) EXPECT_EQ(p[size_t(i)], (Rgb{uint8_t(i), uint8_t(i), uint8_t(i)})) << "entry " << i;
}

TEST(DefaultPalette, ReferenceBoard_CubeAt8BitsIdentityRampAt16) {
  Board b("reference");
  ASSERT_TRUE(b.show(8));
  expectColourCube(readBack());
  ASSERT_TRUE(b.show(16));
  expectIdentity(readBack());
}

TEST(DefaultPalette, Type9Board_CubeAt8BitsRampReadBackAt16) {
  Board b("L7T9");
  ASSERT_TRUE(b.show(8));
  expectColourCube(readBack());
  ASSERT_TRUE(b.show(16));
  expectIdentity(readBack());
}

TEST(DefaultPalette, RawChannelRamdac_FiveBitRampRepeatingEvery32WithEntry0Black) {
  Board b("VLT2");
  ASSERT_TRUE(b.show(16));
  const std::vector<Rgb> p = readBack();
  const std::pair<int, uint8_t> anchors[] = {{1, 8}, {2, 16}, {3, 24}, {4, 33}, {30, 247}, {31, 255}, {33, 8}, {63, 255}};
  for (auto [i, v] : anchors) EXPECT_EQ(p[size_t(i)], (Rgb{v, v, v})) << "entry " << i;
  EXPECT_EQ(p[0], (Rgb{0, 0, 0}));
  EXPECT_EQ(p[32], (Rgb{0, 0, 0}));
  for (int i = 0; i < 256; ++i) EXPECT_EQ(p[size_t(i)], p[size_t(i & 31)]) << "entry " << i;
}

TEST(LoadDefaultPalette, RawChannelRamdac565_GreenStepsOverSixBits) {
  Board b("VLT2");
  LoadDefaultPalette(boards().window, nullptr, kDepth16, kPalette565);
  const std::vector<Rgb> p = readBack();
  EXPECT_EQ(p[31], (Rgb{255, 125, 255}));
  EXPECT_EQ(p[63], (Rgb{255, 255, 255}));
  EXPECT_EQ(p[0], (Rgb{0, 0, 0}));
  EXPECT_EQ(p[1], (Rgb{8, 4, 8}));
}

TEST(LoadDefaultPalette, ProbeCodeDepthAndFlags_ChooseCubeRampOrNothing) {
  struct Case {
    const char* card;
    uint8_t depth, flags;
    enum { Cube, Identity, Untouched } expect;
  };
  const Case cases[] = {
      {"ISA0", kDepth16, 0, Case::Cube},            // this RAMDAC always gets the cube
      {"L7T9", kDepth16, kPalettePacked8, Case::Cube},  // packed 8-bit pixels look up the palette
      {"L7T9", kDepth24, 0, Case::Identity},
      {"VLT2", kDepth24, 0, Case::Untouched},
      {"reference", kDepth24, 0, Case::Untouched},
      {"reference", kDepth15, 0, Case::Identity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.card) + " depth " + std::to_string(c.depth));
    Board b(c.card);
    fill(0x5A);
    LoadDefaultPalette(boards().window, nullptr, c.depth, c.flags);
    const std::vector<Rgb> p = readBack();
    if (c.expect == Case::Cube) expectColourCube(p);
    if (c.expect == Case::Identity) expectIdentity(p);
    if (c.expect == Case::Untouched) {
      for (int i = 0; i < 256; ++i) EXPECT_EQ(p[size_t(i)], (Rgb{0x5A, 0x5A, 0x5A})) << "entry " << i;
    }
  }
}

TEST(LoadDefaultPalette, CallersRampTable_ShapesThisAndEveryLaterPalette) {
  Board b("reference");
  std::array<uint8_t, 256> inverse{};
  for (int i = 0; i < 256; ++i) inverse[size_t(i)] = uint8_t(255 - i);
  LoadDefaultPalette(boards().window, inverse.data(), kDepth32, 0);
  EXPECT_EQ(readBack()[10], (Rgb{245, 245, 245}));
  ASSERT_TRUE(b.show(8));  // a later mode change, without a table of its own
  const std::vector<Rgb> p = readBack();
  EXPECT_EQ(p[0], (Rgb{255, 255, 255}));
  EXPECT_EQ(p[255], (Rgb{1, 1, 0}));  // 255 - 254 for red and green, 255 - 255 for blue
}

}  // namespace palette_test
}  // namespace vrek
