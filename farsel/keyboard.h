// The tank game's own keyboard and tick interrupt handlers, the scan ring they fill, the key states and
// key queue the main side keeps, frame time in ticks, and the small mouse interface of the menus.
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/types.h"

namespace farsel {

// ---- Shared with the interrupt handlers ---------------------------------------------------------------

inline constexpr int kScanRingSize = 64;
inline constexpr int kKeyQueueSize = 64;
inline constexpr int kTableSize = 84;  // translated scan codes 0-83

// Raw bytes from port 60h. The keyboard handler owns the write position, the main side the read one.
extern std::array<uint8_t, kScanRingSize> scan_ring;
extern int scan_ring_write, scan_ring_read;
// Per scan code: 0 idle, 2 down, 1 released after having been down and not yet read (0-127 used).
extern std::array<int, 256> key_states;
// Translated key codes in arrival order.
extern std::array<int, kKeyQueueSize> key_queue;
extern int key_queue_write, key_queue_read;
// Set to 1 whenever a code is queued; nothing clears it.
extern int key_arrived;
// Translation by scan code: characters, 8/9/13/27/32, -1 Ctrl, -2/-3 left/right Shift, -4 Alt,
// -5 Caps Lock, -6 Num Lock, -7 Scroll Lock, 256 + scan code for F1-F10 and the keypad.
extern const std::array<int, kTableSize> key_table_plain;
extern const std::array<int, kTableSize> key_table_shifted;

// Ticks since the last elapsed_ticks; free-running ticks (reset by the game at phase starts).
extern int ticks_elapsed;
extern int tick_clock;
// Largest elapsed count accepted so far; counts above tick_cap that are also above it become 1.
extern int ticks_max_seen;
extern int tick_cap;
// The vectors found at installation.
extern pc::FarPtr old_tick_vector, old_keyboard_vector;

// ---- Interrupt handlers -----------------------------------------------------------------------------

// Interrupt 09h: one byte from the keyboard into the scan ring.
void keyboard_handler();
// Interrupt 1Ch: counts one tick.
void tick_handler();
// Hook 1Ch and 09h (saving the vectors found) and set handlers_installed; return 0.
int install_handlers();
// Put both saved vectors back and clear handlers_installed; return 0.
int remove_handlers();

// ---- Keys ------------------------------------------------------------------------------------------------

// Drains the scan ring into key_states and key_queue; returns the last byte handled (0 when none).
int pump_keyboard();
// Pumps, empties the queue and clears all 256 key states.
void reset_key_queue();
// Clears key states 0-127.
void clear_key_states();
// Pumps, then 1 when the queue holds a code.
int key_waiting();
// Waits for a code and returns the oldest.
int get_key();
// A scan code: its state, cleared when not 0. -1: the first non-zero state of 0-127, cleared.
int key_pressed(int scan);
// A scan code: its state, cleared only when 1. -1: 1 when some state of 0-127 is 1 (the first is cleared).
int key_held(int scan);
// Waits until the space bar has been pressed.
void wait_for_space();

// ---- Ticks -------------------------------------------------------------------------------------------------

// Ticks since the last call, a long pause (above both ticks_max_seen and tick_cap) counting as 1.
int elapsed_ticks();
// Waits until n ticks have passed from its own start.
void wait_ticks(int n);

// ---- Mouse ------------------------------------------------------------------------------------------------

// The registers of one mouse driver call.
struct MouseRegs {
  int32_t ax = 0, bx = 0, cx = 0, dx = 0;
};
// The mouse driver call (int 33h): request, result and two pointers the driver does not use. In the
// delivered game this is an empty routine that returns 0 and fills nothing.
int mouse_call(const MouseRegs* request, MouseRegs* result, void* reserved1, void* reserved2);
// Position (function 3) into x and y; returns bit 0 / bit 1 when button 0 / 1 was pressed since last
// asked (function 5).
int mouse_buttons(int* x, int* y);
void show_mouse();
void hide_mouse();
// Position relative to a 200-pixel window that slides to keep the pointer inside, press bits 0-2 of
// buttons 0, 2, 1, and bits 3-7 from the driver extension 5301h.
int read_mouse_mask(int* x, int* y);

}  // namespace farsel
