// The 8 x 8 text font of the programs' menus and score lines: glyphs for the character codes 32 to 127,
// and their one-bit image form.
#pragma once

#include <array>
#include <cstdint>

namespace common {

inline constexpr int kFontFirstCode = 32;
inline constexpr int kFontGlyphCount = 96;

// One glyph as a one-bit image of 8 x 8 pixels: two little-endian 32-bit words, rows 0 to 3 in the
// first and rows 4 to 7 in the second, the upper row in the higher byte (row 0 in bits 31 to 24); the
// most significant bit of a row byte is its leftmost pixel.
using FontGlyph = std::array<uint32_t, 2>;

// The glyphs of the codes 32 to 127 in code order. Code 64 ("@") is a solid block: drawn in black it
// clears a character cell.
const std::array<FontGlyph, kFontGlyphCount>& Font8x8();

// The glyph of a code from 32 to 127; null for every other code.
const FontGlyph* Font8x8Glyph(int code);

}  // namespace common
