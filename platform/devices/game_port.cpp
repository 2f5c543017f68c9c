// The game port: one-shots counted in reads, so stepped and real-time runs measure the same sticks.
#include "platform/devices/game_port.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/core/machine.h"

namespace pc {

namespace {
bool absent(std::string v) {
  for (char& c : v) c = char(std::tolower(static_cast<unsigned char>(c)));
  return v.empty() || v == "none" || v == "off" || v == "0" || v == "no" || v == "false";
}
}  // namespace

GamePort::GamePort(Machine& m) : m_(m) {
  connected_ = !absent(m.config().get("joystick"));
  if (std::string counts = m.config().get("joy.counts"); !counts.empty()) {
    unsigned long lo = 0, hi = 0;
    char tail = 0;
    if (std::sscanf(counts.c_str(), "%lu , %lu %c", &lo, &hi, &tail) != 2 || lo > hi || hi > 0xFFFFFF)
      throw ConfigError("option 'joy.counts': expected lo,hi with lo <= hi, got '" + counts + "'");
    lo_ = uint32_t(lo);
    hi_ = uint32_t(hi);
  }
  m.ports().claim(kPort, kPort, this);
  // Every read counts down a one-shot, so no read of this port is a quiet poll.
  m.set_port_effectful(kPort);
  m.add_dump([this] { return dump(); });
}

uint32_t GamePort::counts_for(int axis) const {
  double p = pos_[size_t(axis)];
  return uint32_t(std::lround(double(lo_) + p * double(hi_ - lo_)));
}

uint32_t GamePort::in(uint16_t, int width) {
  // Bits 0-3: axis one-shots still running; bits 4-7: buttons A1, A2, B1, B2, 0 while pressed.
  ++reads_;
  uint8_t v = 0xF0;
  for (int b = 0; b < kButtons; ++b)
    if (connected_ && down_[size_t(b)]) v = uint8_t(v & ~(0x10u << b));
  for (int a = 0; a < kAxes; ++a) {
    uint32_t& left = running_[size_t(a)];
    if (!connected_) {
      v |= uint8_t(1u << a);  // no stick: the one-shot never times out
    } else if (left > 0) {
      v |= uint8_t(1u << a);
      --left;
    }
  }
  return width == 1 ? v : (width == 2 ? 0xFF00u | v : 0xFFFFFF00u | v);
}

void GamePort::out(uint16_t, int, uint32_t) {
  // Any write fires all four one-shots, restarting those still running.
  for (int a = 0; a < kAxes; ++a) running_[size_t(a)] = counts_for(a);
}

void GamePort::set_axis(int axis, double p) {
  if (axis < 0 || axis >= kAxes) {
    m_.log().warn(m_.clock().now(), "game port: no axis " + std::to_string(axis));
    return;
  }
  pos_[size_t(axis)] = std::isnan(p) ? 0.5 : std::clamp(p, 0.0, 1.0);
}

void GamePort::button(int n, bool down) {
  if (n < 0 || n >= kButtons) {
    m_.log().warn(m_.clock().now(), "game port: no button " + std::to_string(n));
    return;
  }
  down_[size_t(n)] = down;
}

std::string GamePort::dump() const {
  char buf[128];
  std::snprintf(buf, sizeof buf, "game port: %s, one-shots left %u %u %u %u\n",
                connected_ ? "stick" : "no stick", running_[0], running_[1], running_[2], running_[3]);
  return buf;
}

}  // namespace pc
