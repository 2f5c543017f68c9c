// Converting image rasters to the device's pixels: nearest entries of the device palette found
// through 64 colour cells, serpentine error diffusion, mask rasters, 5-6-5 pixels and the lookup of
// an entry by hue.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "orvane/library_state.h"

using orvane::state;

namespace {

// Only these entries, the ones nearest a cell's centre, are tried, so a lookup finds the nearest
// among them and not always the nearest in the palette.
constexpr int32_t kCellCandidates = 8;
// Lookups clamp to this, so a gamma-table white of 65536 counts as 65535.
constexpr int32_t kFullScale = 0xFFFF;

orvane::ImageState& images() { return state().image; }

int32_t square(int32_t v) { return v * v; }

// The three 16-bit components of a source pixel: the 24-bit pixel's bytes or the 8-bit pixel's palette
// entry, as they are (times 256) or through the gamma table.
struct Source {
  const OvRaster* image;
  // True takes each byte times 256; false maps it through the gamma table.
  bool raw;

  // Three bytes, red first: the 24-bit pixel, the 8-bit pixel's palette entry, or black when there
  // is no palette.
  const uint8_t* bytes(int32_t x, int32_t y) const {
    const uint8_t* p = image->pixels + size_t(y) * size_t(image->stride);
    if (image->depth == 8) {
      static constexpr uint8_t kBlack[3] = {0, 0, 0};
      return image->palette ? image->palette + 3 * p[x] : kBlack;
    }
    return p + 3 * x;
  }
  void components(int32_t x, int32_t y, int32_t* c) const {
    const uint8_t* b = bytes(x, y);
    const auto& gamma = images().gammaTable;
    for (int32_t i = 0; i < 3; ++i) c[i] = raw ? b[i] * 256 : gamma[b[i]];
  }
};

// Other depths fail with the depth error recorded.
bool convertible(const OvRaster* image) {
  if (image->depth == 8 || image->depth == 24) return true;
  OvSetError(OvErrDepthMismatch);
  return false;
}

uint8_t outputIndex(int32_t entry) { return uint8_t(entry + images().paletteCount); }

}  // namespace

// Must run after the palette arrays are filled and before any lookup; gamma entry i is
// (i/255)^gamma times 65536, so 255 gives 65536.
void OvInitPaletteConversion(int32_t groupSize) {
  auto& im = images();
  const double gamma = state().gamma;
  im.gammaTable[0] = 0;
  for (int32_t i = 1; i < 256; ++i) im.gammaTable[size_t(i)] = int32_t(std::pow(i / 255.0, gamma) * 65536.0);
  for (size_t e = 0; e < 256; ++e) {
    const int32_t rgb[3] = {im.paletteRed[e] * 256, im.paletteGreen[e] * 256, im.paletteBlue[e] * 256};
    im.paletteColor[e] = {rgb[0], rgb[1], rgb[2]};
    OvRgbToColorCode(rgb, &im.paletteHue[e]);
  }
  im.hueGroupSize = groupSize;
  for (int32_t k = 0; k < 64; ++k) {
    // Cell k takes red from bits 4-5, green from bits 2-3 and blue from bits 0-1, each a quarter
    // of 0..0xFFFF centred on its middle: k = 63 centres on 0xE000.
    const int32_t centre[3] = {((k >> 4) & 3) * 0x4000 + 0x2000, ((k >> 2) & 3) * 0x4000 + 0x2000, (k & 3) * 0x4000 + 0x2000};
    std::array<std::pair<int32_t, uint8_t>, 256> byDistance;
    for (size_t e = 0; e < 256; ++e) {
      int32_t d = 0;
      for (size_t c = 0; c < 3; ++c) d += square((centre[c] - im.paletteColor[e][c] + 128) >> 8);
      byDistance[e] = {d, uint8_t(e)};
    }
    // Equal distances keep the palette order.
    std::stable_sort(byDistance.begin(), byDistance.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < kCellCandidates; ++i) im.cells[size_t(k)][i] = byDistance[i].second;
  }
}

