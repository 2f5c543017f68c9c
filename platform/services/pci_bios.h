// The PCI BIOS (int 1Ah AH=B1h): presence, device search and configuration reads and writes.
#pragma once

#include "platform/core/types.h"

namespace pc {

class Machine;

class PciBios {
 public:
  explicit PciBios(Machine& m);  // installs itself into the BIOS's int 1Ah unless `pci.bios=off`
  void service(Regs& r);

 private:
  Machine& m_;
};

}  // namespace pc
