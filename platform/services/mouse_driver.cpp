// The DOS mouse driver: pointer position, ranges and ratio, motion counters, the event handler.
#include "platform/services/mouse_driver.h"

#include <algorithm>
#include <cstdio>

#include "platform/core/machine.h"
#include "platform/devices/mouse_hw.h"

namespace pc {

namespace {
constexpr uint8_t kIrq12Vector = 0x74;
constexpr uint16_t kButtonCount = 3;

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t ceil_div(int64_t a, int64_t b) { return -floor_div(-a, b); }
}  // namespace

// ---- Axis -----------------------------------------------------------------------------------------

void MouseDriver::Axis::clamp() { pos = std::clamp(pos, min, max); }

void MouseDriver::Axis::move(int mickeys) {
  int64_t acc = frac + int64_t(mickeys) * 8;
  int64_t px = floor_div(acc, ratio);
  frac = int(acc - px * ratio);
  pos = int(std::clamp<int64_t>(pos + px, min, max));
  motion = int16_t(uint16_t(uint16_t(motion) + uint16_t(mickeys)));
  raw = uint16_t(raw + uint16_t(mickeys));
}

int MouseDriver::Axis::mickeys_to(int target, int pending) const {
  int64_t acc = frac + int64_t(pending) * 8;
  int64_t px = floor_div(acc, ratio);
  int64_t rest = acc - px * ratio;
  int64_t from = std::clamp<int64_t>(pos + px, min, max);
  int64_t d = std::clamp<int64_t>(target, min, max) - from;
  // The fewest mickeys whose pixels reach d; below 8 mickeys per 8 pixels a mickey is worth more
  // than a pixel, so take whichever of it and one mickey less lands nearer.
  int64_t m = ceil_div(d * ratio - rest, 8);
  auto miss = [&](int64_t k) {
    int64_t e = floor_div(rest + k * 8, ratio) - d;
    return e < 0 ? -e : e;
  };
  return int(miss(m - 1) < miss(m) ? m - 1 : m);
}

// ---- Driver ---------------------------------------------------------------------------------------

MouseDriver::MouseDriver(Machine& m) : m_(m) {
  present_ = MouseHw::configured(m.config());
  m.set_service(0x33, [this](Regs& r) { service(r); });
  if (present_) {
    reset();
    m.set_pm_vector(kIrq12Vector, m.builtin_token("mouse driver irq 12", [this] { isr(); }));
  }
  m.add_leak_check([this](Leaks& l) {
    if (handler_installed()) l.items.push_back("mouse event handler left installed");
  });
  m.add_dump([this] { return dump(); });
}

void MouseDriver::reset() {
  // The full range of the current video mode's virtual screen, pointer in its centre.
  uint8_t mode = *m_.mem().host(0x449);
  int height = (mode == 0x11 || mode == 0x12) ? 480 : mode == 0x10 ? 350 : 200;
  x_.min = 0;
  x_.max = 639;
  y_.min = 0;
  y_.max = height - 1;
  x_.pos = 320;
  y_.pos = height / 2;
  x_.ratio = 8;
  y_.ratio = 16;
  x_.frac = y_.frac = 0;
  x_.motion = y_.motion = 0;  // the running raw counts carry on: they belong to the hardware
  cursor_ = -1;
  mask_ = 0;
  handler_ = {};
  for (ButtonTally& p : presses_) p = {};
  for (ButtonTally& p : releases_) p = {};
}

void MouseDriver::service(Regs& r) {
  if (!present_) {
    // No driver loaded: int 33h reaches an IRET and changes nothing, so a reset reads AX = 0.
    if (r.ax() == 0x00) r.set_ax(0);
    return;
  }
  switch (r.ax()) {
    case 0x00:  // reset
    case 0x21:  // software reset
      reset();
      r.set_ax(0xFFFF);
      r.set_bx(kButtonCount);
      break;
    case 0x01:  // show cursor
      if (cursor_ < 0) ++cursor_;
      break;
    case 0x02:  // hide cursor
      --cursor_;
      break;
    case 0x03:  // position and buttons
      ++button_reads_;
      r.set_bx(buttons_);
      r.set_cx(uint16_t(x_.pos));
      r.set_dx(uint16_t(y_.pos));
      m_.queried();
      if (m_.mouse_hw().pending() == 0) m_.input_poll_empty();
      break;
    case 0x05:    // button press data: BX the button (0 left, 1 right, 2 middle)
    case 0x06: {  // button release data, the same way
      const uint16_t b = r.bx();
      const bool presses = r.ax() == 0x05;
      r.set_ax(buttons_);
      if (b >= kButtonCount) {
        r.set_bx(0);
        break;
      }
      ++button_reads_;
      ButtonTally& p = presses ? presses_[b] : releases_[b];
      if (p.count == 0) m_.queried();
      r.set_bx(p.count);
      r.set_cx(uint16_t(p.x));
      r.set_dx(uint16_t(p.y));
      p.count = 0;
      break;
    }
    case 0x04:  // set position
      x_.pos = int16_t(r.cx());
      y_.pos = int16_t(r.dx());
      x_.clamp();
      y_.clamp();
      break;
    case 0x07:  // horizontal range
    case 0x08: {  // vertical range
      Axis& a = r.ax() == 0x07 ? x_ : y_;
      int lo = int16_t(r.cx()), hi = int16_t(r.dx());
      a.min = std::min(lo, hi);
      a.max = std::max(lo, hi);
      a.clamp();
      break;
    }
    case 0x0B:  // motion since the last call
      if (x_.motion == 0 && y_.motion == 0) m_.queried();
      r.set_cx(uint16_t(x_.motion));
      r.set_dx(uint16_t(y_.motion));
      x_.motion = y_.motion = 0;
      break;
    case 0x0C: {  // event handler
      FarPtr h{r.es, r.edx};
      uint16_t mask = r.cx();
      if (mask != 0 && h != FarPtr{} && !m_.regs_fn_of(h))
        m_.abort(RunStatus::Fault, "int 33h function 0Ch: the event handler is not a callback token");
      mask_ = mask;
      handler_ = h;
      handler_fresh_ = true;
      break;
    }
    case 0x0F: {  // mickeys per 8 pixels
      int rx = int16_t(r.cx()), ry = int16_t(r.dx());
      if (rx < 1 || ry < 1) {
        m_.log().warn(m_.clock().now(), "int 33h function 0Fh: ratio below 1 ignored");
        break;
      }
      x_.ratio = rx;
      y_.ratio = ry;
      x_.frac = y_.frac = 0;
      break;
    }
    default: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "int 33h function %04Xh is not supported", r.ax());
      m_.log().warn(m_.clock().now(), buf);
      break;
    }
  }
}

