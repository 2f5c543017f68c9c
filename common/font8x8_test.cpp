// The 8 x 8 font: its one-bit image layout, the solid "@" and the codes it covers.
#include "common/font8x8.h"

#include <gtest/gtest.h>

#include <set>

namespace font8x8_test {

TEST(Font8x8, GlyphRowsPackTopRowHighestLeftPixelMostSignificant) {
  // "L": a two-pixel stem in the left columns, a foot on row 6, row 7 empty.
  const common::FontGlyph* l = common::Font8x8Glyph('L');
  ASSERT_NE(l, nullptr);
  EXPECT_EQ((*l)[0], 0xC0C0C0C0u);
  EXPECT_EQ((*l)[1], 0xC0C0FE00u);
  // "_": only the bottom row.
  EXPECT_EQ(*common::Font8x8Glyph('_'), (common::FontGlyph{0, 0x000000FFu}));
}

TEST(Font8x8, AtSignIsSolidSpaceIsBlankAndOnlyCodes32To127HaveGlyphs) {
  EXPECT_EQ(*common::Font8x8Glyph('@'), (common::FontGlyph{0xFFFFFFFFu, 0xFFFFFFFFu}));
  EXPECT_EQ(*common::Font8x8Glyph(' '), (common::FontGlyph{0, 0}));
  for (int code : {-1, 0, 31, 128, 200, 255}) EXPECT_EQ(common::Font8x8Glyph(code), nullptr) << code;
  EXPECT_EQ(common::Font8x8Glyph(127), &common::Font8x8()[95]);
}

TEST(Font8x8, EveryPrintableCharacterHasItsOwnVisibleGlyph) {
  std::set<common::FontGlyph> seen;
  for (int code = 33; code < 128; ++code) {
    const common::FontGlyph g = *common::Font8x8Glyph(code);
    EXPECT_NE(g, (common::FontGlyph{0, 0})) << code;
    EXPECT_TRUE(seen.insert(g).second) << "code " << code << " looks like an earlier one";
  }
}

}  // namespace font8x8_test
