// The pair of 8259 interrupt controllers (ports 0x20/0x21 and 0xA0/0xA1).
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/bus.h"

namespace pc {

class Machine;

class Pic : public PortDevice {
 public:
  explicit Pic(Machine& m);
  uint32_t in(uint16_t port, int width) override;
  void out(uint16_t port, int width, uint32_t v) override;

  // An edge on an IRQ line: latched in IRR even while masked.
  void raise(int irq);
  // The IRQ the CPU would take now: requested, unmasked and above every in-service one; -1 if none.
  int pending() const {
    // The common case at every entry point: no unmasked request on either chip.
    if (!requesting()) return -1;
    return requested();
  }
  // An unmasked request waits on either chip, whether or not the CPU could take it now.
  bool requesting() const {
    return (chip_[0].irr & uint8_t(~chip_[0].imr)) || (chip_[1].irr & uint8_t(~chip_[1].imr));
  }
  // IRR -> ISR for that IRQ (and the cascade line for the slave); returns its vector.
  uint8_t acknowledge(int irq);
  uint8_t vector_of(int irq) const;

  uint16_t imr() const { return uint16_t(chip_[0].imr | chip_[1].imr << 8); }
  uint16_t irr() const { return uint16_t(chip_[0].irr | chip_[1].irr << 8); }
  uint16_t isr() const { return uint16_t(chip_[0].isr | chip_[1].isr << 8); }
  void set_imr(uint16_t v) {
    chip_[0].imr = uint8_t(v);
    chip_[1].imr = uint8_t(v >> 8);
  }
  uint64_t lost() const { return lost_; }  // edges that arrived while the same IRR bit was set

 private:
  struct Chip {
    uint8_t irr = 0, isr = 0, imr = 0;
    uint8_t base = 0;
    uint8_t init_step = 0;  // 0: operational, else the ICW expected next (2..4)
    bool icw4 = false;
    bool read_isr = false;
  };
  int requested() const;           // pending() with an unmasked request on a chip
  int chip_pending(int c) const;  // highest-priority requested line of a chip above its in-service, or -1
  void eoi(int c, int specific);

  Machine& m_;
  std::array<Chip, 2> chip_;
  uint64_t lost_ = 0;
};

}  // namespace pc
