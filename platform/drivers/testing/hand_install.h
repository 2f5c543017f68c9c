// Test support: what the sound library does to install a driver image, done by hand. The image is
// copied into a fresh DOS block, tagged with its handle, told the int 66h vector it replaces, and
// hooked on int 66h. The caller then initialises it (function 300h).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/drivers/driver_image.h"
#include "platform/pc.h"
#include "platform/services/dpmi.h"

namespace pc::drivers {

// Returns the image's real-mode segment, or 0 when no DOS memory is left.
inline uint16_t install_by_hand(pc::Machine& m, const std::vector<uint8_t>& image, uint16_t handle = 0) {
  auto block = pc::dpmi::alloc_dos(uint16_t((image.size() + 15) / 16));
  if (!block) return 0;
  uint32_t base = uint32_t(block->seg) * 16;
  std::memcpy(m.mem().host(base), image.data(), image.size());
  std::memcpy(m.mem().host(base + kOffHandle), &handle, 2);
  pc::Far16 old = pc::dpmi::get_rm_vector(0x66);
  uint32_t prev = uint32_t(old.seg) << 16 | old.off;
  std::memcpy(m.mem().host(base + kOffPrevVector), &prev, 4);
  pc::dpmi::set_rm_vector(0x66, pc::Far16{block->seg, kEntry});
  return block->seg;
}

}  // namespace pc::drivers
