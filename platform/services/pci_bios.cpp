// The PCI BIOS functions B101h, B102h and B108h-B10Dh over the machine's PCI bus.
#include "platform/services/pci_bios.h"

#include "platform/core/machine.h"
#include "platform/devices/pci_bus.h"
#include "platform/services/bios.h"

namespace pc {

namespace {
// Answers the PCI BIOS calls chosen by AL: the installation check, a device search by IDs and
// index, and configuration reads and writes of one, two or four bytes. The constructor hooks
// service into the BIOS unless pci.bios is set and off. Each call puts its status in AH and sets
// carry on failure.
constexpr uint8_t kSuccessful = 0x00, kUnsupported = 0x81, kBadVendor = 0x83, kNotFound = 0x86,
                  kBadRegister = 0x87;
constexpr uint32_t kPciSignature = 0x20494350;  // "PCI "
}  // namespace

PciBios::PciBios(Machine& m) : m_(m) {
  if (!m.config().get("pci.bios").empty() && !m.config().flag("pci.bios")) return;
  m.bios().set_pci_bios([this](Regs& r) { service(r); });
}

void PciBios::service(Regs& r) {
  auto done = [&](uint8_t status) {
    r.set_ah(status);
    r.set_cf(status != kSuccessful);
  };
  PciBus& bus = m_.pci();
  // BL packs the device in bits 7-3 and the function in bits 2-0, e.g. BL=0x1A gives device 3,
  // function 2.
  int dev = r.bl() >> 3, fn = r.bl() & 7;
  bool here = r.bh() == 0 && dev < PciBus::kDevices;  // one bus, mechanism #2's 16 devices
  uint16_t reg = r.di();
  switch (r.al()) {
    case 0x01:
      r.edx = kPciSignature;
      r.set_al(bus.mech2_present() ? 0x02 : 0x00);  // bit 1: configuration mechanism #2
      r.set_bx(0x0210);
      r.set_cl(0);  // last bus
      done(kSuccessful);
      return;
    case 0x02: {
      if (r.dx() == 0xFFFF) return done(kBadVendor);
      auto slot = bus.find(r.dx(), r.cx(), r.si());
      if (!slot) return done(kNotFound);
      r.set_bh(0);
      r.set_bl(uint8_t(slot->device << 3 | slot->function));
      done(kSuccessful);
      return;
    }
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D: {
      // AL 08h/0Bh is byte, 09h/0Ch word, 0Ah/0Dh dword; e.g. AL=0Ch gives 4%3=1, so width 2.
      int width = (r.al() - 0x08) % 3 == 0 ? 1 : (r.al() - 0x08) % 3 == 1 ? 2 : 4;
      bool write = r.al() >= 0x0B;
      // The register must lie in the 256-byte space and be aligned to its width, e.g. DI=06h fails
      // for a dword.
      if (reg > 0xFF || (reg & (width - 1))) return done(kBadRegister);
      if (write) {
        if (here) bus.cfg_write(dev, fn, uint8_t(reg), width, r.ecx);
      } else {
        // Off bus 0 or past the device count, reads give all ones and writes are dropped, yet both
        // succeed.
        uint32_t v = here ? bus.cfg_read(dev, fn, uint8_t(reg), width) : 0xFFFFFFFFu;
        if (width == 1) r.set_cl(uint8_t(v));
        else if (width == 2) r.set_cx(uint16_t(v));
        else r.ecx = v;
      }
      done(kSuccessful);
      return;
    }
    default:
      done(kUnsupported);
      return;
  }
}

}  // namespace pc
