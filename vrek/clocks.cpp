// The memory clock, the serial clock synthesiser's pixel clock and the type-9 RAMDAC's clock loops.
#include "vrek/clocks.h"

#include "platform/pc.h"
#include "vrek/boards.h"
#include "vrek/hw_modes.h"
#include "vrek/register_window.h"

namespace vrek {

namespace {

// The misc register is written at one offset and read back at another; its bits 2-3 carry both the
// serial clock/data lines and the clock selector that select_clock writes.
constexpr uint32_t kMiscWrite = 0x1FC2, kMiscRead = 0x1FCC;
constexpr uint32_t kDacIndex = 0x3C00, kDacData = 0x3C28;
constexpr uint8_t kSerialClock = 0x04, kSerialData = 0x08;

// VCO range bounds in kHz; range index I covers bounds I and I + 1.
constexpr uint32_t kVcoBounds[14] = {50000, 51000, 53200, 58500, 60700, 64400, 66800,
                                     73500, 75600, 80900, 83200, 91500, 100000, 120000};
// A lock bit that never rises must not hang the program.
constexpr int kLockPolls = 100000;

// Byte access at an offset from the window's own offset, keeping its selector.
uint8_t rd8(pc::FarPtr w, uint32_t off) { return pc::far_read8(pc::FarPtr{w.sel, w.off + off}); }
void wr8(pc::FarPtr w, uint32_t off, uint8_t v) { pc::far_write8(pc::FarPtr{w.sel, w.off + off}, v); }

// One state of the serial line: the image with the two line bits set as given, written and read back.
void line_state(pc::FarPtr w, bool data, bool clock) {
  // c.misc is the running image of the misc register, so every bit except the two line bits keeps
  // the value last read or written; each write is followed by a read of the same offset whose
  // value is dropped.
  ClockState& c = clockState();
  c.misc = uint8_t((c.misc & ~(kSerialClock | kSerialData)) | (data ? kSerialData : 0) | (clock ? kSerialClock : 0));
  wr8(w, kMiscWrite, c.misc);
  (void)rd8(w, kMiscWrite);
}

// Registers 0 and 1 select themselves and register 2 selects 3, placed in bits 2-3: reg 2 gives
// 0x0C, reg 1 gives 0x04.
void select_clock(pc::FarPtr w, int reg) {
  ClockState& c = clockState();
  const uint8_t sel = reg == 2 ? 3 : uint8_t(reg);
  c.misc = uint8_t((c.misc & ~0x0C) | sel << 2);
  wr8(w, kMiscWrite, c.misc);
  (void)rd8(w, kMiscWrite);
}

// The RAMDAC's indexed registers of the type-9 part.
void dac_set(pc::FarPtr w, uint8_t index, std::initializer_list<uint8_t> values) {
  // One index write, then every value written in turn to the data port.
  wr8(w, kDacIndex, index);
  for (uint8_t v : values) wr8(w, kDacData, v);
}
uint8_t dac_get(pc::FarPtr w, uint8_t index) {
  wr8(w, kDacIndex, index);
  return rd8(w, kDacData);
}
void dac_and(pc::FarPtr w, uint8_t index, uint8_t mask) {
  wr8(w, kDacIndex, index);
  wr8(w, kDacData, uint8_t(rd8(w, kDacData) & mask));
}
// Waits for bit 6 (0x40) of the indexed register, giving up silently after kLockPolls reads.
void dac_wait_lock(pc::FarPtr w, uint8_t index) {
  wr8(w, kDacIndex, index);
  for (int i = 0; i < kLockPolls && !(rd8(w, kDacData) & 0x40); ++i) {
  }
}

// The difference is truncated to 32 bits.
uint32_t abs_diff(uint64_t a, uint64_t b) { return uint32_t(a > b ? a - b : b - a); }

}  // namespace

ClockState& clockState() { return MachineLocal<ClockState>(); }

// Only the four memory clock words map to a rate; any other word gives 0.
uint32_t MemoryClockHz(uint32_t word) {
  switch (word) {
    case kMemClock45: return 45000000;
    case kMemClock50: return 50000000;
    case kMemClock55: return 55000000;
    case kMemClock60: return 60000000;
    default: return 0;
  }
}

// Finds the smallest power of two 2^k (k 0-6) that brings khz within 0.5% of the memory clock mc.
// Example: mc 50,000,000 gives 49,750,000-50,250,000; khz 25000 fails at k 0 and passes at k 1, so
// 1.
std::optional<uint32_t> DerivedDivider(uint32_t mc, uint32_t khz) {
  const uint64_t lo = mc - mc / 200, hi = mc + mc / 200;
  for (uint32_t k = 0; k <= 6; ++k) {
    const uint64_t f = (uint64_t(1) << k) * khz * 1000;
    if (lo <= f && f <= hi) return k;
  }
  return std::nullopt;
}

// f is in kHz and R in 10 Hz units, hence the factors of 100. For each post-divider P the VCO V
// must lie in 40-120 MHz and R/N in 20,000-100,000; M is the step above N*V/(2R), and only a
// strictly smaller error replaces the best, so ties keep the earlier candidate. The range is the
// last bound pair holding V: 60000 gives 3, 60700 gives 4; a V below 50000 has none and is
// skipped.
std::optional<SynthWord> SearchSynthWord(uint32_t f) {
  constexpr uint64_t R = kSynthReference10Hz;
  uint32_t best = 99999999;
  std::optional<SynthWord> found;
  for (uint32_t k = 0; k <= 6; ++k) {
    const uint64_t P = uint64_t(1) << k, V = P * f;
    if (V < 40000 || V > 120000) continue;
    for (uint64_t N = 3; N <= 129; ++N) {
      if (R / N < 20000 || R / N > 100000) continue;
      const uint64_t M = (N * V * 100) / (2 * R) + 1;
      if (M < 4 || M > 130) continue;
      const uint64_t out = (2 * R * M) / (N * P * 100);
      const uint32_t err = abs_diff(out, f);
      if (err >= best) continue;
      int range = -1;
      for (int i = 0; i <= 12; ++i)
        if (kVcoBounds[i] <= V && V <= kVcoBounds[i + 1]) range = i;
      if (range < 0) continue;
      best = err;
      found = SynthWord{uint32_t(N), uint32_t(M), k, uint32_t(range)};
    }
  }
  return found;
}

// G is in Hz; the post-divider 2^p is 0 from 100 MHz, 1 from 50 MHz, 2 from 25 MHz, else 3, so G
// 40 MHz gives h 4 and a VCO near 160 MHz. A loop is kept only with q above 500 kHz, a VCO in
// 100-200 MHz and an error under 5 MHz.
std::optional<DacLoop> SearchDacLoop(uint32_t G) {
  const uint32_t p = G >= 100000000 ? 0 : G >= 50000000 ? 1 : G >= 25000000 ? 2 : 3;
  const uint32_t h = 1u << p;
  uint32_t best = 5000000;
  std::optional<DacLoop> found;
  for (uint32_t n = 1; n <= 63; ++n) {
    const uint64_t sub = ((uint64_t(10) * G / kDacReferenceHz) * (65 - n) * h) / 8;
    if (sub > 650) continue;  // the unsigned difference would wrap
    const uint32_t m = uint32_t(650 - sub) / 10;
    const uint64_t q = kDacReferenceHz / (65 - n);
    if (m < 1 || m > 63) continue;
    const uint64_t vco = q * 8 * (65 - m);
    const uint32_t err = abs_diff(G, vco / h);
    if (err < best && q > 500000 && vco >= 100000000 && vco <= 200000000) {
      best = err;
      found = DacLoop{n, m, p};
    }
  }
  return found;
}

// A preamble of five clock pulses with data high and two with data low, then 24 bits lowest first,
// a 1 in four line states and a 0 in five, then a closing sequence.
void WriteSynthWord(pc::FarPtr w, int reg, uint32_t word) {
  line_state(w, true, false);
  for (int i = 0; i < 5; ++i) {
    line_state(w, true, true);
    line_state(w, true, false);
  }
  line_state(w, false, false);
  line_state(w, false, true);
  line_state(w, false, false);
  line_state(w, false, true);
  // The word's low 21 bits, the register number in bits 21-23: register 3 sets bits 21 and 22.
  const uint32_t bits = (word & 0x1FFFFF) | uint32_t(reg & 7) << 21;
  for (int i = 0; i < 24; ++i) {
    if (bits >> i & 1) {
      line_state(w, false, true);
      line_state(w, false, false);
      line_state(w, true, false);
      line_state(w, true, true);
    } else {
      line_state(w, false, true);
      line_state(w, true, true);
      line_state(w, true, false);
      line_state(w, false, false);
      line_state(w, false, true);
    }
  }
  line_state(w, true, true);
  line_state(w, true, false);
  line_state(w, true, true);
  line_state(w, false, true);
}

// f is in kHz. Except for the memory clock register, a rate within 0.5% of a power-of-two multiple
// of the memory clock only replaces bits 7-9 of the stored word with that power and sets the
// derived range in bits 17 and up, skipping the search; mc 50 MHz and f 25000 put 1 there.
void SetPixelClock(pc::FarPtr w, uint32_t f, int g) {
  ClockState& c = clockState();
  c.misc = c.savedMisc = rd8(w, kMiscRead);
  if (g != kMemoryClockRegister) {
    const uint32_t mc = boards().memoryClockHz[size_t(currentIndex())];
    if (const auto k = DerivedDivider(mc, f)) {
      uint32_t word = c.words[size_t(g & 3)];
      word = (word & ~(7u << 7)) | *k << 7;
      word |= kDerivedRange << 17;
      c.words[size_t(g & 3)] = word;
      WriteSynthWord(w, g, word);
      (void)rd8(w, kMiscWrite);
      select_clock(w, g);
      return;
    }
  }
  const auto found = SearchSynthWord(f);
  // With no word found, the misc value read on entry is written back and the stored word stays.
  if (!found) {
    wr8(w, kMiscWrite, c.savedMisc);
    return;
  }
  c.words[size_t(g & 3)] = found->word();
  WriteSynthWord(w, g, found->word());
  (void)rd8(w, kMiscWrite);
  if (g != kMemoryClockRegister) select_clock(w, g);
}

// f is in kHz; d 0 gives width 8, 1 gives 16, any other 32.
void SetDacClock(pc::FarPtr w, uint32_t f, int g, uint8_t d) {
  ClockState& c = clockState();
  const uint32_t width = d == 0 ? 8 : d == 1 ? 16 : 32;
  const uint8_t saved = rd8(w, kMiscRead);
  c.misc = saved;
  const uint32_t G = f * 1000;
  const auto loop = SearchDacLoop(G);
  if (!loop) {
    wr8(w, kMiscWrite, saved);
    return;
  }
  const uint8_t n = uint8_t(loop->n), m = uint8_t(loop->m), p = uint8_t(loop->p);
  if (g == kPixelClockRegister) {
    dac_and(w, 0x2C, 0xFC);
    dac_set(w, 0x2D, {uint8_t(0x80 | n), m, uint8_t(0xF0 | p)});
    dac_wait_lock(w, 0x2D);
    // For f 40000 and d 0: n2 49, F 880/40 = 22, so s 3 and x 1, written as 0xB1 and 0xB3; mhz is
    // never 0, even below 1000 kHz.
    uint32_t n2 = 65 - 128 / width;
    uint8_t m2 = 0x3F;
    const uint32_t mhz = f / 1000 ? f / 1000 : 1;
    const uint32_t F = ((65 - n2) * 55) / mhz;
    uint32_t s = F <= 2 ? 0 : F <= 4 ? 1 : F <= 8 ? 2 : 3;
    const uint32_t x = F <= 16 ? 0 : (F - 16) / 16 + 1;
    n2 |= 0x80;
    s |= 0xB0;
    dac_set(w, 0x39, {uint8_t((dac_get(w, 0x39) & 0xF8) | (x & 7) | 0x20)});
    if (d == 0x12) {
      n2 = 0xB9;
      m2 = 0x3E;
      s = G >= 50000000 ? 0xF9 : 0xFB;
    }
    // A zero triple goes first, then the real one, 100 µs after each byte.
    for (const auto& triple : {std::array<uint8_t, 3>{0, 0, 0}, std::array<uint8_t, 3>{uint8_t(n2), m2, uint8_t(s)}}) {
      dac_and(w, 0x2C, 0xCF);
      wr8(w, kDacIndex, 0x2F);
      for (uint8_t v : triple) {
        wr8(w, kDacData, v);
        DelayMicroseconds(100);
      }
    }
    c.misc = uint8_t(c.misc | 0x0C);
    wr8(w, kMiscWrite, c.misc);
  } else if (g == kMemoryClockRegister) {
    // The current loop at 0x2D is read through selectors 0xFC-0xFE, the new loop is loaded into
    // 0x2D and 0x2E, and the saved loop and misc value are put back.
    const uint8_t saved2 = rd8(w, kMiscRead);
    dac_set(w, 0x2C, {0xFC});
    const uint8_t a = dac_get(w, 0x2D);
    dac_set(w, 0x2C, {0xFD});
    const uint8_t b = dac_get(w, 0x2D);
    dac_set(w, 0x2C, {0xFE});
    const uint8_t cc = dac_get(w, 0x2D);
    dac_and(w, 0x2C, 0xFC);
    dac_set(w, 0x2D, {uint8_t(0x80 | n), m, uint8_t(0xF0 | p)});
    dac_wait_lock(w, 0x2D);
    wr8(w, kMiscWrite, 3);
    dac_set(w, 0x39, {0x38});
    dac_and(w, 0x2C, 0xF3);
    dac_set(w, 0x2E, {uint8_t(0x80 | n), m, uint8_t(0xB0 | p)});
    dac_wait_lock(w, 0x2E);
    dac_set(w, 0x39, {0x30});
    dac_set(w, 0x39, {0x38});
    dac_and(w, 0x2C, 0xFC);
    dac_set(w, 0x2D, {uint8_t(0x80 | (a & 0x3F)), uint8_t(b & 0x3F), uint8_t(0xF0 | (cc & 3))});
    dac_wait_lock(w, 0x2D);
    wr8(w, kMiscWrite, saved2);
  }
  (void)rd8(w, kMiscWrite);
}

// r other than 1 or 2 gives 45 MHz. With layout 7 or 8 and c 1, B bit 17 and bit 4 pick the rate:
// bit 17 set and bit 4 clear give 60 MHz, and index 1 gives 0 so the call returns 0 with nothing
// written. c 9 programs the type-9 RAMDAC in kHz; otherwise the raw word goes to the synthesiser,
// misc is restored and 10 ms pass.
int SetMemoryClock(int r, uint32_t B, uint32_t c) {
  BoardState& s = boards();
  const HwBoard& b = currentBoard();
  const int layout = s.layout[size_t(currentIndex())];
  uint32_t word = 0;
  if (r != 1 && r != 2) {
    word = kMemClock45;
  } else if ((b.optionBits & 0xF) == 7) {
    word = kMemClock50;
  } else if ((layout == 7 || layout == 8) && c == 1) {
    static constexpr uint32_t kBy[4] = {kMemClock55, 0, kMemClock60, kMemClock50};
    word = kBy[(B >> 17 & 1) * 2 + (B >> 4 & 1)];
  } else {
    static constexpr uint32_t kBy[4] = {kMemClock50, kMemClock60, 0, kMemClock55};
    word = kBy[B >> 1 & 3];
  }
  if (word == 0) return 0;
  const uint32_t hz = MemoryClockHz(word);
  s.memoryClockHz[size_t(currentIndex())] = hz;
  if (c == 9) {
    SetDacClock(s.window, hz / 1000, kMemoryClockRegister, 0);
  } else {
    const uint8_t was = rd8(s.window, kMiscRead);
    WriteSynthWord(s.window, kMemoryClockRegister, word);
    wr8(s.window, kMiscWrite, was);
    DelayMicroseconds(10000);
  }
  return 1;
}

}  // namespace vrek
