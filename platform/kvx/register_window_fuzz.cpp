// Fuzzes the card's register window and configuration space: a stream of reads and writes of every
// width at any offset, as a program (or a runaway one) makes them through the bus.
#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/kvx/kvx_card.h"
#include "platform/pc.h"
#include "testing/fuzz_target.h"

namespace {

// One access: kind (bits 0-1: read, write, config read, config write; bits 2-3: width 1, 2, 4;
// bit 4: a dword of a register run, bit 5 (without bit 4): a dword of a window block), a 16-bit
// offset (window offset mod 16 KB, or config register), a 32-bit value. Consecutive run records go to
// the card as one run, as the platform hands it over; consecutive block records as one block at the
// first one's offset, and a block with the run right after it as a block and a run in one call.
constexpr std::size_t kRecord = 7;

struct Environment {
  std::unique_ptr<pc::Machine> machine = std::make_unique<pc::Machine>(pc::Config::headless());
  pc::Machine::Scope scope{*machine};
  pc::kvx::KvxCard& card = static_cast<pc::kvx::KvxCard&>(*machine->cards().front());
};

Environment& environment() {
  static Environment e;
  return e;
}

std::vector<std::uint8_t> records(std::initializer_list<std::array<std::uint32_t, 3>> list) {
  std::vector<std::uint8_t> out;
  for (const auto& [kind, offset, value] : list) {
    out.push_back(std::uint8_t(kind));
    out.push_back(std::uint8_t(offset)), out.push_back(std::uint8_t(offset >> 8));
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Environment& e = environment();
  const std::uint32_t base = e.card.profile().window_base;
  std::vector<pc::DwordAt> run;
  std::vector<std::uint32_t> block;
  std::uint32_t block_at = 0;
  auto send = [&] {
    // The card takes a run in parts; each part takes at least one write. After a block it may take none.
    std::size_t i = 0;
    if (!block.empty()) i = e.card.write_block_run32(block_at, block.data(), block.size(), 0, run.data(), run.size());
    if (i > run.size()) __builtin_trap();
    block.clear();
    for (; i < run.size();) {
      const std::size_t taken = e.card.write_run32(0, run.data() + i, run.size() - i);
      if (taken == 0 || taken > run.size() - i) __builtin_trap();
      i += taken;
    }
    run.clear();
  };
  for (std::size_t at = 0; at + kRecord <= size; at += kRecord) {
    const std::uint8_t kind = data[at];
    const std::uint32_t offset = std::uint32_t(data[at + 1]) | std::uint32_t(data[at + 2]) << 8;
    std::uint32_t value;
    std::memcpy(&value, data + at + 3, 4);
    if (kind & 0x10) {
      run.push_back({offset & 0x3FFF, value});
      continue;
    }
    if (kind & 0x20) {
      if (!run.empty()) send();
      if (block.empty()) block_at = offset & 0x3FFC;
      block.push_back(value);
      continue;
    }
    send();
    const int width = 1 << ((kind >> 2) % 3);
    const std::uint32_t off = (offset & 0x3FFF) & ~std::uint32_t(width - 1);
    switch (kind & 3) {
      case 0: (void)e.machine->phys().read(base + off, width); break;
      case 1: e.machine->phys().write(base + off, width, value); break;
      case 2: (void)e.card.cfg_read8(std::uint8_t(offset)); break;
      default: e.card.cfg_write8(std::uint8_t(offset), std::uint8_t(value)); break;
    }
  }
  send();
  // Let what the writes started (presents, bus DMA slices, busy ends) run.
  e.machine->advance_to(e.machine->clock().now() + pc::ms_to_ticks(20));
  (void)e.card.scanout();
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  return {
      // Window mode, general-write group of a fill, status reads.
      records({{5, 0x1E54, 0x00}, {5, 0x1E54, 0x01}, {5, 0x0000, 0x00000007}, {5, 0x0000, 0x12345678},
               {5, 0x0000, 0}, {5, 0x0000, 0}, {5, 0x0000, 0}, {4, 0x1E10, 0}, {4, 0x1E54, 0}}),
      // Engine registers: a clipped fill started through the start offset.
      records({{9, 0x1CA0, 0}, {9, 0x1CA4, 639}, {9, 0x1C90, 10}, {9, 0x1C5C, 20}, {9, 0x1CA8, 5},
               {9, 0x1CAC, 100}, {9, 0x1C24, 0x5A5A5A5A}, {9, 0x1D00, 0x000C0004}, {8, 0x1C00, 0}}),
      // RAMDAC bytes, the cursor registers and palette writes.
      records({{1, 0x3C00, 0}, {1, 0x3C04, 63}, {1, 0x3C04, 0}, {1, 0x3C04, 32}, {1, 0x3C18, 1},
               {1, 0x3C1C, 0x40}, {0, 0x3C08, 0}, {1, 0x3C28, 3}}),
      // Bus DMA started with nothing programmed, byte access to a dword register, unlisted offsets.
      records({{1, 0x1E54, 0x02}, {0, 0x1E54, 0}, {1, 0x1C00, 0xFF}, {9, 0x2FFC, 1}, {8, 0x3FFC, 0}}),
      // A fill's registers and its start as one run with a board register and a byte lane among them,
      // then a window block of a group that starts another.
      records({{0x19, 0x1CA0, 0}, {0x19, 0x1CA4, 639}, {0x19, 0x1C90, 10}, {0x19, 0x1C5C, 8},
               {0x19, 0x1E18, 1}, {0x19, 0x1CA8, 5}, {0x19, 0x1CAD, 1}, {0x19, 0x1C24, 0x5A5A5A5A},
               {0x19, 0x1D00, 0x000C0004},
               {5, 0x1E54, 0x01}, {0x20, 0x0000, 0x402B2A24}, {0x20, 0, 20}, {0x20, 0, 30}, {0x20, 0, 200},
               {0x20, 0, 0x000C0004}, {4, 0x1E10, 0}}),
      // A batch as the library sends it: a window block of groups (span and row, colour steps), then the
      // fill's edge registers and its start as a run, taken in one call; a second block and run whose fill
      // draws into the shown picture.
      records({{5, 0x1E54, 0x00}, {5, 0x1E54, 0x01}, {0x20, 0x0000, 0x14242B2A}, {0x20, 0, 5}, {0x20, 0, 60},
               {0x20, 0, 12}, {0x20, 0, 0}, {0x20, 0, 0x37363332}, {0x20, 0, 0x100}, {0x20, 0, 0x80}, {0x20, 0, 7},
               {0x20, 0, 9}, {0x19, 0x1C60, 6}, {0x19, 0x1C6C, 6}, {0x19, 0x1C68, 0xFFFFFFFE},
               {0x19, 0x1C64, 0xFFFFFFFE}, {0x19, 0x1C58, 0x80000000}, {0x19, 0x1D5C, 6},
               {0x20, 0x0000, 0x14242B2A}, {0x20, 0, 0}, {0x20, 0, 300}, {0x20, 0, 2}, {0x20, 0, 0},
               {0x19, 0x1CA0, 0}, {0x19, 0x1CA4, 639}, {0x19, 0x1D5C, 40}, {4, 0x1E10, 0}}),
      // Configuration space: identity, BAR writes, command register.
      records({{2, 0x00, 0}, {3, 0x04, 0x07}, {3, 0x10, 0xFF}, {2, 0x10, 0}, {3, 0x40, 0x04}}),
  };
}
