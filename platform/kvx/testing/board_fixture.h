// Test helpers for the KVX board: a machine with one chosen board, and the library's register
// sequences that the board tests replay (clock serial line, reference mode rows, probes).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/core/machine.h"
#include "platform/kvx/kvx_card.h"

namespace pc::kvx::testing {

struct Board {
  std::unique_ptr<Machine> m;
  KvxCard* card = nullptr;

  explicit Board(const KvxProfile& p, const char* timing = "timed", Config base = Config::headless())
      : m(std::make_unique<Machine>(base.set("card", "none").set("card.timing", timing))) {
    auto c = std::make_unique<KvxCard>(*m, p);
    card = c.get();
    m->attach_card(std::move(c));
  }
  void w8(uint32_t off, uint8_t v) { card->write(off, 1, v); }
  void w32(uint32_t off, uint32_t v) { card->write(off, 4, v); }
  uint8_t r8(uint32_t off) { return uint8_t(card->read(off, 1)); }
  uint32_t r32(uint32_t off) { return card->read(off, 4); }

  // One synthesiser word over misc-output bits 2 (clock) and 3 (data), as the library sends it.
  void send_synth(int reg, uint32_t word, bool stop = true) {
    uint8_t img = r8(0x1FCC);
    auto put = [&](int d, int c) {
      img = uint8_t((img & ~0x0C) | (d << 3) | (c << 2));
      w8(0x1FC2, img);
      r8(0x1FC2);
    };
    put(1, 0);
    for (int i = 0; i < 5; ++i) put(1, 1), put(1, 0);
    put(0, 0), put(0, 1), put(0, 0), put(0, 1);
    auto bit = [&](int b) {
      if (b) put(0, 1), put(0, 0), put(1, 0), put(1, 1);
      else put(0, 1), put(1, 1), put(1, 0), put(0, 0), put(0, 1);
    };
    for (int i = 0; i < 21; ++i) bit((word >> i) & 1);
    for (int i = 0; i < 3; ++i) bit((reg >> i) & 1);
    if (stop) put(1, 1), put(1, 0), put(1, 1), put(0, 1);
    else put(0, 1), put(0, 0), put(0, 1);  // clock edge with data 0 where the stop bit belongs
  }

  // The reference board's 640x400, 16 bits per pixel, 5:6:5 mode, programmed register by register.
  void program_ref_640x400() {
    static constexpr std::array<uint8_t, 25> kRows{0x67, 0x4F, 0x4F, 0x00, 0x53, 0x1F, 0xC0, 0x1F, 0x00,
                                                   0x40, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x97, 0x1D,
                                                   0x8F, 0x28, 0x00, 0x8F, 0xC0, 0xC0, 0xFF};
    w8(0x1FC4, 1), w8(0x1FC5, uint8_t(r8(0x1FC5) | 0x20));  // screen off
    w8(0x1E51, uint8_t(r8(0x1E51) & ~4));                    // native mode
    w32(0x1E5C, 1);                                          // display depth code 1
    w8(0x3C18, 0x18), w8(0x3C1C, 0x45);                      // RAMDAC format 5:6:5
    w8(0x3C00, 0);                                           // full ramp palette
    for (int i = 0; i < 256; ++i) w8(0x3C04, uint8_t(i)), w8(0x3C04, uint8_t(i)), w8(0x3C04, uint8_t(i));
    send_synth(2, 0x51924);
    w8(0x1FC2, uint8_t(r8(0x1FCC) | 0x0C));  // clock select 3: synthesiser register 2
    w8(0x1FC2, uint8_t(r8(0x1FCC) | 1));
    w8(0x1FD4, 0x11), w8(0x1FD5, 0x40);
    for (uint8_t i = 0; i < kRows.size(); ++i) w8(0x1FD4, i), w8(0x1FD5, kRows[i]);
    w8(0x1FDE, 0x0A), w8(0x1FDF, 0x90);
    w8(0x1FDE, 0x0D), w8(0x1FDF, 0x00);
    w8(0x1FC4, 1), w8(0x1FC5, uint8_t(r8(0x1FC5) & ~0x20));  // screen on
  }

  // The RAMDAC identification steps of the library's memory and RAMDAC probe: the probe code.
  int probe_dac() {
    const uint8_t saved = r8(0x3C18);
    w8(0x3C18, 0x3F);
    if (r8(0x3C1C) == 0x20) return 1;
    w8(0x3C18, saved);
    w8(0x3C00, 0x3F);
    if (r8(0x3C28) == 0x26) return 9;
    w8(0x3C00, 0), w8(0x3C08, 0xFF);
    const uint8_t st = r8(0x3C28);
    if ((st & 0x70) == 0x50) return 10;
    if ((st & 0xC0) == 0x40) return 2;
    w8(0x3C30, 0), w8(0x3C10, 0x55);
    if (r8(0x3C30) == 0x55) return 4;
    w8(0x3C18, 0x82);
    const uint8_t s1 = r8(0x3C28);
    w8(0x3C28, uint8_t((s1 & 0x0F) | 0x40));
    const uint8_t s2 = r8(0x3C18);
    w8(0x3C18, 2);
    const uint8_t s3 = r8(0x3C28);
    w8(0x3C28, uint8_t(s1 & 0x0F));
    const uint8_t v = r8(0x3C18);
    w8(0x3C28, s3), w8(0x3C18, s2), w8(0x3C28, s1);
    return v == 0x82 ? 7 : 6;
  }
};

}  // namespace pc::kvx::testing
