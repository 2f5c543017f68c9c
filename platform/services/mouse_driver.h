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

  // (x, y) of the picture shown, w x h pixels, in the driver's coordinates: a card's own picture is the
  // driver's screen pixel for pixel; otherwise the picture spans the driver's screen of the video mode,
  // 640 across and the mode's lines down (200 in the text modes).
  std::pair<int, int> from_picture(int x, int y, int w, int h, bool card_picture) const;
  // Mickeys per 8 pixels, across and down (function 0Fh).
  int ratio_x() const { return x_.ratio; }
  int ratio_y() const { return y_.ratio; }
  // An event handler takes motion: the program may keep its own pointer from the running counts.
  bool handler_takes_motion() const { return handler_installed() && (mask_ & kMoved); }
  // Calls of functions 3, 5 and 6, the ways a program polls the buttons.
  uint64_t button_reads() const { return button_reads_; }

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
  // Functions 05h and 06h: presses (releases) of each button since it was last asked, and where the last
  // one happened.
  struct ButtonTally {
    uint16_t count = 0;
    int x = 0, y = 0;
  };
  ButtonTally presses_[3], releases_[3];
  int cursor_ = -1;  // show counter: the cursor would be visible at 0 (this driver draws none)
  uint16_t mask_ = 0;
  FarPtr handler_{};
  // The handler has not been called since it was installed. Its first call carries the counts that a
  // handler keeping its pointer from count differences takes as its starting point, so that call is
  // made before the first motion, not with it (else a single scripted motion would be lost whole).
  bool handler_fresh_ = false;
  uint64_t button_reads_ = 0;
};

}  // namespace pc
