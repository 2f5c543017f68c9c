// The tank game's 2D layer over the scene library's output: the colour table, the stroke font, lines and
// fills straight to the card on the KVX device's frame context, pictures through the put-image control,
// the status strip with its cache, and the overhead map.
#pragma once

#include <array>
#include <cstdint>

struct OvRaster;

namespace farsel {

// 256 colours as 0x00BBGGRR; drawing calls take an index.
extern const std::array<uint32_t, 256> colour_table;

// The picture table: digits 0-9 in slots 0-9, the blank digit in 10, the strip header in 12, the recap
// picture in 13; and the small-letter sheet and the weapon icons.
inline constexpr int kPictureSlots = 27;
inline constexpr int kBlankDigit = 10, kHeaderPicture = 12, kRecapPicture = 13;
extern std::array<OvRaster*, kPictureSlots> pictures;
extern OvRaster* small_letters;
extern OvRaster* weapon_icons;
// Start row of weapon w's icon in the icon strip.
extern const std::array<int, 9> weapon_icon_rows;

// Loads every overlay picture; a missing one ends the program.
void loadup_bitmaps();

// ---- Stroke font -------------------------------------------------------------------------------------------

// Turns an integer point by `angle` degrees (each coordinate truncated).
void rotate_point(int* x, int* y, float angle);
// One character of the stroke font centred at (x, y); 1 (and nothing drawn) for a character the font
// lacks, else 0. Lower-case letters draw as capitals.
int draw_stroke_char(int c, int x, int y, float angle, float scale, int colour);
// A line of characters centred on x, each `advance` / 8 pixels right of the one before.
void draw_stroke_text(const char* text, int x, int y, float angle, float scale, int advance, int colour);
// The two sizes the game names: scale = advance = size for the big text, the medium text keeps its
// advance 56 / 54 of its size.
void draw_big_text(const char* text, int x, int y, float angle, int colour = 16, int size = 64);
void draw_medium_text(const char* text, int x, int y, float angle, int colour = 16, int size = 54);

// ---- Primitives (colours by index, signed 16-bit coordinates) --------------------------------------------

void draw_line(int x0, int y0, int x1, int y1, int colour);
void draw_hline(int x0, int y, int x1, int colour);
void draw_vline(int x, int y0, int y1, int colour);
void plot(int x, int y, int colour);
void fill_screen(int colour);
void clear_screen();
void clear_arena_view();
// Pictures into the frame being drawn: the whole raster, or `rows` pixel rows from `first_row`.
void put_picture(const OvRaster* raster, int x, int y);
void put_picture_rows(const OvRaster* raster, int x, int y, int first_row, int rows);
// Small letters: cells of the small-letter sheet, 8 pixels apart.
void draw_small_char(int x, int y, int c);
void draw_small_text(int x, int y, const char* text);
// Digit pictures 16 pixels wide, last digit rightmost: digits > 0 that many with leading zeros; digits < 0
// the value's own digits (at most 5, draw_score 6) with blank digits after them up to -digits places.
void draw_number(int x, int y, int value, int digits);
void draw_score(int x, int y, int value, int digits);

// ---- Status strip ------------------------------------------------------------------------------------------

// The strip's count (shown at 424, 64) beside the game values it shows.
extern int shot_count;
// Which of the three cached copies update_status compares with (the play loop chooses).
extern int status_cache_index;
// The values as last drawn, per cache index; -1 forces a redraw.
inline constexpr int kStatusValues = 9;
extern std::array<std::array<int, kStatusValues>, 3> status_cache;

void draw_status_strip();
void init_status_values();
void update_status();
// The map view in BottomCamera.
void draw_overhead_map();

}  // namespace farsel
