// The TV-output add-on: finding it, its twelve encoder register sets, its colour tables and switching.
#pragma once

#include <array>
#include <cstdint>

namespace vrek {

inline constexpr uint16_t kTvBases[3] = {0x240, 0x300, 0x340};
inline constexpr uint32_t kTvUnityGain = 10000;  // gain in units of 1/10000
inline constexpr uint32_t kTvBoostedGain = 14100;

// One encoder register set: 16 sequence bytes, 20 word registers, 16 single bytes at base + 16,
// four bytes at base + 12 and the control word.
struct TvSet {
  std::array<uint8_t, 16> sequence;
  std::array<uint16_t, 20> words;
  std::array<uint8_t, 16> singles;
  std::array<uint8_t, 4> extra;
  uint16_t control;
};
const TvSet& BuiltinTvSet(int index);  // 0..11

// The library's add-on state: where it answered, the set last loaded (-1 none) and the colour gain.
struct TvState {
  uint16_t base = 0;
  int set = -1;
  int32_t adjustment = 0;  // added to word register 10 of the set
  uint32_t gain = kTvUnityGain;
};
TvState& tvState();

// Which set, gain and word-10 adjustment a TV mode gets.
struct TvChoice {
  int set;
  uint32_t gain;
  int32_t adjustment;
};
TvChoice ChooseTvSet(int addOnRevision, int code, int depth, int ramdacType);

uint16_t FindTvAddOn();
int SetupTvOutput(int code, int depth);
void SetTvOutput(int on, int ramdacType);
void LoadTvLuts();
void SetTvLuts(int on, uint16_t base);

// The first and second colour-table values of ramp step i at a gain.
uint8_t TvLut1Value(uint32_t i, uint32_t gain);
uint8_t TvLut2Value(uint32_t i, uint32_t gain);

}  // namespace vrek
