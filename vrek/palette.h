// The RAMDAC's default palette for a display mode: a colour cube at 8 bits, intensity ramps for the
// direct-colour modes, chosen by the RAMDAC probe code and the mode's depth code.
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/types.h"

namespace vrek {

// Depth codes of the modes (8, 16, 32 and 24 bits per pixel; 15 is taken as 16).
inline constexpr uint8_t kDepth8 = 0, kDepth16 = 1, kDepth32 = 2, kDepth24 = 0x12, kDepth15 = 15;
// Flags: the mode stores 5:6:5 pixels; the mode is the packed 8-bit case.
inline constexpr uint8_t kPalette565 = 8, kPalettePacked8 = 0x10;

// Writes the default palette through the register window `window`. A non-null `ramp` (256 bytes, the
// byte written for each intensity) replaces the ramp table for this and every later palette.
void LoadDefaultPalette(pc::FarPtr window, const uint8_t* ramp, uint8_t depthCode, uint8_t flags);

// Entry i (red, green, blue) of each palette kind, built from the current ramp table.
std::array<uint8_t, 3> ColourCubeEntry(int i);
std::array<uint8_t, 3> FiveBitRampEntry(int i);
std::array<uint8_t, 3> Ramp565Entry(int i);
std::array<uint8_t, 3> FullRampEntry(int i);

}  // namespace vrek
