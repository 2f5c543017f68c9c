// The default palette per RAMDAC probe code and depth, through the ramp table, with the read-back check
// of the RAMDAC that needs one.
#include "vrek/palette.h"

#include <algorithm>

#include "platform/pc.h"
#include "vrek/dac_statics.h"
#include "vrek/display_mode.h"

namespace vrek {

namespace {

constexpr uint32_t kWriteIndex = 0x3C00, kData = 0x3C04, kReadIndex = 0x3C0C;
// A RAMDAC that never reads back what was written gets this many whole palettes, then is left as it is.
constexpr int kReadBackTries = 5000;

using EntryFn = std::array<uint8_t, 3> (*)(int);

struct Dac {
  pc::FarPtr w;
  void write(uint32_t reg, uint8_t v) const { pc::far_write8(pc::FarPtr{w.sel, w.off + reg}, v); }
  uint8_t read(uint32_t reg) const { return pc::far_read8(pc::FarPtr{w.sel, w.off + reg}); }
  // All 256 entries from index 0 on.
  void palette(EntryFn entry) const {
    write(kWriteIndex, 0);
    for (int i = 0; i < 256; ++i)
      for (uint8_t c : entry(i)) write(kData, c);
  }
  void blackEntry0() const {
    write(kWriteIndex, 0);
    for (int k = 0; k < 3; ++k) write(kData, 0);
  }
};

uint8_t T(int i) { return dacStatics().PaletteRampTable[size_t(i & 0xFF)]; }

// The full ramp until the RAMDAC gives back every byte that was written.
void readBackRamp(const Dac& d) {
  for (int attempt = 0; attempt < kReadBackTries; ++attempt) {
    d.palette(FullRampEntry);
    d.write(kReadIndex, 0);
    bool same = true;
    for (int i = 0; i < 256 && same; ++i)
      for (int k = 0; k < 3 && same; ++k) same = d.read(kData) == T(i);
    if (same) return;
  }
}

}  // namespace

std::array<uint8_t, 3> ColourCubeEntry(int i) {
  return {T((((i >> 5) & 7) * 0x2466) >> 8), T((((i >> 2) & 7) * 0x2466) >> 8), T((i & 3) * 0x55)};
}
std::array<uint8_t, 3> FiveBitRampEntry(int i) {
  const uint8_t v = T(((i & 31) * 0x842) >> 8);
  return {v, v, v};
}
std::array<uint8_t, 3> Ramp565Entry(int i) {
  const uint8_t five = T(((i & 31) * 0x842) >> 8);
  return {five, T(((i & 63) * 0x410) >> 8), five};
}
std::array<uint8_t, 3> FullRampEntry(int i) { return {T(i), T(i), T(i)}; }

void LoadDefaultPalette(pc::FarPtr window, const uint8_t* ramp, uint8_t depthCode, uint8_t flags) {
  DacStatics& st = dacStatics();
  if (ramp) std::copy(ramp, ramp + st.PaletteRampTable.size(), st.PaletteRampTable.begin());
  uint32_t a = 0, b = 0, probe = 0;
  ProbeMemoryAndDac(window, a, b, probe);
  const uint32_t p = probe & 0xF;
  const Dac d{window};
  const bool d16 = depthCode == kDepth16 || depthCode == kDepth15;
  switch (p) {
    case 0:
    case 4: d.palette(ColourCubeEntry); break;
    case 1:
      d.write(kWriteIndex, 0);
      if (depthCode == kDepth8) d.palette(ColourCubeEntry);
      else if (d16 || depthCode == kDepth32) d.palette(FullRampEntry);
      break;
    case 2:
    case 6:
    case 7:
    case 10:
      // This RAMDAC looks each channel up by its raw 5- or 6-bit value.
      if (depthCode == kDepth8) {
        d.palette(ColourCubeEntry);
      } else if (d16) {
        d.palette((flags & kPalette565) ? Ramp565Entry : FiveBitRampEntry);
        d.blackEntry0();
      } else if (depthCode == kDepth32) {
        d.palette(FullRampEntry);
        d.blackEntry0();
      }
      break;
    case 9:
      d.write(kWriteIndex, 0);
      if ((flags & kPalettePacked8) || depthCode == kDepth8) d.palette(ColourCubeEntry);
      else if (d16 || depthCode == kDepth32 || depthCode == kDepth24) readBackRamp(d);
      break;
    default: break;  // 3, 5, 8, 11, 12 and above: the palette stays as it was
  }
}

}  // namespace vrek
