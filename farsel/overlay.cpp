// The tank game's overlay: stroke text, lines, fills, pictures, the status strip and the overhead map.
#include "farsel/overlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string_view>

#include "farsel/fatal_exit.h"
#include "farsel/game_state.h"
#include "farsel/load_values.h"
#include "orvane/devices/kvx_device.h"
#include "orvane/orvane.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"
#include "vrek/draw2d.h"
#include "vrek/vrek.h"

namespace farsel {

namespace {

constexpr std::array<uint32_t, 16> kGreys{0x000000, 0x0F0F0F, 0x1F1F1F, 0x333333, 0x434343, 0x535353,
                                          0x636363, 0x777777, 0x878787, 0x979797, 0xA7A7A7, 0xBBBBBB,
                                          0xCBCBCB, 0xDBDBDB, 0xEBEBEB, 0xFFFFFF};

// Builds the 256-entry table once, at compile time: 0-15 are the sixteen greys, most blocks of
// sixteen from 16 to 191 share one colour or step through eight values, 192-239 repeat the greys
// three times, and 240-255 end in black at 254 and white at 255.
constexpr std::array<uint32_t, 256> make_colour_table() {
  std::array<uint32_t, 256> t{};
  // Both ends are inclusive, so fill(16, 31, c) writes sixteen entries.
  auto fill = [&t](int from, int to, uint32_t c) {
    for (int i = from; i <= to; ++i) t[size_t(i)] = c;
  };
  auto list = [&t](int from, std::initializer_list<uint32_t> cs) {
    // Writes consecutive entries starting at `from`; the seven values at 112 stop at 118, and the
    // fill from 119 completes that block of sixteen.
    for (uint32_t c : cs) t[size_t(from++)] = c;
  };
  for (int i = 0; i < 16; ++i) t[size_t(i)] = kGreys[size_t(i)];
  fill(16, 31, 0x0000FF);
  fill(32, 47, 0x00FF00);
  fill(48, 63, 0xFF0000);
  fill(64, 79, 0x0080FF);
  list(80, {0xD3FF5F, 0xC7FF43, 0xB7FF23, 0xA3FF00, 0x93E700, 0x83CF00, 0x77B700, 0x639F00});
  list(88, {0xDBFFDB, 0xBFFFBB, 0x9FFF9F, 0x83FF7F, 0x63FF5F, 0x43FF43, 0x23FF23, 0x00FF00});
  fill(96, 111, 0xFFFF00);
  list(112, {0xDBFFFF, 0xBBFFFF, 0x9FFFFF, 0x7FFFFF, 0x5FFFFF, 0x43FFFF, 0x23FFFF});
  fill(119, 127, 0x00FFFF);
  list(128, {0x5FBFFF, 0x43B3FF, 0x23ABFF, 0x009FFF, 0x008FE7, 0x007FCF, 0x006FB7, 0x005F9F});
  list(136, {0xDBDBFF, 0xBBBFFF, 0x9F9FFF, 0x7F83FF, 0x5F63FF, 0x4343FF, 0x2327FF, 0x0007FF});
  fill(144, 159, 0x8000FF);
  fill(160, 175, 0xC0E0FF);
  fill(176, 191, 0x808080);
  // The greys cycle here, so entry 200 takes kGreys[8].
  for (int i = 192; i < 240; ++i) t[size_t(i)] = kGreys[size_t((i - 192) % 16)];
  for (int i = 240; i < 254; ++i) t[size_t(i)] = kGreys[size_t(i - 240)];
  // Index 254 is the strip background that fill_screen and vertical_bar paint with.
  t[254] = 0x000000;
  t[255] = 0xFFFFFF;
  return t;
}

// The nine points of the stroke grid and each character's strokes (pairs of point numbers).
constexpr std::array<std::array<int, 2>, 9> kGrid{
    {{-10, -15}, {0, -15}, {10, -15}, {-10, 0}, {0, 0}, {10, 0}, {-10, 15}, {0, 15}, {10, 15}}};

// Each string is a run of digit pairs, and each digit names a kGrid point; '-' is the single
// stroke "35" from the left middle point to the right middle point. Lower case is folded to
// capitals first, and any other character gets an empty view, which draw_stroke_char reports as 1.
std::string_view strokes_of(int c) {
  static constexpr std::array<std::string_view, 10> kDigits{
      "02288660", "311768", "0225353668", "02286845", "033528", "0203355868", "0206685835", "0228",
      "0228680635", "02283503"};
  static constexpr std::array<std::string_view, 26> kLetters{
      "02280635",     "011535576706", "020668",       "0115576706", "02066834",   "020634",
      "0206685845",   "063528",     "021768",       "286836",     "06342448",   "0668",
      "06042428",     "060828",     "02286806",     "02253506",   "022557670648",
      "0225454806",   "0203355868", "0217",         "066828",     "03375725",   "06682847",
      "0826",         "042447",     "022668"};
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  if (c >= '0' && c <= '9') return kDigits[size_t(c - '0')];
  if (c >= 'A' && c <= 'Z') return kLetters[size_t(c - 'A')];
  if (c == '-') return "35";
  return {};
}

uint32_t kvx_frame_context() { return orvane::kvx::device().frameContext; }

// Direct draws go after every triangle the device still holds, so the card sees them in the order issued.
void select_frame_context(int colour) {
  OvKvxFlushTriangles();
  cvnSelectRC(kvx_frame_context());
  // Masking keeps any colour inside the table; 256 selects entry 0.
  cvnSetColor(colour_table[size_t(colour & 0xFF)]);
}

// Keeps the low 16 bits, so 70000 becomes 4464.
int16_t s16(int v) { return int16_t(v); }

// Device control 1113 with flags 1: into the frame being drawn, clipped to the screen.
void put_image(int x, int y, int width, int height, uint32_t pixels) {
  // The flush keeps the picture ordered after pending triangles, as with the direct draws.
  OvKvxFlushTriangles();
  // The block holds x and y as signed 16-bit values, the size, the linear address of the pixels,
  // and flags 1.
  int32_t block[6] = {s16(x), s16(y), width, height, int32_t(pixels), 1};
  OvDeviceControl(OvCtlPutImage, 0, block);
}

OvRaster* load_picture(const char* name, const char* message) {
  OvRaster* r = OvReadRaster(name, 2);
  if (!r) fatal_exit(message);
  return r;
}

// Counts decimal digits, capped at `most`: 0 gives 1, 4321 gives 4, and 123456 with most 5 gives
// 5.
int digit_count(int value, int most) {
  int n = 1;
  for (int limit = 10; n < most && value >= limit; limit *= 10) ++n;
  return n;
}

// Digits are taken from the right, so a value longer than `shown` loses its high digits: 123456 in
// five places shows 23456. With digits > 0, an exhausted value keeps yielding 0, which gives the
// leading zeros. With digits 0, no blanks are added.
void draw_digits(int x, int y, int value, int digits, int most) {
  // Negative values have no digit pictures: they show as 0.
  value = std::max(value, 0);
  int shown = digits;
  int blanks = 0;
  if (digits <= 0) {
    shown = digit_count(value, most);
    blanks = std::max(0, -digits - shown);
  }
  for (int k = 0; k < shown; ++k) {
    const int digit = value % 10;
    value /= 10;
    put_picture(pictures[size_t(digit)], x + 16 * (shown - 1 - k), y);
  }
  // Blank pictures fill the places after the digits: 42 drawn with -4 puts the digits at x and
  // x+16 and blanks at x+32 and x+48.
  for (int k = 0; k < blanks; ++k) put_picture(pictures[kBlankDigit], x + 16 * (shown + k), y);
}

// Index of each status value in the cache.
enum StatusValue { kDamage, kAmmo, kLives, kScore, kLevel, kCount, kJump, kTime, kWeapon };

// Rounds to the nearest pixel: f 0.5 from 114 over 149 gives int(188.5 + 0.5) = 189.
int bar_end(float f, float from, float length) { return int(0.5f + from + length * f); }

float fraction(int value, int limit) {
  // A limit of zero or less gives 0.001 rather than dividing. Values are capped at 1 but not below
  // 0.
  float f = limit > 0.001f ? float(value) / float(limit) : 0.001f;
  return std::min(f, 1.0f);
}

// The bar spans rows 6 to 55: above `top` it is background 254, and from `top` down it is
// `colour`. h 1 puts top at 6, and h 0 puts it at 55.
void vertical_bar(int x0, int x1, float h, int colour) {
  const int top = int(0.5f + 6.0f + 49.0f * (1.0f - h));
  for (int x = x0; x <= x1; ++x) {
    draw_line(x, 6, x, top, 254);
    draw_line(x, top, x, 55, colour);
  }
}

}  // namespace

const std::array<uint32_t, 256> colour_table = make_colour_table();
std::array<OvRaster*, kPictureSlots> pictures{};
OvRaster* small_letters = nullptr;
OvRaster* weapon_icons = nullptr;
// Indexed by heavy_weapon clamped to 0..8; each icon is 32 rows of the strip.
const std::array<int, 9> weapon_icon_rows{192, 0, 96, 64, 32, 160, 128, 224, 256};

int shot_count = 0;
int status_cache_index = 0;
std::array<std::array<int, kStatusValues>, 3> status_cache{};
FARSEL_LOAD_VALUES(pictures, small_letters, weapon_icons, shot_count, status_cache_index, status_cache);

// Each picture is loaded in turn, and the first one that fails goes to fatal_exit with its own
// message; the digits come from "num0.bmp" to "num9.bmp".
void loadup_bitmaps() {
  pictures[kHeaderPicture] = load_picture("header.bmp", "loadup_bitmaps: Could not load header.\n");
  small_letters = load_picture("smallabc.bmp", "loadup_bitmaps: Could not load smallabc.\n");
  pictures[kRecapPicture] = load_picture("recap.bmp", "loadup_bitmaps: Could not load recap.\n");
  for (int d = 0; d < 10; ++d) {
    char name[16], message[64];
    dos::snprintf(name, sizeof name, "num%d.bmp", d);
    dos::snprintf(message, sizeof message, "loadup_bitmaps: Could not load %s.\n", name);
    pictures[size_t(d)] = load_picture(name, message);
  }
  pictures[kBlankDigit] = load_picture("numb.bmp", "loadup_bitmaps: Could not load numb.bmp.\n");
  weapon_icons = load_picture("weapons.bmp", "loadup_bitmaps: Could not load weapons.\n");
}

// The angle turns from degrees into radians, then x' = x cos + y sin and y' = y cos - x sin,
// truncated toward zero: at 90 degrees (1, 0) becomes (0, -1).
void rotate_point(int* x, int* y, float angle) {
  const double t = angle * std::numbers::pi / 180.0;
  const double px = *x, py = *y;
  *x = int(std::cos(t) * px + std::sin(t) * py);
  *y = int(std::cos(t) * py - std::sin(t) * px);
}

int draw_stroke_char(int c, int x, int y, float angle, float scale, int colour) {
  const std::string_view strokes = strokes_of(c);
  if (strokes.empty()) return 1;
  // At size 64, k is 0.25, so grid point (10, 15) scales to (2, 3); points are truncated before
  // they are rotated.
  const float k = scale / 256.0f;
  // Only whole pairs are drawn; an odd trailing digit would be ignored.
  for (size_t i = 0; i + 1 < strokes.size(); i += 2) {
    const auto& a = kGrid[size_t(strokes[i] - '0')];
    const auto& b = kGrid[size_t(strokes[i + 1] - '0')];
    int ax = int(float(a[0]) * k), ay = int(float(a[1]) * k);
    int bx = int(float(b[0]) * k), by = int(float(b[1]) * k);
    rotate_point(&ax, &ay, angle);
    rotate_point(&bx, &by, angle);
    draw_line(x + ax, y + ay, x + bx, y + by, colour);
  }
  return 0;
}

void draw_stroke_text(const char* text, int x, int y, float angle, float scale, int advance, int colour) {
  const int length = int(std::strlen(text));
  // The first character sits half the span left of x: "GO" at advance 64 starts at x-4 and steps
  // 8, so it lands at x-4 and x+4. An empty string draws nothing.
  int at = x - ((advance * (length - 1)) >> 4);
  for (int i = 0; i < length; ++i, at += advance / 8) draw_stroke_char(uint8_t(text[i]), at, y, angle, scale, colour);
}

void draw_big_text(const char* text, int x, int y, float angle, int colour, int size) {
  draw_stroke_text(text, x, y, angle, float(size), size, colour);
}

void draw_medium_text(const char* text, int x, int y, float angle, int colour, int size) {
  // At the default size 54 the advance is 56.
  draw_stroke_text(text, x, y, angle, float(size), size * 56 / 54, colour);
}

void draw_line(int x0, int y0, int x1, int y1, int colour) {
  select_frame_context(colour);
  cvnDrawLine(s16(x0), s16(y0), s16(x1), s16(y1));
}

void draw_hline(int x0, int y, int x1, int colour) { draw_line(x0, y, x1, y, colour); }
void draw_vline(int x, int y0, int y1, int colour) { draw_line(x, y0, x, y1, colour); }
// A dot is drawn as a one-step diagonal line to (x+1, y+1).
void plot(int x, int y, int colour) { draw_line(x, y, x + 1, y + 1, colour); }

void fill_screen(int colour) {
  select_frame_context(colour);
  cvnFillRect(0, 0, 640, 400);
}

void clear_screen() { fill_screen(0); }

void clear_arena_view() {
  // Only the area from row 82 down is cleared, which leaves the status strip alone.
  select_frame_context(0);
  cvnFillRect(0, 82, 640, 400);
}

void put_picture(const OvRaster* raster, int x, int y) {
  // A missing raster, or one without pixels, draws nothing.
  if (!raster || !raster->pixels) return;
  put_image(x, y, raster->width, raster->height, pc::lin(raster->pixels));
}

void put_picture_rows(const OvRaster* raster, int x, int y, int first_row, int rows) {
  if (!raster || !raster->pixels || first_row < 0 || rows <= 0) return;
  // Rows are cut at the raster's end: in a 444-row sheet, 12 rows from 440 become 4, and a start
  // past the end draws nothing.
  rows = std::min(rows, raster->height - first_row);
  if (rows <= 0) return;
  // Rows are stepped by the raster's stride, which is the width's own bytes for the game's even widths.
  put_image(x, y, raster->width, rows, pc::lin(raster->pixels) + uint32_t(first_row) * uint32_t(raster->stride));
}

void draw_small_char(int x, int y, int c) {
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  // Cells are 12 rows tall: A-Z are cells 0-25, digits 26-35, '-' 36, and anything else 37. '7'
  // reads from row 33 * 12 = 396.
  int cell = 37;
  if (c >= 'A' && c <= 'Z') cell = c - 'A';
  else if (c >= '0' && c <= '9') cell = 26 + c - '0';
  else if (c == '-') cell = 36;
  put_picture_rows(small_letters, x, y, cell * 12, 12);
}

void draw_small_text(int x, int y, const char* text) {
  for (; *text; ++text, x += 8) draw_small_char(x, y, uint8_t(*text));
}

void draw_number(int x, int y, int value, int digits) { draw_digits(x, y, value, digits, 5); }
void draw_score(int x, int y, int value, int digits) { draw_digits(x, y, value, digits, 6); }

void draw_status_strip() {
  OvBeginCameraUpdate(TopCamera);
  // In a session the strip is only shown again, not redrawn.
  if (net_game_type != 0) {
    OvEndCameraUpdate(TopCamera);
    OvShowCameraImage(TopCamera, nullptr);
    return;
  }
  fill_screen(254);
  put_picture(pictures[kHeaderPicture], 0, 0);
  // All three cache copies are set to -1, so the update_status call below redraws every value over
  // the fresh header.
  for (auto& copy : status_cache) copy.fill(-1);
  OvEndCameraUpdate(TopCamera);
  OvDamageCameraRect(TopCamera, 0, 0, 640, 82);
  OvShowCameraImage(TopCamera, nullptr);
  update_status();
}

void init_status_values() {
  // Resets the caches along with the values, so the next update_status redraws everything.
  for (auto& copy : status_cache) copy.fill(-1);
  lives = 3;
  damage = 0;
  ammo = ammo_max;
  score = 0;
  shot_count = 0;
  jump_energy = 25;
  time_bonus = 0;
}

void update_status() {
  // Only values that differ from the selected copy are drawn, so an unchanged frame costs no
  // drawing. The copy's index is clamped to 0..2.
  auto& cache = status_cache[size_t(std::clamp(status_cache_index, 0, 2))];
  OvBeginCameraUpdate(TopCamera);
  auto changed = [&cache](StatusValue v, int now) {
    if (cache[v] == now) return false;
    cache[v] = now;
    return true;
  };
  if (changed(kDamage, damage)) {
    // The damage bar runs from 114 toward 263 over rows 36 to 51; the unfilled rest is background
    // 254.
    const int end = bar_end(fraction(damage, damage_limit), 114.0f, 149.0f);
    for (int row = 36; row <= 51; ++row) {
      draw_line(114, row, end, row, 16);
      draw_line(end, row, 263, row, 254);
    }
  }
  if (changed(kAmmo, ammo)) {
    const float f = fraction(ammo, ammo_max);
    draw_number(112, 64, ammo, 2);
    const int end = bar_end(f, 150.0f, 114.0f);
    for (int row = 66; row <= 79; ++row) {
      // The ammo bar uses colour 64 at a fifth full or more and 16 below that; the rest of it is
      // cleared to 0.
      draw_line(150, row, end, row, f >= 0.2f ? 64 : 16);
      draw_line(end, row, 263, row, 0);
    }
  }
  if (changed(kLives, lives)) draw_number(112, 4, lives, 1);
  if (changed(kScore, score)) draw_score(424, 4, score, -1);
  // The level is shown counting from 1.
  if (changed(kLevel, level + 1)) draw_number(424, 34, level + 1, 2);
  if (changed(kCount, shot_count)) draw_number(424, 64, shot_count, -4);
  if (changed(kJump, jump_energy)) vertical_bar(536, 547, std::min(float(jump_energy) / 25.0f, 1.0f), 64);
  // The cache keeps time_bonus / 54, so the bar is redrawn only when that quotient changes; it is
  // full at 1350.
  if (changed(kTime, time_bonus / 54)) vertical_bar(576, 587, std::min(float(time_bonus) / 1350.0f, 1.0f), 48);
  if (changed(kWeapon, heavy_weapon))
    put_picture_rows(weapon_icons, 281, 45, weapon_icon_rows[size_t(std::clamp(heavy_weapon, 0, 8))], 32);
  OvEndCameraUpdate(TopCamera);
  OvDamageCameraRect(TopCamera, 0, 0, 640, 82);
  OvShowCameraImage(TopCamera, nullptr);
}

void draw_overhead_map() {
  OvBeginCameraUpdate(BottomCamera);
  clear_arena_view();
  // The four lines frame the map square from (95, 55) to (225, 185).
  draw_line(95, 55, 225, 55, 15);
  draw_line(95, 185, 225, 185, 15);
  draw_line(95, 55, 95, 185, 15);
  draw_line(225, 55, 225, 185, 15);
  for (int i = 0; i < object_count; ++i) {
    const ObjectRecord& o = objects[size_t(i)];
    if (!o.active) continue;
    // Positions shrink by 16 around (160, 120), with y flipped: (1024, 1024) plots at (224, 56),
    // inside the frame.
    const int x = int(o.x * 0.0625f + 160.0f);
    const int y = int(-0.0625f * o.y + 120.0f);
    // Kind 12 always plots in 32; other kinds plot in their own colour plus 12.
    plot(x, y, o.kind == 12 ? 32 : o.colour + 12);
  }
  OvEndCameraUpdate(BottomCamera);
  OvDamageCameraRect(BottomCamera, 0, 0, 640, 318);
  OvShowCameraImage(BottomCamera, nullptr);
}

}  // namespace farsel
