// Register sets, far pointers and selectors shared by the platform and the programs.
#pragma once

#include <cstdint>

namespace pc {

// Selectors of the local descriptor table that exist from power-on.
inline constexpr uint16_t kHostCode = 0x000F;  // code tokens: handlers and callbacks written in C++
inline constexpr uint16_t kFlatData = 0x0017;  // base 0, limit 4 GiB: DS, ES, SS of every program

struct FarPtr {
  uint16_t sel = 0;
  uint32_t off = 0;
  friend bool operator==(const FarPtr&, const FarPtr&) = default;
};

// A dword written at an offset from a far pointer (one write of a run).
struct DwordAt {
  uint32_t offset;
  uint32_t value;
};

struct Far16 {
  uint16_t seg = 0, off = 0;
  uint32_t linear() const { return (uint32_t(seg) << 4) + off; }
  friend bool operator==(const Far16&, const Far16&) = default;
};

// The program's view of the 32-bit registers for software interrupts.
struct Regs {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0;
  uint16_t ds = kFlatData, es = kFlatData;
  uint32_t flags = 0;         // bit 0 CF, 6 ZF, 9 IF
  void* ds_ptr = nullptr;     // host buffer standing for DS:(E)DX / DS:(E)SI
  void* es_ptr = nullptr;     // host buffer standing for ES:(E)DI / ES:(E)BX / ES:ECX

  static constexpr uint32_t kCF = 1u << 0, kZF = 1u << 6, kIF = 1u << 9;

  uint16_t ax() const { return uint16_t(eax); }
  uint16_t bx() const { return uint16_t(ebx); }
  uint16_t cx() const { return uint16_t(ecx); }
  uint16_t dx() const { return uint16_t(edx); }
  uint16_t si() const { return uint16_t(esi); }
  uint16_t di() const { return uint16_t(edi); }
  uint8_t al() const { return uint8_t(eax); }
  uint8_t ah() const { return uint8_t(eax >> 8); }
  uint8_t bl() const { return uint8_t(ebx); }
  uint8_t bh() const { return uint8_t(ebx >> 8); }
  uint8_t cl() const { return uint8_t(ecx); }
  uint8_t ch() const { return uint8_t(ecx >> 8); }
  uint8_t dl() const { return uint8_t(edx); }
  uint8_t dh() const { return uint8_t(edx >> 8); }
  void set_ax(uint16_t v) { eax = (eax & 0xFFFF0000u) | v; }
  void set_bx(uint16_t v) { ebx = (ebx & 0xFFFF0000u) | v; }
  void set_cx(uint16_t v) { ecx = (ecx & 0xFFFF0000u) | v; }
  void set_dx(uint16_t v) { edx = (edx & 0xFFFF0000u) | v; }
  void set_si(uint16_t v) { esi = (esi & 0xFFFF0000u) | v; }
  void set_di(uint16_t v) { edi = (edi & 0xFFFF0000u) | v; }
  void set_al(uint8_t v) { eax = (eax & 0xFFFFFF00u) | v; }
  void set_ah(uint8_t v) { eax = (eax & 0xFFFF00FFu) | (uint32_t(v) << 8); }
  void set_bl(uint8_t v) { ebx = (ebx & 0xFFFFFF00u) | v; }
  void set_bh(uint8_t v) { ebx = (ebx & 0xFFFF00FFu) | (uint32_t(v) << 8); }
  void set_cl(uint8_t v) { ecx = (ecx & 0xFFFFFF00u) | v; }
  void set_ch(uint8_t v) { ecx = (ecx & 0xFFFF00FFu) | (uint32_t(v) << 8); }
  void set_dl(uint8_t v) { edx = (edx & 0xFFFFFF00u) | v; }
  void set_dh(uint8_t v) { edx = (edx & 0xFFFF00FFu) | (uint32_t(v) << 8); }
  bool cf() const { return flags & kCF; }
  bool zf() const { return flags & kZF; }
  void set_cf(bool on) { flags = on ? (flags | kCF) : (flags & ~kCF); }
  void set_zf(bool on) { flags = on ? (flags | kZF) : (flags & ~kZF); }
};

#pragma pack(push, 1)
// The DPMI real-mode call structure (function 0300h).
struct RmRegs {
  uint32_t edi, esi, ebp, reserved, ebx, edx, ecx, eax;
  uint16_t flags, es, ds, fs, gs, ip, cs, sp, ss;
};
#pragma pack(pop)
static_assert(sizeof(RmRegs) == 50);

using IsrFn = void (*)();         // interrupt handler
using RegsFn = void (*)(Regs&);   // mouse event callback: AX mask, BX buttons, CX x, DX y, SI/DI raw counts

}  // namespace pc
