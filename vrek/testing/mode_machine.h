// Test support: a headless machine whose boards are initialised with the library's own mode, display,
// clock and TV routines, a stand-in default palette, and helpers to find modes and fill a test picture.
#pragma once

#include <filesystem>
#include <string>

#include "platform/core/png.h"
#include "vrek/display_mode.h"
#include "vrek/hw_modes.h"
#include "vrek/register_window.h"
#include "vrek/testing/board_machine.h"

namespace vrek::modetest {

// Stands in for the palette module: identity ramps for direct-colour modes, 5- and 6-bit ramps where the
// RAMDAC indexes by raw channel values, the 3:3:2 cube at 8 bits.
inline void test_palette(pc::FarPtr w, const uint8_t*, uint8_t depthCode, uint8_t flags) {
  pc::far_write8(pc::FarPtr{w.sel, w.off + 0x3C00}, 0);
  for (int i = 0; i < 256; ++i) {
    uint8_t rgb[3] = {uint8_t(i), uint8_t(i), uint8_t(i)};
    if (depthCode == 0 || (flags & 0x10)) {
      rgb[0] = uint8_t((((i >> 5) & 7) * 0x2466) >> 8);
      rgb[1] = uint8_t((((i >> 2) & 7) * 0x2466) >> 8);
      rgb[2] = uint8_t((i & 3) * 0x55);
    } else if (depthCode == 1 && currentBoard().ramdacType == 2) {
      // This RAMDAC looks its channels up by their raw 5- or 6-bit values.
      const uint8_t five = uint8_t(((i & 31) * 0x842) >> 8), six = uint8_t(((i & 63) * 0x410) >> 8);
      rgb[0] = rgb[2] = five;
      rgb[1] = (flags & 8) ? six : five;
    }
    for (uint8_t c : rgb) pc::far_write8(pc::FarPtr{w.sel, w.off + 0x3C04}, c);
  }
}

class ModeMachine {
 public:
  explicit ModeMachine(const std::string& card = "reference") : bm(card), saved_hooks_(displayHooks()) {
    DisplayHooks h = saved_hooks_;
    h.loadDefaultPalette = test_palette;
    InstallDisplayHooks(h);
    table = cvnInitSystem();
    if (!bm.m.cards().empty()) card_ = dynamic_cast<pc::kvx::KvxCard*>(bm.m.cards()[0].get());
  }
  ~ModeMachine() { InstallDisplayHooks(saved_hooks_); }

  pc::kvx::KvxCard& card() { return *card_; }

  // The first mode of the current board's list with these properties, as a program searches for it.
  static HwMode* find(uint16_t w, uint16_t h, uint16_t depth, uint8_t flags, uint8_t z) {
    for (HwMode* m = cvnGetHwModeList(); m && m->width != kHwModeListEnd; ++m)
      if (m->width == w && m->height == h && m->depth == depth && m->flags == flags && m->depthBuffer == z) return m;
    return nullptr;
  }

  // Colour bars over the top half and a red/green ramp over the bottom half of the shown buffer,
  // written straight into video memory (16-bit 5:5:5 or 5:6:5, or 8-bit 3:3:2).
  void fill_test_picture(const HwMode& m, uint32_t origin_px) {
    static constexpr uint32_t kBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0};
    auto vram = card_->vram_for_test();
    const uint32_t bpp = m.depth / 8u;
    for (uint32_t y = 0; y < m.height; ++y)
      for (uint32_t x = 0; x < m.width; ++x) {
        uint32_t rgb = kBars[x * 8 / m.width];
        if (y >= m.height / 2u) rgb = (x * 255 / m.width) << 16 | ((y - m.height / 2u) * 255 / (m.height / 2u)) << 8;
        const uint32_t r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
        uint32_t px = 0;
        if (bpp == 1) px = (r >> 5) << 5 | (g >> 5) << 2 | b >> 6;
        else if (bpp == 2) px = (m.flags & 0x08) ? (r >> 3) << 11 | (g >> 2) << 5 | b >> 3 : (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
        else px = rgb;
        const size_t at = (size_t(origin_px) + size_t(y) * m.pitch + x) * bpp;
        for (uint32_t k = 0; k < bpp; ++k) vram[at + k] = uint8_t(px >> (8 * k));
      }
  }

  // Writes the machine's current picture as a PNG under the test's working directory.
  bool save_png(const std::string& name) {
    std::filesystem::create_directories("mode_pictures");
    return pc::write_png("mode_pictures/" + name + ".png", bm.m.display().current());
  }

  boardtest::BoardMachine bm;
  HwBoard* table = nullptr;

 private:
  pc::kvx::KvxCard* card_ = nullptr;
  DisplayHooks saved_hooks_;  // the library's hooks, put back when the machine goes
};

}  // namespace vrek::modetest
