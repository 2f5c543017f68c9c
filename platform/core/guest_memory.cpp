// Reservation and protection of the guest's linear address space.
#include "platform/core/guest_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace pc {

GuestMemory::GuestMemory() {
  // PROT_NONE with MAP_NORESERVE takes address space only; pages become usable only through
  // protect.
  void* p = ::mmap(nullptr, kSpace, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error("cannot reserve 4 GiB of address space for guest memory");
  base_ = static_cast<uint8_t*>(p);
}

namespace {
// Each half of the scratch holds any span of the guest's space, page aligned.
constexpr uint64_t kScratchHalf = GuestMemory::kScratchBytes;
static_assert(kScratchHalf % GuestMemory::kPage == 0);
}  // namespace

GuestMemory::~GuestMemory() {
  if (base_) ::munmap(base_, kSpace);
  if (scratch_) ::munmap(scratch_, 2 * kScratchHalf);
}

uint8_t* GuestMemory::scratch(uint64_t bytes, bool write) {
  // The span check comes first, so an oversized request reserves nothing.
  if (bytes > kScratchBytes) throw std::length_error("a span larger than the guest's space has no scratch");
  if (!scratch_) {
    void* p = ::mmap(nullptr, 2 * kScratchHalf, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("cannot reserve address space for guest faults' scratch");
    scratch_ = static_cast<uint8_t*>(p);
  }
  // Rounded to whole pages, at least one: both 1 and 4096 give 4096, and 4097 gives 8192.
  const uint64_t span = (std::max<uint64_t>(bytes, 1) + kPage - 1) / kPage * kPage;
  uint8_t* const half = write ? scratch_ + kScratchHalf : scratch_;
  uint64_t& open = write ? writable_open_ : zeros_open_;
  // Pages open as spans ask for them and stay so: a span handed out earlier stays usable.
  if (span > open) {
    // Protection only widens: a span no larger than what is already open changes nothing.
    if (::mprotect(half, span, write ? PROT_READ | PROT_WRITE : PROT_READ) != 0)
      throw std::runtime_error("mprotect of guest faults' scratch failed");
    open = span;
  }
  if (write) {
    // Zeros again where the last span to write was: small spans by hand, large ones given back to the
    // system, which maps zeros there at their next touch.
    if (written_ <= 64 * 1024)
      std::memset(half, 0, written_);
    else
      ::madvise(half, written_, MADV_DONTNEED);
    // The requested bytes are what the next writable span clears; on the first call written_ is 0,
    // so nothing is cleared.
    written_ = bytes;
  }
  return half;
}

void GuestMemory::protect(uint32_t base, uint32_t size, Kind kind) {
  if (size == 0) return;
  if (base % kPage || size % kPage) throw std::logic_error("guest memory ranges are page aligned");
  int prot = kind == Kind::Ram ? PROT_READ | PROT_WRITE : kind == Kind::Rom ? PROT_READ : PROT_NONE;
  if (::mprotect(base_ + base, size, prot) != 0) throw std::runtime_error("mprotect of guest memory failed");
  // size - 1 keeps the top page in range: base 0xFFFFF000 with size 0x1000 gives last 0xFFFFFFFF.
  uint32_t last = base + (size - 1);
  std::vector<Range> out;
  // Ranges overlapping the new one are cut down to their parts outside it, so the list stays
  // disjoint once the new range is added.
  for (const Range& r : ranges_) {
    if (r.last < base || r.first > last) {
      out.push_back(r);
      continue;
    }
    if (r.first < base) out.push_back({r.first, base - 1, r.kind});
    if (r.last > last) out.push_back({last + 1, r.last, r.kind});
  }
  out.push_back({base, last, kind});
  std::sort(out.begin(), out.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
  ranges_ = std::move(out);
}

void GuestMemory::make_ram(uint32_t base, uint32_t size) { protect(base, size, Kind::Ram); }
void GuestMemory::make_rom(uint32_t base, uint32_t size) { protect(base, size, Kind::Rom); }

void GuestMemory::write_rom(uint32_t addr, const void* src, size_t n) {
  if (n == 0) return;
  uint32_t first = addr & ~(kPage - 1);
  // Rounding is done in 64 bits so that the top page does not wrap; the result is the page end
  // past the write.
  uint32_t end = uint32_t((uint64_t(addr) + n + kPage - 1) & ~uint64_t(kPage - 1));
  // The whole span must be ROM before any protection changes.
  if (kind_of(addr, uint32_t(n)) != Kind::Rom) throw std::logic_error("write_rom outside ROM");
  ::mprotect(base_ + first, end - first, PROT_READ | PROT_WRITE);
  std::memcpy(base_ + addr, src, n);
  ::mprotect(base_ + first, end - first, PROT_READ);
}

GuestMemory::Kind GuestMemory::kind_of(uint32_t addr, uint32_t size) const {
  if (size == 0) size = 1;
  uint64_t last = uint64_t(addr) + size - 1;
  if (last >= kSpace) return Kind::None;
  // The range found last answers when it holds the whole span, and no search is needed.
  if (last_range_ < ranges_.size()) {
    const Range& r = ranges_[last_range_];
    if (r.first <= addr && last <= r.last) return r.kind;
  }
  // The range just before the first one starting after addr is the only one that can hold addr.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), addr,
                             [](uint32_t a, const Range& r) { return a < r.first; });
  if (it == ranges_.begin()) return Kind::None;
  --it;
  // The cache moves to the range holding addr even when the span later fails.
  last_range_ = size_t(it - ranges_.begin());
  Kind k = it->kind;
  // A span may cross into the next range of the same kind.
  while (it->last < last) {
    auto next = it + 1;
    // Two make_ram calls for [0, 0xFFF] and [0x1000, 0x1FFF] leave adjacent RAM ranges, so
    // 0xFF0..0x100F is RAM. A gap or a change of kind gives None.
    if (next == ranges_.end() || next->first != it->last + 1 || next->kind != k) return Kind::None;
    it = next;
  }
  return k;
}

uint32_t GuestMemory::linear(const void* p) const {
  // The check comes before the subtraction, so a foreign pointer never yields an address.
  if (!contains(p)) throw GuestFault("host pointer outside guest memory used as a guest address");
  return uint32_t(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base_));
}

}  // namespace pc
