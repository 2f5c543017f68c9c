// Guest memory map, heap, DOS memory and descriptors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <vector>

#include "platform/pc.h"

namespace pc {
namespace guest_memory_test {

TEST(GuestMemory, LinearEqualsHostOffsetAndForeignPointersFault) {
  Machine m;
  Machine::Scope s(m);
  uint8_t* p = m.mem().host(0x1234);
  EXPECT_EQ(lin(p), 0x1234u);
  int host_local = 0;
  EXPECT_THROW(lin(&host_local), GuestFault);
}

TEST(GuestMemory, CheckedAccessorsRefuseEverySpanOutsideGuestMemory) {
  Machine m;
  Machine::Scope s(m);
  // Spans that end in a hole, in ROM for a write, or past 4 GiB are guest faults before any host access.
  EXPECT_THROW(ptr<uint8_t>(0xC8000), GuestFault);
  EXPECT_THROW(ptr<const uint8_t>(0xC7FFF, 2), GuestFault);
  EXPECT_THROW(ptr<uint8_t>(0xF0000), GuestFault);  // ROM: readable, not writable
  EXPECT_EQ(*ptr<const uint8_t>(0xFFFFE), 0xFC);
  EXPECT_THROW(peek<uint32_t>(0xFFFFFFFEu), GuestFault);
  EXPECT_THROW(poke<uint16_t>(0x10FFFF + (32u << 20), 1), GuestFault);  // the last byte of RAM and one past
  EXPECT_THROW(ptr<uint32_t>(0x1000, size_t(1) << 62), GuestFault);  // a count whose size would wrap
  // The whole 4 GiB from address 0, whose size no 32-bit count holds, and the span one dword short of it,
  // just after a look at address 0 (the inline check starts from the range looked up last).
  EXPECT_NE(ptr<const uint8_t>(0), nullptr);
  EXPECT_FALSE(m.mem().surely_allows(0, GuestMemory::kSpace, false));
  EXPECT_NE(ptr<const uint8_t>(0), nullptr);
  EXPECT_THROW(ptr<uint32_t>(0, 0x40000000), GuestFault);
  EXPECT_THROW(ptr<uint32_t>(0, 0x3FFFFFFF), GuestFault);
  EXPECT_THROW(span_at<uint8_t>(0x110000, (32u << 20) + 1), GuestFault);
  EXPECT_EQ(span_at<uint8_t>(0x110000, 32u << 20).size(), 32u << 20);
  EXPECT_THROW(Lin<uint32_t>{0xC8000}.get(), GuestFault);
  poke<uint32_t>(0x5001, 0x11223344);
  EXPECT_EQ(peek<uint32_t>(0x5001), 0x11223344u);
  // Text ends where readable memory does, without a fault.
  m.mem().write_rom(0xC7FFC, "ABCD", 4);
  char text[16];
  EXPECT_EQ(read_guest_text(0xC7FFC, text, 15), 4u);
  EXPECT_STREQ(text, "ABCD");
  EXPECT_EQ(read_guest_text(0xC8000, text, 15), 0u);
  EXPECT_STREQ(text, "");
}

TEST(GuestMemory, MapHasRamRomAndHoles) {
  Machine m;
  struct Case {
    uint32_t addr;
    bool ram, readable;
  } cases[] = {
      {0x00000, true, true},   {0x9FFFF, true, true},  {0xB8000, true, true},  {0xC0000, false, true},
      {0xC8000, false, false}, {0xF0000, false, true}, {0x100000, true, true}, {0x110000, true, true},
      {0x110000 + (32u << 20) - 1, true, true},        {0x110000 + (32u << 20), false, false},
      {0xE0000000u, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(m.mem().is_ram(c.addr), c.ram) << std::hex << c.addr;
    EXPECT_EQ(m.mem().is_readable(c.addr), c.readable) << std::hex << c.addr;
  }
  // BIOS ROM: IRET stub and model byte; every real-mode vector points at the stub.
  EXPECT_EQ(*m.mem().host(layout::kIretStub), 0xCF);
  EXPECT_EQ(*m.mem().host(0xFFFFE), 0xFC);
  uint32_t v66;
  std::memcpy(&v66, m.mem().host(0x66 * 4), 4);
  EXPECT_EQ(v66, 0xF000FF53u);
}

TEST(GuestMemory, OpenBusReadsAllOnesAndDropsWrites) {
  Machine m;
  EXPECT_EQ(m.phys().read(0xD0000, 4), 0xFFFFFFFFu);
  m.phys().write(0xD0000, 4, 0);
  EXPECT_EQ(m.phys().read(0xD0000, 1), 0xFFu);
  m.phys().write(0xF0000, 1, 0x12);  // ROM ignores writes
  EXPECT_EQ(m.phys().read(0xFFFFE, 1), 0xFCu);
  EXPECT_EQ(m.phys().open_bus_accesses(), 3u);
}

TEST(GuestHeap, FirstFitLowFirstAlignsAndCoalesces) {
  GuestMemory mem;
  mem.make_ram(0x100000, 0x10000);
  GuestHeap h(mem, 0x100000, 0x10000);
  uint32_t a = h.alloc(100), b = h.alloc(100), c = h.alloc(4096, 4096);
  EXPECT_EQ(a, 0x100000u);
  EXPECT_GT(b, a);
  EXPECT_EQ(c % 4096, 0u);
  h.free(a);
  EXPECT_EQ(h.alloc(50), a);  // the low hole is reused first
  uint32_t before = h.total_free();
  h.free(b);
  h.free(c);
  h.free(a);
  EXPECT_EQ(h.live_blocks(), 0u);
  EXPECT_GT(h.total_free(), before);
  EXPECT_EQ(h.total_free(), 0x10000u);  // everything coalesced back into one block
  EXPECT_EQ(h.largest_free(), 0x10000u - GuestHeap::kGuard);
}

TEST(GuestHeap, FailuresOverrunsAndBoundsAreReported) {
  GuestMemory mem;
  mem.make_ram(0x100000, 0x1000);
  GuestHeap h(mem, 0x100000, 0x1000);
  EXPECT_EQ(h.alloc(0x2000), 0u);
  h.set_fail_hook([](uint64_t n, uint32_t) { return n == 3; });  // the failed 0x2000 request was number 1
  EXPECT_NE(h.alloc(16), 0u);
  EXPECT_EQ(h.alloc(16), 0u);  // the second request fails on purpose
  uint32_t p = h.alloc(20);
  ASSERT_NE(p, 0u);
  ASSERT_TRUE(h.block_of(p + 19));
  EXPECT_EQ(h.block_of(p + 19)->addr, p);
  EXPECT_FALSE(h.block_of(p + 20));
  mem.host(p)[20] = 0;  // one byte past the end
  EXPECT_THROW(h.free(p), GuestFault);
  EXPECT_THROW(h.free(0x100008), GuestFault);
  uint32_t r = h.alloc(8);
  std::memcpy(mem.host(r), "abcdefg", 8);
  uint32_t r2 = h.realloc(r, 64);
  EXPECT_STREQ(reinterpret_cast<char*>(mem.host(r2)), "abcdefg");
}

// Lookups of blocks just found again must not outlive the blocks: a freed block is gone, and a new
// block at the same address is found with its own size.
TEST(GuestHeap, BlockLookupsFollowFreesAndReuse) {
  GuestMemory mem;
  mem.make_ram(0x100000, 0x1000);
  GuestHeap h(mem, 0x100000, 0x1000);
  const uint32_t a = h.alloc(64), b = h.alloc(32);
  std::vector<uint32_t> more;
  for (int i = 0; i < 12; ++i) more.push_back(h.alloc(16));
  // Look up more blocks than are remembered, twice over, so that remembered ones are replaced.
  for (int round = 0; round < 2; ++round)
    for (uint32_t p : more) ASSERT_EQ(h.block_of(p + 15)->addr, p);
  for (uint32_t p : {a, b, a, b}) ASSERT_TRUE(h.block_of(p + 1));
  EXPECT_EQ(h.block_of(b + 31)->size, 32u);
  EXPECT_FALSE(h.block_of(more[3] + 16));
  h.free(a);
  EXPECT_FALSE(h.block_of(a + 1));
  EXPECT_EQ(h.block_of(b)->addr, b);
  const uint32_t a2 = h.alloc(8);
  ASSERT_EQ(a2, a);  // the low hole is reused
  EXPECT_EQ(h.block_of(a2 + 7)->size, 8u);
  EXPECT_FALSE(h.block_of(a2 + 8));
  const uint32_t b2 = h.realloc(b, 200);
  EXPECT_FALSE(h.block_of(b + 1) && h.block_of(b + 1)->addr == b);
  EXPECT_EQ(h.block_of(b2 + 199)->addr, b2);
}

// The placement rule written out plainly: walk the free blocks from the lowest address and take the
// first one with room for the guarded, rounded request at an aligned start; what is freed joins its
// free neighbours.
class PlainFirstFit {
 public:
  PlainFirstFit(uint32_t base, uint32_t size) { free_[base] = size; }
  uint32_t alloc(uint32_t size, uint32_t align) {
    align = std::max(align, GuestHeap::kGrain);
    const uint64_t need = up(uint64_t(std::max(size, 1u)) + GuestHeap::kGuard, GuestHeap::kGrain);
    for (auto [a, s] : free_) {
      const uint64_t start = up(a, align);
      if (start - a + need > s) continue;
      free_.erase(a);
      if (start > a) free_[a] = uint32_t(start - a);
      if (start - a + need < s) free_[uint32_t(start + need)] = uint32_t(s - (start - a) - need);
      span_[uint32_t(start)] = uint32_t(need);
      return uint32_t(start);
    }
    return 0;
  }
  void free(uint32_t addr) {
    uint32_t start = addr, len = span_.at(addr);
    span_.erase(addr);
    if (auto next = free_.find(addr + len); next != free_.end()) {
      len += next->second;
      free_.erase(next);
    }
    if (auto after = free_.lower_bound(addr); after != free_.begin()) {
      auto prev = std::prev(after);
      if (prev->first + prev->second == addr) {
        start = prev->first;
        len += prev->second;
      }
    }
    free_[start] = len;
  }
  uint32_t total() const {
    uint32_t t = 0;
    for (auto [a, s] : free_) t += s;
    return t;
  }
  uint32_t largest() const {
    uint32_t b = 0;
    for (auto [a, s] : free_) b = std::max(b, s);
    return b > GuestHeap::kGuard ? b - GuestHeap::kGuard : 0;
  }

 private:
  static uint64_t up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }
  std::map<uint32_t, uint32_t> free_, span_;
};

// Long mixed runs of requests of many sizes and alignments, frees in random order, reallocations and
// requests that cannot be met: every address handed out, every refusal and the free totals follow the
// plain rule, so programs see the same blocks as before.
TEST(GuestHeap, PlacementFollowsLowestAddressFirstFitOverLongRuns) {
  constexpr uint32_t kBase = 0x100000, kSize = 0x40000;
  GuestMemory mem;
  mem.make_ram(kBase, kSize);
  for (uint32_t seed : {1u, 2u, 3u}) {
    GuestHeap h(mem, kBase, kSize);
    PlainFirstFit ref(kBase, kSize);
    std::mt19937 rng(seed);
    std::vector<std::pair<uint32_t, uint32_t>> live;  // address, size
    const uint32_t aligns[] = {0, 16, 16, 32, 64, 256, 4096};
    for (int step = 0; step < 6000; ++step) {
      const uint32_t pick = rng() % 100;
      // Mostly small blocks, some large ones that run the heap out now and then.
      const uint32_t size = rng() % 8 == 0 ? rng() % 40000 : rng() % 200;
      if (pick < 55 || live.empty()) {
        const uint32_t align = aligns[rng() % std::size(aligns)];
        const uint32_t got = h.alloc(size, align), want = ref.alloc(size, align);
        ASSERT_EQ(got, want) << "seed " << seed << " step " << step << " size " << size << " align " << align;
        if (got) live.emplace_back(got, size);
      } else if (pick < 92) {
        const size_t k = rng() % live.size();
        h.free(live[k].first);
        ref.free(live[k].first);
        live[k] = live.back();
        live.pop_back();
      } else {
        const size_t k = rng() % live.size();
        const uint32_t got = h.realloc(live[k].first, size);
        const uint32_t want = ref.alloc(size, 0);
        if (want) ref.free(live[k].first);
        ASSERT_EQ(got, want) << "seed " << seed << " step " << step << " realloc " << size;
        if (got) live[k] = {got, size};
      }
      ASSERT_EQ(h.total_free(), ref.total()) << "seed " << seed << " step " << step;
      ASSERT_EQ(h.largest_free(), ref.largest()) << "seed " << seed << " step " << step;
      ASSERT_EQ(h.live_blocks(), live.size());
    }
    for (auto [a, s] : live) h.free(a);
    EXPECT_EQ(h.total_free(), kSize);
    EXPECT_EQ(h.largest_free(), kSize - GuestHeap::kGuard);
  }
}

// Scratch blocks against plain ones: two heaps take the same calls, one placing some blocks as scratch
// (freed at once, or kept while other calls come and enter them). Every address, refusal, lookup,
// count and byte of memory stays the same as with plain blocks.
TEST(GuestHeap, ScratchBlocksBehaveAsPlainBlocks) {
  constexpr uint32_t kBase = 0x100000, kSize = 0x20000;
  GuestMemory plain_mem, scratch_mem;
  plain_mem.make_ram(kBase, kSize);
  scratch_mem.make_ram(kBase, kSize);
  GuestHeap plain(plain_mem, kBase, kSize), scratch(scratch_mem, kBase, kSize);
  // Every 37th request is refused on purpose: the scratch requests must count as requests.
  for (GuestHeap* h : {&plain, &scratch}) h->set_fail_hook([](uint64_t n, uint32_t) { return n % 37 == 0; });
  std::mt19937 rng(7);
  std::vector<std::pair<uint32_t, uint32_t>> live;  // address, size
  auto same_memory = [&] { return std::memcmp(plain_mem.host(kBase), scratch_mem.host(kBase), kSize) == 0; };
  for (int step = 0; step < 4000; ++step) {
    const uint32_t pick = rng() % 100;
    const uint32_t size = rng() % 10 == 0 ? rng() % 30000 : 1 + rng() % 120;
    if (pick < 30) {  // a scratch block freed before any other call
      const uint32_t want = plain.alloc(size), got = scratch.alloc_scratch(size);
      ASSERT_EQ(got, want) << "step " << step;
      if (got) {
        plain_mem.host(want)[0] = scratch_mem.host(got)[0] = uint8_t(step);
        ASSERT_EQ(scratch.live_blocks(), plain.live_blocks());
        ASSERT_EQ(scratch.total_free(), plain.total_free());
        ASSERT_EQ(scratch.block_of(got + size / 2)->addr, got);
        plain.free(want);
        scratch.free(got);
      }
    } else if (pick < 60 || live.empty()) {  // kept: a scratch block here is entered by a later call
      const uint32_t want = plain.alloc(size);
      const uint32_t got = pick % 2 ? scratch.alloc_scratch(size) : scratch.alloc(size);
      ASSERT_EQ(got, want) << "step " << step;
      if (got) live.emplace_back(got, size);
    } else if (pick < 90) {
      const size_t k = rng() % live.size();
      plain.free(live[k].first);
      scratch.free(live[k].first);
      live[k] = live.back();
      live.pop_back();
    } else {
      const size_t k = rng() % live.size();
      const uint32_t want = plain.realloc(live[k].first, size), got = scratch.realloc(live[k].first, size);
      ASSERT_EQ(got, want) << "step " << step;
      if (got) live[k] = {got, size};
    }
    ASSERT_EQ(scratch.live_blocks(), plain.live_blocks()) << "step " << step;
    ASSERT_EQ(scratch.total_free(), plain.total_free()) << "step " << step;
    if (!live.empty()) {
      const auto [a, n] = live[rng() % live.size()];
      ASSERT_EQ(scratch.block_of(a + n / 2)->addr, plain.block_of(a + n / 2)->addr);
    }
    if (step % 97 == 0) {
      ASSERT_EQ(scratch.largest_free(), plain.largest_free()) << "step " << step;
      ASSERT_TRUE(same_memory()) << "step " << step;
    }
  }
  EXPECT_TRUE(same_memory());
  // A scratch block's guard is checked at its free like any other.
  scratch.set_fail_hook(nullptr);
  const uint32_t p = scratch.alloc_scratch(20);
  ASSERT_NE(p, 0u);
  scratch_mem.host(p)[20] = 0;
  EXPECT_THROW(scratch.free(p), GuestFault);
}

TEST(DosMemory, FirstFitFailureReportsLargestAndForcedPlacementCrosses64K) {
  DosMemory d(0x0200, 0x9FC0);
  auto a = d.alloc(0x100);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.seg, 0x0200);
  auto too_big = d.alloc(0xFFFF);
  EXPECT_FALSE(too_big.ok);
  EXPECT_EQ(too_big.largest, 0x9FC0 - 0x0300);
  d.place_next_at(0x0FF0);  // 0FF0:0 .. 0FF0:01FF crosses the 64 KB line at 1000:0
  auto b = d.alloc(0x20);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.seg, 0x0FF0);
  EXPECT_NE((uint32_t(b.seg) << 4) >> 16, ((uint32_t(b.seg) << 4) + 0x20 * 16 - 1) >> 16);
  EXPECT_FALSE(d.resize(a.seg, 0x1000).ok);  // blocked by the forced block
  EXPECT_TRUE(d.resize(a.seg, 0x80).ok);
  EXPECT_TRUE(d.free(a.seg));
  EXPECT_FALSE(d.free(a.seg));
  EXPECT_EQ(d.live_blocks(), 1u);
}

TEST(Descriptors, ResolveChecksLimitAndRebaseAppliesToNextAccess) {
  Descriptors d;
  auto sel = d.alloc(0xC8000, 0x3FFF);
  ASSERT_TRUE(sel);
  EXPECT_EQ(*d.resolve(*sel, 0x1E48, 4), 0xC9E48u);
  EXPECT_FALSE(d.resolve(*sel, 0x3FFE, 4));
  EXPECT_TRUE(d.set_base(*sel, 0xE0000000u));
  EXPECT_EQ(*d.resolve(*sel, 0, 4), 0xE0000000u);
  EXPECT_EQ(*d.resolve(kFlatData, 0xFFFFFFFCu, 4), 0xFFFFFFFCu);
  EXPECT_FALSE(d.free(kFlatData));
  EXPECT_TRUE(d.free(*sel));
  EXPECT_FALSE(d.resolve(*sel, 0, 1));
}

}  // namespace guest_memory_test
}  // namespace pc
