// The one place where the machine's devices and services are created and wired.
#include "platform/core/machine.h"
#include "platform/devices/pic.h"

namespace pc {

// Defined here, where every device type is complete.
Machine::~Machine() = default;

void Machine::wire_devices() {
  pic_ = std::make_unique<Pic>(*this);
  add_leak_check([this, imr = pic_->imr()](Leaks& l) {
    if (pic_->imr() != imr) l.items.push_back("interrupt mask changed");
  });
}

}  // namespace pc
