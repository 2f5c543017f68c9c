// The event queue of the virtual clock.
#include "platform/core/clock.h"

#include <algorithm>

namespace pc {

Clock::EventId Clock::schedule(uint64_t t, Callback cb) {
  uint32_t slot;
  if (free_.empty()) {
    slot = uint32_t(slots_.size());
    slots_.emplace_back();
  } else {
    slot = free_.back();
    free_.pop_back();
  }
  slots_[slot].cb = std::move(cb);
  ++live_;
  push(t, slot);
  return EventId(slots_[slot].gen) << 32 | slot;
}

Clock::Slot* Clock::pending(EventId id) {
  const auto slot = uint32_t(id);
  if (slot >= slots_.size()) return nullptr;
  Slot& s = slots_[slot];
  return s.seq != 0 && s.gen == uint32_t(id >> 32) ? &s : nullptr;
}

void Clock::push(uint64_t t, uint32_t slot) {
  const uint64_t seq = ++seq_;
  slots_[slot].seq = seq;
  // Cancelled and moved events leave stale entries behind; once they outnumber the pending ones the
  // heap is rebuilt from the pending entries alone, so it stays a few times the events pending.
  if (heap_.size() >= 2 * live_ + 32) {
    std::erase_if(heap_, [this](const Entry& e) { return stale(e); });
    std::make_heap(heap_.begin(), heap_.end(), Later{});
  }
  heap_.push_back({std::max(t, now_), seq, slot});
  std::push_heap(heap_.begin(), heap_.end(), Later{});
  top_live_ = false;
}

void Clock::release(uint32_t slot) {
  Slot& s = slots_[slot];
  s.seq = 0;
  ++s.gen;
  top_live_ = false;
  s.cb = nullptr;
  --live_;
  free_.push_back(slot);
}

void Clock::cancel(EventId id) {
  if (pending(id)) release(uint32_t(id));
}

bool Clock::reschedule(EventId id, uint64_t t) {
  if (!pending(id)) return false;
  push(t, uint32_t(id));
  return true;
}

void Clock::drop_stale() const {
  while (!heap_.empty() && stale(heap_.front())) {
    std::pop_heap(heap_.begin(), heap_.end(), Later{});
    heap_.pop_back();
  }
  top_live_ = true;
}

bool Clock::run_one(uint64_t limit) {
  if (next_event() > limit || heap_.empty()) return false;
  const Entry e = heap_.front();
  std::pop_heap(heap_.begin(), heap_.end(), Later{});
  heap_.pop_back();
  Callback cb;
  if (slots_[e.slot].cb) cb = std::move(slots_[e.slot].cb);
  release(e.slot);
  if (e.t > now_) now_ = e.t;
  ++events_run_;
  if (cb) cb();
  return true;
}

}  // namespace pc
