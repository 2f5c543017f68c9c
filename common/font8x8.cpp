// The 8 x 8 text font, drawn for this suite: one row of '.' and 'X' per pixel row, turned into one-bit
// images when the program is built.
#include "common/font8x8.h"

#include <cstddef>

namespace common {

namespace {

using GlyphRows = std::array<const char*, 8>;

// Holds one entry per character code, in code order from the entry labelled 0x20. Each entry is
// eight strings of eight pixels, top row first, where 'X' is a set pixel and '.' a clear one. The
// array is sized by kFontGlyphCount: more entries than that do not compile. Fewer entries leave
// rows of null pointers, which allWellFormed cannot read in a constant expression, so the build
// stops there too.
constexpr GlyphRows kRows[kFontGlyphCount] = {
    {"........", "........", "........", "........", "........", "........", "........", "........"},  // 0x20
    {"...XX...", "...XX...", "...XX...", "...XX...", "...XX...", "........", "...XX...", "........"},  // !
    {".XX.XX..", ".XX.XX..", "..X..X..", "........", "........", "........", "........", "........"},  // "
    {".XX.XX..", ".XX.XX..", "XXXXXXX.", ".XX.XX..", "XXXXXXX.", ".XX.XX..", ".XX.XX..", "........"},  // #
    {"...X....", ".XXXXX..", "XX.X....", ".XXXXX..", "...X.XX.", ".XXXXX..", "...X....", "........"},  // $
    {"XX...XX.", "XX..XX..", "...XX...", "..XX....", ".XX.....", "XX..XX..", "X...XX..", "........"},  // %
    {".XXX....", "XX.XX...", ".XXX....", ".XXX.XX.", "XX.XXX..", "XX..XX..", ".XXX.XX.", "........"},  // &
    {"...XX...", "...XX...", "..XX....", "........", "........", "........", "........", "........"},  // '
    {"....XX..", "...XX...", "..XX....", "..XX....", "..XX....", "...XX...", "....XX..", "........"},  // (
    {"..XX....", "...XX...", "....XX..", "....XX..", "....XX..", "...XX...", "..XX....", "........"},  // )
    {"........", ".XX..XX.", "..XXXX..", "XXXXXXXX", "..XXXX..", ".XX..XX.", "........", "........"},  // *
    {"........", "...XX...", "...XX...", ".XXXXXX.", "...XX...", "...XX...", "........", "........"},  // +
    {"........", "........", "........", "........", "........", "...XX...", "...XX...", "..XX...."},  // ,
    {"........", "........", "........", ".XXXXXX.", "........", "........", "........", "........"},  // -
    {"........", "........", "........", "........", "........", "...XX...", "...XX...", "........"},  // .
    {".....XX.", "....XX..", "...XX...", "..XX....", ".XX.....", "XX......", "X.......", "........"},  // /
    {".XXXXX..", "XX...XX.", "XX..XXX.", "XX.X.XX.", "XXX..XX.", "XX...XX.", ".XXXXX..", "........"},  // 0
    {"...XX...", "..XXX...", ".XXXX...", "...XX...", "...XX...", "...XX...", ".XXXXXX.", "........"},  // 1
    {".XXXXX..", "XX...XX.", ".....XX.", "...XXX..", ".XXX....", "XX......", "XXXXXXX.", "........"},  // 2
    {".XXXXX..", "XX...XX.", ".....XX.", "..XXXX..", ".....XX.", "XX...XX.", ".XXXXX..", "........"},  // 3
    {"....XX..", "...XXX..", "..XXXX..", ".XX.XX..", "XXXXXXX.", "....XX..", "....XX..", "........"},  // 4
    {"XXXXXXX.", "XX......", "XXXXXX..", ".....XX.", ".....XX.", "XX...XX.", ".XXXXX..", "........"},  // 5
    {"..XXXX..", ".XX.....", "XX......", "XXXXXX..", "XX...XX.", "XX...XX.", ".XXXXX..", "........"},  // 6
    {"XXXXXXX.", ".....XX.", "....XX..", "...XX...", "..XX....", "..XX....", "..XX....", "........"},  // 7
    {".XXXXX..", "XX...XX.", "XX...XX.", ".XXXXX..", "XX...XX.", "XX...XX.", ".XXXXX..", "........"},  // 8
    {".XXXXX..", "XX...XX.", "XX...XX.", ".XXXXXX.", ".....XX.", "....XX..", ".XXXX...", "........"},  // 9
    {"........", "...XX...", "...XX...", "........", "...XX...", "...XX...", "........", "........"},  // :
    {"........", "...XX...", "...XX...", "........", "...XX...", "...XX...", "..XX....", "........"},  // ;
    {".....XX.", "....XX..", "...XX...", "..XX....", "...XX...", "....XX..", ".....XX.", "........"},  // <
    {"........", "........", ".XXXXXX.", "........", ".XXXXXX.", "........", "........", "........"},  // =
    {".XX.....", "..XX....", "...XX...", "....XX..", "...XX...", "..XX....", ".XX.....", "........"},  // >
    {".XXXXX..", "XX...XX.", ".....XX.", "...XXX..", "...XX...", "........", "...XX...", "........"},  // ?
    {"XXXXXXXX", "XXXXXXXX", "XXXXXXXX", "XXXXXXXX", "XXXXXXXX", "XXXXXXXX", "XXXXXXXX", "XXXXXXXX"},  // @
    {"..XXX...", ".XX.XX..", "XX...XX.", "XX...XX.", "XXXXXXX.", "XX...XX.", "XX...XX.", "........"},  // A
    {"XXXXXX..", "XX...XX.", "XX...XX.", "XXXXXX..", "XX...XX.", "XX...XX.", "XXXXXX..", "........"},  // B
    {".XXXXX..", "XX...XX.", "XX......", "XX......", "XX......", "XX...XX.", ".XXXXX..", "........"},  // C
    {"XXXXX...", "XX..XX..", "XX...XX.", "XX...XX.", "XX...XX.", "XX..XX..", "XXXXX...", "........"},  // D
    {"XXXXXXX.", "XX......", "XX......", "XXXXXX..", "XX......", "XX......", "XXXXXXX.", "........"},  // E
    {"XXXXXXX.", "XX......", "XX......", "XXXXXX..", "XX......", "XX......", "XX......", "........"},  // F
    {".XXXXX..", "XX...XX.", "XX......", "XX.XXXX.", "XX...XX.", "XX...XX.", ".XXXXXX.", "........"},  // G
    {"XX...XX.", "XX...XX.", "XX...XX.", "XXXXXXX.", "XX...XX.", "XX...XX.", "XX...XX.", "........"},  // H
    {".XXXXXX.", "...XX...", "...XX...", "...XX...", "...XX...", "...XX...", ".XXXXXX.", "........"},  // I
    {"....XXX.", ".....XX.", ".....XX.", ".....XX.", "XX...XX.", "XX...XX.", ".XXXXX..", "........"},  // J
    {"XX...XX.", "XX..XX..", "XX.XX...", "XXXX....", "XX.XX...", "XX..XX..", "XX...XX.", "........"},  // K
    {"XX......", "XX......", "XX......", "XX......", "XX......", "XX......", "XXXXXXX.", "........"},  // L
    {"XX...XX.", "XXX.XXX.", "XXXXXXX.", "XX.X.XX.", "XX...XX.", "XX...XX.", "XX...XX.", "........"},  // M
    {"XX...XX.", "XXX..XX.", "XXXX.XX.", "XX.XXXX.", "XX..XXX.", "XX...XX.", "XX...XX.", "........"},  // N
    {".XXXXX..", "XX...XX.", "XX...XX.", "XX...XX.", "XX...XX.", "XX...XX.", ".XXXXX..", "........"},  // O
    {"XXXXXX..", "XX...XX.", "XX...XX.", "XXXXXX..", "XX......", "XX......", "XX......", "........"},  // P
    {".XXXXX..", "XX...XX.", "XX...XX.", "XX...XX.", "XX.X.XX.", "XX..XX..", ".XXX.XX.", "........"},  // Q
    {"XXXXXX..", "XX...XX.", "XX...XX.", "XXXXXX..", "XX.XX...", "XX..XX..", "XX...XX.", "........"},  // R
    {".XXXXX..", "XX...XX.", "XX......", ".XXXXX..", ".....XX.", "XX...XX.", ".XXXXX..", "........"},  // S
    {"XXXXXXX.", "...XX...", "...XX...", "...XX...", "...XX...", "...XX...", "...XX...", "........"},  // T
    {"XX...XX.", "XX...XX.", "XX...XX.", "XX...XX.", "XX...XX.", "XX...XX.", ".XXXXX..", "........"},  // U
    {"XX...XX.", "XX...XX.", "XX...XX.", "XX...XX.", ".XX.XX..", "..XXX...", "...X....", "........"},  // V
    {"XX...XX.", "XX...XX.", "XX...XX.", "XX.X.XX.", "XXXXXXX.", "XXX.XXX.", "XX...XX.", "........"},  // W
    {"XX...XX.", "XX...XX.", ".XX.XX..", "..XXX...", ".XX.XX..", "XX...XX.", "XX...XX.", "........"},  // X
    {"XX..XX..", "XX..XX..", "XX..XX..", ".XXXX...", "..XX....", "..XX....", "..XX....", "........"},  // Y
    {"XXXXXXX.", ".....XX.", "....XX..", "...XX...", "..XX....", ".XX.....", "XXXXXXX.", "........"},  // Z
    {"..XXXX..", "..XX....", "..XX....", "..XX....", "..XX....", "..XX....", "..XXXX..", "........"},  // [
    {"XX......", ".XX.....", "..XX....", "...XX...", "....XX..", ".....XX.", "......X.", "........"},  // 0x5C
    {"..XXXX..", "....XX..", "....XX..", "....XX..", "....XX..", "....XX..", "..XXXX..", "........"},  // ]
    {"...X....", "..XXX...", ".XX.XX..", "XX...XX.", "........", "........", "........", "........"},  // ^
    {"........", "........", "........", "........", "........", "........", "........", "XXXXXXXX"},  // _
    {"..XX....", "...XX...", "....X...", "........", "........", "........", "........", "........"},  // `
    {"........", "........", ".XXXXX..", ".....XX.", ".XXXXXX.", "XX...XX.", ".XXXXXX.", "........"},  // a
    {"XX......", "XX......", "XXXXXX..", "XX...XX.", "XX...XX.", "XX...XX.", "XXXXXX..", "........"},  // b
    {"........", "........", ".XXXXX..", "XX...XX.", "XX......", "XX...XX.", ".XXXXX..", "........"},  // c
    {".....XX.", ".....XX.", ".XXXXXX.", "XX...XX.", "XX...XX.", "XX...XX.", ".XXXXXX.", "........"},  // d
    {"........", "........", ".XXXXX..", "XX...XX.", "XXXXXXX.", "XX......", ".XXXXX..", "........"},  // e
    {"...XXX..", "..XX.XX.", "..XX....", "XXXXXX..", "..XX....", "..XX....", "..XX....", "........"},  // f
    {"........", "........", ".XXXXXX.", "XX...XX.", "XX...XX.", ".XXXXXX.", ".....XX.", ".XXXXX.."},  // g
    {"XX......", "XX......", "XXXXXX..", "XX...XX.", "XX...XX.", "XX...XX.", "XX...XX.", "........"},  // h
    {"...XX...", "........", "..XXX...", "...XX...", "...XX...", "...XX...", "..XXXX..", "........"},  // i
    {".....XX.", "........", "....XXX.", ".....XX.", ".....XX.", ".....XX.", "XX...XX.", ".XXXXX.."},  // j
    {"XX......", "XX......", "XX..XX..", "XX.XX...", "XXXX....", "XX.XX...", "XX..XX..", "........"},  // k
    {"..XXX...", "...XX...", "...XX...", "...XX...", "...XX...", "...XX...", "..XXXX..", "........"},  // l
    {"........", "........", "XXX.XX..", "XXXXXXX.", "XX.X.XX.", "XX.X.XX.", "XX...XX.", "........"},  // m
    {"........", "........", "XXXXXX..", "XX...XX.", "XX...XX.", "XX...XX.", "XX...XX.", "........"},  // n
    {"........", "........", ".XXXXX..", "XX...XX.", "XX...XX.", "XX...XX.", ".XXXXX..", "........"},  // o
    {"........", "........", "XXXXXX..", "XX...XX.", "XX...XX.", "XXXXXX..", "XX......", "XX......"},  // p
    {"........", "........", ".XXXXXX.", "XX...XX.", "XX...XX.", ".XXXXXX.", ".....XX.", ".....XX."},  // q
    {"........", "........", "XX.XXX..", "XXX.XX..", "XX......", "XX......", "XX......", "........"},  // r
    {"........", "........", ".XXXXXX.", "XX......", ".XXXXX..", ".....XX.", "XXXXXX..", "........"},  // s
    {"..XX....", "..XX....", "XXXXXX..", "..XX....", "..XX....", "..XX.XX.", "...XXX..", "........"},  // t
    {"........", "........", "XX...XX.", "XX...XX.", "XX...XX.", "XX...XX.", ".XXXXXX.", "........"},  // u
    {"........", "........", "XX...XX.", "XX...XX.", "XX...XX.", ".XX.XX..", "..XXX...", "........"},  // v
    {"........", "........", "XX...XX.", "XX.X.XX.", "XX.X.XX.", "XXXXXXX.", ".XX.XX..", "........"},  // w
    {"........", "........", "XX...XX.", ".XX.XX..", "..XXX...", ".XX.XX..", "XX...XX.", "........"},  // x
    {"........", "........", "XX...XX.", "XX...XX.", "XX...XX.", ".XXXXXX.", ".....XX.", ".XXXXX.."},  // y
    {"........", "........", "XXXXXXX.", "....XX..", "..XXX...", ".XX.....", "XXXXXXX.", "........"},  // z
    {"....XXX.", "...XX...", "...XX...", ".XXX....", "...XX...", "...XX...", "....XXX.", "........"},  // {
    {"...XX...", "...XX...", "...XX...", "...XX...", "...XX...", "...XX...", "...XX...", "........"},  // |
    {".XXX....", "...XX...", "...XX...", "....XXX.", "...XX...", "...XX...", ".XXX....", "........"},  // }
    {"........", "........", ".XXX..X.", "XX.XXXX.", "X...XX..", "........", "........", "........"},  // ~
    {"X.X.X.X.", ".X.X.X.X", "X.X.X.X.", ".X.X.X.X", "X.X.X.X.", ".X.X.X.X", "X.X.X.X.", ".X.X.X.X"},  // 0x7F
};

// Packs eight rows into the two words of a FontGlyph. Rows 0 to 3 go into word 0 and rows 4 to 7
// into word 1. Each row becomes a byte with its leftmost pixel in the high bit, and an upper row
// takes a higher byte. For example, "...XX..." at r = 1 becomes 0x18, is shifted by 8 * (3 - 1) =
// 16 and lands in word 0 as 0x00180000.
constexpr FontGlyph packGlyph(const GlyphRows& rows) {
  FontGlyph glyph{0, 0};
  for (size_t r = 0; r < 8; ++r) {
    uint32_t bits = 0;
    // Shifting left before each OR keeps the pixels in reading order: after eight steps the first
    // character sits in bit 7. Anything other than 'X' counts as a clear pixel here.
    for (size_t c = 0; c < 8; ++c) bits = bits << 1 | (rows[r][c] == 'X' ? 1u : 0u);
    // r / 4 picks the word and r % 4 the byte counted from the top; the |= relies on glyph
    // starting at {0, 0}.
    glyph[r / 4] |= bits << (8 * (3 - r % 4));
  }
  return glyph;
}

// Checks one glyph: each row must be exactly eight '.' or 'X' characters followed by its NUL. A
// shorter row fails at its own NUL, which is neither character, before row[8] is ever read. A
// longer row fails at row[8].
constexpr bool wellFormed(const GlyphRows& rows) {
  for (const char* row : rows) {
    for (size_t c = 0; c < 8; ++c)
      if (row[c] != '.' && row[c] != 'X') return false;
    if (row[8] != 0) return false;
  }
  return true;
}

// Builds the table during constant evaluation. font[i] is the glyph of code kFontFirstCode + i, in
// the same order as kRows.
constexpr std::array<FontGlyph, kFontGlyphCount> packFont() {
  std::array<FontGlyph, kFontGlyphCount> font{};
  for (size_t i = 0; i < font.size(); ++i) font[i] = packGlyph(kRows[i]);
  return font;
}

// Every entry must pass, or the static_assert below stops the build.
constexpr bool allWellFormed() {
  for (const GlyphRows& rows : kRows)
    if (!wellFormed(rows)) return false;
  return true;
}
// Needed because packGlyph does no checking of its own. A typo such as a lowercase 'x' would
// otherwise become a clear pixel without any error. This stops the build with the message instead.
static_assert(allWellFormed(), "every glyph row is eight pixels of '.' or 'X'");

// A constexpr table is constant-initialized, so it is complete before any dynamic initializer
// runs. Font8x8 can therefore be called from other static constructors.
constexpr std::array<FontGlyph, kFontGlyphCount> kFont = packFont();
// Checks the packing end to end: the all-'X' entry must come out with every bit set in both words.
// The check only holds when '@' - kFontFirstCode lands on that entry, which ties kFontFirstCode to
// the table's order.
static_assert(kFont['@' - kFontFirstCode] == FontGlyph{0xFFFFFFFFu, 0xFFFFFFFFu}, "'@' is a solid block");

}  // namespace

// The table lives for the whole run, so the reference never dangles. Entry i is the glyph of code
// kFontFirstCode + i.
const std::array<FontGlyph, kFontGlyphCount>& Font8x8() { return kFont; }

// Maps a character code to its glyph, or to nullptr for any code the table does not hold; callers
// must check before drawing.
const FontGlyph* Font8x8Glyph(int code) {
  // Both ends are checked. With entries labelled from 0x20 to 0x7F, code 0x1F and code 0x80 both
  // return nullptr, as does any negative code.
  if (code < kFontFirstCode || code >= kFontFirstCode + kFontGlyphCount) return nullptr;
  // The subtraction is done in int after the check, so the value converted to size_t is never
  // negative.
  return &kFont[size_t(code - kFontFirstCode)];
}

}  // namespace common
