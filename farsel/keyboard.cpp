// The keyboard (09h) and tick (1Ch) interrupt handlers, the main side's key states and key queue, and
// frame time in ticks.
#include "farsel/keyboard.h"

#include "farsel/game_state.h"
#include "farsel/load_values.h"
#include "platform/pc.h"

namespace farsel {

namespace {

constexpr int kScanCtrl = 29, kScanLeftShift = 42, kScanRightShift = 54, kScanAlt = 56, kScanSpace = 57;
constexpr int kDown = 2, kReleased = 1;

constexpr std::array<int, kTableSize> make_table(bool shifted) {
  std::array<int, kTableSize> t{};
  const char* digits = shifted ? "!@#$%^&*()_+" : "1234567890-=";
  const char* top = shifted ? "QWERTYUIOP{}" : "qwertyuiop[]";
  const char* home = shifted ? "ASDFGHJKL:\"~" : "asdfghjkl;'`";
  const char* bottom = shifted ? "|ZXCVBNM<>?" : "\\zxcvbnm,./";
  t[1] = 27;
  for (int i = 0; i < 12; ++i) t[size_t(2 + i)] = digits[i];
  t[14] = 8;
  t[15] = 9;
  for (int i = 0; i < 12; ++i) t[size_t(16 + i)] = top[i];
  t[28] = 13;
  t[kScanCtrl] = -1;
  for (int i = 0; i < 12; ++i) t[size_t(30 + i)] = home[i];
  t[kScanLeftShift] = -2;
  for (int i = 0; i < 11; ++i) t[size_t(43 + i)] = bottom[i];
  t[kScanRightShift] = -3;
  t[55] = '*';
  t[kScanAlt] = -4;
  t[kScanSpace] = ' ';
  t[58] = -5;
  for (int s = 59; s <= 68; ++s) t[size_t(s)] = 256 + s;  // F1-F10
  t[69] = -6;
  t[70] = -7;
  for (int s = 71; s <= 83; ++s) t[size_t(s)] = 256 + s;  // keypad
  // The shifted table starts at the plain table's last entry: both hold 339 there.
  if (shifted) t[0] = 256 + 83;
  return t;
}

constexpr uint8_t kPortData = 0x60, kPortControl = 0x61, kPortPic = 0x20, kEoi = 0x20;

// int 21h function 35h: the protected-mode vector.
pc::FarPtr get_vector(uint8_t vector) {
  pc::Regs r;
  r.eax = 0x3500u | vector;
  pc::int86(0x21, r);
  return {r.es, r.ebx};
}

// int 21h function 25h.
void set_vector(uint8_t vector, pc::FarPtr handler) {
  pc::Regs r;
  r.eax = 0x2500u | vector;
  r.ds = handler.sel;
  r.edx = handler.off;
  pc::int86(0x21, r);
}

void queue_code(int code) {
  key_queue[size_t(key_queue_write)] = code;
  key_queue_write = (key_queue_write + 1) % kKeyQueueSize;
  key_arrived = 1;
}

}  // namespace

std::array<uint8_t, kScanRingSize> scan_ring{};
int scan_ring_write = 0, scan_ring_read = 0;
std::array<int, 256> key_states{};
std::array<int, kKeyQueueSize> key_queue{};
int key_queue_write = 0, key_queue_read = 0;
int key_arrived = 0;
const std::array<int, kTableSize> key_table_plain = make_table(false);
const std::array<int, kTableSize> key_table_shifted = make_table(true);

int ticks_elapsed = 0;
int tick_clock = 0;
int ticks_max_seen = 0;
int tick_cap = 18;
pc::FarPtr old_tick_vector{}, old_keyboard_vector{};
FARSEL_LOAD_VALUES(scan_ring, scan_ring_write, scan_ring_read, key_states, key_queue, key_queue_write,
                   key_queue_read, key_arrived, ticks_elapsed, tick_clock, ticks_max_seen, tick_cap,
                   old_tick_vector, old_keyboard_vector);

// ---- Interrupt handlers -----------------------------------------------------------------------------

void keyboard_handler() {
  pc::cli();
  const uint8_t b = pc::inp(kPortData);
  // Acknowledge the byte to the keyboard controller: bit 7 of port 61h pulsed.
  const uint8_t control = pc::inp(kPortControl);
  pc::outp(kPortControl, uint8_t(control | 0x80));
  pc::outp(kPortControl, control);
  // No test for a full ring: more than 64 unread bytes overwrite the oldest.
  scan_ring[size_t(scan_ring_write)] = b;
  scan_ring_write = (scan_ring_write + 1) % kScanRingSize;
  pc::outp(kPortPic, kEoi);
  if (chain_keyboard) pc::call_isr(old_keyboard_vector);
  pc::sti();
}

void tick_handler() {
  pc::cli();
  ++ticks_elapsed;
  ++tick_clock;
  pc::call_isr(old_tick_vector);
  pc::sti();
}

int install_handlers() {
  // Hooking twice would save our own handlers as the ones to chain to.
  if (handlers_installed) return 0;
  pc::cli();
  old_tick_vector = get_vector(0x1C);
  old_keyboard_vector = get_vector(0x09);
  set_vector(0x1C, pc::isr_ref(&tick_handler));
  set_vector(0x09, pc::isr_ref(&keyboard_handler));
  pc::sti();
  handlers_installed = 1;
  return 0;
}

int remove_handlers() {
  // Without an installation there are no saved vectors to put back.
  if (!handlers_installed) return 0;
  pc::cli();
  set_vector(0x1C, old_tick_vector);
  set_vector(0x09, old_keyboard_vector);
  pc::sti();
  handlers_installed = 0;
  return 0;
}

// ---- Keys ------------------------------------------------------------------------------------------------

int pump_keyboard() {
  int last = 0;
  while (scan_ring_read != scan_ring_write) {
    const uint8_t b = scan_ring[size_t(scan_ring_read)];
    scan_ring_read = (scan_ring_read + 1) % kScanRingSize;
    last = b;
    if (b & 0x80) {
      int& state = key_states[size_t(b & 0x7F)];
      if (state == kDown) state = kReleased;
      continue;
    }
    // The state is set before the code is chosen: Alt queues 312, a Shift key its own table value.
    key_states[b] = kDown;
    // Codes 0 and 84-127 have no table entry: their state is kept, nothing is queued.
    if (b == 0 || b >= kTableSize) continue;
    if (key_states[kScanAlt] == kDown)
      queue_code(b + 256);
    else if (key_states[kScanLeftShift] == kDown || key_states[kScanRightShift] == kDown)
      queue_code(key_table_shifted[b]);
    else
      queue_code(key_table_plain[b]);
  }
  return last;
}

void reset_key_queue() {
  pump_keyboard();
  key_queue_write = key_queue_read = 0;
  key_states.fill(0);
}

void clear_key_states() {
  for (int i = 0; i < 128; ++i) key_states[size_t(i)] = 0;
}

int key_waiting() {
  pump_keyboard();
  return key_queue_read != key_queue_write ? 1 : 0;
}

int get_key() {
  // Pumping only reads memory: let the machine run until an interrupt brings something.
  while (!key_waiting()) pc::idle();
  const int code = key_queue[size_t(key_queue_read)];
  key_queue_read = (key_queue_read + 1) % kKeyQueueSize;
  return code;
}

int key_pressed(int scan) {
  if (scan == -1) {
    for (int i = 0; i < 128; ++i)
      if (int s = key_states[size_t(i)]; s != 0) {
        key_states[size_t(i)] = 0;
        return s;
      }
    return 0;
  }
  if (scan < 0 || scan >= int(key_states.size())) return 0;
  const int s = key_states[size_t(scan)];
  if (s != 0) key_states[size_t(scan)] = 0;
  return s;
}

int key_held(int scan) {
  if (scan == -1) {
    for (int i = 0; i < 128; ++i)
      if (key_states[size_t(i)] == kReleased) {
        key_states[size_t(i)] = 0;
        return 1;
      }
    return 0;
  }
  if (scan < 0 || scan >= int(key_states.size())) return 0;
  const int s = key_states[size_t(scan)];
  if (s == kReleased) key_states[size_t(scan)] = 0;
  return s;
}

void wait_for_space() {
  for (;;) {
    pump_keyboard();
    if (key_pressed(kScanSpace)) return;
    pc::idle();
  }
}

// ---- Ticks -------------------------------------------------------------------------------------------------

int elapsed_ticks() {
  pc::cli();
  int t = ticks_elapsed;
  if (t > ticks_max_seen) {
    if (t > tick_cap)
      t = 1;
    else
      ticks_max_seen = t;
  }
  ticks_elapsed = 0;
  pc::sti();
  return t;
}

void wait_ticks(int n) {
  elapsed_ticks();
  int sum = 0;
  while (sum < n) sum += elapsed_ticks();
}

}  // namespace farsel