int32_t OvNearestPaletteEntry(int32_t r, int32_t g, int32_t b) {
  const auto& im = images();
  r = std::clamp(r, 0, kFullScale);
  g = std::clamp(g, 0, kFullScale);
  b = std::clamp(b, 0, kFullScale);
  // The top two bits of each component pick the cell: (0x8000, 0xFFFF, 0) gives 2*16 + 3*4 + 0 =
  // 44.
  const auto& cell = im.cells[size_t((r >> 14) * 16 + (g >> 14) * 4 + (b >> 14))];
  int32_t best = cell[0], bestDistance = INT32_MAX;
  for (uint8_t e : cell) {
    const auto& c = im.paletteColor[e];
    const int32_t d = square((g - c[1] + 128) >> 8) + square((r - c[0] + 128) >> 8) + square((b - c[2] + 128) >> 8);
    if (d < bestDistance) {  // the earliest candidate wins ties
      bestDistance = d;
      best = e;
    }
  }
  return best;
}

OvRaster* OvConvertTo8BitRaster(OvRaster* image, int32_t mode) {
  return (mode & OvConvertMask) ? OvMakeMaskRaster(image) : OvReduceRasterTo8(image, mode);
}

OvRaster* OvReduceRasterTo8(OvRaster* image, int32_t mode) {
  if (orvane::nullArgument(image) || !convertible(image)) return nullptr;
  const int32_t w = image->width, h = image->height;
  OvRaster* out = OvCreateRaster(w, h, 8);
  if (!out) return nullptr;
  const Source src{image, (mode & OvConvertRawComponents) != 0};
  const bool dither = mode & OvConvertDither;

  // Without dithering the result depends only on the index, so each palette entry is looked up
  // once.
  if (image->depth == 8 && !dither) {  // every palette entry once, then a table per pixel
    std::array<uint8_t, 256> map;
    for (int32_t i = 0; i < 256; ++i) {
      int32_t c[3];
      const uint8_t* p = image->palette ? image->palette + 3 * i : nullptr;
      for (int32_t k = 0; k < 3; ++k) {
        const uint8_t byte = p ? p[k] : 0;
        c[k] = src.raw ? byte * 256 : images().gammaTable[byte];
      }
      map[size_t(i)] = outputIndex(OvNearestPaletteEntry(c[0], c[1], c[2]));
    }
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = image->pixels + size_t(y) * size_t(image->stride);
      uint8_t* d = out->pixels + size_t(y) * size_t(out->stride);
      for (int32_t x = 0; x < w; ++x) d[x] = map[s[x]];
    }
    return out;
  }

  // Two rows of errors for columns -1 .. w, three components each.
  const size_t columns = size_t(w) + 2;
  // Columns -1 to w let neighbours past either edge land in the buffer; it is zeroed so the first
  // row starts with no error.
  auto* errors = static_cast<int32_t*>(dither ? OvAllocZeroed(columns * 6, sizeof(int32_t)) : nullptr);
  if (dither && !errors) {
    OvDestroyRaster(out);
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  // current holds the errors sent into this row, next those for the row below.
  int32_t* current = errors;
  int32_t* next = dither ? errors + columns * 3 : nullptr;
  const auto& palette = images().paletteColor;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* d = out->pixels + size_t(y) * size_t(out->stride);
    const int32_t step = (y & 1) ? -1 : 1;  // even rows left to right, odd rows right to left
    // next still holds the row before last.
    if (dither) std::memset(next, 0, columns * 3 * sizeof(int32_t));
    // The seven-sixteenths share restarts at zero on each row.
    int32_t carried[3] = {0, 0, 0};
    for (int32_t i = 0; i < w; ++i) {
      const int32_t x = step > 0 ? i : w - 1 - i;
      int32_t c[3];
      src.components(x, y, c);
      if (dither)
        for (int32_t k = 0; k < 3; ++k) {
          carried[k] += current[size_t(x + 1) * 3 + size_t(k)];
          // The error below is taken from the clamped value, so error past either end is dropped.
          c[k] = std::clamp(c[k] + carried[k], 0, kFullScale);
        }
      const int32_t entry = OvNearestPaletteEntry(c[0], c[1], c[2]);
      d[x] = outputIndex(entry);
      if (!dither) continue;
      for (int32_t k = 0; k < 3; ++k) {
        // A sixteenth of the difference: grey 51 rendered as 35 gives 4096 >> 4 = 256, so the next
        // pixel gains 1792 and the ones below 768, 1280 and 256. Buffer index x + 1 is column x.
        const int32_t e = (c[k] - palette[size_t(entry)][size_t(k)]) >> 4;
        next[size_t(x + 1 + step) * 3 + size_t(k)] += 3 * e;  // below, one ahead
        next[size_t(x + 1) * 3 + size_t(k)] += 5 * e;         // below
        next[size_t(x + 1 - step) * 3 + size_t(k)] += e;      // below, one behind
        carried[k] = 7 * e;                                   // the next pixel of this row
      }
    }
    // These errors become the next row's input.
    if (dither) std::swap(current, next);
  }
  OvFree(errors);
  return out;
}

