// PCI configuration mechanism #2 and a plain configuration-register function.
#include "platform/devices/pci_bus.h"

#include <stdexcept>
#include <string>

#include "platform/core/machine.h"

namespace pc {

namespace {
// The chip's select register sits at 0xCF8 and its forward register at 0xCFA. In the 0xC000-0xCFFF
// window, bits 11-8 of the port pick the device and the low byte picks the configuration register.
constexpr uint16_t kCse = 0xCF8, kForward = 0xCFA;
constexpr uint16_t kWindowFirst = 0xC000, kWindowLast = 0xCFFF;
}  // namespace

// Mechanism #2 is on when `pci.mech2` is unset or empty, or when its flag is true. Only a value
// whose flag reads false turns it off.
PciBus::PciBus(Machine& m) : m_(m), mech2_(m.config().get("pci.mech2").empty() || m.config().flag("pci.mech2")) {
  // Without mechanism #2 the ports stay unclaimed and read all ones, as on a board without it.
  if (!mech2_) return;
  // Each register is claimed as a single port, so only port 0xCF8 and port 0xCFA themselves reach
  // the two registers.
  m.ports().claim(kCse, kCse, this);
  m.ports().claim(kForward, kForward, this);
  m.ports().claim(kWindowFirst, kWindowLast, this);
}

// Calling this a second time does nothing. After the release the ports are unclaimed, just as they
// are when the constructor skips claiming them.
void PciBus::remove_mech2() {
  if (!mech2_) return;
  mech2_ = false;
  m_.ports().release(kCse, kCse, this);
  m_.ports().release(kForward, kForward, this);
  m_.ports().release(kWindowFirst, kWindowLast, this);
}

// The range check comes before the taken check, so an out-of-range device or function never
// indexes `slots_`.
void PciBus::add_function(int device, PciFunction* f, int function) {
  if (device < 0 || device >= kDevices || function < 0 || function >= kFunctions || !f)
    throw std::logic_error("PCI slot " + std::to_string(device) + "." + std::to_string(function) + " is invalid");
  if (slots_[size_t(device)][size_t(function)])
    throw std::logic_error("PCI slot " + std::to_string(device) + "." + std::to_string(function) + " is taken");
  slots_[size_t(device)][size_t(function)] = f;
}

// Every slot holding `f` is cleared, so a function placed at several slots leaves all of them. A
// pointer that is not on the bus changes nothing.
void PciBus::remove_function(const PciFunction* f) {
  for (auto& dev : slots_)
    for (auto& s : dev)
      if (s == f) s = nullptr;
}

PciFunction* PciBus::function_at(int device, int function) const {
  if (device < 0 || device >= kDevices || function < 0 || function >= kFunctions) return nullptr;
  return slots_[size_t(device)][size_t(function)];
}

uint8_t PciBus::cfg_read8(int device, int function, uint8_t reg) const {
  PciFunction* f = function_at(device, function);
  // Each byte of an empty slot reads 0xFF, so a two-byte vendor read of an empty slot gives
  // 0xFFFF.
  return f ? f->cfg_read8(reg) : 0xFF;
}

void PciBus::cfg_write8(int device, int function, uint8_t reg, uint8_t v) {
  if (PciFunction* f = function_at(device, function)) f->cfg_write8(reg, v);
}

uint32_t PciBus::cfg_read(int device, int function, uint8_t reg, int width) const {
  uint32_t v = 0;
  // Bytes are joined little-endian, and `reg + i` wraps at 256. For example, reg 0xFE with width 4
  // reads registers 0xFE, 0xFF, 0x00 and 0x01.
  for (int i = 0; i < width; ++i) v |= uint32_t(cfg_read8(device, function, uint8_t(reg + i))) << (8 * i);
  return v;
}

void PciBus::cfg_write(int device, int function, uint8_t reg, int width, uint32_t v) {
  for (int i = 0; i < width; ++i) cfg_write8(device, function, uint8_t(reg + i), uint8_t(v >> (8 * i)));
}

std::optional<PciBus::Slot> PciBus::find(uint16_t vendor, uint16_t device_id, int index) const {
  for (int d = 0; d < kDevices; ++d)
    for (int fn = 0; fn < kFunctions; ++fn) {
      if (!slots_[size_t(d)][size_t(fn)]) continue;
      // `index` drops by one at each match and the slot is returned when it was 0, so index 1
      // skips the first match. Empty slots are skipped before any read.
      if (cfg_read(d, fn, 0, 2) == vendor && cfg_read(d, fn, 2, 2) == device_id && index-- == 0) return Slot{d, fn};
    }
  return std::nullopt;
}

uint32_t PciBus::in(uint16_t port, int width) {
  uint32_t ones = width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
  // The select and forward registers answer only byte accesses.
  if (port == kCse && width == 1) return cse_;
  if (port == kForward && width == 1) return forward_;
  // The window is live only while the key is non-zero, on bus 0, and for aligned accesses.
  if ((cse_ & 0xF0) == 0 || forward_ != 0 || (port & uint16_t(width - 1))) return ones;
  // For example, port 0xC340 with a select value of 0x82 reaches device 3, function 1, register
  // 0x40.
  int dev = (port >> 8) & 0xF, fn = (cse_ >> 1) & 7;
  return cfg_read(dev, fn, uint8_t(port), width);
}

void PciBus::out(uint16_t port, int width, uint32_t v) {
  if (port == kCse && width == 1) {
    cse_ = uint8_t(v);
    return;
  }
  if (port == kForward && width == 1) {
    forward_ = uint8_t(v);
    return;
  }
  // Writes are gated the same way as reads; a write outside the live window is dropped.
  if ((cse_ & 0xF0) == 0 || forward_ != 0 || (port & uint16_t(width - 1))) return;
  int dev = (port >> 8) & 0xF, fn = (cse_ >> 1) & 7;
  cfg_write(dev, fn, uint8_t(port), width, v);
}

SimplePciFunction::SimplePciFunction(uint16_t vendor, uint16_t device, uint32_t class_rev) {
  cfg_[0] = uint8_t(vendor);
  cfg_[1] = uint8_t(vendor >> 8);
  cfg_[2] = uint8_t(device);
  cfg_[3] = uint8_t(device >> 8);
  // The class/revision dword fills bytes 8-11 little-endian. Every byte not set here starts as
  // zero.
  for (int i = 0; i < 4; ++i) cfg_[size_t(8 + i)] = uint8_t(class_rev >> (8 * i));
}

void SimplePciFunction::cfg_write8(uint8_t reg, uint8_t v) {
  // Bytes 4-7 and 12 onward take any write.
  if (reg < 4 || (reg >= 8 && reg < 12)) return;  // identity and class are read-only
  cfg_[reg] = v;
}

}  // namespace pc
