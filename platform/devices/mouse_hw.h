// The mouse itself: motion and button packets from the frontend or script, one IRQ 12 per packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace pc {

class Config;
class Machine;

class MouseHw {
 public:
  enum Button : int { kLeft = 0, kRight = 1, kMiddle = 2 };
  struct Packet {
    int32_t dx = 0, dy = 0;  // mickeys, right and down positive
    uint8_t buttons = 0;     // bit 0 left, 1 right, 2 middle: held after this packet
  };

  // Reads `mouse` (none/off: no mouse; input is then dropped with a log line).
  explicit MouseHw(Machine& m);
  bool present() const { return present_; }
  static bool configured(const Config& cfg);  // `mouse` names a mouse (not none/off)

  // Input from the frontend or script. Each call queues one packet; the first queued packet raises
  // IRQ 12 and each packet the driver takes raises it again for the next.
  void move(int dx, int dy);
  // Moves to a pointer position of the driver, converted to mickeys under its current ratio.
  void to(int x, int y);
  void button(int which, bool down);
  uint8_t buttons() const { return buttons_; }

  // For the driver's interrupt handler: the packet being presented, if any.
  std::optional<Packet> take();
  size_t pending() const { return queue_.size(); }
  // Motion queued but not yet taken (what the pointer will still do).
  Packet queued_motion() const;

 private:
  void push(Packet p);

  Machine& m_;
  bool present_ = true;
  uint8_t buttons_ = 0;
  std::deque<Packet> queue_;
};

}  // namespace pc
