// The mouse: a queue of packets presented one at a time on IRQ 12.
#include "platform/devices/mouse_hw.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>

#include "platform/core/machine.h"
#include "platform/devices/pic.h"
#include "platform/services/mouse_driver.h"

namespace pc {

namespace {
constexpr int kIrq = 12;
constexpr size_t kFoldAfter = 256, kDropAfter = 1024;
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
  // A program that leaves IRQ 12 untaken must not make the queue grow without end: like a mouse
  // whose host stops reading, fold further motion into the last packet, and past a hard limit drop.
  if (queue_.size() >= kFoldAfter && queue_.back().buttons == p.buttons) {
    Packet& last = queue_.back();
    last.dx = int32_t(std::clamp<int64_t>(int64_t(last.dx) + p.dx, INT32_MIN, INT32_MAX));
    last.dy = int32_t(std::clamp<int64_t>(int64_t(last.dy) + p.dy, INT32_MIN, INT32_MAX));
    return;
  }
  if (queue_.size() >= kDropAfter) {
    m_.log().warn(m_.clock().now(), "mouse: packets are not being taken; input dropped");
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
  // Summed wide: a queue of large folded packets adds up past 32 bits; the total saturates.
  int64_t dx = 0, dy = 0;
  for (const Packet& p : queue_) {
    dx += p.dx;
    dy += p.dy;
  }
  Packet sum;
  sum.dx = int32_t(std::clamp<int64_t>(dx, INT32_MIN, INT32_MAX));
  sum.dy = int32_t(std::clamp<int64_t>(dy, INT32_MIN, INT32_MAX));
  return sum;
}

}  // namespace pc
