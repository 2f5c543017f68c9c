// Build step: writes the flight game's 12 x 24 font, made from the 8 x 8 font, as a C++ initialiser list
// of 256 * 36 bytes.
//
// Codes 32 to 126 take the 8 x 8 glyph with every row three times and every lit column drawn at x + 2 and
// x + 3 (a bold face centred in the 12-pixel cell); 0 to 31 and 127 are blank; 128 to 255 are the glyph
// of code - 128 with every pixel inverted. '<' and '>' are drawn here instead: the small font's narrow
// angles, stretched three times in height, would read as brackets.
#include <array>
#include <cstdlib>
#include <cstdint>
#include <cstdio>

#include "common/font8x8.h"

namespace {

using Glyph = std::array<uint8_t, 36>;

bool lit8(const common::FontGlyph& g, int x, int y) {
  const uint32_t word = g[size_t(y / 4)];
  return (word >> (8 * (3 - y % 4) + (7 - x))) & 1;
}

void set(Glyph& g, int x, int y) {
  const int k = 12 * y + x;
  const int word = k / 32, bit = 31 - k % 32;
  g[size_t(4 * word + bit / 8)] |= uint8_t(1u << (bit % 8));
}

// An angle opening right ('<') or left ('>'): two strokes three pixels wide from the ends of rows 2 and 18
// (columns 9-11, or 0-2) to the point on row 10 at the other side, about a column a row.
void angle(Glyph& g, bool opens_right) {
  for (int y = 2; y <= 18; ++y) {
    const int from = 1 + (9 * std::abs(y - 10) + 4) / 8;  // 1 on row 10, 10 on rows 2 and 18
    for (int x = from - 1; x <= from + 1; ++x) set(g, opens_right ? x : 11 - x, y);
  }
}

Glyph glyph(int code) {
  Glyph g{};
  if (code % 128 == '<' || code % 128 == '>') {
    angle(g, code % 128 == '<');
    if (code >= 128)
      for (uint8_t& b : g) b = uint8_t(~b);
    return g;
  }
  const common::FontGlyph* small = code >= 128 ? common::Font8x8Glyph(code - 128) : common::Font8x8Glyph(code);
  if (code == 127 || code == 255) small = nullptr;
  if (small)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        if (lit8(*small, x, y))
          for (int r = 0; r < 3; ++r) {
            set(g, x + 2, 3 * y + r);
            set(g, x + 3, 3 * y + r);
          }
  if (code >= 128)
    for (uint8_t& b : g) b = uint8_t(~b);
  return g;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zephrin_glyphs OUTPUT\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "// Written by zephrin_glyphs at build time.\n");
  for (int code = 0; code < 256; ++code) {
    for (uint8_t b : glyph(code)) std::fprintf(out, "0x%02X,", b);
    std::fprintf(out, "\n");
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
