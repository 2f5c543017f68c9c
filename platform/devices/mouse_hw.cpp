// The mouse: a queue of packets presented one at a time on IRQ 12.
#include "platform/devices/mouse_hw.h"

#include <cctype>
#include <string>

#include "platform/core/machine.h"
#include "platform/devices/pic.h"
#include "platform/services/mouse_driver.h"

namespace pc {

namespace {
constexpr int kIrq = 12;
}

bool MouseHw::configured(const Config& cfg) {
  std::string v = cfg.get("mouse");
  for (char& c : v) c = char(std::tolower(static_cast<unsigned char>(c)));
  return !(v == "none" || v == "off" || v == "0" || v == "no" || v == "false");
}

MouseHw::MouseHw(Machine& m) : m_(m), present_(configured(m.config())) {}

void MouseHw::push(Packet p) {
  if (!present_) {
    m_.log().warn(m_.clock().now(), "mouse input without a mouse (mouse=none): dropped");
    return;
  }
  queue_.push_back(p);
  if (queue_.size() == 1) m_.pic().raise(kIrq);
}

void MouseHw::move(int dx, int dy) {
  if (dx == 0 && dy == 0) return;
  push({dx, dy, buttons_});
}

void MouseHw::to(int x, int y) {
  Packet q = queued_motion();
  auto [dx, dy] = m_.mouse_driver().mickeys_to(x, y, q.dx, q.dy);
  move(dx, dy);
}

void MouseHw::button(int which, bool down) {
  if (which < 0 || which > kMiddle) {
    m_.log().warn(m_.clock().now(), "mouse: no button " + std::to_string(which));
    return;
  }
  auto bit = uint8_t(1u << which);
  auto next = uint8_t(down ? buttons_ | bit : buttons_ & ~bit);
  if (next == buttons_) return;  // a press of a held button is no event
  if (present_) buttons_ = next;
  push({0, 0, buttons_});
}

std::optional<MouseHw::Packet> MouseHw::take() {
  if (queue_.empty()) return std::nullopt;
  Packet p = queue_.front();
  queue_.pop_front();
  if (!queue_.empty()) m_.pic().raise(kIrq);
  return p;
}

MouseHw::Packet MouseHw::queued_motion() const {
  Packet sum;
  for (const Packet& p : queue_) {
    sum.dx += p.dx;
    sum.dy += p.dy;
  }
  return sum;
}

}  // namespace pc
