// vpc-probe: prints the virtual PC as a program sees it (memory, devices, PCI, BIOS data, timer rate).
#include <array>
#include <cstdint>
#include <cstdio>

#include "platform/pc.h"
#include "platform/services/dpmi.h"

namespace {

using pc::FarPtr;
using pc::Regs;

// The flat data selector reads linear addresses, so 0x413 is offset 13h in segment 40h of the BIOS
// data area.
uint8_t peek8(uint32_t a) { return pc::far_read8({pc::kFlatData, a}); }
uint16_t peek16(uint32_t a) { return pc::far_read16({pc::kFlatData, a}); }
uint32_t peek32(uint32_t a) { return pc::far_read32({pc::kFlatData, a}); }

void memory_map() {
  std::printf("Memory\n");
  // BDA word 13h holds conventional memory in KB, and word 0Eh holds the EBDA segment.
  std::printf("  conventional      %u KB (BDA 0x413), EBDA segment %04Xh\n", peek16(0x413), peek16(0x40E));
  std::printf("  video ROM         C000:0000 signature %02X %02X\n", peek8(0xC0000), peek8(0xC0001));
  std::printf("  BIOS model byte   %02Xh at F000:FFFE\n", peek8(0xFFFFE));
  std::array<uint32_t, 12> info{};
  if (pc::dpmi::free_info(info))
    std::printf("  DPMI free memory  largest block %u bytes, %u pages\n", info[0], info[1]);
  // A 0x100-paragraph test block is allocated first. Asking next for 0xFFFF paragraphs requests
  // more than any block, which lets `largest` report the biggest free block while the test block
  // is still held.
  auto block = pc::dpmi::alloc_dos(0x100);
  uint16_t largest = 0;
  pc::dpmi::alloc_dos(0xFFFF, &largest);
  if (block) {
    std::printf("  DOS memory        test block at %04Xh, largest free %u paragraphs\n", block->seg, largest);
    pc::dpmi::free_dos(block->sel);
  }
}

// Name and port range are text for printing; `probe` is the single port that devices() reads and
// prints as a byte.
struct DevicePort {
  const char* name;
  const char* ports;
  uint16_t probe;
};

void devices() {
  std::printf("Devices (register read at the first port)\n");
  const DevicePort list[] = {
      {"PIC master", "20h-21h", 0x21},        {"PIC slave", "A0h-A1h", 0xA1},
      {"PIT", "40h-43h", 0x43},               {"keyboard controller", "60h, 64h", 0x64},
      {"system port B", "61h", 0x61},         {"DMA controller 1", "00h-0Fh, 81h-87h", 0x08},
      {"DMA controller 2", "C0h-DFh, 89h-8Fh", 0xD0}, {"game port", "201h", 0x201},
      {"VGA", "3C0h-3CFh, 3D4h-3D5h, 3DAh", 0x3CC}, {"PCI mechanism #2", "CF8h, CFAh, C000h-CFFFh", 0xCF8},
  };
  for (const DevicePort& d : list)
    std::printf("  %-22s %-30s %02Xh\n", d.name, d.ports, pc::inp(d.probe));
}

void pci() {
  std::printf("PCI through mechanism #2\n");
  // Mechanism #2: a non-zero key in CF8h (function 0) with bus 0 in CFAh maps configuration space
  // onto ports C000h-CFFFh. The device number goes in bits 11-8 and the register offset in the low
  // byte.
  pc::outp(0xCF8, 0x80);
  pc::outp(0xCFA, 0);
  int found = 0;
  for (int dev = 0; dev < 16; ++dev) {
    uint32_t id = pc::inpd(uint16_t(0xC000 | dev << 8));
    // An all-ones ID means no device answers in that slot.
    if (id == 0xFFFFFFFFu) continue;
    // Register 08h holds the class code in its upper 24 bits and the revision in its low byte.
    uint32_t cls = pc::inpd(uint16_t(0xC000 | dev << 8 | 0x08));
    std::printf("  device %2d: vendor %04X device %04X class %06X rev %02X\n", dev, id & 0xFFFF, id >> 16,
                cls >> 8, cls & 0xFF);
    ++found;
  }
  // Clearing the key unmaps configuration space again before the BIOS is asked.
  pc::outp(0xCF8, 0);
  if (!found) std::printf("  none\n");

  std::printf("PCI BIOS\n");
  Regs r;
  r.set_ax(0xB101);
  pc::int86(0x1A, r);
  // INT 1Ah B101h reports a present PCI BIOS by clearing carry and returning its signature in EDX.
  // If either check fails, the BIOS section stops here.
  if (r.cf() || r.edx != 0x20494350u) {
    std::printf("  absent\n");
    return;
  }
  std::printf("  version %X.%02X, mechanisms %02Xh, last bus %u\n", r.bh(), r.bl(), r.al(), r.cl());
  // Find every device seen above through the BIOS as well.
  pc::outp(0xCF8, 0x80);
  for (int dev = 0; dev < 16; ++dev) {
    uint32_t id = pc::inpd(uint16_t(0xC000 | dev << 8));
    if (id == 0xFFFFFFFFu) continue;
    Regs f;
    // B102h takes the device ID in CX, the vendor in DX and the index in SI. On success BH is the
    // bus, and BL holds the device in bits 7-3 and the function in bits 2-0.
    f.set_ax(0xB102);
    f.set_cx(uint16_t(id >> 16));
    f.set_dx(uint16_t(id));
    f.set_si(0);
    pc::int86(0x1A, f);
    if (f.cf())
      std::printf("  %04X:%04X not found (status %02Xh)\n", id & 0xFFFF, id >> 16, f.ah());
    else
      std::printf("  %04X:%04X at bus %u device %u function %u\n", id & 0xFFFF, id >> 16, f.bh(), f.bl() >> 3,
                  f.bl() & 7);
  }
  pc::outp(0xCF8, 0);
}

void bda() {
  std::printf("BIOS data area\n");
  std::printf("  equipment %04Xh, video mode %02Xh, %u columns, %u rows, CRTC %03Xh\n", peek16(0x410), peek8(0x449),
              peek16(0x44A), peek8(0x484) + 1u, peek16(0x463));
  std::printf("  keyboard flags %02X %02X, buffer %02Xh-%02Xh head %02Xh tail %02Xh, state %02Xh\n", peek8(0x417),
              peek8(0x418), peek16(0x480), peek16(0x482), peek16(0x41A), peek16(0x41C), peek8(0x496));
  std::printf("  ticks since midnight %u\n", peek32(0x46C));
}

int g_irq0 = 0, g_1c = 0;
FarPtr g_old8, g_old1c;
// Chaining to the saved handler keeps the BIOS tick count and INT 1Ch running while IRQ0s are
// counted.
void probe_int8() {
  ++g_irq0;
  pc::call_isr(g_old8);
}
void probe_1c() { ++g_1c; }

// INT 21h AH=35h returns the vector in ES:BX; AH=25h in setvect takes it in DS:DX.
FarPtr getvect(uint8_t v) {
  Regs r;
  r.eax = 0x3500u | v;
  pc::int86(0x21, r);
  return {r.es, r.ebx};
}
void setvect(uint8_t v, FarPtr p) {
  Regs r;
  r.eax = 0x2500u | v;
  r.ds = p.sel;
  r.edx = p.off;
  pc::int86(0x21, r);
}

void timer() {
  std::printf("Timer\n");
  // Latch channel 0 twice to show it counts, then time one second by a 1000 Hz timer.
  pc::outp(0x43, 0x00);
  unsigned a = pc::inp(0x40);
  a |= unsigned(pc::inp(0x40)) << 8;
  std::printf("  channel 0 at power-on: count 65536 (18.2065 Hz), counting (latched %s)\n", a ? "non-zero" : "zero");
  g_old8 = getvect(0x08);
  g_old1c = getvect(0x1C);
  // Interrupts stay off while both vectors are swapped and the PIT is reprogrammed, so no IRQ0
  // arrives through a half-installed setup.
  uint32_t f = pc::save_flags_cli();
  setvect(0x08, pc::isr_ref(probe_int8));
  setvect(0x1C, pc::isr_ref(probe_1c));
  // Command 34h: channel 0, low then high byte, rate generator mode. 1193182 / 1193 gives about
  // 1000.15 Hz.
  pc::outp(0x43, 0x34);
  pc::outp(0x40, 1193 & 0xFF);  // 1000.15 Hz
  pc::outp(0x40, 1193 >> 8);
  uint32_t t0 = peek32(0x46C);
  g_irq0 = g_1c = 0;
  // The counters and t0 are set before interrupts come on; 0x200 is the interrupt-enable flag.
  pc::restore_flags(f | 0x200);
  while (g_irq0 < 1000) pc::idle();
  pc::cli();
  uint32_t dt = peek32(0x46C) - t0;
  int irqs = g_irq0, ones = g_1c;
  // Command 36h with divisor 0 (65536) returns channel 0 to its 18.2 Hz square wave before the old
  // vectors go back.
  pc::outp(0x43, 0x36);
  pc::outp(0x40, 0);
  pc::outp(0x40, 0);
  setvect(0x08, g_old8);
  setvect(0x1C, g_old1c);
  pc::restore_flags(f);
  std::printf("  one virtual second at 1000 Hz: %d IRQ0, BIOS ticks +%u, int 1Ch %d\n", irqs, dt, ones);
}

int probe_main(int, char**) {
  std::printf("vpc-probe: the virtual PC\n");
  memory_map();
  devices();
  pci();
  bda();
  timer();
  // Pushes the buffered report out before returning.
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return pc::host_main(argc, argv, probe_main); }
