// A text row of a demonstration's picture against the row the text rules give: each character's 8 x 8
// glyph of the font in the text colour on black, eight pixels apart from the left edge, and black from the
// end of the text to the picture's right edge.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/font8x8.h"
#include "platform/core/display.h"

namespace demos::testing {

// The 8-pixel cells of the row at y whose pixels differ from the reference (cell 0 at x 0..7), as
// "cell N (c) at x,y shows RRGGBB" lines; empty when the whole row equals it.
inline std::string text_row_differences(const pc::Frame& f, int y, const std::string& text,
                                        uint32_t colour = 0xFFFFFF) {
  std::string out;
  for (int x0 = 0; x0 < f.width; x0 += 8) {
    const size_t cell = size_t(x0 / 8);
    const char c = cell < text.size() ? text[cell] : ' ';
    const common::FontGlyph* glyph = common::Font8x8Glyph(c);
    for (int row = 0; row < 8; ++row) {
      bool differs = false;
      for (int col = 0; col < 8 && x0 + col < f.width && !differs; ++col) {
        const bool set = glyph && ((*glyph)[size_t(row / 4)] >> (8 * (3 - row % 4) + 7 - col)) & 1;
        const uint32_t shown = f.pixel(x0 + col, y + row);
        if (shown != (set ? colour : 0u)) {
          char line[80];
          std::snprintf(line, sizeof line, "cell %zu (%c) at %d,%d shows %06X\n", cell, c, x0 + col, y + row,
                        unsigned(shown));
          out += line;
          differs = true;
        }
      }
      if (differs) break;
    }
  }
  return out;
}

}  // namespace demos::testing
