// Board profiles of the virtual KVX card: bus, identity, straps, RAMDAC, memory and options.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pc::kvx {

enum class BoardBus : uint8_t { Pci, Isa, Vl };

// RAMDAC personality by its type number (probe code is kept separately: types 2 answer 6, 7 or 10).
enum class DacType : uint8_t { T0 = 0, T1 = 1, T2 = 2, T9 = 9, T90 = 90 };

struct KvxProfile {
  std::string name;
  BoardBus bus = BoardBus::Pci;
  uint32_t window_base = 0xE0000000;  // BAR or fixed ISA/VL address of the 16 KB register window

  // PCI identity (PCI boards only).
  int pci_device = 1;                 // device number on bus 0
  uint16_t vendor_id = 0x1F7E, device_id = 0x0B57;
  uint8_t pci_revision = 2, pci_class = 0x03, pci_subclass = 0x00;
  uint16_t pci_command = 0x0002;      // bit 1: memory decode on
  bool pci_mech2 = true;              // false: the board is reachable through the PCI BIOS only
  bool chipset_function = false;      // an 8086:0486 host bridge at device 0 with config 0x40 = 0x04

  uint32_t chip_id = 0x5E3C0902;      // 0x1E48; low byte = revision
  uint32_t option_a = 0x04700000;     // 0x1C10 strap word
  uint32_t option_b = 0x00400008;     // 0x1C14 strap word

  DacType dac = DacType::T1;
  uint8_t probe_code = 1;             // what the RAMDAC identification sequence finds
  uint8_t dac_profile_byte = 2;       // type 9: indexed register 1

  uint32_t vram_bytes = 4u << 20;
  uint8_t vram_fill = 0;              // power-on content of video memory (tests)
  uint32_t config_power_on = 0x400;   // 0x1E50
  uint32_t mode_power_on = 0x10;      // 0x1E54
  uint32_t mode_straps = 0;           // 0x1E54 bits 8-9 (read-only)
  uint8_t bus_reg_0a = 0x04;          // bus-interface register 0x0A: bit 2 = bus code 2
  uint8_t bus_byte_straps = 0;        // 0x3C80 bits 3-6
  const char* rom_signature = "_VB";  // at video ROM +0x78 with its zero byte; nullptr: none

  int tv_base = 0;                    // TV add-on port base (0x240/0x300/0x340); 0: absent
  uint8_t tv_revision = 1;
  int dma_channel = 7;                // bus-DMA channel
  bool eisa_dma = false;              // EISA transfer timing instead of ISA 16-bit

  uint8_t revision() const { return uint8_t(chip_id & 0xFF); }
  bool keyed() const { return ((option_a >> 21) & 7) == 5; }   // option nibble 0xA or 0xB
  bool z_tags() const { return (option_a >> 30) & 1; }         // Z-pitch option (m bit 6)
};

// The table: "reference" (REF) first, then the test boards.
std::span<const KvxProfile> profiles();
// By name, case-insensitive ("reference" and "ref" both name REF); nullptr when unknown.
const KvxProfile* find_profile(std::string_view name);
const KvxProfile& reference_profile();

}  // namespace pc::kvx
