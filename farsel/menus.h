// Click menus, the options screen and the small text helpers they use.
#pragma once

#include <cstdint>

namespace farsel {

// One item of a click menu, in screen pixels relative to the menu origin. A table ends with an item
// whose left value is negative.
struct MenuItem {
  int32_t left, top, right, bottom, result;
};

// The title menu's items (not shown in this game).
extern const MenuItem title_menu_items[];
// The options screen's items.
extern const MenuItem options_menu_items[];
// The result menu_wait gives when the title menu times out ("!").
inline constexpr int kMenuTimeout = 33;

// With a mouse, a press inside an item plays sound row 14 and returns the item's result; otherwise the
// random generator is reseeded from the time of day and 0 is returned.
int menu_hit_test(const MenuItem* items, int x, int y);
// Waits for a key or a click. Only the title menu times out (33); with `flag` set it also takes a key
// as Escape and gives up after 36 ticks.
int menu_wait(int flag, const MenuItem* items, int x, int y);
// Begin-update, clear, end-update and show on both game cameras.
void clear_views();
// Reads and discards keys while one is waiting.
void drain_keys();
// Pads `buffer` with blanks to `width` characters and ends it there (the buffer holds width + 1 bytes).
void pad_with_spaces(char* buffer, int width);
// Cuts `buffer` after its last non-blank character.
void trim_trailing_spaces(char* buffer);

// The text-field editor and its two wrappers: they edit nothing in this game and return 0.
int edit_text_field(char* buffer, int length, int x, int y);
int edit_name_field(char* buffer, int x, int y);
int edit_line_field(char* buffer, int length, int x, int y);

// 1 when the third transport ("I") must not be chosen; the options screen then shows the network.
extern int third_transport_unavailable;
// The options dialogue at menu origin (x, y): edits the connection settings, then stores the speed
// code in the player block, writes the file and returns 1.
int options_screen(int x, int y);

}  // namespace farsel
