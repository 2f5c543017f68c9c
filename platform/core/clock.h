// The machine's one clock, counted in PIT input ticks, and its ordered event queue.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace pc {

inline constexpr uint64_t kPitHz = 1193182;

// n * num / den rounded to nearest, exact for every n whose result fits; UINT64_MAX when it does not.
// The whole units and the remainder are scaled apart, so no intermediate product can wrap.
constexpr uint64_t scale_rounded(uint64_t n, uint64_t num, uint64_t den) {
  const uint64_t whole = n / den, rest = n % den;  // n = whole * den + rest
  if (whole > UINT64_MAX / num) return UINT64_MAX;
  const uint64_t high = whole * num;
  const uint64_t low = (rest * num + den / 2) / den;  // rest < den, both small: no wrap
  return low > UINT64_MAX - high ? UINT64_MAX : high + low;
}

// Exact conversions between microseconds/milliseconds and PIT ticks (rounded to nearest). A value too
// large for the clock saturates at UINT64_MAX (never reached), so it can never wrap to a short time.
constexpr uint64_t us_to_ticks(uint64_t us) { return scale_rounded(us, kPitHz, 1000000); }
constexpr uint64_t ms_to_ticks(uint64_t ms) { return scale_rounded(ms, kPitHz, 1000); }
constexpr uint64_t ticks_to_us(uint64_t t) { return scale_rounded(t, 1000000, kPitHz); }

class Clock {
 public:
  using EventId = uint64_t;
  using Callback = std::function<void()>;
  static constexpr uint64_t kNever = UINT64_MAX;

  uint64_t now() const { return now_; }
  // Runs cb when the clock reaches t (t in the past: at the next opportunity). Returns an id for cancel.
  // Events due at one tick run in the order they were scheduled. An empty cb makes a wake-up: an event
  // that only lets time reach t.
  EventId schedule(uint64_t t, Callback cb);
  // Forgets an event; an id that already ran or was cancelled is ignored.
  void cancel(EventId id);
  // Moves a pending event to t, as if it were cancelled and scheduled again with the same callback
  // (it runs after the events already scheduled for t). False when the id is no longer pending.
  bool reschedule(EventId id, uint64_t t);
  uint64_t next_event() const {  // kNever when nothing is scheduled
    if (!top_live_) drop_stale();
    return heap_.empty() ? kNever : heap_.front().t;
  }

  // Runs the earliest event due at or before `limit`, moving `now` to its time. False when none is due.
  bool run_one(uint64_t limit);
  // Moves time forward without running events (caller has run every event due before t).
  void set_now(uint64_t t) {
    if (t > now_) now_ = t;
  }
  uint64_t events_run() const { return events_run_; }

 private:
  // A pending event lives in a slot; an id names the slot and the slot's generation, so an id outlives
  // its event harmlessly. The time order is a binary heap of (time, sequence, slot); an entry whose
  // sequence is no longer its slot's (the event ran, was cancelled or moved) is stale and is dropped
  // when it comes to the top, so cancelling costs no search.
  struct Slot {
    uint64_t seq = 0;  // the sequence of the slot's pending event; 0 while the slot is free
    uint32_t gen = 0;
    Callback cb;
  };
  struct Entry {
    uint64_t t;
    uint64_t seq;
    uint32_t slot;
  };
  struct Later {  // the heap's order: the earliest entry on top
    bool operator()(const Entry& a, const Entry& b) const { return a.t != b.t ? a.t > b.t : a.seq > b.seq; }
  };
  bool stale(const Entry& e) const { return slots_[e.slot].seq != e.seq; }
  Slot* pending(EventId id);
  void push(uint64_t t, uint32_t slot);
  void release(uint32_t slot);
  void drop_stale() const;

  uint64_t now_ = 0;
  uint64_t seq_ = 0;
  uint64_t events_run_ = 0;
  size_t live_ = 0;
  mutable std::vector<Entry> heap_;
  mutable bool top_live_ = true;  // the heap's top is known to be pending (or the heap is empty)
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
};

}  // namespace pc
