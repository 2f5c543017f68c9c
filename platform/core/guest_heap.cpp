// First-fit allocators over guest RAM.
#include "platform/core/guest_heap.h"

#include <algorithm>
#include <cstring>

#include "platform/core/guest_memory.h"

namespace pc {

namespace {
constexpr uint8_t kGuardByte = 0xFD;
// Rounds v up to a multiple of a, which must be nonzero: round_up(33, 16) = 48.
uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// A fixed mix of the address: a balanced tree on average, and the same tree for the same calls.
uint32_t priority_of(uint32_t addr) {
  uint32_t x = addr * 0x9E3779B9u;
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  return x;
}

}  // namespace

// Must run on every node whose size or child links changed, bottom up, since fit_in skips a
// subtree by its max.
void FreeBlocks::pull(int32_t i) {
  Node& t = n(i);
  t.max = t.size;
  if (t.left >= 0) t.max = std::max(t.max, n(t.left).max);
  if (t.right >= 0) t.max = std::max(t.max, n(t.right).max);
}

void FreeBlocks::split(int32_t t, uint32_t addr, int32_t& lo, int32_t& hi) {
  if (t < 0) {
    lo = hi = -1;
    return;
  }
  // Blocks below addr go to lo, the rest (an equal address too) to hi. The recursion rewrites the
  // child link in place, and pull repairs max on the way back up.
  if (n(t).addr < addr) {
    split(n(t).right, addr, n(t).right, hi);
    lo = t;
  } else {
    split(n(t).left, addr, lo, n(t).left);
    hi = t;
  }
  pull(t);
}

// Every address in a must lie below every address in b. The higher priority becomes the root,
// which keeps the priorities in heap order.
int32_t FreeBlocks::merge(int32_t a, int32_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  if (n(a).prio > n(b).prio) {
    n(a).right = merge(n(a).right, b);
    pull(a);
    return a;
  }
  n(b).left = merge(a, n(b).left);
  pull(b);
  return b;
}

void FreeBlocks::insert(uint32_t addr, uint32_t size) {
  int32_t i;
  if (!spare_.empty()) {
    i = spare_.back();
    spare_.pop_back();
  } else {
    i = int32_t(nodes_.size());
    nodes_.emplace_back();
  }
  // A reused slot is overwritten whole, so no link from the node erased there survives.
  n(i) = Node{addr, size, size, priority_of(addr), -1, -1};
  int32_t lo, hi;
  split(root_, addr, lo, hi);
  // After the split, lo, the new node and hi are in address order, as merge requires.
  root_ = merge(merge(lo, i), hi);
  total_ += size;
}

void FreeBlocks::erase(uint32_t addr) {
  int32_t lo, mid, hi;
  // The two splits isolate the node at exactly addr in mid. When no block starts there, mid is
  // empty and total_ is unchanged.
  split(root_, addr, lo, mid);
  split(mid, addr + 1, mid, hi);
  if (mid >= 0) {
    total_ -= n(mid).size;
    spare_.push_back(mid);
  }
  root_ = merge(lo, hi);
}

bool FreeBlocks::change_in(int32_t t, uint32_t addr, uint32_t new_addr, uint32_t new_size) {
  if (t < 0) return false;
  Node& x = n(t);
  bool found;
  if (addr == x.addr) {
    total_ = total_ - x.size + new_size;
    x.addr = new_addr;
    x.size = new_size;
    found = true;
  } else {
    found = change_in(addr < x.addr ? x.left : x.right, addr, new_addr, new_size);
  }
  // Only the nodes on the search path can have a changed max.
  if (found) pull(t);
  return found;
}

void FreeBlocks::change(uint32_t addr, uint32_t new_addr, uint32_t new_size) {
  change_in(root_, addr, new_addr, new_size);
}

std::optional<FreeBlocks::Found> FreeBlocks::at(uint32_t addr) const {
  for (int32_t t = root_; t >= 0;) {
    const Node& x = n(t);
    if (x.addr == addr) return Found{x.addr, x.size};
    t = addr < x.addr ? x.left : x.right;
  }
  return std::nullopt;
}

std::optional<FreeBlocks::Found> FreeBlocks::below(uint32_t addr) const {
  std::optional<Found> best;
  for (int32_t t = root_; t >= 0;) {
    const Node& x = n(t);
    // Each node below addr is a candidate and going right finds a larger one, so the last
    // candidate holds the greatest start below addr.
    if (x.addr < addr) {
      best = Found{x.addr, x.size};
      t = x.right;
    } else {
      t = x.left;
    }
  }
  return best;
}

std::optional<FreeBlocks::Found> FreeBlocks::fit_in(int32_t t, uint64_t need, uint64_t align) const {
  // Subtrees without a block of `need` bytes are passed over whole; an alignment pad can still make a
  // large enough block too small, so the search goes on to the right of one that fails.
  if (t < 0 || n(t).max < need) return std::nullopt;
  const Node& x = n(t);
  // The left subtree goes first, then the node, then the right subtree, so the lowest fitting
  // address wins.
  if (auto f = fit_in(x.left, need, align)) return f;
  // A free block at 0x1010 of 64 bytes with align 64 starts its block at 0x1040, a 48-byte pad. A
  // need of 32 then makes 80 > 64, so it is passed over.
  if (x.size >= need && round_up(x.addr, align) - x.addr + need <= x.size) return Found{x.addr, x.size};
  return fit_in(x.right, need, align);
}

std::optional<FreeBlocks::Found> FreeBlocks::first_fit(uint64_t need, uint64_t align) const {
  return fit_in(root_, need, align);
}

GuestHeap::GuestHeap(GuestMemory& mem, uint32_t base, uint32_t size) : mem_(mem), base_(base), size_(size) {
  // A heap of size 0 has no free block, so every allocation returns 0.
  if (size) free_.insert(base, size);
}

GuestHeap::Placed GuestHeap::place(uint32_t size, uint32_t align) {
  // Counts every attempt, refused or not, scratch ones included; the hook sees 1 first.
  ++serial_;
  if (fail_hook_ && fail_hook_(serial_, size)) return {};
  if (align < kGrain) align = kGrain;
  // Size 20 gives round_up(36, 16) = 48. Size 0 is taken as 1 and still spans 32 bytes, with an
  // address of its own.
  uint64_t need = round_up(uint64_t(size == 0 ? 1 : size) + kGuard, kGrain);
  const auto fit = free_.first_fit(need, align);
  if (!fit) return {};
  const auto addr = uint32_t(round_up(fit->addr, align));
  // Guard bytes fill everything from the requested size to the span: at least kGuard of them,
  // since need >= size + kGuard.
  std::memset(mem_.host(addr + size), kGuardByte, size_t(need - size));
  return {fit->addr, fit->size, addr, size, uint32_t(need)};
}

void GuestHeap::enter(const Placed& b) {
  // A free block at 0x1000 of 0x100 bytes, with the block at 0x1040 spanning 0x30, leaves a pad of
  // 0x40 and a rest of 0x90 at 0x1070.
  const uint64_t pad = b.addr - b.fit_addr, rest = b.fit_size - pad - b.span;
  // The block keeps its place in address order when what is left of it stays at or after its start.
  if (pad) {
    free_.change(b.fit_addr, b.fit_addr, uint32_t(pad));
    if (rest) free_.insert(b.addr + b.span, uint32_t(rest));
  } else if (rest) {
    // With no pad, the node moves up to the rest's start; nothing lies between the two, so order
    // holds.
    free_.change(b.fit_addr, b.addr + b.span, uint32_t(rest));
  } else {
    free_.erase(b.fit_addr);
  }
  used_[b.addr] = Used{b.size, b.span};
}

void GuestHeap::settle() {
  if (!scratch_.addr) return;
  enter(scratch_);
  scratch_ = {};
}

uint32_t GuestHeap::alloc(uint32_t size, uint32_t align) {
  // Enters a pending scratch block first; otherwise place could hand out its cells again.
  settle();
  const Placed b = place(size, align);
  if (b.addr) enter(b);
  return b.addr;
}

uint32_t GuestHeap::alloc_scratch(uint32_t size) {
  settle();
  scratch_ = place(size, kGrain);
  return scratch_.addr;
}

bool GuestHeap::guard_whole(uint32_t addr, uint32_t size, uint32_t span) const {
  for (uint32_t i = size; i < span; ++i)
    if (*mem_.host(addr + i) != kGuardByte) return false;
  return true;
}

void GuestHeap::fault(const std::string& what) const {
  if (!fault_handler_) throw GuestFault(what);
  fault_handler_(what);
}

void GuestHeap::free(uint32_t addr) {
  if (addr == 0) return;
  constexpr const char* kOverrun = "heap block overrun detected at free";
  // A scratch block freed before any other call was never entered, so forgetting it is enough.
  if (addr == scratch_.addr) {
    const bool whole = guard_whole(addr, scratch_.size, scratch_.span);
    scratch_ = {};
    // scratch_ is cleared before the fault, so a thrown GuestFault still leaves the block freed.
    if (!whole) fault(kOverrun);
    return;
  }
  // Enters a pending scratch block so that used_ and free_ are complete before the lookup and the
  // coalescing.
  settle();
  auto it = used_.find(addr);
  if (it == used_.end()) {
    fault("free of a block the heap never gave out");
    return;
  }
  const uint32_t span = it->second.span;
  // The block's cells are the heap's again whatever the program wrote over its guard: its records are
  // kept on the host, out of the overrun's reach.
  const bool whole = guard_whole(addr, it->second.size, span);
  used_.erase(it);
  // Forget the block, keeping the rest in order with the empty slots last.
  auto gone = std::remove_if(found_.begin(), found_.end(), [addr](const Block& b) { return b.addr == addr; });
  std::fill(gone, found_.end(), Block{});
  // Joined with the free blocks it touches, which keeps every free block apart from the next.
  const auto prev = free_.below(addr);
  // The sum is taken in 64 bits so that a block ending at 4 GiB cannot wrap around.
  const bool joins_prev = prev && uint64_t(prev->addr) + prev->size == addr;
  const auto next = free_.at(addr + span);
  if (joins_prev) {
    // Freeing 0x1040 (span 0x30) between free blocks 0x1000 (0x40) and 0x1070 (0x20) erases 0x1070
    // and grows 0x1000 to 0x90.
    if (next) free_.erase(next->addr);
    free_.change(prev->addr, prev->addr, prev->size + span + (next ? next->size : 0));
  } else if (next) {
    free_.change(next->addr, addr, span + next->size);
  } else {
    free_.insert(addr, span);
  }
  // The fault comes only after the cells are back in the free tree, so a throw leaves the heap
  // consistent.
  if (!whole) fault(kOverrun);
}

uint32_t GuestHeap::realloc(uint32_t addr, uint32_t size) {
  if (addr == 0) return alloc(size);
  settle();
  auto it = used_.find(addr);
  if (it == used_.end()) {
    fault("realloc of a block the heap never gave out");
    return 0;
  }
  uint32_t old = it->second.size;
  // Always a fresh block, even when shrinking. When it is refused, the old block stays live and
  // untouched.
  uint32_t fresh = alloc(size);
  if (!fresh) return 0;
  std::memmove(mem_.host(fresh), mem_.host(addr), std::min(old, size));
  // This free checks the old block's guard, so it can fault after the data has been moved.
  free(addr);
  return fresh;
}

uint32_t GuestHeap::largest_free() {
  settle();
  const uint32_t best = free_.largest();
  // A 48-byte free block reports 32, since size 32 needs exactly round_up(48, 16) = 48 bytes.
  return best > kGuard ? best - kGuard : 0;
}

// The scratch span is still inside free_ because it was never entered, so it is subtracted here;
// with no scratch it is 0.
uint32_t GuestHeap::total_free() const { return uint32_t(free_.total() - scratch_.span); }

std::optional<GuestHeap::Block> GuestHeap::block_of(uint32_t addr) const {
  // An address below base_ wraps around in the unsigned subtraction and fails the same test.
  if (addr - base_ >= size_) return std::nullopt;  // no block lies outside the heap
  // A zero-size block counts as one byte, so its own address finds it.
  if (scratch_.addr && addr - scratch_.addr < std::max<uint32_t>(scratch_.size, 1))
    return Block{scratch_.addr, scratch_.size};
  // The remembered blocks, most recently found first. An empty slot has address 0, where no block of a
  // heap above address 0 starts.
  for (size_t i = 0; i < found_.size(); ++i) {
    const Block b = found_[i];
    if (b.addr == 0) break;
    if (addr - b.addr < std::max<uint32_t>(b.size, 1)) {
      // Shifts entries 0..i-1 one slot back to move the hit to the front.
      std::copy_backward(found_.begin(), found_.begin() + ptrdiff_t(i), found_.begin() + ptrdiff_t(i) + 1);
      found_[0] = b;
      return b;
    }
  }
  // The block with the greatest start at or below addr is the only one that can contain it.
  auto it = used_.upper_bound(addr);
  if (it == used_.begin()) return std::nullopt;
  --it;
  if (addr - it->first >= std::max<uint32_t>(it->second.size, 1)) return std::nullopt;
  const Block b{it->first, it->second.size};
  // A new find goes to the front, and the oldest entry drops off the end.
  std::copy_backward(found_.begin(), found_.end() - 1, found_.end());
  found_[0] = b;
  return b;
}

bool DosMemory::fits_at(uint16_t seg, uint16_t paras, uint16_t ignore) const {
  // Sums are taken in 32 bits so that seg + paras cannot wrap. The block at ignore is left out, so
  // resize does not collide with itself.
  if (seg < first_ || uint32_t(seg) + paras > end_) return false;
  for (auto& [s, n] : used_) {
    if (s == ignore) continue;
    if (uint32_t(seg) < uint32_t(s) + n && uint32_t(s) < uint32_t(seg) + paras) return false;
  }
  return true;
}

DosMemory::Result DosMemory::alloc(uint16_t paras) {
  if (paras == 0) return {false, 0, largest()};
  if (forced_) {
    uint16_t seg = *forced_;
    // The forced segment is used up either way; if the block does not fit there, ordinary first
    // fit follows.
    forced_.reset();
    if (fits_at(seg, paras)) {
      used_[seg] = paras;
      return {true, seg, 0};
    }
  }
  uint32_t cur = first_;
  for (auto& [s, n] : used_) {
    // cur is where the used memory seen so far ends. With first_ 0x100, a block 0x100+0x10 and one
    // at 0x180, a request of 0x40 stops at the 0x70-paragraph gap and gets 0x110.
    if (s >= cur && s - cur >= paras) break;
    cur = std::max<uint32_t>(cur, uint32_t(s) + n);
  }
  if (cur + paras > end_) return {false, 0, largest()};
  used_[uint16_t(cur)] = paras;
  return {true, uint16_t(cur), 0};
}

bool DosMemory::free(uint16_t seg) { return used_.erase(seg) == 1; }

DosMemory::Result DosMemory::resize(uint16_t seg, uint16_t paras) {
  auto it = used_.find(seg);
  if (it == used_.end()) return {false, 0, 0};
  if (!fits_at(seg, paras, seg)) {
    // Room is the count of paragraphs from seg to the next block above it, or to end_, which the
    // failure reports.
    uint32_t room = end_ - seg;
    for (auto& [s, n] : used_)
      if (s > seg) room = std::min<uint32_t>(room, s - seg);
    return {false, 0, uint16_t(std::min<uint32_t>(room, 0xFFFF))};
  }
  it->second = paras;
  return {true, seg, 0};
}

uint16_t DosMemory::largest() const {
  uint32_t best = 0, cur = first_;
  for (auto& [s, n] : used_) {
    // Adds the gap before each block; the gap after the last block is added after the loop.
    if (s > cur) best = std::max<uint32_t>(best, s - cur);
    cur = std::max<uint32_t>(cur, uint32_t(s) + n);
  }
  if (end_ > cur) best = std::max<uint32_t>(best, end_ - cur);
  return uint16_t(std::min<uint32_t>(best, 0xFFFF));
}

std::optional<uint16_t> DosMemory::size_of(uint16_t seg) const {
  auto it = used_.find(seg);
  if (it == used_.end()) return std::nullopt;
  return it->second;
}

}  // namespace pc
