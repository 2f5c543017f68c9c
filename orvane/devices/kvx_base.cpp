// The KVX device's base layer: the device values and routines it fills first, the 8-bit device
// palette of ten graded colour groups, the colour code of a colour and the colour ramp.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "orvane/library_state.h"

using orvane::state;

namespace {

// A hue as a fraction of a full turn with a saturation from 0 to 1; a negative hue marks the grey
// group, which buildPalette draws at hue 0.
struct ColourGroup {
  float hue, saturation;
};

// Grey, red, pale red, orange, yellow, green, pale green, cyan, blue, magenta.
constexpr ColourGroup kGroups[10] = {
    {-1.0f, 0.0f},          {0.0f, 1.0f}, {0.0f, 0.5f},          {1.0f / 12.0f, 1.0f}, {1.0f / 6.0f, 1.0f},
    {1.0f / 3.0f, 1.0f},    {1.0f / 3.0f, 0.5f}, {0.5f, 1.0f}, {2.0f / 3.0f, 1.0f}, {5.0f / 6.0f, 1.0f},
};
constexpr int32_t kGroupCount = 10;
constexpr int32_t kPaletteSize = 256;
constexpr int32_t kMaxPolygonVertices = 32;
constexpr int32_t kGreyThreshold = 3276;  // components closer than this make a grey

// HSV to bytes, in single precision; a hue of 1.0 (sector 6) writes nothing.
void hsvToBytes(float h, float s, float v, uint8_t* rgb) {
  // Clamping keeps k from 0 to 6. Worked: hue 1/12 gives h * 6 = 0.5, so k = 0 and f = 0.5, and at
  // s = v = 1 sector 0 writes (255, 127, 0).
  h = std::fmin(std::fmax(h, 0.0f), 1.0f);
  const int32_t k = int32_t(h * 6.0f);
  if (k > 5) return;
  const float f = h * 6.0f - float(k);
  const auto p = uint8_t(int32_t(255.0f * v * (1.0f - s)));
  const auto q = uint8_t(int32_t(255.0f * v * (1.0f - s * f)));
  const auto t = uint8_t(int32_t(255.0f * v * (1.0f - s * (1.0f - f))));
  const auto V = uint8_t(int32_t(255.0f * v));
  const uint8_t sectors[6][3] = {{V, t, p}, {q, V, p}, {p, V, t}, {p, q, V}, {t, p, V}, {V, p, q}};
  std::memcpy(rgb, sectors[k], 3);
}

void buildPalette(int32_t levels) {
  auto& im = state().image;
  im.paletteRed = {};
  im.paletteGreen = {};
  im.paletteBlue = {};
  // About a quarter of the levels, rounded, form the light run: 32 levels give light 8 and dark
  // 24.
  const int32_t light = int32_t(float(levels) * 0.25f + 0.5f);
  const int32_t dark = levels - light;
  const double exponent = 1.0 / double(state().gamma);
  // Each nonzero byte becomes 255 * (byte / 255)^(1 / gamma), truncated; with gamma 2 a byte of 64
  // becomes 127.
  auto put = [&](int32_t entry, const uint8_t* rgb) {
    if (entry < 0 || entry >= kPaletteSize) return;  // groups beyond the palette are not kept
    uint8_t* slots[3] = {&im.paletteRed[size_t(entry)], &im.paletteGreen[size_t(entry)], &im.paletteBlue[size_t(entry)]};
    for (int32_t c = 0; c < 3; ++c)
      *slots[c] = rgb[c] ? uint8_t(int32_t(std::pow(rgb[c] / 255.0, exponent) * 255.0)) : 0;
  };
  for (int32_t g = 0; g < kGroupCount; ++g) {
    const ColourGroup& group = kGroups[g];
    const float hue = group.hue < 0.0f ? 0.0f : group.hue;
    // With 32 levels group 8 would start at entry 256, so groups 8 and 9 lie past the palette and
    // put drops them.
    int32_t entry = g * levels;
    const float e = 0.8f / float(dark);
    float v = 0.0f;
    for (int32_t j = 0; j < dark; ++j, v += e) {
      uint8_t rgb[3] = {0, 0, 0};
      hsvToBytes(hue, group.saturation, v, rgb);
      put(entry++, rgb);
    }
    float value = 0.8f, saturation = group.saturation;
    for (int32_t j = dark; j < levels; ++j) {
      uint8_t rgb[3] = {0, 0, 0};
      hsvToBytes(hue, saturation, value, rgb);
      put(entry++, rgb);
      value += 0.2f / float(light);
      saturation -= group.saturation / float(light);
    }
  }
}

}  // namespace

