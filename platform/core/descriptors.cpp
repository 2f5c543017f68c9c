// Local descriptor table.
#include "platform/core/descriptors.h"

#include "platform/core/types.h"

namespace pc {

// Both built-in entries are marked system and span the whole 4 GiB from base 0, so free, set_base
// and set_limit refuse them.
Descriptors::Descriptors() {
  table_[index_of(kHostCode)] = {true, true, 0, 0xFFFFFFFFu};
  table_[index_of(kFlatData)] = {true, true, 0, 0xFFFFFFFFu};
}

std::optional<uint16_t> Descriptors::alloc(uint32_t base, uint32_t limit) {
  // Slot 0 is never handed out; the first absent slot from 1 up is taken, and nullopt means the
  // table is full.
  for (int i = 1; i < kCount; ++i) {
    if (!table_[i].present) {
      table_[i] = {true, false, base, limit};
      return selector_of(i);
    }
  }
  return std::nullopt;
}

bool Descriptors::valid(uint16_t sel) const {
  // Only selectors with bit 2 set (the local-table bit) can name an entry here.
  return (sel & 4) && table_[index_of(sel)].present;
}

bool Descriptors::free(uint16_t sel) {
  if (!valid(sel) || table_[index_of(sel)].system) return false;
  // Clearing the entry marks it absent, so alloc can reuse it.
  table_[index_of(sel)] = {};
  return true;
}

bool Descriptors::set_base(uint16_t sel, uint32_t base) {
  if (!valid(sel) || table_[index_of(sel)].system) return false;
  table_[index_of(sel)].base = base;
  return true;
}

bool Descriptors::set_limit(uint16_t sel, uint32_t limit) {
  if (!valid(sel) || table_[index_of(sel)].system) return false;
  table_[index_of(sel)].limit = limit;
  return true;
}

// Counts only entries from alloc, not the built-in system ones.
int Descriptors::live_allocated() const {
  int n = 0;
  for (const Entry& e : table_)
    if (e.present && !e.system) ++n;
  return n;
}

}  // namespace pc
