// What a display card is to the machine: a register window, a PCI function and a picture source.
#pragma once

#include "platform/core/bus.h"
#include "platform/core/display.h"

namespace pc {

struct CardDevice : MmioDevice, PciFunction, DisplaySource {
  ~CardDevice() override = default;
  // Device number on PCI bus 0, or -1 for a board on the ISA/VL bus.
  virtual int pci_device() const = 0;
};

}  // namespace pc
