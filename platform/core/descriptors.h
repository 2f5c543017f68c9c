// The local descriptor table: selectors with base and limit, resolved by the far accessors.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace pc {

class Descriptors {
 public:
  static constexpr int kCount = 8192;
  Descriptors();

  // Selector value for an LDT index (table indicator set, privilege 3).
  static constexpr uint16_t selector_of(int index) { return uint16_t(index << 3 | 7); }
  static constexpr int index_of(uint16_t sel) { return sel >> 3; }

  std::optional<uint16_t> alloc(uint32_t base = 0, uint32_t limit = 0);  // nullopt when the table is full
  bool free(uint16_t sel);
  bool valid(uint16_t sel) const;
  bool set_base(uint16_t sel, uint32_t base);
  bool set_limit(uint16_t sel, uint32_t limit);
  uint32_t base(uint16_t sel) const { return table_[index_of(sel)].base; }
  uint32_t limit(uint16_t sel) const { return table_[index_of(sel)].limit; }
  // Linear address of sel:off for an access of `size` bytes; nullopt on an invalid selector or limit.
  std::optional<uint32_t> resolve(uint16_t sel, uint32_t off, uint32_t size) const {
    if (!(sel & 4)) return std::nullopt;
    const Entry& e = table_[index_of(sel)];
    if (!e.present) return std::nullopt;
    if (size == 0) size = 1;
    if (uint64_t(off) + size - 1 > e.limit) return std::nullopt;
    return uint32_t(e.base + off);
  }
  int live_allocated() const;  // descriptors handed out by alloc and not freed

 private:
  struct Entry {
    bool present = false;
    bool system = false;  // power-on descriptors, never freed
    uint32_t base = 0, limit = 0;
  };
  std::array<Entry, kCount> table_{};
};

}  // namespace pc
