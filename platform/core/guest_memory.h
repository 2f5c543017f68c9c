// The guest's 32-bit linear address space: a 4 GiB host reservation in which linear = physical.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace pc {

// Thrown when the guest does something a real machine would fault on.
struct GuestFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class GuestMemory {
 public:
  static constexpr uint64_t kSpace = 1ull << 32;
  static constexpr uint32_t kPage = 4096;

  GuestMemory();
  ~GuestMemory();
  GuestMemory(const GuestMemory&) = delete;
  GuestMemory& operator=(const GuestMemory&) = delete;

  // Page-granular protection. RAM is read/write, ROM read-only, everything else stays inaccessible
  // so that a stray host access faults at once instead of reading garbage.
  void make_ram(uint32_t base, uint32_t size);
  void make_rom(uint32_t base, uint32_t size);
  // Fills ROM contents (ROM images are written by the platform, never by the program).
  void write_rom(uint32_t addr, const void* src, size_t n);

  bool is_ram(uint32_t addr, uint32_t size = 1) const {
    const Kind k = cached_kind(addr, size);
    return k == Kind::Ram || (k == Kind::None && kind_of(addr, size) == Kind::Ram);
  }
  bool is_readable(uint32_t addr, uint32_t size = 1) const {
    return cached_kind(addr, size) != Kind::None || kind_of(addr, size) != Kind::None;
  }
  // Whether [addr, addr + bytes) may surely be read (or written): false also where only the full check
  // can tell. The accessors' inline path; 0 bytes, a span past the end or of the whole space (whose size
  // no 32-bit count holds) are for the full check.
  bool surely_allows(uint32_t addr, uint64_t bytes, bool write) const {
    if (bytes == 0 || bytes >= kSpace || bytes > kSpace - addr) return false;
    const Kind k = cached_kind(addr, uint32_t(bytes));
    return write ? k == Kind::Ram : k != Kind::None;
  }

  uint8_t* host(uint32_t linear) const { return base_ + linear; }
  bool contains(const void* p) const {
    auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(base_);
    return a >= b && a - b < kSpace;
  }
  // The linear address of a host pointer into guest memory; a foreign pointer is a GuestFault.
  uint32_t linear(const void* p) const;

  // An address no guest memory ever holds (the heap stops short of the last page): what a foreign pointer
  // stands for once its fault has become the run's stop, so every access through it faults again.
  static constexpr uint32_t kNowhere = 0xFFFFFFFFu;
  // Host memory apart from the guest's that an access the guest may not make goes to when it must still
  // complete (a fault found while the run's end is held): `bytes` (up to kScratchBytes) that read as zeros
  // and that the guest never sees. A span to read is never written; a span to write is cleared again when
  // the next one is handed out, so what one dropped write left is not what the next access finds. Reserved
  // at the first use. A larger span has no scratch: std::length_error.
  static constexpr uint64_t kScratchBytes = kSpace;  // the most any guest access can cover
  uint8_t* scratch(uint64_t bytes, bool write);

 private:
  enum class Kind : uint8_t { None, Ram, Rom };
  struct Range {
    uint32_t first, last;  // inclusive
    Kind kind;
  };
  void protect(uint32_t base, uint32_t size, Kind kind);
  Kind kind_of(uint32_t addr, uint32_t size) const;
  // The kind of the range the last lookup found when it holds the whole span, else None (look it up).
  Kind cached_kind(uint32_t addr, uint32_t size) const {
    const uint64_t last = uint64_t(addr) + (size ? size : 1) - 1;
    if (last_range_ >= ranges_.size()) return Kind::None;
    const Range& r = ranges_[last_range_];
    return r.first <= addr && last <= r.last ? r.kind : Kind::None;
  }

  uint8_t* base_ = nullptr;
  // The scratch: a read-only half of zeros, then a writable half; each opened as far as a span asked.
  uint8_t* scratch_ = nullptr;
  uint64_t zeros_open_ = 0, writable_open_ = 0;
  uint64_t written_ = 0;  // bytes of the writable half the last span to write covered
  std::vector<Range> ranges_;  // sorted, disjoint
  mutable size_t last_range_ = 0;  // the range the last lookup found (lookups cluster)
};

}  // namespace pc
