// The DOS mouse driver: int 33h and its IRQ 12 handler, which moves the pointer and calls the
// program's event handler.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/core/types.h"

namespace pc {

class Machine;

class MouseDriver {
 public:
  // Condition bits, as int 33h function 0Ch masks them and the event handler receives them in AX.
  static constexpr uint16_t kMoved = 0x01, kLeftDown = 0x02, kLeftUp = 0x04, kRightDown = 0x08,
                            kRightUp = 0x10, kMiddleDown = 0x20, kMiddleUp = 0x40;

  // Registers int 33h; with a mouse it also owns the IRQ 12 vector (0x74) from power-on.
  explicit MouseDriver(Machine& m);

  void service(Regs& r);  // int 33h
  void isr();             // IRQ 12: one packet from the mouse

  // The mickeys that move the pointer from where it will be after `pending` queued mickeys to (x, y),
  // clamped to the ranges (the script's and frontend's `mouse to`).
  std::pair<int, int> mickeys_to(int x, int y, int pending_dx, int pending_dy) const;

  int x() const { return x_.pos; }
  int y() const { return y_.pos; }
  bool handler_installed() const { return mask_ != 0 && handler_ != FarPtr{}; }
  std::string dump() const;

 private:
  // One axis of the pointer: position within [min, max], the ratio in mickeys per 8 pixels and the
  // remainder of mickeys not yet worth a pixel (in eighths of a mickey, 0 <= frac < ratio).
  struct Axis {
    int pos = 0, min = 0, max = 0;
    int ratio = 8;
    int frac = 0;
    int16_t motion = 0;  // mickeys since the last function 0Bh
    uint16_t raw = 0;    // running mickey count, as the event handler gets it in SI/DI
    void clamp();
    // Moves by `mickeys`; returns nothing, the remainder is kept for the next motion.
    void move(int mickeys);
    int mickeys_to(int target, int pending) const;
  };

  void reset();
  void call_handler(uint16_t conditions);

  Machine& m_;
  bool present_ = true;
  Axis x_, y_;
  uint8_t buttons_ = 0;
  // Function 05h: presses of each button since it was last asked, and where the last one happened.
  struct Presses {
    uint16_t count = 0;
    int x = 0, y = 0;
  };
  Presses presses_[3];
  int cursor_ = -1;  // show counter: the cursor would be visible at 0 (this driver draws none)
  uint16_t mask_ = 0;
  FarPtr handler_{};
};

}  // namespace pc
