// The BIOS: timer tick (int 8, 1Ch), keyboard (int 9, 16h), time of day (1Ah) and text video (10h).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/core/types.h"

namespace pc {

class Machine;

class Bios {
 public:
  explicit Bios(Machine& m);

  // The BIOS's own protected-mode handlers (what a program saves and chains to).
  FarPtr int8_handler() const { return int8_; }
  FarPtr int9_handler() const { return int9_; }
  // int 1Ah AH=B1h goes to the PCI BIOS when one is installed.
  void set_pci_bios(std::function<void(Regs&)> fn) { pci_bios_ = std::move(fn); }
  uint64_t timer_ticks_run() const { return ticks_run_; }

  // Keyboard buffer (BDA 0x41A-0x43D) operations, shared with the console layer.
  bool key_pending() const;
  void push_key(uint16_t word);  // full: dropped with a beep

 private:
  void timer();
  void keyboard();
  uint16_t translate(uint8_t scan, bool e0) const;  // 0 = no key
  void video(Regs& r);
  void keys(Regs& r);
  void time_of_day(Regs& r);
  uint16_t pop_key();
  uint16_t peek_key() const;

  uint8_t& bda8(uint32_t a) const;
  uint16_t bda16(uint32_t a) const;
  void set_bda16(uint32_t a, uint16_t v) const;

  // Text output on the 80x25 buffer.
  void put_cell(int row, int col, uint8_t ch, uint8_t attr) const;
  void scroll(int lines, uint8_t attr, int top, int left, int bottom, int right, bool up) const;
  void teletype(uint8_t ch);

  Machine& m_;
  FarPtr int8_{}, int9_{};
  std::function<void(Regs&)> pci_bios_;
  uint64_t due_ = 65536;  // clock time at which the next 18.2 Hz slot falls due
  bool warned_rate_ = false;
  uint64_t ticks_run_ = 0;
  int pause_skip_ = 0;  // bytes left of an E1 (Pause) sequence
};

}  // namespace pc
