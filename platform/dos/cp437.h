// Code page 437: the Unicode meaning of each byte, UTF-8 output, and the console's 8x16 font.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pc {

// The Unicode code point a CP437 byte shows as (control bytes as their screen symbols, 0 as U+0000).
char32_t cp437_to_unicode(uint8_t c);
// Appends the UTF-8 form of a CP437 byte; `controls_as_text` keeps LF/CR/TAB/BS/BEL as themselves.
void append_cp437_utf8(std::string& out, uint8_t c, bool controls_as_text = true);
std::string cp437_to_utf8(const std::string& bytes);

// The console font: 256 glyphs of 16 rows, one byte per row, bit 7 = leftmost pixel.
inline constexpr int kGlyphWidth = 8, kGlyphHeight = 16;
const std::array<uint8_t, 256 * kGlyphHeight>& console_font();

}  // namespace pc
