// Board discovery: PCI configuration mechanism #2, the PCI BIOS, the fixed ISA and VL addresses, and the
// mapping of a physical register window through the DPMI host.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/core/types.h"

namespace vrek {

inline constexpr uint32_t kChipId = 0x5E3C0900;  // identification register with the revision bits cleared
inline constexpr uint16_t kPciVendor = 0x1F7E;
inline constexpr uint16_t kFirstChipDevice = 0x0A42;
inline constexpr uint16_t kSecondChipDevice = 0x0B57;
inline constexpr uint32_t kFirstChipPciId = 0x0A421F7E;   // device << 16 | vendor, as mirrored at 0x2000
inline constexpr uint32_t kSecondChipPciId = 0x0B571F7E;
inline constexpr uint16_t kChipsetVendor = 0x8086;
inline constexpr uint16_t kChipsetDevice = 0x0486;
inline constexpr int kWindowPages = 4;
inline constexpr uint32_t kFixedProbeAddresses[] = {0xDC000, 0xD8000, 0xD4000, 0xD0000, 0xCC000, 0xC8000, 0xAC000};
inline constexpr uint32_t kNoBoard = 0xFFFFFFFFu;

// A PCI function as the PCI BIOS names it.
struct PciAddress {
  uint16_t bus = 0;
  uint8_t devfn = 0;
};

struct PciBiosInfo {
  uint8_t mechanisms = 0;  // AL: hardware mechanism bits
  uint16_t version = 0;    // BX, BCD
  uint8_t lastBus = 0;     // CL
};

// Fills the board table and count; 1 when at least one board was found.
int FindBoards();

// Maps `pages` 4 KB pages at a physical address into `descriptor` (selector in the high 16 bits) and returns
// the far pointer to them. nullopt when the DPMI host refuses the mapping or the descriptor changes.
std::optional<pc::FarPtr> MapPhysical(uint32_t descriptor, uint32_t physical, int pages);
// A new selector shifted left by 16, or 0 when the DPMI host refuses.
uint32_t AllocDescriptor();

void ProbeFixedAddress(uint32_t address);
uint32_t Mech2FirstBoard();
uint32_t Mech2NextBoard();
uint32_t PciBiosFirstBoard();
uint32_t PciBiosNextBoard();
void SetBoardOptionByte();
void ClearChipsetBit();
void EnableAllBoards();

// PCI BIOS calls (int 1Ah, AH = B1h): 1 on success, else 0 with AH kept as the last error.
int PciBiosPresent(PciBiosInfo* info);
int PciFindDevice(PciAddress& out, uint16_t device, uint16_t vendor, uint16_t index);
int PciReadConfigByte(PciAddress a, uint8_t reg, uint8_t& out);
int PciReadConfigWord(PciAddress a, uint8_t reg, uint16_t& out);
int PciReadConfigDword(PciAddress a, uint8_t reg, uint32_t& out);
int PciWriteConfigByte(PciAddress a, uint8_t reg, uint8_t v);
int PciWriteConfigWord(PciAddress a, uint8_t reg, uint16_t v);
int PciWriteConfigDword(PciAddress a, uint8_t reg, uint32_t v);

}  // namespace vrek
