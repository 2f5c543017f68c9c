// The KVX board: identity per profile, RAMDAC probes and palettes, cursor overlay, status timing.
#include "platform/kvx/kvx_card.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/devices/pci_bus.h"
#include "platform/kvx/testing/board_fixture.h"
#include "platform/pc.h"
#include "testing/scripted_host_clock.h"

namespace pc::kvx {
namespace kvx_card_test {

using testing::Board;

KvxProfile variant(const char* base, DacType dac, uint8_t code) {
  KvxProfile p = *find_profile(base);
  p.dac = dac;
  p.probe_code = code;
  p.tv_base = 0;
  p.chipset_function = false;
  return p;
}

TEST(KvxCard, DiscoveryMatrix_EachProfileAnswersItsIdentityOnThePhysicalBus) {
  struct Row {
    const char* profile;
    uint32_t base, chip_id, pci_id;
    bool rom_vb, decodes;
  };
  const Row rows[] = {
      {"reference", 0xE0000000, 0x5E3C0902, 0x0B571F7E, true, true},
      {"L7T9", 0xE0000000, 0x5E3C0902, 0x0B571F7E, true, true},
      {"ISA0", 0xAC000, 0x5E3C0900, 0xFFFFFFFF, true, true},
      {"VLT2", 0xD0000, 0x5E3C0901, 0xFFFFFFFF, false, true},
      {"BIOSONLY", 0xE0000000, 0x5E3C0902, 0x0A421F7E, true, false},
  };
  for (const Row& r : rows) {
    Machine m(Config::headless().set("card", r.profile));
    ASSERT_EQ(m.cards().size(), 1u) << r.profile;
    auto& card = static_cast<KvxCard&>(*m.cards()[0]);
    EXPECT_EQ(m.phys().read(r.base + 0x1E48, 4), r.decodes ? r.chip_id : 0xFFFFFFFFu) << r.profile;
    EXPECT_EQ(card.read(0x1E48, 4), r.chip_id) << r.profile;
    EXPECT_EQ(card.read(0x2000, 4), r.pci_id) << r.profile;
    EXPECT_EQ(card.read(0x1C10, 4), card.profile().option_a) << r.profile;
    EXPECT_EQ(card.read(0x1C14, 4), card.profile().option_b) << r.profile;
    EXPECT_EQ(m.phys().read(layout::kVideoRom + 0x78, 4), r.rom_vb ? 0x0042565Fu : 0u) << r.profile;
    if (card.pci_device() >= 0) {
      EXPECT_EQ(m.pci().cfg_read(1, 0, 0, 4), r.pci_id) << r.profile;
      EXPECT_EQ(m.pci().cfg_read(1, 0, 0x10, 4), r.base) << r.profile;
    }
  }
  // A disabled PCI board decodes once its command bit 1 is set, through config space or the mirror.
  Machine m(Config::headless().set("card", "BIOSONLY"));
  EXPECT_FALSE(m.pci().mech2_present());  // this board comes in a machine without mechanism #2
  EXPECT_EQ(m.ports().in(0xCF8, 1), 0xFFu);
  EXPECT_EQ(m.pci().cfg_read(1, 0, 0, 4), 0x0A421F7Eu);  // the PCI BIOS still reaches it
  m.pci().cfg_write8(1, 0, 4, 2);
  EXPECT_EQ(m.phys().read(0xE0001E48, 4), 0x5E3C0902u);
  Machine none(Config::headless().set("card", "none"));
  EXPECT_TRUE(none.cards().empty());
  EXPECT_EQ(none.phys().read(0xE0001E48, 4), 0xFFFFFFFFu);
  EXPECT_EQ(none.pci().cfg_read8(1, 0, 0), 0xFF);
  EXPECT_THROW(Machine(Config::headless().set("card", "nosuchboard")), ConfigError);
}

TEST(KvxCard, EightBoards_EachAnswersAtItsOwnWindow) {
  Machine m(Config::headless());
  const uint32_t fixed[] = {0xDC000, 0xD8000, 0xD4000, 0xD0000, 0xCC000, 0xC8000, 0xAC000};
  for (size_t i = 0; i < 7; ++i) {
    KvxProfile p = *find_profile("ISA0");
    p.window_base = fixed[i];
    p.chip_id = 0x5E3C0900 | uint32_t(i % 3);
    m.attach_card(std::make_unique<KvxCard>(m, p));
  }
  ASSERT_EQ(m.cards().size(), 8u);
  EXPECT_EQ(m.phys().read(0xE0001E48, 4), 0x5E3C0902u);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(m.phys().read(fixed[i] + 0x1E48, 4), 0x5E3C0900u | uint32_t(i % 3));
  // Registers are per board.
  m.phys().write(0xDC000 + 0x1C8C, 4, 1234);
  EXPECT_EQ(m.phys().read(0xD8000 + 0x1C8C, 4), 0u);
  EXPECT_EQ(m.phys().read(0xDC000 + 0x1C8C, 4), 1234u);
}

TEST(KvxCard, RamdacProbe_FindsEachPersonalitysCode) {
  const std::pair<KvxProfile, int> cases[] = {
      {reference_profile(), 1},
      {*find_profile("L7T9"), 9},
      {*find_profile("VLT2-10"), 10},
      {variant("VLT2", DacType::T90, 2), 2},
      {*find_profile("ISA0"), 4},
      {*find_profile("VLT2"), 7},
      {variant("VLT2", DacType::T2, 6), 6},
  };
  for (const auto& [profile, code] : cases) {
    Board b(profile);
    EXPECT_EQ(b.probe_dac(), code) << profile.name << " / " << int(profile.probe_code);
    EXPECT_EQ(b.probe_dac(), code) << "a second probe answers alike: " << profile.name;
    EXPECT_EQ(b.card->diag().unexpected(), 0u);
  }
}

TEST(KvxCard, DefaultPalettes_GiveTheIdentityForDirectColour) {
  // Full ramp on types 1 and 9, 5:6:5 ramp on type 2 (the library's default tables).
  for (const char* name : {"reference", "L7T9", "VLT2"}) {
    Board b(*find_profile(name));
    Ramdac& dac = b.card->ramdac();
    const bool ramp565 = dac.type() == DacType::T2;
    b.w8(0x3C00, 0);
    for (unsigned i = 0; i < 256; ++i) {
      const uint8_t c5 = uint8_t(((i & 31) * 0x842) >> 8), c6 = uint8_t(((i & 63) * 0x410) >> 8);
      b.w8(0x3C04, ramp565 ? c5 : uint8_t(i));
      b.w8(0x3C04, ramp565 ? c6 : uint8_t(i));
      b.w8(0x3C04, ramp565 ? c5 : uint8_t(i));
    }
    b.w8(0x3C0C, 7);
    EXPECT_EQ(b.r8(0x3C04), ramp565 ? 57 : 7) << name << ": palette reads back";
    for (uint32_t p = 0; p < 0x10000; p += 37) {
      const unsigned r = p >> 11, g = (p >> 5) & 63, bl = p & 31;
      const uint32_t want = uint32_t(r << 3 | r >> 2) << 16 | uint32_t(g << 2 | g >> 4) << 8 | (bl << 3 | bl >> 2);
      ASSERT_EQ(dac.to_rgb(p, PixelFormat::Rgb565), want) << name << " pixel " << p;
    }
    for (uint32_t p : {0x00000000u, 0x00123456u, 0x00FFFFFFu, 0x0080FF01u})
      EXPECT_EQ(dac.to_rgb(p, PixelFormat::Rgb32), ramp565 ? dac.to_rgb(p, PixelFormat::Rgb32) : p) << name;
  }
}

// Loads a 32x32 cursor whose pixel (0,0) is colour A and (1,0) colour B, then moves its hotspot
// (5, 7) to screen position (100, 60), with each personality's register sequence.
void load_and_move_cursor(Board& b) {
  const int x = 100, y = 60, hx = 5, hy = 7;
  int size = 32;
  switch (b.card->ramdac().type()) {
    case DacType::T1: {
      b.w8(0x3C18, 8), b.w8(0x3C1C, 0), b.w8(0x3C18, 9), b.w8(0x3C1C, 0), b.w8(0x3C18, 10);
      b.w8(0x3C1C, 0x80 | 0x30);  // pixel 0 = 2 (colour A), pixel 1 = 3 (colour B)
      for (int i = 1; i < 1024; ++i) b.w8(0x3C1C, 0);
      b.w8(0x3C18, 4), b.w8(0x3C1C, 31), b.w8(0x3C18, 5), b.w8(0x3C1C, 31);
      const uint8_t col[6] = {0xFF, 0, 0, 0, 0xFF, 0};
      for (int i = 0; i < 6; ++i) b.w8(0x3C18, uint8_t(35 + i)), b.w8(0x3C1C, col[i]);
      b.w8(0x3C18, 6), b.w8(0x3C1C, 0x50);
      const int X = x + size - hx, Y = y + size - hy;
      const uint8_t pos[4] = {uint8_t(X), uint8_t(X >> 8), uint8_t(Y), uint8_t(Y >> 8)};
      for (int i = 0; i < 4; ++i) b.w8(0x3C18, uint8_t(i)), b.w8(0x3C1C, pos[i]);
      return;
    }
    case DacType::T2: {
      b.w8(0x3C18, 0x80), b.w8(0x3C00, 1), b.w8(0x3C28, 0);  // 32x32, page 0
      b.w8(0x3C00, 0);
      for (int i = 0; i < 256; ++i) b.w8(0x3C2C, i == 0 ? 0x40 : i == 128 ? 0xC0 : 0);
      EXPECT_EQ(b.r8(0x3C00), 0) << "the address wraps after 256 bytes";
      b.w8(0x3C24, 3);
      break;
    }
    case DacType::T9: {
      size = 64;  // a 32x32 image sits in the top-left corner of the 64x64 memory
      b.w8(0x3C00, 6), b.w8(0x3C28, 0x00), b.w8(0x3C00, 0);  // page 0: plane 0
      for (int i = 0; i < 256; ++i) b.w8(0x3C2C, i == 0 ? 0x40 : 0);
      b.w8(0x3C00, 6), b.w8(0x3C28, 0x08), b.w8(0x3C00, 0);  // page 2: plane 1
      for (int i = 0; i < 256; ++i) b.w8(0x3C2C, i == 0 ? 0xC0 : 0);
      b.w8(0x3C00, 6), b.w8(0x3C28, 0x03);
      break;
    }
    default: FAIL();
  }
  b.w8(0x3C10, 1);
  for (uint8_t v : {0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00}) b.w8(0x3C14, v);
  const int X = x + size - hx, Y = y + size - hy;
  b.w8(0x3C30, uint8_t(X)), b.w8(0x3C34, uint8_t(X >> 8)), b.w8(0x3C38, uint8_t(Y)), b.w8(0x3C3C, uint8_t(Y >> 8));
}

TEST(KvxCard, Cursor_DrawnWithItsHotspotAtThePosition) {
  for (const char* name : {"reference", "VLT2", "L7T9"}) {
    Board b(*find_profile(name));
    b.program_ref_640x400();
    if (b.card->ramdac().type() == DacType::T9) b.w8(0x3C00, 0x18), b.w8(0x3C28, 0x65);
    if (b.card->ramdac().type() == DacType::T2) b.w8(0x3C20, 0x28);
    ASSERT_TRUE(b.card->display().shown) << name << ": " << b.card->display().violations[0];
    load_and_move_cursor(b);
    const Frame f = b.card->scanout();
    EXPECT_EQ(f.pixel(95, 53), 0xFF0000u) << name << ": colour A at position - hotspot";
    EXPECT_EQ(f.pixel(96, 53), 0x00FF00u) << name << ": colour B beside it";
    EXPECT_EQ(f.pixel(97, 53), 0x000000u) << name << ": transparent";
    EXPECT_EQ(f.pixel(94, 53), 0x000000u) << name;
  }
}

TEST(KvxCard, Status_InstantTimingNeverWaits) {
  Board b(reference_profile(), "instant");
  for (int i = 0; i < 200; ++i) b.w32(0x1C5C, uint32_t(i));
  EXPECT_EQ(b.r8(0x1E10), 64);
  EXPECT_EQ(b.r8(0x1E16) & 1, 0);
}

TEST(KvxCard, Status_TimedFifoDrainsOnTheVirtualClock) {
  Board b(reference_profile());
  for (int i = 0; i < 100; ++i) b.w32(0x1C8C, 640);  // 100 entries of 4 engine cycles at the same instant
  EXPECT_EQ(b.r8(0x1E10), 0);
  EXPECT_EQ(b.card->stats().stalls, 36u);
  EXPECT_EQ(b.r8(0x1E16) & 1, 1);
  // The waits are clock events: idling jumps to them until the queue has drained.
  int idles = 0;
  while ((b.r8(0x1E16) & 1) && idles < 1000) b.m->advance_to(b.m->clock().next_event()), ++idles;
  EXPECT_EQ(b.r8(0x1E10), 64);
  // 400 cycles at 45 MHz = 8.9 us = about 11 PIT ticks.
  EXPECT_NEAR(double(b.m->clock().now()), 400.0 * kPitHz / 45e6, 1.0);
}

TEST(KvxCard, Status_FreeSlotsReadAsTheWholeDecodeReadsThem) {
  // The same writes, clock moves and free-slot reads of each width on two boards, one of which logs
  // another register's accesses, so that its reads go through the whole decode: the same counts, status
  // reads and wake-ups at the same ticks.
  std::vector<uint64_t> seen[2];
  for (int logged = 0; logged < 2; ++logged) {
    Board b(reference_profile());
    if (logged) b.card->log().enable(0x3000, 0x3000);
    std::mt19937 rng(7);
    for (int step = 0; step < 3000; ++step) {
      switch (rng() % 4) {
        case 0:
          for (uint32_t k = rng() % 40; k != 0; --k) b.w32(0x1C8C, 640);
          break;
        case 1: b.m->advance_to(b.m->clock().now() + rng() % 8); break;
        case 2:  // to the next wake-up or timer tick
          if (b.m->clock().next_event() != Clock::kNever) b.m->advance_to(b.m->clock().next_event());
          break;
        default: {
          const int width = 1 << (rng() % 3);
          seen[logged].push_back(b.card->read(0x1E10, width));
          break;
        }
      }
      seen[logged].push_back(b.m->clock().now());
      seen[logged].push_back(b.m->clock().next_event());
      seen[logged].push_back(b.card->stats().status_reads);
      seen[logged].push_back(b.card->stats().clock_events);
    }
  }
  EXPECT_EQ(seen[1], seen[0]);
}

// Plain entries of 4 engine cycles (single writes, register runs), the clock moved by a few ticks, to the
// next event, past every entry or not at all, and free-slot reads and waits at times before, at and after
// the front entry's drain, with the queue emptied and filled again: against a list of completions in ticks
// x memory clock, each entry starting when the engine frees or now. A read with entries queued leaves the
// clock's next event at the front entry's drain tick; a wait ends at the tick its entry drains. The memory
// clock is the board's own unless `memory_word` sets synthesiser register 3.
void free_slots_follow_drain_ticks(uint32_t memory_word) {
  Board b(reference_profile());
  Machine::Scope scope(*b.m);
  const FarPtr window{*b.m->desc().alloc(reference_profile().window_base, 0x3FFF), 0};
  if (memory_word != 0) b.send_synth(3, memory_word);
  const uint64_t synth_hz = b.card->display_regs().synth().hz(3);
  const u128 hz = synth_hz != 0 ? synth_hz : 50000000;
  const u128 step = 4 * u128(kPitHz);
  std::deque<u128> done;
  u128 free_s = 0;
  auto drain = [&] {
    while (!done.empty() && done.front() <= u128(b.m->clock().now()) * hz) done.pop_front();
  };
  auto entries = [&](size_t k) {
    drain();
    for (size_t j = 0; j < k; ++j) {
      free_s = std::max(free_s, u128(b.m->clock().now()) * hz) + step;
      done.push_back(free_s);
    }
  };
  auto drain_tick = [&](u128 s) { return uint64_t((s + hz - 1) / hz); };
  std::mt19937 rng(11);
  int waits = 0, empty_reads = 0, front_reads = 0, far_fronts = 0;
  for (int stepno = 0; stepno < 6000; ++stepno) {
    SCOPED_TRACE(stepno);
    switch (rng() % 7) {
      case 0: {
        const size_t k = rng() % 24;
        for (size_t j = 0; j < k; ++j) b.w32(0x1C8C, 640);
        entries(k);
        break;
      }
      case 1: {
        std::vector<DwordAt> run(1 + rng() % 30, DwordAt{0x1C8C, 640});
        far_write_run32(window, run.data(), run.size());
        entries(run.size());
        break;
      }
      case 2: b.m->advance_to(b.m->clock().now() + rng() % 4); break;
      case 3:
        if (b.m->clock().next_event() != Clock::kNever) b.m->advance_to(b.m->clock().next_event());
        break;
      case 4:
        if (!done.empty() && rng() % 4 == 0) {  // past every entry
          b.m->advance_to(drain_tick(done.back()) + rng() % 3);
          break;
        }
        [[fallthrough]];
      default: {
        if (rng() % 3 == 0 && !done.empty()) {
          // A wait for more free slots than there are: it ends where enough entries have drained.
          drain();
          const size_t q = done.size();
          const uint8_t want = uint8_t(std::min<size_t>(64, 64 - std::min<size_t>(q, 64) + 1 + rng() % 8));
          const size_t k = q + want > 64 ? q + want - 64 : 0;
          const uint64_t until = k == 0 ? b.m->clock().now() : std::max(b.m->clock().now(), drain_tick(done[k - 1]));
          EXPECT_GE(far_wait8(FarPtr{window.sel, 0x1E10}, 0xFF, want, 0xFF), want);
          EXPECT_EQ(b.m->clock().now(), until);
          ++waits;
        }
        const uint8_t v = b.r8(0x1E10);
        drain();
        ASSERT_EQ(v, done.size() >= 64 ? 0 : 64 - done.size());
        if (done.empty()) {
          ++empty_reads;
          break;
        }
        const uint64_t front_tick = drain_tick(done.front());
        ASSERT_EQ(b.m->clock().next_event(), front_tick);
        ++front_reads;
        if (front_tick > b.m->clock().now() + 1) ++far_fronts;
        break;
      }
    }
  }
  EXPECT_GT(waits, 100);
  EXPECT_GT(empty_reads, 100);
  EXPECT_GT(front_reads, 500);
  // At the slower clocks an entry takes more than a tick: the front drains ticks after the read as often
  // as not.
  if (memory_word != 0) {
    EXPECT_GT(far_fronts, 200);
  }
}

TEST(KvxCard, Status_FreeSlotsAndWakeUpsFollowEachEntrysDrainTick) {
  // At the board's own memory clock an entry takes a fraction of a tick, so the front mostly drains at
  // the next one; at 3.3 MHz (word 0x18: 28.636 MHz x 3 / 26) an entry takes 1.44 ticks, so the front
  // drains at the next tick or the one after; at 166 kHz (word 0x17F: 28.636 MHz x 3 / (129 x 4)) it
  // drains many ticks later.
  for (const uint32_t memory_word : {0u, 0x18u, 0x17Fu}) {
    SCOPED_TRACE(memory_word);
    free_slots_follow_drain_ticks(memory_word);
  }
}

// A 16-bit plain fill of one colour over a 640-pixel pitch, clipped to the screen: each start of the
// row count draws the rectangle its first row and x registers name.
void set_up_rect_fills(Board& b) {
    b.w32(0x1C04, 1);
    b.w32(0x1C8C, 640);
    b.w32(0x1C94, 0);
    b.w32(0x1C98, 0);
    b.w32(0x1C9C, 640 * 399);
    b.w32(0x1CA0, 0);
    b.w32(0x1CA4, 639);
    b.w32(0x1C1C, 0xFFFFFFFF);
    b.w32(0x1C24, 0x12345678);
    b.w32(0x1C00, 0x000C0004);
}

// A board in the reference 640x400 mode, set up for rectangle fills: its register window.
FarPtr rect_fills_at_640x400(Board& b) {
  b.program_ref_640x400();
  const FarPtr window{*b.m->desc().alloc(reference_profile().window_base, 0x3FFF), 0};
  set_up_rect_fills(b);
  return window;
}

TEST(KvxCard, WindowStreamInOneCall_TakesEachDwordAsItsOwnEntry) {
  // Groups that fill rectangles (each start is an op with its own cycles) and more dwords than the
  // queue holds, then groups with an index naming no register, a start before the group's last dword
  // and a group cut short: streamed in one call on one board, dword by dword on the other. Pixels,
  // queue, stalls, counted bad indices, busy time and the clock after the wait are the same.
  std::vector<uint32_t> stream;
  for (uint32_t i = 0; i < 24; ++i) {
    // 0x1C90 first row, 0x1CA8 left x, 0x1CAC right x, then the row count's start copy 0x1D5C.
    stream.insert(stream.end(), {0x572B2A24, 5 + i, 0x10 * i, 0x10 * i + 7 + i, 3 + i});
  }
  stream.insert(stream.end(), {0x57902A2B, 0x230, 0x200, 0xDEAD, 4, 0x2A2B5724, 40, 2, 0x250, 0x240,
                               0x0000572B, 0x260, 1});
  uint64_t until[2], stalls[2], bad_index[2];
  uint8_t slots[2];
  std::vector<uint8_t> pixels[2];
  for (int whole = 0; whole < 2; ++whole) {
    Board b(reference_profile());
    Machine::Scope scope(*b.m);
    const FarPtr window{*b.m->desc().alloc(reference_profile().window_base, 0x3FFF), 0};
    set_up_rect_fills(b);
    b.w8(0x1E54, 0), b.w8(0x1E54, 0), b.w8(0x1E54, 0x11);
    b.m->advance_to(5);
    if (whole) {
      far_write_block32(window, stream.data(), stream.size());
    } else {
      for (size_t i = 0; i < stream.size(); ++i) far_write32(FarPtr{window.sel, uint32_t(4 * i)}, stream[i]);
    }
    slots[whole] = b.r8(0x1E10);
    stalls[whole] = b.card->stats().stalls;
    bad_index[whole] = b.card->diag().index;
    far_wait8(FarPtr{window.sel, 0x1E16}, 1, 0, 0);
    until[whole] = b.m->clock().now();
    pixels[whole].assign(b.card->vram().begin(), b.card->vram().begin() + 640 * 2 * 64);
  }
  EXPECT_EQ(slots[1], slots[0]);
  EXPECT_EQ(stalls[1], stalls[0]);
  EXPECT_GT(stalls[0], 0u);
  EXPECT_EQ(bad_index[0], 1u);
  EXPECT_EQ(bad_index[1], bad_index[0]);
  EXPECT_EQ(until[1], until[0]);
  EXPECT_GT(until[0], 5u);
  EXPECT_EQ(pixels[1], pixels[0]);
  EXPECT_NE(std::count(pixels[0].begin(), pixels[0].end(), 0x78), 0);
}

TEST(KvxCard, WindowStreamInOneCall_FindsAReadsStartDrainedAtTheNextEntry) {
  // A screen->host read's data are complete at its start, so its entry has drained by the next one:
  // the 83 entries after it (3 control words, 16 headers, 64 colours) overfill the 64-entry queue by
  // 19, in one call as write by write.
  std::vector<uint32_t> stream{0x00000040, 0x0000000A, 0, 0, 0};  // start copy of the control word: op A
  for (int g = 0; g < 16; ++g) stream.insert(stream.end(), {0x09090909, 1, 2, 3, 4});
  uint64_t stalls[2];
  for (int whole = 0; whole < 2; ++whole) {
    Board b(reference_profile());
    Machine::Scope scope(*b.m);
    const FarPtr window{*b.m->desc().alloc(reference_profile().window_base, 0x3FFF), 0};
    b.w8(0x1E54, 0), b.w8(0x1E54, 0), b.w8(0x1E54, 0x11);
    b.m->advance_to(5);
    const uint64_t before = b.card->stats().stalls;
    if (whole) {
      far_write_block32(window, stream.data(), stream.size());
    } else {
      for (size_t i = 0; i < stream.size(); ++i) far_write32(FarPtr{window.sel, uint32_t(4 * i)}, stream[i]);
    }
    stalls[whole] = b.card->stats().stalls - before;
  }
  EXPECT_EQ(stalls[0], 19u);
  EXPECT_EQ(stalls[1], stalls[0]);
}

TEST(KvxCard, RegisterRunInOneCall_TakesEachWriteAsItsOwnEntry) {
  // Rectangle fills into the shown picture, more entries than the queue holds and a board register
  // among them, then fills below the picture, sent as one run on one board and write by write on the
  // other. The first fill lands on a retrace start a present may use, so the present runs before the
  // next write on both; then pixels, queue, stalls, runs, busy time and the clock after the wait are the
  // same.
  std::vector<DwordAt> run;
  for (uint32_t i = 0; i < 24; ++i) {
    // 0x1C90 first row, 0x1CA8 left x, 0x1CAC right x, then the row count's start copy 0x1D5C.
    run.insert(run.end(), {{0x1C90, 5 + i}, {0x1CA8, 0x10 * i}, {0x1CAC, 0x10 * i + 7 + i}, {0x1D5C, 3 + i}});
    if (i == 10) run.push_back({0x1E18, 1});
  }
  run.push_back({0x1C9C, 640 * 799});  // the clip reaches past the picture
  for (uint32_t i = 0; i < 40; ++i)
    run.insert(run.end(), {{0x1C90, 410 + 2 * i}, {0x1CA8, 0x10 * i}, {0x1CAC, 0x10 * i + 7 + i}, {0x1D5C, 1 + i % 5}});
  struct Seen {
    size_t writes_before_present = 0;
    uint64_t presents = 0, stalls = 0, runs = 0, until = 0;
    uint8_t slots = 0;
    std::vector<uint8_t> pixels;
    bool operator==(const Seen&) const = default;
  } seen[2];
  for (int whole = 0; whole < 2; ++whole) {
    Board b(reference_profile());
    Machine& m = *b.m;
    Machine::Scope scope(m);
    const FarPtr window = rect_fills_at_640x400(b);
    m.advance_to(m.clock().now() + ms_to_ticks(200));  // the mode's own presents are done
    m.advance_to(b.card->next_retrace_start(m.clock().now() + ms_to_ticks(120)));
    b.card->log().enable(0x1C00, 0x1E18);
    Seen& s = seen[whole];
    m.display().on_present([&](uint64_t) {
      if (s.presents++ == 0) s.writes_before_present = b.card->log().entries().size();
    });
    if (whole) {
      far_write_run32(window, run.data(), run.size());
    } else {
      for (const DwordAt& w : run) far_write32(FarPtr{window.sel, w.offset}, w.value);
    }
    s.slots = b.r8(0x1E10);
    s.stalls = b.card->stats().stalls;
    s.runs = b.card->stats().runs;
    far_wait8(FarPtr{window.sel, 0x1E16}, 1, 0, 0);
    s.until = m.clock().now();
    s.pixels.assign(b.card->vram().begin(), b.card->vram().begin() + 640 * 2 * 500);
  }
  EXPECT_EQ(seen[0].writes_before_present, 4u);
  EXPECT_EQ(seen[0].presents, 1u);
  EXPECT_GT(seen[0].stalls, 0u);
  EXPECT_EQ(seen[0].runs, 1u);
  EXPECT_TRUE(seen[1] == seen[0]);
  EXPECT_EQ(seen[1].writes_before_present, seen[0].writes_before_present);
  EXPECT_EQ(seen[1].until, seen[0].until);
  EXPECT_NE(std::count(seen[0].pixels.begin(), seen[0].pixels.end(), 0x78), 0);
  EXPECT_NE(std::count(seen[0].pixels.begin() + 640 * 2 * 410, seen[0].pixels.end(), 0x78), 0);  // below the picture
}

TEST(KvxCard, RegisterRunInOneCall_FindsAReadsStartDrainedAtTheNextEntry) {
  // As a window stream does: a register run that starts a screen->host read, then 83 plain writes, which
  // overfill the 64-entry queue by 19 in one call as write by write; the engine is free as soon.
  std::vector<DwordAt> run{{0x1D00, 0x0000000A}};  // start copy of the control word: op A
  for (uint32_t i = 0; i < 83; ++i) run.push_back({0x1C8C, 640 + i});
  uint64_t stalls[2], until[2];
  for (int whole = 0; whole < 2; ++whole) {
    Board b(reference_profile());
    Machine::Scope scope(*b.m);
    const FarPtr window{*b.m->desc().alloc(reference_profile().window_base, 0x3FFF), 0};
    b.m->advance_to(5);
    const uint64_t before = b.card->stats().stalls;
    if (whole) {
      far_write_run32(window, run.data(), run.size());
    } else {
      for (const DwordAt& w : run) far_write32(FarPtr{window.sel, w.offset}, w.value);
    }
    stalls[whole] = b.card->stats().stalls - before;
    far_wait8(FarPtr{window.sel, 0x1E16}, 1, 0, 0);
    until[whole] = b.m->clock().now();
  }
  EXPECT_EQ(stalls[0], 19u);
  EXPECT_EQ(stalls[1], stalls[0]);
  EXPECT_EQ(until[1], until[0]);
}

TEST(KvxCard, BlockAndRunInOneCall_TakesEachWriteAsItsOwnEntry) {
  // A block of groups that fill rectangles into the shown picture, then a register run of fills into it
  // and below it, more entries than the queue holds: in one call, as a block call and a run call, and
  // write by write, at a retrace start (the block's first fill makes a present due at once, which runs
  // after the block, before the run's first write) and away from one (the one call takes the block and
  // the whole run). The block is one entry point every way. Pixels, registers, the free slots and busy bit at each clock event until idle, stalls, presents and
  // the writes made before the first present are the same every way.
  std::vector<uint32_t> block;
  for (uint32_t i = 0; i < 6; ++i) {
    // 0x1C90 first row, 0x1CA8 left x, 0x1CAC right x, then the row count's start copy 0x1D5C.
    block.insert(block.end(), {0x572B2A24, 5 + i, 0x10 * i, 0x10 * i + 7 + i, 3 + i});
  }
  block.insert(block.end(), {0x02020202, 1, 2, 3, 4});  // a group that only stores
  std::vector<DwordAt> run;
  for (uint32_t i = 0; i < 30; ++i) {
    run.insert(run.end(), {{0x1C90, 40 + 3 * i}, {0x1CA8, 0x8 * i}, {0x1CAC, 0x8 * i + 5 + i}, {0x1D5C, 1 + i % 4}});
    if (i == 20) run.push_back({0x1C9C, 640 * 799});  // the clip reaches past the picture
    if (i > 20) run.back() = {0x1D5C, 2}, run.insert(run.end() - 1, {0x1C90, 400 + i});
  }
  struct Seen {
    std::pair<uint32_t, uint32_t> row_and_left_at_present{};
    uint64_t presents = 0, stalls = 0;
    std::vector<std::pair<uint64_t, uint32_t>> drains;  // tick, free slots and busy bit at each event
    std::vector<uint32_t> regs;
    std::vector<uint8_t> pixels;
    bool operator==(const Seen&) const = default;
  };
  for (bool at_retrace : {true, false}) {
    SCOPED_TRACE(at_retrace ? "at a retrace start" : "away from one");
    Seen seen[4];
    for (int way = 0; way < 4; ++way) {  // run write by write, two calls, one call, the board's own entry point
      Board b(reference_profile());
      Machine& m = *b.m;
      Machine::Scope scope(m);
      const FarPtr window = rect_fills_at_640x400(b);
      b.w8(0x1E54, 0), b.w8(0x1E54, 0), b.w8(0x1E54, 0x11);
      m.advance_to(m.clock().now() + ms_to_ticks(200));  // the mode's own presents are done
      m.advance_to(b.card->next_retrace_start(m.clock().now() + ms_to_ticks(120)) + (at_retrace ? 0 : 3));
      Seen& s = seen[way];
      m.display().on_present([&](uint64_t) {
        if (s.presents++ == 0) s.row_and_left_at_present = {b.card->read(0x1C90, 4), b.card->read(0x1CA8, 4)};
      });
      if (way == 0) {
        far_write_block32(window, block.data(), block.size());
        for (const DwordAt& w : run) far_write32(FarPtr{window.sel, w.offset}, w.value);
      } else if (way == 1) {
        far_write_block32(window, block.data(), block.size());
        far_write_run32(window, run.data(), run.size());
      } else if (way == 2) {
        far_write_block_run32(window, block.data(), block.size(), window, run.data(), run.size());
      } else {
        // The board takes the block and, unless a present falls due at once, the whole run in this one call.
        const size_t taken = b.card->write_block_run32(0, block.data(), block.size(), 0, run.data(), run.size());
        EXPECT_EQ(taken, at_retrace ? 0 : run.size());
        if (taken < run.size()) far_write_run32(window, run.data() + taken, run.size() - taken);
      }
      s.stalls = b.card->stats().stalls;
      for (int guard = 0; guard < 100000; ++guard) {
        s.drains.push_back({m.clock().now(), b.r8(0x1E10) | (b.r8(0x1E16) & 1u) << 8});
        if (!(b.r8(0x1E16) & 1)) break;
        m.advance_to(m.clock().next_event());
      }
      m.advance_to(m.clock().now() + ms_to_ticks(250));  // a present the fills asked for has run
      for (uint32_t off = 0x1C00; off < 0x1D00; off += 4) s.regs.push_back(b.card->read(off, 4));
      s.pixels.assign(b.card->vram().begin(), b.card->vram().begin() + 640 * 2 * 500);
    }
    // At a retrace start the present comes after the block's last fill (rows 10-17), and another later.
    EXPECT_EQ(seen[0].presents, at_retrace ? 2u : 1u);
    EXPECT_EQ(seen[0].row_and_left_at_present.first, at_retrace ? 18u : 429u + 2u);
    EXPECT_GT(seen[0].stalls, 0u);
    EXPECT_GT(seen[0].drains.size(), 10u);
    EXPECT_NE(std::count(seen[0].pixels.begin() + 640 * 2 * 410, seen[0].pixels.end(), 0x78), 0);  // below the picture
    for (int way = 1; way < 4; ++way) {
      EXPECT_EQ(seen[way].row_and_left_at_present, seen[0].row_and_left_at_present) << "way " << way;
      EXPECT_EQ(seen[way].presents, seen[0].presents) << "way " << way;
      EXPECT_EQ(seen[way].stalls, seen[0].stalls) << "way " << way;
      EXPECT_EQ(seen[way].drains, seen[0].drains) << "way " << way;
      EXPECT_EQ(seen[way].regs, seen[0].regs) << "way " << way;
      EXPECT_TRUE(seen[way].pixels == seen[0].pixels) << "way " << way;
    }
  }
}

TEST(KvxCard, RegisterRun_EachWriteLandsWhereASeparateWriteWould) {
  // Runs that turn the board's memory decode off half-way, run past the end of the window, run past
  // their selector's limit, or open the window for groups and mix group dwords with an unaligned
  // register write: one call or write by write, the board ends with the same registers, the same
  // writes reach open bus and the same write faults.
  struct Case {
    const char* what;
    uint32_t limit;
    std::vector<DwordAt> run;
    std::array<uint32_t, 4> regs;  // 0x1C20-0x1C2C after the run
    uint64_t open_bus;
    bool fault;
  };
  const Case cases[] = {
      {"decode off", 0x3FFF, {{0x1C20, 1}, {0x1C24, 2}, {0x2004, 0}, {0x1C28, 3}, {0x1C2C, 4}}, {1, 2, 0, 0}, 2,
       false},
      {"past the window", 0x4FFF, {{0x1C20, 1}, {0x1C24, 2}, {0x4000, 3}, {0x1C28, 4}}, {1, 2, 4, 0}, 1, false},
      {"past the limit", 0x1C27, {{0x1C20, 1}, {0x1C24, 2}, {0x1C28, 3}, {0x1C2C, 4}}, {1, 2, 0, 0}, 0, true},
      {"groups and a byte lane",
       0x3FFF,
       {{0x1E54, 0x11}, {0x0, 0x0B0A0908}, {0x4, 5}, {0x8, 6}, {0xC, 7}, {0x10, 8}, {0x1C25, 0xAB}},
       {5, 0xAB06, 7, 8},
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int whole = 0; whole < 2; ++whole) {
      Board b(reference_profile());
      Machine& m = *b.m;
      Machine::Scope scope(m);
      const FarPtr window{*m.desc().alloc(reference_profile().window_base, c.limit), 0};
      bool fault = false;
      try {
        if (whole) {
          far_write_run32(window, c.run.data(), c.run.size());
        } else {
          for (const DwordAt& w : c.run) far_write32(FarPtr{window.sel, w.offset}, w.value);
        }
      } catch (const PlatformAbort& a) {
        fault = a.status == RunStatus::Fault;
      }
      std::array<uint32_t, 4> regs{};
      for (uint32_t k = 0; k < 4; ++k) regs[k] = b.card->read(0x1C20 + 4 * k, 4);
      EXPECT_EQ(regs, c.regs) << "whole " << whole;
      EXPECT_EQ(m.phys().open_bus_accesses(), c.open_bus) << "whole " << whole;
      EXPECT_EQ(fault, c.fault) << "whole " << whole;
    }
  }
}

// A host->screen load (op 9) as the board sees it: geometry, pixel format and raster op, then the data.
struct LoadCase {
  const char* what;
  uint32_t access;    // 0x1C04: depth code
  uint32_t control;   // 0x1C00: op 9 with its source, raster op and transparency bits
  uint32_t mask;      // 0x1C1C
  uint32_t phase;     // 0x1C50: bits 16-21 skip that many pixels of a bit-mask source
  int64_t origin;     // 0x1C94; negative: this many pixels before the end of video memory
  uint32_t row, rows, left, right, source_start, source_end;
  uint32_t clip_left, clip_right, clip_top_row, clip_bottom_row;  // rows from the origin
  size_t dwords;                      // sent, in two calls split at `split`
  size_t split;
  std::pair<uint32_t, uint32_t> between;  // a register written between the two calls (0: none)
  const char* timing;
  bool presents;  // the load writes into the shown picture
};

struct LoadSeen {
  std::vector<uint8_t> vram_before, vram;
  std::vector<uint32_t> regs;                        // 0x1C00-0x1CFC
  std::vector<std::pair<uint64_t, uint8_t>> drains;  // tick and free slots at each clock event until idle
  Diag diag;
  uint64_t stalls = 0, presents = 0, clock_events = 0, until = 0;
  bool operator==(const LoadSeen&) const = default;
};

LoadSeen run_load(const LoadCase& c, const std::vector<uint32_t>& data, bool whole) {
  Board b(reference_profile(), c.timing);
  Machine& m = *b.m;
  Machine::Scope scope(m);
  b.program_ref_640x400();  // 16-bit 640x400 shown from byte 0
  const FarPtr window{*m.desc().alloc(reference_profile().window_base, 0x3FFF), 0};
  const uint32_t s = c.access == 0 ? 1 : c.access == 1 ? 2 : 4;
  const int64_t origin = c.origin >= 0 ? c.origin : int64_t(b.card->vram().size() / s) + c.origin;
  const uint32_t pitch = 640;
  for (auto [off, v] : std::initializer_list<std::pair<uint32_t, uint32_t>>{
           {0x1C04, c.access}, {0x1C1C, c.mask}, {0x1C20, 0x9A5C3E71}, {0x1C24, 0x12E4B58D},
           {0x1C50, c.phase}, {0x1C8C, pitch}, {0x1C94, uint32_t(origin)}, {0x1CA0, c.clip_left},
           {0x1CA4, c.clip_right}, {0x1C98, uint32_t(origin + c.clip_top_row * pitch)},
           {0x1C9C, uint32_t(origin + c.clip_bottom_row * pitch)},
           {0x1C90, c.row}, {0x1C5C, c.rows}, {0x1CA8, c.left}, {0x1CAC, c.right}, {0x1C6C, c.source_start},
           {0x1C60, c.source_end}, {0x1D00, c.control}})
    b.w32(off, v);
  b.w8(0x1E54, 0), b.w8(0x1E54, 5);  // window on, pixel-load use
  LoadSeen seen;
  seen.vram_before.assign(b.card->vram().begin(), b.card->vram().end());
  // Away from a retrace start, so that no present falls due at this tick between two writes.
  m.advance_to(b.card->next_retrace_start(m.clock().now() + ms_to_ticks(200)) + 3);
  const uint64_t presents = b.card->stats().presents, events = b.card->stats().clock_events;
  auto send = [&](size_t from, size_t to) {
    if (whole) {
      far_write_block32(window, data.data() + from, to - from);
    } else {
      for (size_t i = from; i < to; ++i) far_write32(FarPtr{window.sel, uint32_t(4 * (i - from))}, data[i]);
    }
  };
  send(0, c.split);
  if (c.between.first != 0) b.w32(c.between.first, c.between.second);
  send(c.split, data.size());
  for (int guard = 0; guard < 100000; ++guard) {
    seen.drains.push_back({m.clock().now(), b.r8(0x1E10)});
    if (!(b.r8(0x1E16) & 1)) break;
    m.advance_to(m.clock().next_event());
  }
  seen.until = m.clock().now();
  m.advance_to(m.clock().now() + ms_to_ticks(250));  // a present the load asked for has run
  seen.vram.assign(b.card->vram().begin(), b.card->vram().end());
  for (uint32_t off = 0x1C00; off < 0x1D00; off += 4) seen.regs.push_back(b.r32(off));
  seen.diag = b.card->diag();
  seen.stalls = b.card->stats().stalls;
  seen.presents = b.card->stats().presents - presents;
  seen.clock_events = b.card->stats().clock_events - events;
  return seen;
}

// What a load of plain pixels through the copy raster op and a full mask leaves in memory: pixel p of a
// row's source (byte lane p % ppd of the row's dword p / ppd) goes to column left + p - source_start when
// that lies in the span, the clip and the memory. `cut` counts the dwords with a pixel beyond the memory.
std::vector<uint8_t> plain_load_reference(const LoadCase& c, const std::vector<uint32_t>& data, std::vector<uint8_t> vram,
                                          uint64_t& cut) {
  const int64_t s = c.access == 0 ? 1 : c.access == 1 ? 2 : 4, ppd = 4 / s;
  const int64_t origin = c.origin >= 0 ? c.origin : int64_t(vram.size()) / s + c.origin;
  const int64_t per_row = (int64_t(c.source_end) + ppd) / ppd;
  for (int64_t i = 0; i < int64_t(data.size()) && i < per_row * c.rows; ++i) {
    const int64_t y = c.row + i / per_row;
    bool beyond = false;
    for (int64_t k = 0; k < ppd; ++k) {
      const int64_t p = i % per_row * ppd + k, x = int64_t(c.left) + p - c.source_start;
      if (p < c.source_start || x > c.right || x < c.clip_left || x > c.clip_right) continue;
      if (y < c.clip_top_row || y > c.clip_bottom_row) continue;
      const int64_t a = origin + y * 640 + x;
      if (a < 0 || a >= int64_t(vram.size()) / s) {
        beyond = true;
        continue;
      }
      std::memcpy(&vram[size_t(a * s)], reinterpret_cast<const uint8_t*>(&data[size_t(i)]) + k * s, size_t(s));
    }
    cut += beyond;
  }
  return vram;
}

TEST(KvxCard, PixelLoadInOneCall_EqualsTheLoadDwordByDwordInPixelsRegistersAndEveryEntrysTime) {
  // Loads sent as blocks on one board and dword by dword on the other: the same memory, registers,
  // counters, stalls and presents, and the queue drains the same number of entries at the same ticks.
  constexpr uint32_t kOp = 0x000C0009, kMono = 1u << 27, kTransparent = 1u << 30, kOneLine = 1u << 7;
  constexpr uint32_t kRgb = 1u << 25, kXor = 0x00060009;
  const LoadCase cases[] = {
      // 960 dwords: more than the queue holds; the second call starts mid-row.
      {"16-bit rows into the shown picture", 1, kOp, ~0u, 0, 0, 10, 3, 0, 639, 0, 639, 0, 639, 0, 399, 960, 501,
       {}, "timed", true},
      {"8-bit from a pixel inside a dword, clipped on four sides, off screen, with excess data", 0, kOp, ~0u, 0,
       0x180000, 2, 5, 5, 100, 3, 100, 20, 90, 3, 5, 5 * 26 + 3, 40, {}, "timed", false},
      {"32-bit exclusive-or through a part mask, running off the end of memory, mask changed mid-load", 2, kXor,
       0x00FF00FF, 0, -1000, 0, 4, 100, 499, 0, 399, 0, 639, 0, 399, 1600, 700, {0x1C1C, 0xFFFF0000}, "timed",
       false},
      {"bit-mask source with skipped bits, transparent, into the shown picture", 1, kOp | kMono | kTransparent, ~0u,
       5u << 16, 0, 7, 4, 30, 99, 0, 74, 0, 639, 0, 399, 12, 5, {}, "timed", true},
      {"bit-mask source as one line over six rows, opaque", 0, kOp | kMono | kOneLine, ~0u, 0, 0x180000, 1, 6,
       10, 59, 0, 299, 0, 639, 0, 399, 10, 3, {}, "timed", false},
      {"RGB source, fewer dwords than the load takes", 1, kOp | kRgb, ~0u, 0, 0, 50, 2, 0, 29, 0, 29, 0, 639, 0,
       399, 45, 20, {}, "timed", true},
      {"16-bit rows running off the end of memory", 1, kOp, ~0u, 0, -701, 0, 3, 3, 602, 1, 600, 0, 639, 0, 399,
       900, 450, {}, "timed", false},
      {"one dword", 2, kOp, ~0u, 0, 0, 1, 1, 3, 3, 0, 0, 0, 639, 0, 399, 1, 0, {}, "timed", true},
      {"instant timing", 1, kOp, ~0u, 0, 0, 20, 2, 0, 639, 0, 639, 0, 639, 0, 399, 640, 300, {}, "instant", true},
  };
  std::mt19937 rng(62);
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> data(c.dwords);
    for (uint32_t& d : data) d = rng();
    const LoadSeen each = run_load(c, data, false), whole = run_load(c, data, true);
    EXPECT_TRUE(whole == each);
    EXPECT_EQ(whole.vram, each.vram);
    EXPECT_EQ(whole.regs, each.regs);
    EXPECT_EQ(whole.drains, each.drains);
    EXPECT_EQ(whole.until, each.until);
    EXPECT_EQ(whole.stalls, each.stalls);
    EXPECT_EQ(each.presents, c.presents ? 1u : 0u);
    if (c.control == kOp && c.mask == ~0u) {
      uint64_t cut = 0;
      EXPECT_EQ(each.vram, plain_load_reference(c, data, each.vram_before, cut));
      EXPECT_EQ(each.diag.vram, cut);
    }
    EXPECT_GE(each.drains.size(), std::string_view(c.timing) == "timed" ? 2u : 1u);
  }
}

TEST(KvxCard, EntryQueue_KeepsRunsOfEqualCostsAsTheListOfEveryEntrysCompletion) {
  // Random pushes (single entries, runs of equal steps, runs that continue the one before, runs followed
  // by one entry of another cost, runs of several costs at once, repeated completions, entries earlier than those queued, as a change of memory clock can leave them, and jumps
  // of 2^60 to 2^67, some with all before them drained, that make the queue span more than 64 bits and
  // back), drains at times inside and between runs, again at the same time and far past the front, drops
  // from the front and a transform, against a plain list of completions; every entry is compared after
  // each operation.
  std::mt19937_64 rng(62);
  EntryQueue q;
  std::deque<u128> ref;
  u128 last = 1000;
  auto check = [&](int step) {
    ASSERT_EQ(q.size(), ref.size()) << "step " << step;
    ASSERT_EQ(q.empty(), ref.empty()) << "step " << step;
    if (!ref.empty()) {
      ASSERT_TRUE(q.front() == ref.front()) << "step " << step;
    }
    for (size_t k = 0; k < ref.size(); ++k) ASSERT_TRUE(q[k] == ref[k]) << "step " << step << " entry " << k;
  };
  for (int step = 0; step < 4000; ++step) {
    const unsigned what = unsigned(rng() % 15);
    if (what == 0) {
      last += rng() % 3 == 0 ? 0 : rng() % 50;  // a repeat of the last completion now and then
      q.push_back(last);
      ref.push_back(last);
    } else if (what == 1) {
      const u128 first = last + rng() % 40, stride = 1 + rng() % 8;
      const size_t k = rng() % 30;
      q.push_steps(first, uint64_t(stride), k);
      for (size_t j = 0; j < k; ++j) ref.push_back(first + stride * j);
      if (k != 0) last = first + stride * (k - 1);
    } else if (what == 2 || what == 3) {
      // Runs of entries one after another, the next run of the same cost now and then: one continues the other.
      u128 stride = 4 + rng() % 3;
      for (int run = int(rng() % 6); run >= 0; --run) {
        if (rng() % 3 == 0) stride = 4 + rng() % 3;
        const size_t k = rng() % 70;
        q.push_steps(last + stride, uint64_t(stride), k);
        for (size_t j = 0; j < k; ++j) ref.push_back(last += stride);
      }
    } else if (what == 4 || what == 5) {
      const u128 t = ref.empty() ? last : ref[rng() % ref.size()] + rng() % 3 - 1;
      q.drain(t);
      while (!ref.empty() && ref.front() <= t) ref.pop_front();
    } else if (what == 6) {
      const size_t k = ref.empty() ? 0 : rng() % (ref.size() + 1);
      q.drop_front(k);
      ref.erase(ref.begin(), ref.begin() + ptrdiff_t(k));
    } else if (what == 7 && rng() % 8 == 0) {
      q.transform([](u128 v) { return (v + 6) / 7 * 5; });
      for (auto& v : ref) v = (v + 6) / 7 * 5;
      last = (last + 6) / 7 * 5;
    } else if (what == 8 && rng() % 30 == 0) {
      q.clear();
      ref.clear();
    } else if (what == 9) {
      last += u128(1) << (60 + rng() % 8);
      q.push_back(last);
      ref.push_back(last);
    } else if (what == 10 && !ref.empty() && ref.front() > 100) {
      const u128 early = ref.front() - 1 - rng() % 100;
      q.push_back(early);
      ref.push_back(early);
    } else if (what == 13) {
      // A run then one entry of another cost, as a batch of writes ending in an op leaves them; now and then
      // the one lies 2^62 to 2^65 later.
      const u128 stride = 4 + rng() % 3, first = last + stride;
      const size_t k = rng() % 20;
      const u128 one = (k != 0 ? first + stride * (k - 1) : last) + rng() % 100 +
                       (rng() % 4 == 0 ? u128(1) << (62 + rng() % 4) : 0);
      q.push_steps_then(first, uint64_t(stride), k, one);
      for (size_t j = 0; j < k; ++j) ref.push_back(first + stride * j);
      ref.push_back(last = one);
    } else if (what == 14) {
      // Runs one after another, of costs as the engine's cycles give them, now and then one of up to 2^61
      // per entry that takes the rest past 64 bits, from the last completion or later.
      struct Costs {
        uint64_t step;
        size_t count;
      };
      std::vector<Costs> runs;
      for (int r = int(rng() % 5); r >= 0; --r) {
        const uint64_t step = rng() % 6 == 0 ? uint64_t(1) << (50 + rng() % 12) : 4 + rng() % 40;
        runs.push_back({step, rng() % 4 == 0 ? 0 : size_t(rng() % 12)});
      }
      u128 at = last + rng() % 100;
      const u128 end = q.push_runs(at, std::span<const Costs>(runs), [](const Costs& c) { return c.step; });
      for (const Costs& c : runs)
        for (size_t j = 0; j < c.count; ++j) ref.push_back(at += c.step);
      ASSERT_TRUE(end == at) << "step " << step;
      last = at;
    } else if (what == 12) {
      // A jump of 2^62 or 2^63 with every entry before it drained: the front moves far from the oldest entry
      // the queue has held since it was last empty.
      last += u128(1) << (62 + rng() % 2);
      q.push_back(last);
      ref.push_back(last);
      q.drain(last - 1);
      while (ref.front() <= last - 1) ref.pop_front();
    } else if (what == 11 && !ref.empty()) {
      // Far past the front, or the last completion, or before the front.
      const u128 t = rng() % 2 ? ref.front() + (u128(1) << 64) + rng() % 3 : rng() % 2 ? last : ref.front() - 1;
      q.drain(t);
      while (!ref.empty() && ref.front() <= t) ref.pop_front();
    }
    check(step);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(ref.size(), 0u);
}

TEST(KvxCard, StatusWaits_EndWhenThePollingLoopEndsInAFewReads) {
  // The same queued work on two boards: one program polls the status byte in a loop, the other waits
  // for it through the platform's status wait. Both go on at the same virtual time; the wait reads
  // the status a constant number of times.
  // The free-slot count only grows as the queue drains; under a mask that keeps it whole, the entry
  // whose drain ends the wait is found at once, under other masks by looking at each in turn.
  struct Wait {
    uint32_t off;
    uint8_t mask, lo, hi;
    uint64_t reads;  // at most, through the wait
  };
  for (const Wait w : {Wait{0x1E10, 0xFF, 1, 0xFF, 2}, Wait{0x1E10, 0xFF, 13, 0xFF, 2},
                       Wait{0x1E10, 0xFF, 64, 0xFF, 2}, Wait{0x1E10, 0x7F, 40, 50, 2},
                       Wait{0x1E10, 0x01, 1, 1, 4}, Wait{0x1E10, 0xF0, 0x30, 0x30, 4}, Wait{0x1E16, 1, 0, 0, 2}}) {
    uint64_t until[2];
    uint64_t reads[2], events[2];
    for (int waiting = 0; waiting < 2; ++waiting) {
      Board b(reference_profile());
      Machine::Scope scope(*b.m);
      const FarPtr window{*b.m->desc().alloc(reference_profile().window_base, 0x3FFF), 0};
      for (int i = 0; i < 100; ++i) b.w32(0x1C8C, 640);
      b.m->advance_to(3);  // part of the queue has drained
      const CardStats before = b.card->stats();
      const FarPtr status{window.sel, w.off};
      auto ok = [&](uint8_t v) { return (v & w.mask) >= w.lo && (v & w.mask) <= w.hi; };
      if (waiting) {
        EXPECT_TRUE(ok(far_wait8(status, w.mask, w.lo, w.hi)));
      } else {
        while (!ok(far_read8(status))) {
        }
      }
      until[waiting] = b.m->clock().now();
      reads[waiting] = b.card->stats().status_reads - before.status_reads;
      events[waiting] = b.card->stats().clock_events - before.clock_events;
    }
    SCOPED_TRACE(::testing::Message() << std::hex << w.off << " mask " << int(w.mask) << " lo " << int(w.lo));
    EXPECT_EQ(until[1], until[0]);
    EXPECT_GT(until[0], 3u);
    EXPECT_LE(reads[1], w.reads);
    EXPECT_LE(events[1], 3u);  // each read asks for a wake-up at the next drain; the wait keeps one
    EXPECT_GT(reads[0], reads[1]);
  }
}

TEST(KvxCard, StatusScript_QueuedValuesWinThenTheModelResumes) {
  Board b(reference_profile(), "instant");
  b.card->script().push(0x1E10, {0, 0, 5, 40});
  b.card->script().push_n(0x1E16, 1, 3);
  EXPECT_EQ(b.r8(0x1E10), 0);
  EXPECT_EQ(b.r8(0x1E10), 0);
  EXPECT_EQ(b.r8(0x1E10), 5);
  EXPECT_EQ(b.r8(0x1E10), 40);
  EXPECT_EQ(b.r8(0x1E10), 64);
  int busy = 0;
  while (b.r8(0x1E16) & 1) ++busy;
  EXPECT_EQ(busy, 3);
}

TEST(KvxCard, WindowDecode_MergesBytesCountsOddAccessesAndKeepsTheKey) {
  Board b(*find_profile("KEYED"));
  b.card->log().enable(0x1E00, 0x1FFF);
  b.w8(0x1C8D, 0x02);  // byte 1 of the pitch
  EXPECT_EQ(b.r32(0x1C8C), 0x200u);
  b.card->write(0x1FD4, 2, 0x1234);  // a word access to a byte register acts on its byte
  EXPECT_EQ(b.r8(0x1FD4), 0x34);
  EXPECT_EQ(b.card->diag().width, 1u);
  b.card->write(0x0000, 2, 0);
  EXPECT_EQ(b.card->diag().width, 2u);
  b.w32(0x1E60, 7);  // unlisted: storage, counted once
  b.w32(0x1E60, 8);
  EXPECT_EQ(b.r32(0x1E60), 8u);
  EXPECT_EQ(b.card->diag().unknown, 1u);
  EXPECT_EQ(b.r32(0x0000), 0xFFFFFFFFu);  // probe read with the window off
  EXPECT_EQ(b.r32(0x4000), 0xFFFFFFFFu);
  // Keyed board: bit 28 of the configuration moves only with the key byte set.
  b.w32(0x1E50, b.r32(0x1E50) | 1u << 28);
  EXPECT_EQ(b.r32(0x1E50) >> 28 & 1, 0u);
  b.w8(0x1E47, 0xA5);
  b.w32(0x1E50, b.r32(0x1E50) | 1u << 28);
  EXPECT_EQ(b.r32(0x1E50) >> 28 & 1, 1u);
  b.w32(0x1E48, 0);
  EXPECT_EQ(b.r32(0x1E48), 0x5E3C0900u);
  const auto writes = b.card->log().writes(0x1E44, 0x1E53);
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[1], std::make_pair(0x1E47u, 0xA5u));
}

TEST(KvxCard, BusInterface_IndexedBytesStreamLowFirstAndWrapAtFour) {
  Board b(*find_profile("ISA0"));
  b.w8(0x3C84, 3);
  for (uint8_t v : {0x11, 0x22, 0x33, 0x44}) b.w8(0x3C88, v);
  b.w8(0x3C84, 3);
  EXPECT_EQ(b.r8(0x3C88), 0x11);
  EXPECT_EQ(b.r8(0x3C88), 0x22);
  EXPECT_EQ(b.r8(0x3C88), 0x33);
  EXPECT_EQ(b.r8(0x3C88), 0x44);
  EXPECT_EQ(b.r8(0x3C88), 0x11);
  b.w8(0x3C84, 0x0A);
  b.w8(0x3C88, 0);  // bit 2 is the bus-code strap
  b.w8(0x3C84, 0x0A);
  EXPECT_EQ(b.r8(0x3C88), 0x04);
  b.w8(0x3C84, 8);
  EXPECT_EQ(b.r8(0x3C80), 0);
  EXPECT_EQ(b.card->diag().unexpected(), 0u);
}

TEST(KvxCard, BusDma_FeedsGroupsAndHoldsTheBitForTheTransferTime) {
  Board b(*find_profile("DMA"));
  std::vector<uint32_t> stream = {0x23, 1234, 0, 0, 0};  // index 0x23 = 0x1C8C (pitch), then padding
  size_t pos = 0;
  b.card->set_bus_dma([&](uint8_t* dst, size_t n) {
    const size_t bytes = std::min(n, (stream.size() - pos) * 4);
    std::memcpy(dst, reinterpret_cast<const uint8_t*>(stream.data()) + pos * 4, bytes);
    pos += bytes / 4;
    return bytes;
  });
  b.w32(0x1E54, (b.r32(0x1E54) & ~0xFFu) | 0x12);
  EXPECT_EQ(b.r32(0x1C8C), 1234u);
  EXPECT_EQ(b.r32(0x1E54) & 2, 2u);
  b.m->advance_to(b.m->clock().now() + us_to_ticks(5) + 1);
  EXPECT_EQ(b.r32(0x1E54) & 2, 0u);
  b.card->set_bus_dma(nullptr);
  b.w32(0x1E54, (b.r32(0x1E54) & ~0xFFu) | 0x12);
  EXPECT_EQ(b.r32(0x1E54) & 2, 0u);
  EXPECT_EQ(b.card->diag().dmaEmpty, 1u);
}

TEST(KvxCard, Presents_AtTheRetraceAfterAFlipAndTheWatchdogDumpNamesTheBoard) {
  Board b(reference_profile());
  b.program_ref_640x400();
  Machine& m = *b.m;
  m.advance_to(m.clock().now() + ms_to_ticks(50));
  const uint64_t before = m.display().presents();
  b.w8(0x1FD4, 0x0D), b.w8(0x1FD5, 0x10);  // start address change = a flip
  const uint64_t due = b.card->next_retrace_start(m.clock().now());
  m.advance_to(due - 1);
  EXPECT_EQ(m.display().presents(), before);
  m.advance_to(due);
  EXPECT_EQ(m.display().presents(), before + 1);
  EXPECT_NE(m.diagnostic("test").find("KVX REF"), std::string::npos);
}

// A program that shows a new picture at every retrace as the library's buffer swap does: it waits for the
// retrace to begin, writes the new start address and waits for the retrace to end; then it draws the next
// picture, which takes the host `draw_ns` (a loaded host, a slow drawing) and no virtual time.
struct FlipRun {
  suite_testing::ScriptedHostClock* host = nullptr;
  uint64_t draw_ns = 0;
  uint64_t frames = 0;
};
FlipRun g_flips;

int flip_at_every_retrace(int, char**) {
  Machine& m = Machine::current();
  const uint16_t sel = *m.desc().alloc(reference_profile().window_base, 0x3FFF);
  const FarPtr status{sel, 0x1E14};
  const uint64_t end = m.clock().now() + kPitHz;
  for (uint8_t start = 0x10; m.clock().now() < end; start ^= 0x10, ++g_flips.frames) {
    while (!(far_read8(status) & 8)) {
    }
    far_write8({sel, 0x1FD4}, 0x0D), far_write8({sel, 0x1FD5}, start);
    while (far_read8(status) & 8) {
    }
    if (g_flips.host) g_flips.host->ns += g_flips.draw_ns;
  }
  return 0;
}

// In the window the clock follows the host's: a picture flipped at the retrace the program waited for is
// shown at that retrace, as headless, however late the host wakes the program there and however long its
// drawing takes while the host keeps up. (A flip written a little after the retrace's start waits a whole
// frame for the next one: half the pictures.)
TEST(KvxCard, RealTime_AFlipWrittenAtTheRetraceWaitedForIsShownThereAsHeadless) {
  auto presents = [](Config c, suite_testing::ScriptedHostClock* host, uint64_t draw_ns) {
    Board b(reference_profile(), "timed", std::move(c));
    b.program_ref_640x400();
    b.m->advance_to(b.m->clock().now() + ms_to_ticks(50));  // the mode's own presents are done
    if (host) host->attach(*b.m);
    g_flips = FlipRun{host, draw_ns};
    const uint64_t before = b.m->display().presents();
    const RunResult r = b.m->run(flip_at_every_retrace, {});
    EXPECT_EQ(r.status, RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(b.m->display().presents() - before, g_flips.frames);  // every flip shown, none twice
    return b.m->display().presents() - before;
  };
  const uint64_t headless = presents(Config::headless(), nullptr, 0);
  ASSERT_GE(headless, 69u);  // a retrace every 14.3 ms
  for (const uint64_t oversleep_us : {0, 100, 1'000, 3'000}) {
    for (const uint64_t draw_us : {0, 2'000, 9'000}) {
      SCOPED_TRACE("sleeps overshoot by " + std::to_string(oversleep_us) + " us, drawing takes " +
                   std::to_string(draw_us) + " us");
      suite_testing::ScriptedHostClock host(2'000);
      host.sleep_takes = [&](uint64_t asked) { return asked + oversleep_us * 1'000; };
      EXPECT_NEAR(double(presents(Config::headless().set("pace", "realtime"), &host, draw_us * 1'000)),
                  double(headless), 1.0);
    }
  }
}

// With a card that draws in no time a program that flips at every look at the retrace shows picture after
// picture at the retrace's first tick, and no time passes: 64 pictures at one tick idle the machine to its
// next event, so the run goes on to its limit (2^20 entries a tick would make a run of 30 s take minutes).
int flip_while_in_retrace(int, char**) {
  Machine& m = Machine::current();
  const uint16_t sel = *m.desc().alloc(reference_profile().window_base, 0x3FFF);
  for (uint8_t start = 0x10; m.display().presents() < 100'000; start ^= 0x10) {
    while (!(far_read8({sel, 0x1E14}) & 8)) {
    }
    far_write8({sel, 0x1FD4}, 0x0D), far_write8({sel, 0x1FD5}, start);
  }
  return 0;  // pictures without end at one time
}

TEST(KvxCard, InstantTiming_PicturesShownWithNoTimePassingIdleToTheNextEvent) {
  Board b(reference_profile(), "instant", Config::headless().set("limit", "1s"));
  b.program_ref_640x400();
  const uint64_t before = b.m->display().presents();
  const RunResult r = b.m->run(flip_while_in_retrace, {});
  EXPECT_EQ(r.status, RunStatus::ScriptEnd) << r.diagnostic;
  const uint64_t retraces = 70, shown = b.m->display().presents() - before;
  EXPECT_GE(shown, retraces - 1);
  EXPECT_LE(shown, 64 * (retraces + 1));
  EXPECT_TRUE(std::ranges::any_of(b.m->log().entries(), [](const auto& e) {
    return e.text.starts_with("64 pictures shown without time passing: idling");
  }));
}

}  // namespace kvx_card_test
}  // namespace pc::kvx
