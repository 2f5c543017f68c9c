// The card's clocks: the memory clock, the serial clock synthesiser and the type-9 RAMDAC's loops.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/core/types.h"

namespace vrek {

// Synthesiser word fields: N - 2 in bits 0-6, post-divider code k in 7-9, M - 3 in 10-16, VCO range in 17-20.
struct SynthWord {
  uint32_t n, m, k, range;
  uint32_t word() const { return (n - 2) | k << 7 | (m - 3) << 10 | range << 17; }
};

inline constexpr uint32_t kSynthReference10Hz = 1431818;  // 14.31818 MHz in units of 10 Hz
inline constexpr uint32_t kDacReferenceHz = 14318180;
inline constexpr int kPixelClockRegister = 2;
inline constexpr int kMemoryClockRegister = 3;
inline constexpr uint32_t kDerivedRange = 0xF;  // range field of a word that divides the memory clock

// Memory-clock words and their frequencies.
inline constexpr uint32_t kMemClock45 = 0x63AC44, kMemClock50 = 0x65AC3D, kMemClock55 = 0x67D83D,
                          kMemClock60 = 0x68A413;

// The library's clock state: the last word sent to each synthesiser register and the misc-output image.
struct ClockState {
  std::array<uint32_t, 4> words{0, 0, 0x960AC, 0};
  uint8_t misc = 0;       // bit 2 serial clock, bit 3 serial data; written whole to 0x1FC2
  uint8_t savedMisc = 0;  // the register as the pixel-clock routines found it
};
ClockState& clockState();

// The synthesiser word for a pixel clock found by the search, or nullopt when no candidate exists.
std::optional<SynthWord> SearchSynthWord(uint32_t khz);
// The post-divider that derives f kHz from a memory clock within half a percent, or nullopt.
std::optional<uint32_t> DerivedDivider(uint32_t memoryClockHz, uint32_t khz);

// The type-9 RAMDAC loop values for G Hz: reference divider n, multiplier m and post-divider p.
struct DacLoop {
  uint32_t n, m, p;
};
std::optional<DacLoop> SearchDacLoop(uint32_t hz);

// Frequency of a memory-clock word in Hz (0 for a word that is not one of the four).
uint32_t MemoryClockHz(uint32_t word);

int SetMemoryClock(int revision, uint32_t optionB, uint32_t probeCode);
void SetPixelClock(pc::FarPtr window, uint32_t khz, int reg);
void SetDacClock(pc::FarPtr window, uint32_t khz, int reg, uint8_t depthCode);
void WriteSynthWord(pc::FarPtr window, int reg, uint32_t word);

}  // namespace vrek
