// The pair of 8259 interrupt controllers.
#include "platform/devices/pic.h"

#include "platform/core/machine.h"

namespace pc {

Pic::Pic(Machine& m) : m_(m) {
  chip_[0].base = 0x08;
  chip_[1].base = 0x70;
  chip_[0].imr = 0xF8;  // timer, keyboard and cascade open at power-on
  chip_[1].imr = 0xEF;  // IRQ12 (the mouse) open
  m.ports().claim(0x20, 0x21, this);
  m.ports().claim(0xA0, 0xA1, this);
}

void Pic::raise(int irq) {
  // irq must be 0..15: the high bit picks the chip and the low three the line, so IRQ12 sets bit
  // 0x10 on the slave.
  Chip& c = chip_[irq >> 3];
  uint8_t bit = uint8_t(1u << (irq & 7));
  // A second edge on a bit already latched merges with the first, so it is only counted.
  const bool lost = c.irr & bit;
  if (lost) ++lost_;
  c.irr |= bit;
  if (m_.log().enabled(Log::Kind::Irq)) m_.log().record(Log::Kind::Irq, lost ? Log::Op::Lost : Log::Op::Raise, uint32_t(irq), 0, 0);
}

int Pic::chip_pending(int ci) const {
  const Chip& c = chip_[ci];
  uint8_t req = c.irr & uint8_t(~c.imr);
  if (ci == 0 && chip_pending(1) >= 0) req |= 0x04;  // the slave presents on the cascade line
  for (int i = 0; i < 8; ++i) {
    uint8_t bit = uint8_t(1u << i);
    if (c.isr & bit) return -1;  // an equal or higher priority line is in service
    if (req & bit) return i;
  }
  return -1;
}

int Pic::requested() const {
  int line = chip_pending(0);
  if (line < 0) return -1;
  // When the master's winning line is the cascade, the slave's line is the answer; with nothing on
  // the slave the result is -1.
  if (line == 2) {
    int s = chip_pending(1);
    return s < 0 ? -1 : 8 + s;
  }
  return line;
}

uint8_t Pic::acknowledge(int irq) {
  if (irq >= 8) {
    uint8_t bit = uint8_t(1u << (irq - 8));
    chip_[1].irr &= uint8_t(~bit);
    chip_[1].isr |= bit;
    chip_[0].isr |= 0x04;
  } else {
    uint8_t bit = uint8_t(1u << irq);
    chip_[0].irr &= uint8_t(~bit);
    chip_[0].isr |= bit;
  }
  if (m_.log().enabled(Log::Kind::Irq)) m_.log().record(Log::Kind::Irq, Log::Op::Deliver, uint32_t(irq), 0, 0);
  return vector_of(irq);
}

uint8_t Pic::vector_of(int irq) const {
  // With base 0x70, IRQ12 gives vector 0x74.
  return irq >= 8 ? uint8_t(chip_[1].base + (irq - 8)) : uint8_t(chip_[0].base + irq);
}

void Pic::eoi(int ci, int specific) {
  Chip& c = chip_[ci];
  int line = specific;
  if (specific >= 0) {
    c.isr &= uint8_t(~(1u << specific));
  } else if (c.isr == 0) {
    m_.log().warn(m_.clock().now(), ci ? "EOI to the slave PIC with nothing in service"
                                       : "EOI to the master PIC with nothing in service");
    return;
  } else {
    // A non-specific EOI clears the lowest-numbered in-service bit, which is the highest priority.
    for (int i = 0; i < 8; ++i)
      if (c.isr & (1u << i)) {
        c.isr &= uint8_t(~(1u << i));
        line = i;
        break;
      }
  }
  if (m_.log().enabled(Log::Kind::Irq)) m_.log().record(Log::Kind::Irq, Log::Op::Eoi, uint32_t(ci * 8 + line), 0, 0);
}

uint32_t Pic::in(uint16_t port, int) {
  Chip& c = chip_[port >= 0xA0];
  if (port & 1) return c.imr;
  return c.read_isr ? c.isr : c.irr;
}

void Pic::out(uint16_t port, int, uint32_t value) {
  int ci = port >= 0xA0;
  Chip& c = chip_[ci];
  auto v = uint8_t(value);
  if (port & 1) {
    switch (c.init_step) {
      case 2:
        // ICW2: the low three bits are dropped, so 0x0A gives base 0x08.
        c.base = v & 0xF8;
        c.init_step = 3;
        return;
      case 3:
        // The ICW3 byte is taken but not used; ICW4 follows only when ICW1 set bit 0.
        c.init_step = c.icw4 ? 4 : 0;
        return;
      case 4:
        c.init_step = 0;
        return;
      default:
        c.imr = v;
        return;
    }
  }
  if (v & 0x10) {  // ICW1
    c.icw4 = v & 1;
    c.init_step = 2;
    c.imr = 0;
    c.isr = 0;
    c.irr = 0;
    return;
  }
  if ((v & 0x18) == 0) {  // OCW2
    int cmd = v >> 5;
    if (cmd == 1) eoi(ci, -1);
    else if (cmd == 3) eoi(ci, v & 7);
    return;
  }
  if ((v & 0x18) == 0x08) {  // OCW3
    // Only with bit 1 set does bit 0 choose the read: 0x0B reads ISR and 0x0A reads IRR.
    if (v & 2) c.read_isr = v & 1;
  }
}

}  // namespace pc
