// The port bus and the physical (memory-mapped) bus with their device interfaces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/core/log.h"
#include "platform/core/types.h"

namespace pc {

class GuestMemory;

struct PortDevice {
  virtual ~PortDevice() = default;
  virtual uint32_t in(uint16_t port, int width) = 0;  // width in bytes: 1, 2 or 4
  virtual void out(uint16_t port, int width, uint32_t v) = 0;
};

struct MmioDevice {
  virtual ~MmioDevice() = default;
  virtual uint32_t read(uint32_t off, int width) = 0;
  virtual void write(uint32_t off, int width, uint32_t v) = 0;
  // n dword writes at off, off + 4, ..., in order, within one entry point; a device may take the run
  // in one go where that is the same as taking each write alone.
  virtual void write_block32(uint32_t off, const uint32_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i) write(off + uint32_t(i * 4), 4, src[i]);
  }
  // Dword writes of a run, write k at `bias + run[k].offset`, each its own entry point: the caller has
  // entered the first, and each later one would find nothing due at its entry as long as the writes
  // before it put nothing on the clock and raise nothing. Returns how many were taken (at least one when
  // n > 0): a device stops after a write that may have scheduled an event, raised an interrupt or changed
  // what it decodes, so the caller can enter the next one in full.
  virtual size_t write_run32(uint32_t bias, const DwordAt* run, size_t n) {
    if (n == 0) return 0;
    write(bias + run[0].offset, 4, run[0].value);
    return 1;
  }
  // write_block32(off, block, n) as one entry point, then writes of a run as write_run32(bias, run, k)
  // takes them, each its own entry point: the caller has entered the block and found that the first k run
  // writes would each find nothing due at their entries as long as the writes before them (the block's
  // too) put nothing on the clock and raise nothing. Returns how many of the run were taken: none where
  // the block may have done so (or the device cannot tell), so the caller enters the first in full.
  virtual size_t write_block_run32(uint32_t off, const uint32_t* block, size_t n, uint32_t /*bias*/,
                                   const DwordAt* /*run*/, size_t /*k*/) {
    write_block32(off, block, n);
    return 0;
  }
  virtual bool decode_enabled() const { return true; }  // e.g. a PCI function's memory-space bit
  // For a status wait in a stepped run: the tick at which a read of `off` will first give a value whose
  // bits under `mask` lie in [lo, hi] if nothing but the clock moves, with a clock event put there; none
  // when the device cannot tell (the wait then polls as it would on the hardware).
  virtual std::optional<uint64_t> ready_at(uint32_t /*off*/, int /*width*/, uint32_t /*mask*/, uint32_t /*lo*/,
                                           uint32_t /*hi*/) {
    return std::nullopt;
  }
};

class PortBus {
 public:
  PortBus() { devices_.fill(nullptr); }
  // Ports are claimed by one device each; a double claim is a wiring error.
  void claim(uint16_t first, uint16_t last, PortDevice* dev);
  void release(uint16_t first, uint16_t last, const PortDevice* dev);
  PortDevice* owner(uint16_t port) const { return devices_[port]; }
  // Unclaimed ports read all ones and drop writes. A wide access reaches the device as one access.
  uint32_t in(uint16_t port, int width) const;
  void out(uint16_t port, int width, uint32_t v) const;
  // Where the accesses go when the ports log is on.
  void set_log(Log* log) { log_ = log; }

 private:
  std::array<PortDevice*, 65536> devices_;
  Log* log_ = nullptr;
};

class PhysBus {
 public:
  explicit PhysBus(GuestMemory& mem) : mem_(mem) {}
  void map_device(uint32_t base, uint32_t size, MmioDevice* dev);
  void unmap_device(const MmioDevice* dev);

  struct Hit {
    MmioDevice* dev;
    uint32_t off;
    uint32_t size = 0;  // of the device's window: addr - off + k lies in it for k < size
  };
  // The device decoding [addr, addr+width), if any and if its decode is enabled. Inline: every register
  // access asks, and a machine has a window or two.
  bool find(uint32_t addr, Hit& hit) const {
    for (const Window& w : windows_) {
      if (addr - w.base < w.size) {
        if (!w.dev->decode_enabled()) return false;
        hit = {w.dev, addr - w.base, w.size};
        return true;
      }
    }
    return false;
  }

  uint32_t read(uint32_t addr, int width) const;  // RAM/ROM, a device, else open bus (all ones)
  void write(uint32_t addr, int width, uint32_t v) const;  // ROM and open-bus writes are dropped
  uint64_t open_bus_accesses() const { return open_bus_; }

 private:
  struct Window {
    uint32_t base, size;
    MmioDevice* dev;
  };
  GuestMemory& mem_;
  std::vector<Window> windows_;
  mutable uint64_t open_bus_ = 0;
};

}  // namespace pc

namespace pc {

// A function on the PCI bus: its 256 configuration bytes.
struct PciFunction {
  virtual ~PciFunction() = default;
  virtual uint8_t cfg_read8(uint8_t reg) = 0;
  virtual void cfg_write8(uint8_t reg, uint8_t v) = 0;
};

}  // namespace pc
