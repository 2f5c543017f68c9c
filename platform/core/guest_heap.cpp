// First-fit allocators over guest RAM.
#include "platform/core/guest_heap.h"

#include <algorithm>
#include <cstring>

#include "platform/core/guest_memory.h"

namespace pc {

namespace {
constexpr uint8_t kGuardByte = 0xFD;
uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }
}  // namespace

GuestHeap::GuestHeap(GuestMemory& mem, uint32_t base, uint32_t size) : mem_(mem), base_(base), size_(size) {
  if (size) free_[base] = size;
}

uint32_t GuestHeap::alloc(uint32_t size, uint32_t align) {
  ++serial_;
  if (fail_hook_ && fail_hook_(serial_, size)) return 0;
  if (align < kGrain) align = kGrain;
  uint64_t need = round_up(uint64_t(size == 0 ? 1 : size) + kGuard, kGrain);
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    uint64_t start = round_up(it->first, align);
    uint64_t pad = start - it->first;
    if (pad + need > it->second) continue;
    uint32_t fbase = it->first, fsize = it->second;
    free_.erase(it);
    if (pad) free_[fbase] = uint32_t(pad);
    uint64_t rest = fsize - pad - need;
    if (rest) free_[uint32_t(start + need)] = uint32_t(rest);
    auto addr = uint32_t(start);
    used_[addr] = size;
    span_[addr] = uint32_t(need);
    std::memset(mem_.host(addr + size), kGuardByte, size_t(need - size));
    return addr;
  }
  return 0;
}

void GuestHeap::free(uint32_t addr) {
  if (addr == 0) return;
  auto it = used_.find(addr);
  if (it == used_.end()) throw GuestFault("free of a block the heap never gave out");
  uint32_t size = it->second, span = span_[addr];
  for (uint32_t i = size; i < span; ++i)
    if (*mem_.host(addr + i) != kGuardByte) throw GuestFault("heap block overrun detected at free");
  used_.erase(it);
  span_.erase(addr);
  // Forget the block, keeping the rest in order with the empty slots last.
  auto gone = std::remove_if(found_.begin(), found_.end(), [addr](const Block& b) { return b.addr == addr; });
  std::fill(gone, found_.end(), Block{});
  uint32_t start = addr, len = span;
  auto next = free_.lower_bound(start);
  if (next != free_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      start = prev->first;
      len += prev->second;
      free_.erase(prev);
    }
  }
  next = free_.find(addr + span);
  if (next != free_.end()) {
    len += next->second;
    free_.erase(next);
  }
  free_[start] = len;
}

uint32_t GuestHeap::realloc(uint32_t addr, uint32_t size) {
  if (addr == 0) return alloc(size);
  auto it = used_.find(addr);
  if (it == used_.end()) throw GuestFault("realloc of a block the heap never gave out");
  uint32_t old = it->second;
  uint32_t fresh = alloc(size);
  if (!fresh) return 0;
  std::memmove(mem_.host(fresh), mem_.host(addr), std::min(old, size));
  free(addr);
  return fresh;
}

uint32_t GuestHeap::largest_free() const {
  uint32_t best = 0;
  for (auto& [a, s] : free_) best = std::max(best, s);
  return best > kGuard ? best - kGuard : 0;
}

uint32_t GuestHeap::total_free() const {
  uint64_t sum = 0;
  for (auto& [a, s] : free_) sum += s;
  return uint32_t(sum);
}

std::optional<GuestHeap::Block> GuestHeap::block_of(uint32_t addr) const {
  if (addr - base_ >= size_) return std::nullopt;  // no block lies outside the heap
  // The remembered blocks, most recently found first. An empty slot has address 0, where no block of a
  // heap above address 0 starts.
  for (size_t i = 0; i < found_.size(); ++i) {
    const Block b = found_[i];
    if (b.addr == 0) break;
    if (addr - b.addr < std::max<uint32_t>(b.size, 1)) {
      std::copy_backward(found_.begin(), found_.begin() + ptrdiff_t(i), found_.begin() + ptrdiff_t(i) + 1);
      found_[0] = b;
      return b;
    }
  }
  auto it = used_.upper_bound(addr);
  if (it == used_.begin()) return std::nullopt;
  --it;
  if (addr - it->first >= std::max<uint32_t>(it->second, 1)) return std::nullopt;
  const Block b{it->first, it->second};
  std::copy_backward(found_.begin(), found_.end() - 1, found_.end());
  found_[0] = b;
  return b;
}

bool DosMemory::fits_at(uint16_t seg, uint16_t paras, uint16_t ignore) const {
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
    forced_.reset();
    if (fits_at(seg, paras)) {
      used_[seg] = paras;
      return {true, seg, 0};
    }
  }
  uint32_t cur = first_;
  for (auto& [s, n] : used_) {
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
