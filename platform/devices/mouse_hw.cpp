// The mouse: a queue of packets presented one at a time on IRQ 12, and host input passed on at the pace
// the program can see its button changes.
#include "platform/devices/mouse_hw.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <string>

#include "platform/core/display.h"
#include "platform/core/machine.h"
#include "platform/devices/pic.h"
#include "platform/services/mouse_driver.h"

namespace pc {

namespace {
constexpr int kIrq = 12;
constexpr size_t kFoldAfter = 256, kDropAfter = 1024;
// A steered `to` gives up when no picture shows the pointer for this long after a round. Waits on the
// program are counted in its own time (Machine::program_time): in real time a loaded host stretches the
// program's frames past a second of the clock, and a wait on the clock would give up on a program that is
// about to look; one that has stopped drawing (it waits at a question) is not waited on for longer.
constexpr uint64_t kSeekPatience = ms_to_ticks(500);
// Pictures presented after a round's motion is taken before the pointer is looked at: the program may
// have read the mouse before the motion arrived in the pass that presents first.
constexpr int kSeekPresents = 2;
// Held host input is looked at every kHostCheck.
constexpr uint64_t kHostCheck = ms_to_ticks(5);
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
  ++queued_packets_;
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

void MouseHw::to_picture(int x, int y, bool past_edge) {
  const DisplaySource* src = m_.display().source();
  const bool card_picture = src && src->active();
  // Only the picture's size is needed: the mode's, without a scan-out (the window calls this at every
  // host pointer motion).
  const auto [width, height] = m_.display().current_size();
  if (width > 0 && height > 0) {
    const int beyond = past_edge ? 1 : 0;
    x = std::clamp(x, 0, width - 1 + beyond);
    y = std::clamp(y, 0, height - 1 + beyond);
  }
  const bool past_x = width > 0 && x >= width, past_y = height > 0 && y >= height;
  MouseDriver& d = m_.mouse_driver();
  if (seek_) {
    // Under way (the window's pointer moves on before the program has drawn the last move): aim at the
    // new place from where the pointer will be seen, rather than adding motion from where it was.
    if (card_picture && d.handler_takes_motion()) {
      seek_->tx = x;
      seek_->ty = y;
      seek_->past_x = past_x;
      seek_->past_y = past_y;
      seek_->rounds = 0;
      return;
    }
    seek_end();
  }
  std::optional<Point> at = card_picture ? drawn_pointer() : std::nullopt;
  if (present_ && at && d.handler_takes_motion()) {
    Seek s;
    s.tx = x;
    s.ty = y;
    s.past_x = past_x;
    s.past_y = past_y;
    // First guess: the driver's own pixels per mickey.
    s.gx = 8.0 / d.ratio_x();
    s.gy = 8.0 / d.ratio_y();
    seek_ = s;
    if (!watching_presents_) {
      watching_presents_ = true;
      m_.display().on_present([this](uint64_t) { seek_on_present(); });
    }
    seek_step(at->x, at->y);
    return;
  }
  auto [dx, dy] = d.from_picture(x, y, width, height, card_picture);
  to(dx, dy);
}

void MouseHw::seek_step(int px, int py) {
  Seek& s = *seek_;
  int ex = s.tx - px, ey = s.ty - py;
  // Aimed past an edge, a pointer that a round's motion towards it did not move is at the program's limit.
  if (s.rounds > 0 && s.past_x && s.sent_dx > 0 && px == s.px) ex = 0;
  if (s.rounds > 0 && s.past_y && s.sent_dy > 0 && py == s.py) ey = 0;
  if ((ex == 0 && ey == 0) || s.rounds >= kSeekRounds) {
    if (ex || ey)
      m_.log().warn(m_.clock().now(), "mouse: the pointer did not reach " + std::to_string(s.tx) + "," +
                                          std::to_string(s.ty) + " (it is at " + std::to_string(px) + "," +
                                          std::to_string(py) + ")");
    seek_end();
    return;
  }
  // At least one mickey towards an axis still off: a fraction of a pixel per mickey rounds to nothing.
  auto mickeys = [](int err, double gain) {
    if (err == 0) return 0;
    const double m = std::round(double(err) / gain);
    return int(std::clamp(m == 0 ? (err > 0 ? 1.0 : -1.0) : m, -32767.0, 32767.0));
  };
  s.px = px;
  s.py = py;
  s.sent_dx = mickeys(ex, s.gx);
  s.sent_dy = mickeys(ey, s.gy);
  s.presents = 0;
  ++s.rounds;
  move(s.sent_dx, s.sent_dy);
  s.step = ++seek_steps_;
  s.since = m_.program_time();
  seek_timeout(s.step, kSeekPatience);
}

void MouseHw::seek_timeout(uint64_t step, uint64_t after) {
  m_.clock().schedule(m_.clock().now() + after, [this, step] {
    if (!seek_ || seek_->step != step) return;
    // The clock may have run ahead of the program's own time (a loaded host): it waits on for the rest.
    if (const uint64_t waited = m_.program_time() - seek_->since; waited < kSeekPatience) {
      seek_timeout(step, kSeekPatience - waited);
      return;
    }
    m_.log().warn(m_.clock().now(), "mouse: no picture showed the pointer; positioning stopped");
    seek_end();
  });
}

void MouseHw::seek_on_present() {
  if (!seek_ || !queue_.empty()) return;
  Seek& s = *seek_;
  if (++s.presents < kSeekPresents) return;
  const DisplaySource* src = m_.display().source();
  std::optional<Point> at = src && src->active() ? drawn_pointer() : std::nullopt;
  if (!at) {
    seek_end();
    return;
  }
  // Pixels per mickey as seen on an axis that moved the way it was sent (a pointer held at an edge
  // moves less, and one that did not move teaches nothing).
  auto learn = [](double& gain, int sent, int moved) {
    if (sent != 0 && moved != 0 && (sent > 0) == (moved > 0)) gain = double(moved) / double(sent);
  };
  learn(s.gx, s.sent_dx, at->x - s.px);
  learn(s.gy, s.sent_dy, at->y - s.py);
  seek_step(at->x, at->y);
}

std::optional<MouseHw::Point> MouseHw::drawn_pointer() const {
  for (const PointerSource& s : pointer_sources_)
    if (auto p = s()) return p;
  return std::nullopt;
}

void MouseHw::seek_end() {
  seek_.reset();
  for (auto& cb : settled_) cb();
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

void MouseHw::host_button(int which, bool down) {
  hold({HostInput::Kind::Button, which, down ? 1 : 0, false});
}

void MouseHw::host_move(int dx, int dy) {
  if (dx != 0 || dy != 0) hold({HostInput::Kind::Move, dx, dy, false});
}

void MouseHw::host_to_picture(int x, int y, bool past_edge) { hold({HostInput::Kind::To, x, y, past_edge}); }

void MouseHw::hold(HostInput in) {
  // Motion behind motion of the same kind is one motion: the sum of mickeys, the last place.
  if (!held_.empty() && held_.back().kind == in.kind && in.kind != HostInput::Kind::Button) {
    HostInput& last = held_.back();
    if (in.kind == HostInput::Kind::Move) {
      last.a = int(std::clamp<int64_t>(int64_t(last.a) + in.a, INT32_MIN, INT32_MAX));
      last.b = int(std::clamp<int64_t>(int64_t(last.b) + in.b, INT32_MIN, INT32_MAX));
    } else {
      last = in;
    }
  } else if (held_.size() >= kDropAfter) {
    m_.log().warn(m_.clock().now(), "mouse: host input is not being taken; input dropped");
    return;
  } else {
    held_.push_back(in);
  }
  pass_host_input();
}

// A program that looks once a frame may have looked just before the change came, and a frame can present
// twice (the pointer it moved when it looked, then its picture): the third present is the next frame's,
// after its look.
MouseHw::ButtonChange MouseHw::change_made() const { return ButtonChange{m_.program_time(), {}, {}}; }

void MouseHw::change_visible(ButtonChange& c) const {
  c.presents = m_.display().presents();
  c.reads = m_.mouse_driver().button_reads();
}

bool MouseHw::change_seen(const ButtonChange& c) const {
  if (m_.program_time() >= c.since + kSeenHoldMost) return true;
  if (!c.presents) return false;
  return m_.mouse_driver().button_reads() > *c.reads || m_.display().presents() >= *c.presents + kSeenPresents;
}

bool MouseHw::host_change_seen() const { return !unseen_ || change_seen(unseen_->change); }

void MouseHw::pass_host_input() {
  while (!held_.empty() && host_change_seen()) {
    unseen_.reset();
    const HostInput in = held_.front();
    if (in.kind == HostInput::Kind::Button) {
      // Pressed where the host pointer is: a steered pointer gets there first.
      if (seeking()) break;
      held_.pop_front();
      const uint64_t before = queued_packets_;
      button(in.a, in.b != 0);
      if (queued_packets_ != before) unseen_ = Unseen{queued_packets_, change_made()};
    } else {
      held_.pop_front();
      if (in.kind == HostInput::Kind::Move)
        move(in.a, in.b);
      else
        to_picture(in.a, in.b, in.past_edge);
    }
  }
  if (!held_.empty() && !host_check_due_) {
    host_check_due_ = true;
    m_.clock().schedule(m_.clock().now() + kHostCheck, [this] {
      host_check_due_ = false;
      pass_host_input();
    });
  }
}

std::optional<MouseHw::Packet> MouseHw::take() {
  if (queue_.empty()) return std::nullopt;
  Packet p = queue_.front();
  queue_.pop_front();
  // The host button change waiting to be seen: from here on the program can see it.
  ++taken_packets_;
  if (unseen_ && !unseen_->change.presents && taken_packets_ >= unseen_->packet) change_visible(unseen_->change);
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