// Each pixel's blue byte, from the palette entry for 8-bit sources, with no lookup or gamma.
OvRaster* OvMakeMaskRaster(OvRaster* image) {
  if (orvane::nullArgument(image) || !convertible(image)) return nullptr;
  OvRaster* out = OvCreateRaster(image->width, image->height, 8);
  if (!out) return nullptr;
  const Source src{image, true};
  for (int32_t y = 0; y < image->height; ++y) {
    uint8_t* d = out->pixels + size_t(y) * size_t(out->stride);
    for (int32_t x = 0; x < image->width; ++x) d[x] = src.bytes(x, y)[2];  // the blue byte
  }
  return out;
}

OvRaster* OvConvertTo16BitRaster(OvRaster* image) {
  if (orvane::nullArgument(image) || !convertible(image)) return nullptr;
  OvRaster* out = OvCreateRaster(image->width, image->height, 16);
  if (!out) return nullptr;
  const Source src{image, true};
  for (int32_t y = 0; y < image->height; ++y) {
    uint8_t* d = out->pixels + size_t(y) * size_t(out->stride);
    for (int32_t x = 0; x < image->width; ++x) {
      const uint8_t* p = src.bytes(x, y);
      // Each byte gains half a step and is capped at 255 before being cut: red 230 gives 234 >> 3
      // = 29, so 0xE800.
      uint16_t v = uint16_t((std::min(255, p[0] + 4) >> 3) << 11 | (std::min(255, p[1] + 2) >> 2) << 5 |
                            std::min(255, p[2] + 4) >> 3);
      if (v == 0) v = 1;  // 0 is the transparent pixel
      // Copied bytewise in host byte order, so the slot needs no alignment.
      std::memcpy(d + 2 * x, &v, 2);
    }
  }
  return out;
}

// Entries come in groups of hueGroupSize, group 0 the greys; the result is an absolute palette
// index, or 0 when no group size is set.
int32_t OvFindHueEntry(int32_t hue, int32_t saturation, int32_t value) {
  const auto& im = images();
  const int32_t n = im.hueGroupSize;
  if (n <= 0) return 0;
  const auto& table = im.paletteHue;
  if (hue < 0) {  // a grey: the nearer of the two grey entries around the value, the darker on a tie
    // Grey values are taken to rise with the index: between 100 and 200, a value of 150 ties and
    // gives the darker entry, 151 the brighter.
    for (int32_t i = 1; i < n; ++i) {
      const int32_t v = table[size_t(i)].value;
      if (v < value) continue;
      return v - value < value - table[size_t(i - 1)].value ? i : i - 1;
    }
    return n - 1;
  }
  int32_t group;
  // Hues run 0x10000 per sixth; outside orange, adding 0x8000 and shifting rounds to the nearest
  // sixth, so 0x5C000 gives 6, the red groups.
  if (hue > 0x4000 && hue < 0xC000) {
    group = 3;  // orange
  } else {
    switch ((hue + 0x8000) >> 16) {
      case 1: group = 4; break;
      case 2: group = saturation > 0xA000 ? 5 : 6; break;
      case 3: group = 7; break;
      case 4: group = 8; break;
      case 5: group = 9; break;
      default: group = saturation > 0xA000 ? 1 : 2; break;  // around red
    }
  }
  int32_t best = 0, bestDistance = INT32_MAX;
  for (int32_t i = 0; i < n && group * n + i < 256; ++i) {
    const OvColorCode& e = table[size_t(group * n + i)];
    // Saturation gaps weigh in proportion to value: at value 0x8000 a gap of 0x1000 adds 16 * 128
    // / 2 = 1024.
    const int32_t d = ((std::abs(saturation - e.saturation) >> 8) * (value >> 8)) / 2 + std::abs(value - e.value);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return group * n + best;
}
