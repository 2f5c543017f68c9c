// A minimal VGA: attribute, misc, sequencer, DAC, graphics and CRTC registers, and the retrace status.
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/bus.h"
#include "platform/core/clock.h"

namespace pc {

class Machine;

class Vga : public PortDevice {
 public:
  // 70.086 Hz frames of 449 lines; vertical retrace on lines 412-413, display on lines 0-399.
  static constexpr uint64_t kFrameHzMilli = 70086;
  static constexpr int kLines = 449, kRetraceFirst = 412, kRetraceLast = 413, kVisibleLines = 400;

  explicit Vga(Machine& m);
  uint32_t in(uint16_t port, int width) override;
  void out(uint16_t port, int width, uint32_t v) override;

  bool enabled() const { return setup_ & 0x08; }  // port 0x46E8 bit 3: VGA ports and console live
  uint8_t crtc(int i) const { return crtc_[size_t(i)]; }
  uint8_t seq(int i) const { return seq_[size_t(i)]; }
  uint8_t gfx(int i) const { return gfx_[size_t(i)]; }
  uint8_t attr(int i) const { return attr_[size_t(i)]; }
  const std::array<uint8_t, 768>& dac() const { return dac_; }
  uint8_t pel_mask() const { return pel_mask_; }

  // Scan position at a clock time: line of the frame (0..448), and whether it is in vertical retrace.
  int line_at(uint64_t t) const;
  bool in_retrace(uint64_t t) const;
  // The first clock time after t at which the retrace bit changes.
  uint64_t next_edge(uint64_t t) const;

 private:
  uint8_t status();

  Machine& m_;
  uint8_t setup_ = 0x08;
  uint8_t misc_ = 0x67;
  bool attr_data_ = false;  // attribute flip-flop: false = next write is the index
  uint8_t attr_index_ = 0x20;
  std::array<uint8_t, 0x15> attr_{};
  uint8_t seq_index_ = 0, gfx_index_ = 0, crtc_index_ = 0;
  std::array<uint8_t, 5> seq_{};
  std::array<uint8_t, 9> gfx_{};
  std::array<uint8_t, 0x19> crtc_{};
  uint8_t pel_mask_ = 0xFF;
  std::array<uint8_t, 768> dac_{};
  uint16_t dac_read_ = 0, dac_write_ = 0;  // component positions (index * 3 + component)
  bool dac_reading_ = false;
  bool edge_scheduled_ = false;
};

}  // namespace pc
