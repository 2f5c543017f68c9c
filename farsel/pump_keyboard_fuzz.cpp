// Fuzzes the key pump with arbitrary scan bytes, written to the ring as the keyboard handler writes them
// and pumped in runs. States stay 0, 1 or 2; every queued code is a table value or 256 plus a scan code.
#include <algorithm>

#include "farsel/keyboard.h"
#include "testing/fuzz_target.h"

namespace {

bool possible_code(int code) {
  if (code >= 257 && code <= 339) return true;  // Alt + scan, F1-F10 and the keypad
  for (int s = 1; s < farsel::kTableSize; ++s)
    if (farsel::key_table_plain[size_t(s)] == code || farsel::key_table_shifted[size_t(s)] == code) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace farsel;
  scan_ring_write = scan_ring_read = 0;
  key_queue_write = key_queue_read = 0;
  key_states.fill(0);
  // The first byte sets how many bytes the handler stores between pumps (1-128: the ring may overrun).
  const std::size_t run = size > 0 ? std::size_t(data[0] % 128) + 1 : 1;
  for (std::size_t i = size > 0 ? 1 : 0; i < size; i += run) {
    for (std::size_t j = i; j < std::min(size, i + run); ++j) {
      scan_ring[size_t(scan_ring_write)] = data[j];
      scan_ring_write = (scan_ring_write + 1) % kScanRingSize;
    }
    pump_keyboard();
    if (scan_ring_read != scan_ring_write) __builtin_trap();
    for (int s : key_states)
      if (s < 0 || s > 2) __builtin_trap();
    while (key_waiting())
      if (!possible_code(get_key())) __builtin_trap();
    if (data[i] & 1) key_pressed(-1);
    if (data[i] & 2) key_held(-1);
    if (key_queue_write < 0 || key_queue_write >= kKeyQueueSize) __builtin_trap();
  }
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  return {
      {0, 0x1E, 0x9E, 0x2A, 0x1E, 0xAA},
      {1, 0x38, 0x10, 0xB8, 0x39, 0xB9},
      {3, 0xE0, 0x48, 0xE0, 0xC8, 0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5},
      {127, 0x57, 0x58, 0x00, 0x7F, 0xD7, 0xFF, 0x80},
      std::vector<std::uint8_t>(200, 0x02),
  };
}
