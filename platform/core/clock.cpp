// The event queue of the virtual clock.
#include "platform/core/clock.h"

#include <algorithm>
#include <cstddef>

namespace pc {

void Clock::insert(const Event& e) {
  // Past every later event, before every earlier one.
  size_t k = events_.size();
  while (k != 0 && before(events_[k - 1], e.t, e.seq)) --k;
  events_.insert(k, e);
}

void Clock::Events::insert(size_t k, const Event& e) {
  push_back(e);
  std::copy_backward(v_.data() + k, end_ - 1, end_);
  v_[k] = e;
}

void Clock::Events::erase(size_t k) {
  std::copy(v_.data() + k + 1, end_, v_.data() + k);
  --end_;
}

void Clock::Events::grow() {
  const size_t n = size();
  v_.resize(std::max<size_t>(16, v_.size() * 2));
  end_ = v_.data() + n;
}

size_t Clock::find(EventId id) const {
  for (size_t k = events_.size(); k != 0; --k)
    if (events_[k - 1].id == id) return k - 1;
  return events_.size();
}

void Clock::erase(size_t k) {
  if (const uint32_t slot = events_[k].slot; slot != kNoSlot) {
    slots_[slot] = nullptr;
    free_slots_.push_back(slot);
  }
  events_.erase(k);
}

Clock::EventId Clock::schedule(uint64_t t, Callback cb) {
  uint32_t slot;
  if (free_slots_.empty()) {
    slot = uint32_t(slots_.size());
    slots_.push_back(std::move(cb));
  } else {
    slot = free_slots_.back();
    free_slots_.pop_back();
    slots_[slot] = std::move(cb);
  }
  const uint64_t seq = ++seq_;
  insert({std::max(t, now_), seq, seq, slot});
  return seq;
}

void Clock::cancel(EventId id) {
  if (const size_t k = find(id); k != events_.size()) erase(k);
}

bool Clock::move(EventId id, uint64_t t) {
  const size_t k = find(id);
  if (k == events_.size()) return false;
  t = std::max(t, now_);
  Event& e = events_[k];
  e.seq = ++seq_;  // after every event pending, so it goes behind those already due at t
  // It usually keeps its place (the earliest event moved a little later): no other event is due in
  // (its old time, t] and none later is due at t.
  const size_t n = events_.size();
  if ((k + 1 == n || events_[k + 1].t <= t) && (k == 0 || events_[k - 1].t > t)) {
    e.t = t;
    return true;
  }
  Event moved = e;
  moved.t = t;
  events_.erase(k);
  insert(moved);
  return true;
}

bool Clock::run_callback() {
  const Event e = events_.back();
  events_.pop_back();
  if (e.t > now_) now_ = e.t;
  ++events_run_;
  ++callbacks_run_;
  Callback cb = std::move(slots_[e.slot]);  // the slot is free for what cb schedules
  slots_[e.slot] = nullptr;
  free_slots_.push_back(e.slot);
  if (cb) {
    struct Running {
      int& n;
      explicit Running(int& count) : n(count) { ++n; }
      ~Running() { --n; }
    } running(callbacks_running_);
    cb();
  }
  return true;
}

}  // namespace pc