// Records the depth that OvKvxBaseInfo reads, builds the palette before its conversion, and sets
// paletteCount to 10 * levels even when that passes 256; it returns 1 in every case.
int32_t OvKvxBaseOpen(OvDevice* d, int32_t, int32_t, int32_t depth, int32_t levels) {
  auto& im = state().image;
  d->rasterDepth = depth;
  d->shadeLevels = levels;
  d->maxPolygonVertices = kMaxPolygonVertices;
  d->importImage = OvKvxImportNothing;
  d->shadeColor = OvKvxShadeColor;
  d->info = OvKvxBaseInfo;
  d->control = OvKvxBaseControl;
  im.baseDepth = depth;
  buildPalette(levels);
  OvInitPaletteConversion(levels);
  im.paletteCount = kGroupCount * levels;
  return 1;
}

int32_t OvKvxImportNothing(void*, int32_t, OvRaster*) { return 0; }

// Lighting keeps (result >> 8): the colour's green and blue bytes over the shade.
uint32_t OvKvxShadeColor(uint32_t color, int32_t shade) { return (color << 8) + uint32_t(shade); }

// Codes 1 to 3 are answered at any depth and codes 4, 5, 6 and 8 only at depth 8; everything else
// sets OvErrInfoUnanswered and returns 0.
int32_t OvKvxBaseInfo(int32_t code, int32_t* out) {
  if (orvane::nullArgument(out)) return 0;
  const int32_t depth = state().image.baseDepth;
  const bool palette = depth == 8;
  switch (code) {
    case 1: *out = depth; return 1;
    case 2:
    case 3: *out = palette ? 1 : 0; return 1;
    case 4: if (palette) { *out = 1; return 1; } break;
    case 5: if (palette) { *out = kGroupCount; return 1; } break;
    case 6: if (palette) { *out = state().device.shadeLevels; return 1; } break;
    case 8: if (palette) { *out = kPaletteSize; return 1; } break;
    default: break;
  }
  OvSetError(OvErrInfoUnanswered);
  return 0;
}

int32_t OvKvxBaseControl(int32_t, int32_t, void*) {
  OvSetError(OvErrControlNotSupported);
  return 0;
}

// Value is the largest component, saturation is about 65536 * (max - min) / max, and hue counts
// 0x10000 per sixth of the circle. Worked: (0x8000, 0x4000, 0) gives saturation 65536, e = 128 and
// hue 0x8000, half way through the red sector.
OvColorCode* OvRgbToColorCode(const int32_t* rgb, OvColorCode* out) {
  if (orvane::nullArgument(rgb, out)) return nullptr;
  const int32_t r = rgb[0], g = rgb[1], b = rgb[2];
  const int32_t max = std::max({r, g, b}), min = std::min({r, g, b});
  // The threshold also keeps both divisors below at (3276 + 128) >> 8 = 13 or more.
  if (max - min < kGreyThreshold) {
    *out = {-1, 0, max};
    return out;
  }
  const int32_t saturation = ((max - min) << 8) / ((max + 128) >> 8);
  const int32_t e = (max - min + 128) >> 8;
  int32_t hue;
  if (max == r)
    hue = ((g - b) << 8) / e;
  else if (max == g)
    hue = ((b - r) << 8) / e + 0x20000;
  else
    hue = ((r - g) << 8) / e + 0x40000;
  // Red largest with blue above green wraps into the top sixth: (0x8000, 0, 0x4000) gives -0x8000,
  // then 0x58000.
  if (hue < 0) hue += 0x60000;
  if (hue > 0x5FFFF) hue -= 0x60000;
  *out = {hue, saturation, max};
  return out;
}

// The first count / 2 entries from first rise from black to the colour, and the rest climb
// linearly towards white. Worked: count 8 and a component of 0.5 give entries 4 to 7 of 159, 191,
// 223 and 255.
void OvMakeColorRamp(double r, double g, double b, int32_t first, int32_t count, uint8_t* red, uint8_t* green,
                     uint8_t* blue) {
  if (orvane::nullArgument(red, green, blue) || count <= 0 || first < 0) return;
  const double colour[3] = {r, g, b};
  uint8_t* out[3] = {red, green, blue};
  const int32_t n = count / 2;
  const double exponent = 1.0 / double(state().gamma);
  // From black up to the colour; a single step is the colour itself.
  for (int32_t i = 0; i < n; ++i) {
    const double t = n > 1 ? double(i) / double(n - 1) : 1.0;
    const double x = std::pow(t, exponent);
    for (int32_t c = 0; c < 3; ++c) out[c][first + i] = uint8_t(int32_t(255.0 * colour[c] * x));
  }
  // Then on towards white, the first entry one step above the colour.
  for (int32_t c = 0; c < 3; ++c) {
    const double step = (1.0 - colour[c]) / (double(count) * 0.5);
    double value = colour[c];
    for (int32_t i = n; i < count; ++i) {
      value += step;
      out[c][first + i] = uint8_t(int32_t(value * 255.0));
    }
  }
}