void MouseDriver::isr() {
  if (auto p = m_.mouse_hw().take()) {
    m_.input_taken();
    uint16_t cond = 0;
    if ((p->dx || p->dy) && handler_fresh_ && (mask_ & kMoved)) call_handler(kMoved);
    if (p->dx || p->dy) {
      cond |= kMoved;
      x_.move(p->dx);
      y_.move(p->dy);
    }
    auto pressed = uint8_t(p->buttons & ~buttons_);
    auto released = uint8_t(buttons_ & ~p->buttons);
    // Left, right, middle: press and release bits in pairs from bit 1 up.
    for (int b = 0; b < 3; ++b) {
      if (pressed & (1u << b)) {
        cond |= uint16_t(kLeftDown << (2 * b));
        ButtonTally& at = presses_[b];
        at.count = uint16_t(at.count + 1);
        at.x = x_.pos;
        at.y = y_.pos;
      }
      if (released & (1u << b)) {
        cond |= uint16_t(kLeftUp << (2 * b));
        ButtonTally& at = releases_[b];
        at.count = uint16_t(at.count + 1);
        at.x = x_.pos;
        at.y = y_.pos;
      }
    }
    buttons_ = p->buttons;
    if (cond & mask_) call_handler(uint16_t(cond & mask_));
  }
  m_.ports().out(0xA0, 1, 0x20);
  m_.ports().out(0x20, 1, 0x20);
}

void MouseDriver::call_handler(uint16_t conditions) {
  RegsFn fn = m_.regs_fn_of(handler_);
  if (!fn) return;
  handler_fresh_ = false;
  Regs r;
  r.eax = conditions;
  r.ebx = buttons_;
  r.ecx = uint32_t(x_.pos);
  r.edx = uint32_t(y_.pos);
  r.esi = uint32_t(int32_t(int16_t(x_.raw)));
  r.edi = uint32_t(int32_t(int16_t(y_.raw)));
  r.flags = 0x0002;  // interrupts stay off inside the handler
  fn(r);
}

std::pair<int, int> MouseDriver::mickeys_to(int x, int y, int pending_dx, int pending_dy) const {
  return {x_.mickeys_to(x, pending_dx), y_.mickeys_to(y, pending_dy)};
}

std::pair<int, int> MouseDriver::from_picture(int x, int y, int w, int h, bool card_picture) const {
  if (card_picture || w <= 0 || h <= 0) return {x, y};
  uint8_t mode = *m_.mem().host(0x449);
  int lines = (mode == 0x11 || mode == 0x12) ? 480 : mode == 0x10 ? 350 : 200;
  return {int(int64_t(x) * 640 / w), int(int64_t(y) * lines / h)};
}

std::string MouseDriver::dump() const {
  if (!present_) return "mouse: none\n";
  char buf[160];
  std::snprintf(buf, sizeof buf, "mouse: at %d,%d in %d..%d x %d..%d, buttons %u, handler mask %04X\n", x_.pos,
                y_.pos, x_.min, x_.max, y_.min, y_.max, buttons_, mask_);
  return buf;
}

}  // namespace pc
