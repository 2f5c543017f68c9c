// A minimal VGA register file with retrace timing from the 70 Hz text/graphics frame.
#include "platform/devices/vga.h"

#include "platform/core/machine.h"

namespace pc {

namespace {
// Frame position in units of 1/70086 tick: a frame lasts kPitHz * 1000 such units.
constexpr uint64_t kFrameUnits = kPitHz * 1000;
constexpr uint64_t line_start(int line) { return kFrameUnits * uint64_t(line) / Vga::kLines; }
// Horizontal blanking: the last fifth of each line.
constexpr uint64_t kLineUnits = kFrameUnits / Vga::kLines;
}  // namespace

Vga::Vga(Machine& m) : m_(m) {
  m.ports().claim(0x3C0, 0x3CF, this);
  m.ports().claim(0x3D4, 0x3D5, this);
  m.ports().claim(0x3DA, 0x3DA, this);
  m.ports().claim(0x46E8, 0x46E8, this);
  // Mode 3 values where programs read them back.
  seq_ = {0x03, 0x00, 0x03, 0x00, 0x02};
  gfx_ = {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF};
  crtc_ = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
           0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
  for (int i = 0; i < 16; ++i) attr_[size_t(i)] = uint8_t(i < 8 ? i : i + 0x30);
  attr_[0x10] = 0x0C;
  attr_[0x12] = 0x0F;
  attr_[0x14] = 0x00;
}

int Vga::line_at(uint64_t t) const {
  uint64_t pos = (t * kFrameHzMilli) % kFrameUnits;
  return int(pos * kLines / kFrameUnits);
}

bool Vga::in_retrace(uint64_t t) const {
  int line = line_at(t);
  return line >= kRetraceFirst && line <= kRetraceLast;
}

uint64_t Vga::next_edge(uint64_t t) const {
  uint64_t frame = (t * kFrameHzMilli) / kFrameUnits;
  // Candidate edges: retrace start and end in this frame and the next.
  for (uint64_t f = frame; f <= frame + 1; ++f) {
    for (uint64_t off : {line_start(kRetraceFirst), line_start(kRetraceLast + 1)}) {
      uint64_t units = f * kFrameUnits + off;
      uint64_t tick = (units + kFrameHzMilli - 1) / kFrameHzMilli;  // first tick at or after the edge
      if (tick > t) return tick;
    }
  }
  return t + 1;
}

uint8_t Vga::status() {
  uint64_t now = m_.clock().now();
  uint64_t pos = (now * kFrameHzMilli) % kFrameUnits;
  int line = int(pos * kLines / kFrameUnits);
  bool retrace = line >= kRetraceFirst && line <= kRetraceLast;
  bool hblank = pos % kLineUnits >= kLineUnits * 4 / 5;
  bool blank = line >= kVisibleLines || hblank;
  // A program polling the status waits for an edge: make it a clock event so idling lands on it.
  if (!edge_scheduled_) {
    edge_scheduled_ = true;
    m_.clock().schedule(next_edge(now), [this] { edge_scheduled_ = false; });
  }
  attr_data_ = false;  // reading the status resets the attribute flip-flop
  return uint8_t((retrace ? 0x08 : 0) | (blank ? 0x01 : 0));
}

uint32_t Vga::in(uint16_t port, int width) {
  if (width != 1) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v |= in(uint16_t(port + i), 1) << (8 * i);
    return v;
  }
  if (port == 0x46E8) return 0xFF;
  if (!enabled()) return 0xFF;  // the adapter is in setup/disabled: its ports float
  switch (port) {
    case 0x3C0: return attr_index_;
    case 0x3C1: return (attr_index_ & 0x1F) < attr_.size() ? attr_[attr_index_ & 0x1F] : 0xFF;
    case 0x3C2: return 0x10;  // input status 0: switch sense
    case 0x3C4: return seq_index_;
    case 0x3C5: return seq_index_ < seq_.size() ? seq_[seq_index_] : 0xFF;
    case 0x3C6: return pel_mask_;
    case 0x3C7: return dac_reading_ ? 0x03 : 0x00;
    case 0x3C8: return uint8_t(dac_write_ / 3);
    case 0x3C9: {
      uint8_t v = dac_[dac_read_];
      dac_read_ = uint16_t((dac_read_ + 1) % 768);
      return v;
    }
    case 0x3CC: return misc_;
    case 0x3CE: return gfx_index_;
    case 0x3CF: return gfx_index_ < gfx_.size() ? gfx_[gfx_index_] : 0xFF;
    case 0x3D4: return crtc_index_;
    case 0x3D5: return crtc_index_ < crtc_.size() ? crtc_[crtc_index_] : 0xFF;
    case 0x3DA: return status();
    default: return 0xFF;
  }
}

void Vga::out(uint16_t port, int width, uint32_t value) {
  if (width != 1) {
    // A word write to an index port writes the index and then its data register.
    for (int i = 0; i < width; ++i) out(uint16_t(port + i), 1, (value >> (8 * i)) & 0xFF);
    return;
  }
  auto v = uint8_t(value);
  if (port == 0x46E8) {
    setup_ = v;
    return;
  }
  if (!enabled()) return;
  switch (port) {
    case 0x3C0:
      if (!attr_data_) {
        attr_index_ = v & 0x3F;
      } else if ((attr_index_ & 0x1F) < attr_.size()) {
        attr_[attr_index_ & 0x1F] = v;
      }
      attr_data_ = !attr_data_;
      return;
    case 0x3C2: misc_ = v; return;
    case 0x3C4: seq_index_ = v; return;
    case 0x3C5:
      if (seq_index_ < seq_.size()) seq_[seq_index_] = v;
      return;
    case 0x3C6: pel_mask_ = v; return;
    case 0x3C7:
      dac_read_ = uint16_t(v * 3);
      dac_reading_ = true;
      return;
    case 0x3C8:
      dac_write_ = uint16_t(v * 3);
      dac_reading_ = false;
      return;
    case 0x3C9:
      dac_[dac_write_] = v & 0x3F;  // 6-bit DAC
      dac_write_ = uint16_t((dac_write_ + 1) % 768);
      return;
    case 0x3CE: gfx_index_ = v; return;
    case 0x3CF:
      if (gfx_index_ < gfx_.size()) gfx_[gfx_index_] = v;
      return;
    case 0x3D4: crtc_index_ = v; return;
    case 0x3D5:
      if (crtc_index_ < crtc_.size()) crtc_[crtc_index_] = v;
      return;
    default: return;
  }
}

}  // namespace pc
