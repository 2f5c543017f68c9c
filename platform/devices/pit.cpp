// The 8254 interval timer and port 0x61 (speaker gate, refresh toggle, channel 2 output).
#include "platform/devices/pit.h"

#include <algorithm>

#include "platform/core/machine.h"
#include "platform/devices/audio_sink.h"
#include "platform/devices/kbc.h"
#include "platform/devices/pic.h"

namespace pc {

namespace {
constexpr uint64_t kRefreshNs = 15000;  // port 0x61 bit 4 toggles with each DRAM refresh cycle
constexpr uint32_t kBeepCount = 1331;   // ~896 Hz, the BIOS beep
constexpr uint64_t kBeepTicks = kPitHz / 9;
}  // namespace

Pit::Pit(Machine& m) : m_(m) {
  m.ports().claim(0x40, 0x43, this);
  m.ports().claim(0x61, 0x61, this);
  // Power-on: channel 0 in mode 3 with count 0 (65536), 18.2065 Hz.
  ch_[0].running = true;
  schedule_irq0();
  m.add_leak_check([this](Leaks& l) {
    if (ch_[0].reload != 0)
      l.items.push_back("timer channel 0 left reprogrammed (count " + std::to_string(ch_[0].reload) + ")");
  });
  m.add_dump([this] {
    return "PIT ch0 count " + std::to_string(period(ch_[0])) + " mode " + std::to_string(ch_[0].mode) +
           ", ch2 count " + std::to_string(period(ch_[2])) + ", port 61h " + std::to_string(port61_) + "\n";
  });
}

void Pit::schedule_irq0() {
  if (irq0_scheduled_) m_.clock().cancel(irq0_event_);
  Channel& c = ch_[0];
  irq0_scheduled_ = true;
  irq0_event_ = m_.clock().schedule(c.start + period(c), [this] {
    irq0_scheduled_ = false;
    Channel& c0 = ch_[0];
    c0.start += period(c0);
    if (c0.pending) {  // a bare count takes effect at the reload
      c0.reload = c0.next;
      c0.pending = false;
    }
    m_.pic().raise(0);
    schedule_irq0();
    // The tick is the machine's steady beat on the clock: the sound captures are written out on it.
    m_.audio().keep_up();
  });
}

uint16_t Pit::current(const Channel& c) const {
  if (!c.running) return c.reload;
  uint64_t p = period(c);
  uint64_t el = (m_.clock().now() - c.start) % p;
  if (c.mode == 3) {
    // Square wave: counts down by two through each half period.
    uint64_t half = p / 2;
    uint64_t in_half = half ? el % half : 0;
    return uint16_t(p - 2 * in_half);
  }
  return uint16_t(p - el);
}

bool Pit::out2() const {
  const Channel& c = ch_[2];
  if (!(port61_ & 1) || !c.running) return c.mode != 0;  // gate low: modes 2 and 3 hold the output high
  uint64_t el = m_.clock().now() - c.start;
  uint64_t p = period(c);
  switch (c.mode) {
    case 0: return el >= p;                 // terminal count reached
    case 2: return el % p != p - 1;         // low for one clock before each reload
    case 3: return el % p < (p + 1) / 2;    // high for the first half
    default: return true;
  }
}

void Pit::loaded(int ch, bool after_control) {
  Channel& c = ch_[size_t(ch)];
  if (ch == 0) {
    if (after_control || !c.running) {
      c.reload = c.next;
      c.pending = false;
      c.running = true;
      c.start = m_.clock().now();
      m_.audio().timer_started();
      schedule_irq0();
    } else {
      c.pending = true;
    }
    return;
  }
  c.reload = c.next;
  c.running = true;
  c.start = m_.clock().now();
  if (ch == 2) speaker_changed();
}

void Pit::speaker_changed() {
  const Channel& c = ch_[2];
  bool on = (port61_ & 3) == 3 && c.running && c.mode == 3;
  uint32_t count = period(c);
  if (on == tone_on_ && (!on || count == tone_count_)) return;
  tone_on_ = on;
  tone_count_ = count;
  record({m_.clock().now(), on, count});
}

void Pit::record(const Tone& tone) {
  tones_.push_back(tone);
  if (tones_.size() <= kToneBacklog) return;
  m_.audio().render_to(m_.clock().now());
  while (tones_.size() > kToneBacklog) tones_.pop_front();
}

void Pit::tones_taken(size_t n) {
  tones_.erase(tones_.begin(), tones_.begin() + ptrdiff_t(std::min(n, tones_.size())));
}

void Pit::beep() {
  ++beeps_;
  uint64_t t = m_.clock().now();
  record({t, true, kBeepCount});
  record({t + kBeepTicks, false, kBeepCount});
  m_.log().warn(t, "beep");
}

uint32_t Pit::in(uint16_t port, int) {
  if (port == 0x61) {
    uint64_t refresh = m_.clock().now() * 1000000000ull / (kRefreshNs * kPitHz);
    return uint32_t(port61_ & 0x0F) | ((refresh & 1) ? 0x10u : 0u) | (out2() ? 0x20u : 0u);
  }
  if (port == 0x43) return 0xFF;  // the control register is write-only
  Channel& c = ch_[size_t(port - 0x40)];
  uint16_t v = c.latched ? c.latch : current(c);
  uint8_t byte;
  switch (c.access) {
    case 1: byte = uint8_t(v); c.latched = false; break;
    case 2: byte = uint8_t(v >> 8); c.latched = false; break;
    default:
      byte = c.read_low_next ? uint8_t(v) : uint8_t(v >> 8);
      if (!c.read_low_next) c.latched = false;
      c.read_low_next = !c.read_low_next;
      break;
  }
  return byte;
}

void Pit::out(uint16_t port, int, uint32_t value) {
  auto v = uint8_t(value);
  if (port == 0x61) {
    port61_ = v & 0x0F;
    if (v & 0x80) m_.kbc().acknowledge_pulse();
    speaker_changed();
    return;
  }
  if (port == 0x43) {
    int sel = v >> 6;
    if (sel == 3) {  // read-back: latch the counts of the selected channels
      for (int i = 0; i < 3; ++i)
        if ((v & (2 << i)) && !(v & 0x20)) {
          ch_[size_t(i)].latch = current(ch_[size_t(i)]);
          ch_[size_t(i)].latched = true;
          ch_[size_t(i)].read_low_next = true;
        }
      return;
    }
    Channel& c = ch_[size_t(sel)];
    int access = (v >> 4) & 3;
    if (access == 0) {  // counter latch command
      if (!c.latched) {
        c.latch = current(c);
        c.latched = true;
        c.read_low_next = true;
      }
      return;
    }
    c.access = uint8_t(access);
    c.mode = uint8_t((v >> 1) & 7);
    if (c.mode > 5) c.mode -= 4;  // modes 6 and 7 are 2 and 3
    c.low_next = true;
    c.read_low_next = true;
    c.latched = false;
    c.pending = false;
    // A control word stops channel 0 until its count arrives; the count then restarts it at once. The sound
    // captures, kept up on its ticks, are kept up meanwhile where the ticks were due, as the clock gets there.
    if (sel == 0) {
      c.running = false;
      if (irq0_scheduled_) {
        m_.clock().cancel(irq0_event_);
        m_.audio().timer_stopped(c.start + period(c), period(c));
      }
      irq0_scheduled_ = false;
      after_control0_ = true;
    }
    if (sel == 2) speaker_changed();
    return;
  }
  int ch = port - 0x40;
  Channel& c = ch_[size_t(ch)];
  bool complete = false;
  switch (c.access) {
    case 1: c.next = v; complete = true; break;
    case 2: c.next = uint16_t(v << 8); complete = true; break;
    default:
      if (c.low_next) {
        c.partial = v;
        c.low_next = false;
      } else {
        c.next = uint16_t(c.partial | v << 8);
        c.low_next = true;
        complete = true;
      }
      break;
  }
  if (!complete) return;
  bool after = ch == 0 && after_control0_;
  if (ch == 0) after_control0_ = false;
  loaded(ch, after);
}

}  // namespace pc
