// The machine's event log.
#include "platform/core/log.h"

#include <cstdio>

namespace pc {

void Log::add(Entry e) {
  if (!enabled(e.kind)) return;
  ring_.push_back(std::move(e));
  while (ring_.size() > capacity_) ring_.pop_front();
}

std::vector<Log::Entry> Log::last(size_t n) const {
  size_t from = ring_.size() > n ? ring_.size() - n : 0;
  return {ring_.begin() + std::ptrdiff_t(from), ring_.end()};
}

const char* Log::name(Kind k) {
  static constexpr const char* kNames[] = {"port", "mmio", "svc", "irq", "file", "bda", "warn"};
  return kNames[size_t(k)];
}

std::string Log::format(const Entry& e) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%12llu %-4s %08x/%u = %08x d%u ", static_cast<unsigned long long>(e.time),
                name(e.kind), e.addr, e.width, e.value, e.isr_depth);
  return buf + e.text;
}

}  // namespace pc
