// PCI bus 0 reached through configuration mechanism #2 (ports 0xCF8, 0xCFA and 0xC000-0xCFFF).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/core/bus.h"

namespace pc {

class Machine;

class PciBus : public PortDevice {
 public:
  static constexpr int kDevices = 16;  // mechanism #2 addresses 16 devices per bus
  static constexpr int kFunctions = 8;

  explicit PciBus(Machine& m);
  uint32_t in(uint16_t port, int width) override;
  void out(uint16_t port, int width, uint32_t v) override;

  // Places a function at bus 0, `device` (0-15), `function` (0-7). The function is not owned and
  // must outlive the machine's use of it. Throws std::logic_error on a bad or taken slot.
  void add_function(int device, PciFunction* f, int function = 0);
  void remove_function(const PciFunction* f);
  PciFunction* function_at(int device, int function = 0) const;

  // Configuration space reads as the PCI BIOS and mechanism #2 see them: an empty slot reads all ones.
  uint8_t cfg_read8(int device, int function, uint8_t reg) const;
  void cfg_write8(int device, int function, uint8_t reg, uint8_t v);
  uint32_t cfg_read(int device, int function, uint8_t reg, int width) const;  // little-endian bytes
  void cfg_write(int device, int function, uint8_t reg, int width, uint32_t v);

  // The n-th function (0-based, in slot order) with this vendor and device id: (device, function).
  struct Slot {
    int device, function;
  };
  std::optional<Slot> find(uint16_t vendor, uint16_t device_id, int index) const;
  bool mech2_present() const { return mech2_; }
  // A machine whose chipset has no mechanism #2 (a board reachable through the PCI BIOS only).
  void remove_mech2();

 private:
  Machine& m_;
  bool mech2_;
  uint8_t cse_ = 0;      // bits 7-4 key (0 = configuration space off), bits 3-1 function
  uint8_t forward_ = 0;  // bus number the 0xCxxx window reaches
  std::array<std::array<PciFunction*, kFunctions>, kDevices> slots_{};
};

// A function with plain configuration registers: a small device for tests and board profiles
// (a chipset function, say). Writes land in the array except on the read-only identity bytes.
class SimplePciFunction : public PciFunction {
 public:
  SimplePciFunction(uint16_t vendor, uint16_t device, uint32_t class_rev);
  uint8_t cfg_read8(uint8_t reg) override { return cfg_[reg]; }
  void cfg_write8(uint8_t reg, uint8_t v) override;
  std::array<uint8_t, 256>& bytes() { return cfg_; }

 private:
  std::array<uint8_t, 256> cfg_{};
};

}  // namespace pc
