// The pair of 8237 DMA controllers of an AT (channels 0-3 bytes, 4-7 words) with the EISA extensions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/core/bus.h"

namespace pc {

class Machine;

class Dma : public PortDevice {
 public:
  static constexpr int kChannels = 8;

  explicit Dma(Machine& m);
  uint32_t in(uint16_t port, int width) override;
  void out(uint16_t port, int width, uint32_t v) override;

  // A device takes up to n bytes of a memory-to-device transfer on channel ch. Returns how many
  // bytes it got: 0 when the channel is masked, finished, not programmed for reading memory, or its
  // controller is disabled. A word channel moves whole words, so an odd n is rounded down. The
  // transfer stops at terminal count unless the channel auto-initialises, in which case it reloads
  // and goes on from the start of its buffer within the same call.
  size_t pull(int ch, uint8_t* dst, size_t n);

  // What a device or a test may want to know about a channel without touching its registers.
  struct Channel {
    uint32_t address;    // physical address of the next byte
    uint32_t remaining;  // bytes left before terminal count
    bool masked;
    bool auto_init;
    bool eisa;           // the channel's EISA extended-mode register was written
    bool word_units;     // addresses and counts are in 16-bit words
    uint8_t mode;        // the 8237 mode register
  };
  Channel channel(int ch) const;

  std::string dump() const;  // register dump for the watchdog's diagnostic

 private:
  // Mode register fields.
  static constexpr uint8_t kModeTypeMask = 0x0C, kModeRead = 0x08;  // read = memory to device
  static constexpr uint8_t kModeAutoInit = 0x10, kModeDecrement = 0x20;
  static constexpr uint8_t kModeCascade = 0xC0;
  // EISA extended mode: bits 2-3 transfer size; 01 = 16-bit with word count and shifted address.
  static constexpr uint8_t kExtSizeMask = 0x0C, kExtSizeWords = 0x04;

  struct Chan {
    uint16_t base_addr = 0, base_count = 0;
    uint16_t cur_addr = 0, cur_count = 0;
    uint8_t page = 0, high_page = 0;            // address bits 16-23 and 24-31
    uint8_t base_page = 0, base_high_page = 0;  // what auto-init restores after an EISA carry
    uint8_t mode = 0;
    uint8_t ext_mode = 0;
    bool ext_written = false;
    bool masked = true;
    bool tc = false;
    bool request = false;
    bool warned = false;  // one log line per programming for a wrapped or high transfer
  };
  struct Controller {
    bool flipflop = false;  // false: the next address/count byte is the low one
    uint8_t command = 0;
    uint8_t temp = 0;
  };

  static int controller_of(int ch) { return ch >> 2; }
  bool words(const Chan& c) const { return (c.ext_mode & kExtSizeMask) == kExtSizeWords; }
  uint32_t physical(const Chan& c) const;
  void step_address(Chan& c, bool more);  // the address counter wrapped; more = the transfer goes on
  void set_page(Chan& c, uint8_t v);
  void reg_write(int ctl, int reg, uint8_t v);
  uint8_t reg_read(int ctl, int reg);
  void master_clear(int ctl);

  Machine& m_;
  std::array<Chan, kChannels> ch_{};
  std::array<Controller, 2> ctl_{};
  std::array<uint8_t, 16> spare_page_{};  // page-port bytes that no channel uses (plain latches)
};

}  // namespace pc
