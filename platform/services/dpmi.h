// The DPMI host (int 31h): descriptors, DOS memory, vectors, real-mode calls, memory information.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "platform/core/types.h"

namespace pc {

class Machine;

class Dpmi {
 public:
  explicit Dpmi(Machine& m);
  void service(Regs& r);

  // A real-mode interrupt whose IVT entry points at `target`: the sound-driver host claims the
  // addresses of its driver images here. Returns true when it handled the call.
  using RealModeHook = std::function<bool(uint8_t vec, Far16 target, RmRegs& regs)>;
  void set_real_mode_hook(RealModeHook h) { rm_hook_ = std::move(h); }
  // A hardware interrupt reflected to the real-mode vector `vec`: true when the hook served it.
  bool reflect(uint8_t vec);

  // The selector of the DOS block at a segment (0 if none).
  uint16_t selector_of_block(uint16_t seg) const;

 private:
  void fail(Regs& r, uint16_t code) const;
  void real_mode_int(Regs& r);
  template <class T>
  T* operand(Regs& r) const;  // ES:EDI, or the side-channel buffer

  Machine& m_;
  std::map<uint16_t, uint16_t> blocks_;  // selector -> segment of DOS blocks
  RealModeHook rm_hook_;
};

// Typed calls for programs: each is one int 31h.
namespace dpmi {
struct DosBlock {
  uint16_t seg = 0, sel = 0;
};
std::optional<DosBlock> alloc_dos(uint16_t paragraphs, uint16_t* largest = nullptr);
bool free_dos(uint16_t sel);
bool resize_dos(uint16_t sel, uint16_t paragraphs, uint16_t* largest = nullptr);
std::optional<uint16_t> alloc_descriptor();
bool free_descriptor(uint16_t sel);
bool set_base(uint16_t sel, uint32_t base);
bool set_limit(uint16_t sel, uint32_t limit);
Far16 get_rm_vector(uint8_t vec);
void set_rm_vector(uint8_t vec, Far16 handler);
FarPtr get_pm_vector(uint8_t vec);
void set_pm_vector(uint8_t vec, FarPtr handler);
bool rm_int(uint8_t vec, RmRegs& regs);
bool free_info(std::array<uint32_t, 12>& info);
bool lock(uint32_t linear, uint32_t size);
bool unlock(uint32_t linear, uint32_t size);
std::optional<uint32_t> map_physical(uint32_t physical, uint32_t size);
}  // namespace dpmi

}  // namespace pc
