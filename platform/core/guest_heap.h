// First-fit allocators over guest RAM: the flat heap and conventional DOS memory.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pc {

class GuestMemory;

// The heap's free blocks in address order, each subtree knowing its largest block, so that the lowest
// block of at least a given size is found in logarithmic time (a treap whose priorities come from the
// addresses, so the same calls always build the same tree).
class FreeBlocks {
 public:
  struct Found {
    uint32_t addr, size;
  };
  void insert(uint32_t addr, uint32_t size);
  void erase(uint32_t addr);
  // Moves or resizes the block at `addr`; the block must keep its place in address order.
  void change(uint32_t addr, uint32_t new_addr, uint32_t new_size);
  std::optional<Found> at(uint32_t addr) const;     // the block starting at addr
  std::optional<Found> below(uint32_t addr) const;  // the last block starting before addr
  // The lowest block with room for `need` bytes starting at an `align`-aligned address.
  std::optional<Found> first_fit(uint64_t need, uint64_t align) const;
  uint32_t largest() const { return root_ < 0 ? 0 : nodes_[size_t(root_)].max; }
  uint64_t total() const { return total_; }

 private:
  struct Node {
    uint32_t addr, size, max, prio;
    int32_t left, right;
  };
  Node& n(int32_t i) { return nodes_[size_t(i)]; }
  const Node& n(int32_t i) const { return nodes_[size_t(i)]; }
  void pull(int32_t i);
  void split(int32_t t, uint32_t addr, int32_t& lo, int32_t& hi);  // lo: blocks below addr
  int32_t merge(int32_t a, int32_t b);
  bool change_in(int32_t t, uint32_t addr, uint32_t new_addr, uint32_t new_size);
  std::optional<Found> fit_in(int32_t t, uint64_t need, uint64_t align) const;
  std::vector<Node> nodes_;
  std::vector<int32_t> spare_;  // node slots free for reuse
  int32_t root_ = -1;
  uint64_t total_ = 0;
};

// The program's heap in guest memory. First fit by address (low first), 16-byte granularity,
// coalescing; metadata lives on the host so a guest overrun cannot corrupt it, and guard bytes
// after each block are checked when the block is freed.
class GuestHeap {
 public:
  static constexpr uint32_t kGrain = 16;
  static constexpr uint32_t kGuard = 16;

  GuestHeap(GuestMemory& mem, uint32_t base, uint32_t size);

  // 0 when the request cannot be met (or a fault hook says to fail).
  uint32_t alloc(uint32_t size, uint32_t align = kGrain);
  // A block its caller frees before its next heap call: the same address, guard bytes, serial number
  // and refusals as alloc, but the free list and the block table learn of it only if any other heap
  // call comes first (that call enters it as alloc would have). Freed at once, it costs no table work.
  uint32_t alloc_scratch(uint32_t size);
  void free(uint32_t addr);  // 0 is ignored; an unknown address or a broken guard is a GuestFault
  uint32_t realloc(uint32_t addr, uint32_t size);

  uint32_t largest_free();
  uint32_t total_free() const;
  struct Block {
    uint32_t addr, size;
  };
  // The live block containing addr (debug bounds checks).
  std::optional<Block> block_of(uint32_t addr) const;
  size_t live_blocks() const { return used_.size() + (scratch_.addr ? 1 : 0); }
  uint32_t base() const { return base_; }
  uint32_t size() const { return size_; }

  // Fault injection: asked before each allocation with (serial number from 1, size); true fails it.
  void set_fail_hook(std::function<bool(uint64_t, uint32_t)> hook) { fail_hook_ = std::move(hook); }
  // Where the guest's faults go (a broken guard, a block the heap never gave out): by default a GuestFault
  // is thrown. A handler that returns lets the call go on as far as it safely can: the broken block is freed
  // all the same, an unknown one left alone, a realloc of one refused.
  void set_fault_handler(std::function<void(const std::string&)> handler) {
    fault_handler_ = std::move(handler);
  }

 private:
  GuestMemory& mem_;
  uint32_t base_, size_;
  FreeBlocks free_;
  struct Used {
    uint32_t size;  // as requested
    uint32_t span;  // round_up(size + guard): the cells the block covers
  };
  std::map<uint32_t, Used> used_;
  // A block placed but not yet entered in free_ and used_: the free block it was cut from, where it
  // starts, its requested size and its span. addr 0: none.
  struct Placed {
    uint32_t fit_addr = 0, fit_size = 0, addr = 0, size = 0, span = 0;
  };
  Placed place(uint32_t size, uint32_t align);  // finds the block and writes its guard bytes
  void enter(const Placed& b);                   // records it in free_ and used_
  void settle();                                 // enters the scratch block, if any
  bool guard_whole(uint32_t addr, uint32_t size, uint32_t span) const;
  void fault(const std::string& what) const;
  Placed scratch_;
  uint64_t serial_ = 0;
  // The blocks block_of found last, most recent first: lookups keep coming back to the same few
  // buffers. A block stays as it is until freed, so only free forgets them.
  mutable std::array<Block, 8> found_{};
  std::function<bool(uint64_t, uint32_t)> fail_hook_;
  std::function<void(const std::string&)> fault_handler_;
};

// Conventional memory blocks of DPMI 0100h-0102h, in paragraphs.
class DosMemory {
 public:
  DosMemory(uint16_t first_seg, uint16_t end_seg) : first_(first_seg), end_(end_seg) {}

  struct Result {
    bool ok;
    uint16_t seg;      // on success
    uint16_t largest;  // on failure: the largest free block in paragraphs
  };
  Result alloc(uint16_t paras);
  bool free(uint16_t seg);
  Result resize(uint16_t seg, uint16_t paras);
  uint16_t largest() const;
  size_t live_blocks() const { return used_.size(); }
  // Test hook: the next allocation is placed at this segment if it fits there.
  void place_next_at(uint16_t seg) { forced_ = seg; }
  std::optional<uint16_t> size_of(uint16_t seg) const;

 private:
  bool fits_at(uint16_t seg, uint16_t paras, uint16_t ignore = 0) const;
  uint16_t first_, end_;
  std::map<uint16_t, uint16_t> used_;  // seg -> paragraphs
  std::optional<uint16_t> forced_;
};

}  // namespace pc
