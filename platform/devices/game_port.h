// The game port at 0x201: four one-shot axes timed in port reads, and four buttons.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/core/bus.h"

namespace pc {

class Machine;

class GamePort : public PortDevice {
 public:
  static constexpr uint16_t kPort = 0x201;
  static constexpr int kAxes = 4;     // A x, A y, B x, B y
  static constexpr int kButtons = 4;  // A1, A2, B1, B2

  // Reads `joystick` (none: nothing plugged in) and `joy.counts` (lo,hi: reads for positions 0 and 1).
  explicit GamePort(Machine& m);
  uint32_t in(uint16_t port, int width) override;
  void out(uint16_t port, int width, uint32_t v) override;

  // Frontend and script input. An axis position p runs from 0 (left/up) to 1 (right/down), 0.5 centre;
  // out-of-range values are clamped. Buttons 0-3 are A1, A2, B1, B2. Both take effect at once.
  void set_axis(int axis, double p);
  void button(int n, bool down);
  // Plugs a stick in or pulls it out (a window frontend that finds a game controller).
  void set_connected(bool on) { connected_ = on; }
  bool connected() const { return connected_; }

  // Reads of the port since power-on (tests count a program's polls with it).
  uint64_t reads() const { return reads_; }
  // How many reads axis i reads 1 after the next write.
  uint32_t counts_for(int axis) const;
  std::string dump() const;

 private:
  Machine& m_;
  bool connected_ = false;
  uint32_t lo_ = 20, hi_ = 1000;
  std::array<double, kAxes> pos_{0.5, 0.5, 0.5, 0.5};
  std::array<uint32_t, kAxes> running_{};  // reads left before each axis bit drops
  std::array<bool, kButtons> down_{};
  uint64_t reads_ = 0;
};

}  // namespace pc
