// The KVX board's optional TV add-on: a register model on 32 ports, every access logged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core/bus.h"

namespace pc {
class Machine;
}

namespace pc::kvx {

// Register model on 32 consecutive ports; every access through in() or out() is appended to
// `trace_`.
class TvAddon : public PortDevice {
 public:
  TvAddon(Machine& m, uint16_t base, uint8_t revision);
  ~TvAddon() override;
  TvAddon(const TvAddon&) = delete;
  TvAddon& operator=(const TvAddon&) = delete;

  uint32_t in(uint16_t port, int width) override;
  void out(uint16_t port, int width, uint32_t v) override;

  // One logged access: clock time, port, width in bytes, direction, and the full value of a
  // multi-byte access.
  struct Access {
    uint64_t time;
    uint16_t port;
    uint8_t width;
    bool write;
    uint32_t value;
  };
  const std::vector<Access>& trace() const { return trace_; }
  uint16_t control() const { return control_; }
  // Each accessor wraps its index, so any index is in range; for example, lut1(768) returns byte
  // 0.
  uint8_t lut1(size_t i) const { return lut1_[i % lut1_.size()]; }
  uint8_t lut2(size_t i) const { return lut2_[i % lut2_.size()]; }
  uint8_t sequence(size_t i) const { return seq_[i & 15]; }
  uint16_t word(size_t i) const { return words_[i % words_.size()]; }

 private:
  uint8_t in8(unsigned r);
  void out8(unsigned r, uint8_t v);

  Machine& m_;
  uint16_t base_;
  uint8_t revision_;
  uint16_t control_ = 0;
  // 768 bytes each, stored as 256 entries of three bytes.
  std::array<uint8_t, 768> lut1_{}, lut2_{};
  uint16_t lut1_index_ = 0, lut2_index_ = 0;
  std::array<uint8_t, 16> seq_{};
  uint8_t seq_index_ = 0;
  std::array<uint16_t, 20> words_{};
  uint8_t word_index_ = 0;
  // 0 means the next byte write to offset 10 goes into the low byte, 1 means the high byte.
  unsigned word_byte_ = 0;
  // Holds the last byte written to each offset, which reads of offsets without their own register
  // return.
  std::array<uint8_t, 32> singles_{};
  std::vector<Access> trace_;
};

}  // namespace pc::kvx
