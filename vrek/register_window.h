// The card's register window: masked register access, the microsecond wait, the video-BIOS probes and the
// switch between VGA pass-through and native mode.
#pragma once

#include <array>
#include <cstdint>

void cvnSetNativeMode(uint16_t mode);
uint16_t cvnGetNativeMode();

namespace vrek {

inline constexpr uint8_t kConfigKey = 0xA5;  // configuration key byte of keyed boards (0x1E47)
inline constexpr uint32_t kAllBits = 0xFFFFFFFFu;

// Plain accesses to the current board's register window.
uint32_t ReadWindow32(uint32_t offset);
uint8_t ReadWindow8(uint32_t offset);
void WriteWindow32(uint32_t offset, uint32_t v);
void WriteWindow8(uint32_t offset, uint8_t v);

// Masked writes: a mask of all ones writes the value unchanged; otherwise value | (old & ~mask).
uint32_t ReadEngineReg(uint16_t n);
void WriteEngineReg(uint16_t n, uint32_t mask, uint32_t value);
uint8_t ReadDacReg(uint16_t n);
void WriteDacReg(uint16_t n, uint8_t mask, uint8_t value);
uint8_t ReadBusReg(uint16_t n);
void WriteBusReg(uint16_t n, uint8_t mask, uint8_t value);
uint32_t ReadBusIndexed(uint8_t n);
void WriteBusIndexed(uint8_t n, uint32_t mask, uint32_t value);

// Waits until the run-time clock (hundredths of a second) has advanced by max(1, us / 55000).
void DelayMicroseconds(uint32_t us);

int ProbeVideoBios();
int HasVideoBios();
int ProbeVlBios();
int BoardUsesVga();
void DisableVgaDecode();
void EnableVgaDecode();
int IsVgaActive();
uint32_t ReadCursorEnable();
void SetBiosVideoMode(uint16_t mode);
void RestoreVgaPalette();
void BlankScreen(int off);
int ConfigBit27();
int BoardIsKeyed();
void LeaveVgaKeyed();
void EnterVgaKeyed();
void RestoreVgaMode();
void EnterNativeMode();

// Entry i of the VGA palette written on the way back to pass-through: 6-bit red, green, blue.
std::array<uint16_t, 3> VgaPaletteEntry(int i);

}  // namespace vrek
