// Code page 437: the Unicode meaning of each byte, UTF-8 output, and the console's own 8x16 font.
#include "platform/dos/cp437.h"

#include <string_view>

namespace pc {

namespace {

// Unicode for bytes 00h-1Fh (screen symbols), 7Fh and 80h-FFh.
constexpr std::array<char16_t, 32> kLow = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
// Indexed by the byte minus 80h in cp437_to_unicode, so its 128 entries cover 80h-FFh in order.
// Every value fits in 16 bits, which is why append_cp437_utf8 never needs more than three UTF-8
// bytes.
constexpr std::array<char16_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Printable ASCII drawn on a 5-wide grid: seven rows from the cap line to the baseline, then up to two
// descender rows. '#' is ink.
struct Glyph {
  // The byte this entry draws; ascii_cell takes the first entry whose c matches.
  char c;
  // Grid rows of five column characters separated by single spaces; '#' sets a pixel and any other
  // character only moves to the next column. Rows past the ninth are dropped by put_grid_row.
  std::string_view rows;
};
// Searched linearly by ascii_cell; a character with no entry here (the space among them) comes out
// as a blank cell.
constexpr Glyph kAscii[] = {
    {'!', "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#.."},
    {'"', ".#.#. .#.#. .#.#. ..... ..... ..... ....."},
    {'#', ".#.#. .#.#. ##### .#.#. ##### .#.#. .#.#."},
    {'$', "..#.. .#### #.#.. .###. ..#.# ####. ..#.."},
    {'%', "##... ##..# ...#. ..#.. .#... #..## ...##"},
    {'&', ".##.. #..#. #.#.. .#... #.#.# #..#. .##.#"},
    {'\'', "..#.. ..#.. .#... ..... ..... ..... ....."},
    {'(', "...#. ..#.. .#... .#... .#... ..#.. ...#."},
    {')', ".#... ..#.. ...#. ...#. ...#. ..#.. .#..."},
    {'*', "..... ..#.. #.#.# .###. #.#.# ..#.. ....."},
    {'+', "..... ..#.. ..#.. ##### ..#.. ..#.. ....."},
    {',', "..... ..... ..... ..... .##.. ..#.. .#..."},
    {'-', "..... ..... ..... ##### ..... ..... ....."},
    {'.', "..... ..... ..... ..... ..... .##.. .##.."},
    {'/', "..... ....# ...#. ..#.. .#... #.... ....."},
    {'0', ".###. #...# #..## #.#.# ##..# #...# .###."},
    {'1', "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###."},
    {'2', ".###. #...# ....# ...#. ..#.. .#... #####"},
    {'3', "##### ...#. ..#.. ...#. ....# #...# .###."},
    {'4', "...#. ..##. .#.#. #..#. ##### ...#. ...#."},
    {'5', "##### #.... ####. ....# ....# #...# .###."},
    {'6', "..##. .#... #.... ####. #...# #...# .###."},
    {'7', "##### ....# ...#. ..#.. .#... .#... .#..."},
    {'8', ".###. #...# #...# .###. #...# #...# .###."},
    {'9', ".###. #...# #...# .#### ....# ...#. .##.."},
    {':', "..... .##.. .##.. ..... .##.. .##.. ....."},
    {';', "..... .##.. .##.. ..... .##.. ..#.. .#..."},
    {'<', "...#. ..#.. .#... #.... .#... ..#.. ...#."},
    {'=', "..... ..... ##### ..... ##### ..... ....."},
    {'>', ".#... ..#.. ...#. ....# ...#. ..#.. .#..."},
    {'?', ".###. #...# ....# ...#. ..#.. ..... ..#.."},
    {'@', ".###. #...# ....# .##.# #.#.# #.#.# .###."},
    {'A', ".###. #...# #...# ##### #...# #...# #...#"},
    {'B', "####. #...# #...# ####. #...# #...# ####."},
    {'C', ".###. #...# #.... #.... #.... #...# .###."},
    {'D', "###.. #..#. #...# #...# #...# #..#. ###.."},
    {'E', "##### #.... #.... ####. #.... #.... #####"},
    {'F', "##### #.... #.... ####. #.... #.... #...."},
    {'G', ".###. #...# #.... #.### #...# #...# .####"},
    {'H', "#...# #...# #...# ##### #...# #...# #...#"},
    {'I', ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###."},
    {'J', "..### ...#. ...#. ...#. ...#. #..#. .##.."},
    {'K', "#...# #..#. #.#.. ##... #.#.. #..#. #...#"},
    {'L', "#.... #.... #.... #.... #.... #.... #####"},
    {'M', "#...# ##.## #.#.# #.#.# #...# #...# #...#"},
    {'N', "#...# #...# ##..# #.#.# #..## #...# #...#"},
    {'O', ".###. #...# #...# #...# #...# #...# .###."},
    {'P', "####. #...# #...# ####. #.... #.... #...."},
    {'Q', ".###. #...# #...# #...# #.#.# #..#. .##.#"},
    {'R', "####. #...# #...# ####. #.#.. #..#. #...#"},
    {'S', ".#### #.... #.... .###. ....# ....# ####."},
    {'T', "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#.."},
    {'U', "#...# #...# #...# #...# #...# #...# .###."},
    {'V', "#...# #...# #...# #...# #...# .#.#. ..#.."},
    {'W', "#...# #...# #...# #.#.# #.#.# #.#.# .#.#."},
    {'X', "#...# #...# .#.#. ..#.. .#.#. #...# #...#"},
    {'Y', "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#.."},
    {'Z', "##### ....# ...#. ..#.. .#... #.... #####"},
    {'[', ".###. .#... .#... .#... .#... .#... .###."},
    {'\\', "..... #.... .#... ..#.. ...#. ....# ....."},
    {']', ".###. ...#. ...#. ...#. ...#. ...#. .###."},
    {'^', "..#.. .#.#. #...# ..... ..... ..... ....."},
    {'_', "..... ..... ..... ..... ..... ..... ..... ..... #####"},
    {'`', ".#... ..#.. ...#. ..... ..... ..... ....."},
    {'a', "..... ..... .###. ....# .#### #...# .####"},
    {'b', "#.... #.... #.##. ##..# #...# #...# ####."},
    {'c', "..... ..... .###. #.... #.... #...# .###."},
    {'d', "....# ....# .##.# #..## #...# #...# .####"},
    {'e', "..... ..... .###. #...# ##### #.... .###."},
    {'f', "..##. .#..# .#... ###.. .#... .#... .#..."},
    {'g', "..... ..... .#### #...# #...# .#### ....# ....# .###."},
    {'h', "#.... #.... #.##. ##..# #...# #...# #...#"},
    {'i', "..#.. ..... .##.. ..#.. ..#.. ..#.. .###."},
    {'j', "...#. ..... ..##. ...#. ...#. ...#. ...#. #..#. .##.."},
    {'k', "#.... #.... #..#. #.#.. ##... #.#.. #..#."},
    {'l', ".##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###."},
    {'m', "..... ..... ##.#. #.#.# #.#.# #...# #...#"},
    {'n', "..... ..... #.##. ##..# #...# #...# #...#"},
    {'o', "..... ..... .###. #...# #...# #...# .###."},
    {'p', "..... ..... ####. #...# #...# ####. #.... #.... #...."},
    {'q', "..... ..... .##.# #..## #...# .#### ....# ....# ....#"},
    {'r', "..... ..... #.##. ##..# #.... #.... #...."},
    {'s', "..... ..... .###. #.... .###. ....# ####."},
    {'t', ".#... .#... ###.. .#... .#... .#..# ..##."},
    {'u', "..... ..... #...# #...# #...# #..## .##.#"},
    {'v', "..... ..... #...# #...# #...# .#.#. ..#.."},
    {'w', "..... ..... #...# #...# #.#.# #.#.# .#.#."},
    {'x', "..... ..... #...# .#.#. ..#.. .#.#. #...#"},
    {'y', "..... ..... #...# #...# #...# .#### ....# ....# .###."},
    {'z', "..... ..... ##### ...#. ..#.. .#... #####"},
    {'{', "...#. ..#.. ..#.. .#... ..#.. ..#.. ...#."},
    {'|', "..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#.."},
    {'}', ".#... ..#.. ..#.. ...#. ..#.. ..#.. .#..."},
    {'~', "..... ..... .#... #.#.# ...#. ..... ....."},
};

// Box-drawing characters B3h-DAh: the weight of each arm (0 none, 1 single, 2 double), up/down/left/right.
struct Box {
  // Each arm is 0, 1 or 2; box_cell draws a weight-1 arm as one line and a weight-2 arm as two
  // parallel lines.
  uint8_t up, down, left, right;
};
// Indexed by the byte minus B3h in glyph, so its 40 entries must stay in byte order from B3h to
// DAh.
constexpr Box kBoxes[] = {
    {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 2, 0}, {2, 2, 1, 0}, {0, 2, 1, 0}, {0, 1, 2, 0}, {2, 2, 2, 0},  // B3-B9
    {2, 2, 0, 0}, {0, 2, 2, 0}, {2, 0, 2, 0}, {2, 0, 1, 0}, {1, 0, 2, 0}, {0, 1, 1, 0}, {1, 0, 0, 1},  // BA-C0
    {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}, {1, 1, 0, 2}, {2, 2, 0, 1},  // C1-C7
    {2, 0, 0, 2}, {0, 2, 0, 2}, {2, 0, 2, 2}, {0, 2, 2, 2}, {2, 2, 0, 2}, {0, 0, 2, 2}, {2, 2, 2, 2},  // C8-CE
    {1, 0, 2, 2}, {2, 0, 1, 1}, {0, 1, 2, 2}, {0, 2, 1, 1}, {2, 0, 0, 1}, {1, 0, 0, 2}, {0, 1, 0, 2},  // CF-D5
    {0, 2, 0, 1}, {2, 2, 1, 1}, {1, 1, 2, 2}, {1, 0, 1, 0}, {0, 1, 0, 1}};                              // D6-DA

// Accent marks over letters, three rows above the x-height.
enum class Mark : uint8_t { None, Acute, Grave, Circumflex, Diaeresis, Ring, Tilde, Cedilla };
struct Accented {
  // Drawn through ascii_cell, so it must have an entry in kAscii or the letter comes out blank
  // under its mark.
  char base;
  // Mark::None gives the bare letter.
  Mark mark;
};
// 80h-A5h: accented Latin letters (and a few symbols drawn as their nearest letter).
constexpr Accented kAccented[] = {
    {'C', Mark::Cedilla},   {'u', Mark::Diaeresis}, {'e', Mark::Acute},      {'a', Mark::Circumflex},
    {'a', Mark::Diaeresis}, {'a', Mark::Grave},     {'a', Mark::Ring},       {'c', Mark::Cedilla},
    {'e', Mark::Circumflex}, {'e', Mark::Diaeresis}, {'e', Mark::Grave},     {'i', Mark::Diaeresis},
    {'i', Mark::Circumflex}, {'i', Mark::Grave},    {'A', Mark::Diaeresis},  {'A', Mark::Ring},
    {'E', Mark::Acute},     {'a', Mark::None},      {'A', Mark::None},       {'o', Mark::Circumflex},
    {'o', Mark::Diaeresis}, {'o', Mark::Grave},     {'u', Mark::Circumflex}, {'u', Mark::Grave},
    {'y', Mark::Diaeresis}, {'O', Mark::Diaeresis}, {'U', Mark::Diaeresis},  {'c', Mark::None},
    {'L', Mark::None},      {'Y', Mark::None},      {'P', Mark::None},       {'f', Mark::None},
    {'a', Mark::Acute},     {'i', Mark::Acute},     {'o', Mark::Acute},      {'u', Mark::Acute},
    {'n', Mark::Tilde},     {'N', Mark::Tilde}};

// Other symbols drawn as the nearest ASCII shape.
constexpr std::string_view kLowStandIns = " oo****.oooo+***><|!PS_|^v><L-^v";  // 00h-1Fh
// Indexed by the byte minus A6h, so its ten characters match A6h-AFh one for one.
constexpr std::string_view kA6StandIns = "ao?--%%!<>";                       // A6h-AFh
// Indexed by the byte minus E0h; its 30 characters match E0h-FDh one for one, and FEh is left to
// block_cell.
constexpr std::string_view kE0StandIns = "aBFnEoutOOOd8oen=+><||/~o..vn2";  // E0h-FDh

using Cell = std::array<uint8_t, kGlyphHeight>;

// Grid row r of a glyph lands on pixel rows: cap-to-baseline rows are doubled, descender rows single.
void put_grid_row(Cell& cell, int r, uint8_t bits) {
  // Cap-to-baseline rows fill two pixel rows each, so the seven rows span pixel rows 0-13; grid
  // row 3, for example, sets pixel rows 6 and 7.
  if (r < 7) {
    cell[size_t(2 * r)] |= bits;
    cell[size_t(2 * r + 1)] |= bits;
  } else if (r < 9) {
    cell[size_t(14 + r - 7)] |= bits;
  }
}

Cell ascii_cell(char c) {
  // Starts blank, so a character with no kAscii entry returns an empty cell.
  Cell cell{};
  for (const Glyph& g : kAscii) {
    if (g.c != c) continue;
    int row = 0, col = 0;
    uint8_t bits = 0;
    for (char ch : g.rows) {
      // A space closes the row being built: its bits are placed and the column count restarts.
      if (ch == ' ') {
        put_grid_row(cell, row++, bits);
        bits = 0;
        col = 0;
        continue;
      }
      // Worked example: the row "..#.." sets only column 2, giving 0x40 >> 2 = 0x10.
      if (ch == '#') bits |= uint8_t(0x40 >> col);  // columns 1..5 of the 8-pixel cell
      ++col;
    }
    // The last row has no trailing space, so it is placed here after the loop.
    put_grid_row(cell, row, bits);
    break;
  }
  return cell;
}

Cell accented_cell(Accented a) {
  Cell cell = ascii_cell(a.base);
  // A capital's mark starts at pixel row 0, a small letter's at row 1.
  bool capital = a.base >= 'A' && a.base <= 'Z';
  size_t top = capital ? 0 : 1;
  switch (a.mark) {
    case Mark::None: break;
    // 0x08 is pixel column 4 and 0x10 column 3, so the stroke leans from upper right to lower
    // left; Grave mirrors it with column 2 on top.
    case Mark::Acute: cell[top] |= 0x08; cell[top + 1] |= 0x10; break;
    case Mark::Grave: cell[top] |= 0x20; cell[top + 1] |= 0x10; break;
    case Mark::Circumflex: cell[top] |= 0x10; cell[top + 1] |= 0x28; break;
    case Mark::Diaeresis: cell[top + 1] |= 0x28; break;
    case Mark::Ring: cell[top] |= 0x10; cell[top + 1] |= 0x28; cell[top + 2] |= 0x10; break;
    case Mark::Tilde: cell[top] |= 0x34; cell[top + 1] |= 0x58; break;
    // The cedilla ignores `top`: it goes under the letter, on pixel rows 14 and 15.
    case Mark::Cedilla: cell[14] |= 0x10; cell[15] |= 0x20; break;
  }
  return cell;
}

Cell box_cell(Box b) {
  Cell cell{};
  // Single lines run through column 3 and row 7; double lines use columns 2 and 4, rows 6 and 8.
  auto vertical = [&](int from, int to, uint8_t weight) {
    // 0x10 is pixel column 3; 0x28 is columns 2 and 4, the two strokes of a double line.
    uint8_t bits = weight == 1 ? 0x10 : 0x28;
    for (int y = from; y <= to; ++y) cell[size_t(y)] |= bits;
  };
  auto horizontal = [&](uint8_t mask, uint8_t weight) {
    if (weight == 1) cell[7] |= mask;
    if (weight == 2) cell[6] |= mask, cell[8] |= mask;
  };
  // The up arm covers rows 0-8 and the down arm rows 6-15; both reach rows 6-8, so a vertical arm
  // always meets the horizontal lines drawn there.
  if (b.up) vertical(0, 8, b.up);
  if (b.down) vertical(6, 15, b.down);
  // The left mask covers pixel columns 0-4 and the right mask columns 3-7, so the two overlap at
  // the centre. Byte C4h has the entry {0,0,1,1}, and its row 7 becomes 0xF8 | 0x1F = 0xFF.
  if (b.left) horizontal(0xF8, b.left);
  if (b.right) horizontal(0x1F, b.right);
  return cell;
}

Cell block_cell(uint8_t c) {
  Cell cell{};
  for (size_t y = 0; y < cell.size(); ++y) {
    // Even and odd rows take different patterns, so each shade alternates from row to row.
    bool odd = y & 1;
    switch (c) {
      case 0xB0: cell[y] = odd ? 0x22 : 0x88; break;  // light shade
      case 0xB1: cell[y] = odd ? 0x55 : 0xAA; break;  // medium shade
      case 0xB2: cell[y] = odd ? 0xDD : 0x77; break;  // dark shade
      case 0xDB: cell[y] = 0xFF; break;
      case 0xDC: cell[y] = y >= 8 ? 0xFF : 0; break;
      case 0xDD: cell[y] = 0xF0; break;
      case 0xDE: cell[y] = 0x0F; break;
      case 0xDF: cell[y] = y < 8 ? 0xFF : 0; break;
      case 0xFE: cell[y] = (y >= 5 && y < 11) ? 0x3C : 0; break;
      default: break;
    }
  }
  return cell;
}

Cell glyph(uint8_t c) {
  // The checks run in this order; printable ASCII is taken first, before any table below is
  // consulted.
  if (c >= 0x21 && c <= 0x7E) return ascii_cell(char(c));
  if (c == 0x00 || c == 0x20 || c == 0xFF) return Cell{};
  // The remaining control bytes 01h-1Fh index kLowStandIns directly by their value.
  if (c < 0x20) return ascii_cell(kLowStandIns[c]);
  if (c == 0x7F) return ascii_cell('^');
  // With 7Fh already handled, c is at least 80h here, so this indexes kAccented's 38 entries for
  // 80h-A5h.
  if (c <= 0xA5) return accented_cell(kAccented[c - 0x80]);
  if (c <= 0xAF) return ascii_cell(kA6StandIns[c - 0xA6]);
  if (c >= 0xB3 && c <= 0xDA) return box_cell(kBoxes[c - 0xB3]);
  if (c >= 0xE0 && c <= 0xFD) return ascii_cell(kE0StandIns[c - 0xE0]);
  // The bytes left over are B0h-B2h, DBh-DFh and FEh, the shades, blocks and square that
  // block_cell draws.
  return block_cell(c);
}

std::array<uint8_t, 256 * kGlyphHeight> build_font() {
  // Glyph c occupies bytes c*16 to c*16+15, top row first.
  std::array<uint8_t, 256 * kGlyphHeight> font{};
  for (int c = 0; c < 256; ++c) {
    Cell cell = glyph(uint8_t(c));
    // For example, row 3 of glyph 41h is stored at 41h*16+3 = 1043.
    for (int y = 0; y < kGlyphHeight; ++y) font[size_t(c * kGlyphHeight + y)] = cell[size_t(y)];
  }
  return font;
}

}  // namespace

char32_t cp437_to_unicode(uint8_t c) {
  // Control bytes show as their screen symbols through kLow; byte 0 stays U+0000.
  if (c < 0x20) return kLow[c];
  // Printable ASCII maps to itself.
  if (c < 0x7F) return c;
  if (c == 0x7F) return 0x2302;
  return kHigh[c - 0x80];
}

void append_cp437_utf8(std::string& out, uint8_t c, bool controls_as_text) {
  // With controls_as_text, these six controls (LF, CR, TAB, BS, BEL and form feed) pass through as
  // themselves; without it they become their screen symbols like any other byte.
  if (controls_as_text && (c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\a' || c == 0x0C)) {
    out += char(c);
    return;
  }
  char32_t u = cp437_to_unicode(c);
  if (u < 0x80) {
    out += char(u);
  } else if (u < 0x800) {
    out += char(0xC0 | (u >> 6));
    out += char(0x80 | (u & 0x3F));
  } else {
    out += char(0xE0 | (u >> 12));
    out += char(0x80 | ((u >> 6) & 0x3F));
    out += char(0x80 | (u & 0x3F));
  }
}

std::string cp437_to_utf8(const std::string& bytes) {
  std::string out;
  // Reserves only the input length; a byte above 7Fh grows to two or three UTF-8 bytes.
  out.reserve(bytes.size());
  // Uses the default controls_as_text, so line breaks and tabs stay as they are.
  for (char c : bytes) append_cp437_utf8(out, uint8_t(c));
  return out;
}

const std::array<uint8_t, 256 * kGlyphHeight>& console_font() {
  // A function-local static is built on the first call only, and C++ makes that first
  // initialisation thread-safe; every later call returns the same array.
  static const std::array<uint8_t, 256 * kGlyphHeight> font = build_font();
  return font;
}

}  // namespace pc
