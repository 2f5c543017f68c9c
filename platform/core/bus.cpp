// Port and physical bus decoding.
#include "platform/core/bus.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/core/guest_memory.h"

namespace pc {

// Checks every port before taking any, so a conflict throws with the table unchanged; a device may
// claim its own ports again. The 32-bit counter lets last = 0xFFFF end the loop instead of
// wrapping.
void PortBus::claim(uint16_t first, uint16_t last, PortDevice* dev) {
  for (uint32_t p = first; p <= last; ++p)
    if (devices_[p] && devices_[p] != dev)
      throw std::logic_error("port " + std::to_string(p) + " claimed twice");
  for (uint32_t p = first; p <= last; ++p) devices_[p] = dev;
}

// Ports held by another device, or by none, are left as they are.
void PortBus::release(uint16_t first, uint16_t last, const PortDevice* dev) {
  for (uint32_t p = first; p <= last; ++p)
    if (devices_[p] == dev) devices_[p] = nullptr;
}

uint32_t PortBus::in(uint16_t port, int width) const {
  // Unclaimed ports read as all ones of the width, e.g. 0xFFFF for width 2; the log gets the value
  // masked to the width, while the caller gets the device's value unmasked.
  const uint32_t mask = width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
  const uint32_t v = devices_[port] ? devices_[port]->in(port, width) : mask;
  if (log_ && log_->wants(Log::Kind::Ports, port))
    log_->record(Log::Kind::Ports, Log::Op::Read, port, uint8_t(width), v & mask);
  return v;
}

void PortBus::out(uint16_t port, int width, uint32_t v) const {
  if (log_ && log_->wants(Log::Kind::Ports, port)) {
    const uint32_t mask = width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    log_->record(Log::Kind::Ports, Log::Op::Write, port, uint8_t(width), v & mask);
  }
  if (PortDevice* d = devices_[port]) d->out(port, width, v);
}

void PhysBus::map_device(uint32_t base, uint32_t size, MmioDevice* dev) {
  // Windows are half-open, and the sums are 64-bit so a window ending at 4 GiB, e.g. base
  // 0xFFFFF000 size 0x1000, does not wrap to zero.
  for (const Window& w : windows_)
    if (uint64_t(base) < uint64_t(w.base) + w.size && uint64_t(w.base) < uint64_t(base) + size)
      throw std::logic_error("overlapping device windows");
  windows_.push_back({base, size, dev});
}

void PhysBus::unmap_device(const MmioDevice* dev) {
  std::erase_if(windows_, [dev](const Window& w) { return w.dev == dev; });
}

// A device window wins over RAM or ROM at the same address; only accesses reaching neither count
// as open bus.
uint32_t PhysBus::read(uint32_t addr, int width) const {
  Hit h;
  if (find(addr, h)) return h.dev->read(h.off, width);
  if (mem_.is_readable(addr, uint32_t(width))) {
    uint32_t v = 0;
    std::memcpy(&v, mem_.host(addr), size_t(width));
    return v;
  }
  ++open_bus_;
  return width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
}

void PhysBus::write(uint32_t addr, int width, uint32_t v) const {
  Hit h;
  if (find(addr, h)) {
    h.dev->write(h.off, width, v);
    return;
  }
  if (mem_.is_ram(addr, uint32_t(width))) {
    std::memcpy(mem_.host(addr), &v, size_t(width));
    return;
  }
  if (mem_.is_readable(addr, uint32_t(width))) return;  // ROM ignores writes
  ++open_bus_;
}

}  // namespace pc
