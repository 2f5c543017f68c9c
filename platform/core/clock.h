// The machine's one clock, counted in PIT input ticks, and its ordered event queue.
#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

namespace pc {

inline constexpr uint64_t kPitHz = 1193182;

// Exact conversions between microseconds/milliseconds and PIT ticks (rounded to nearest).
constexpr uint64_t us_to_ticks(uint64_t us) { return (us * kPitHz + 500000) / 1000000; }
constexpr uint64_t ms_to_ticks(uint64_t ms) { return (ms * kPitHz + 500) / 1000; }
constexpr uint64_t ticks_to_us(uint64_t t) { return (t * 1000000 + kPitHz / 2) / kPitHz; }

class Clock {
 public:
  using EventId = uint64_t;
  using Callback = std::function<void()>;
  static constexpr uint64_t kNever = UINT64_MAX;

  uint64_t now() const { return now_; }
  // Runs cb when the clock reaches t (t in the past: at the next opportunity). Returns an id for cancel.
  EventId schedule(uint64_t t, Callback cb);
  void cancel(EventId id);
  uint64_t next_event() const;  // kNever when nothing is scheduled

  // Runs the earliest event due at or before `limit`, moving `now` to its time. False when none is due.
  bool run_one(uint64_t limit);
  // Moves time forward without running events (caller has run every event due before t).
  void set_now(uint64_t t) {
    if (t > now_) now_ = t;
  }
  uint64_t events_run() const { return events_run_; }

 private:
  struct Event {
    uint64_t t;
    uint64_t seq;
    EventId id;
    bool operator>(const Event& o) const { return t != o.t ? t > o.t : seq > o.seq; }
  };
  void drop_cancelled() const;

  uint64_t now_ = 0;
  uint64_t seq_ = 0;
  uint64_t events_run_ = 0;
  mutable std::priority_queue<Event, std::vector<Event>, std::greater<Event>> queue_;
  mutable bool top_live_ = false;  // the queue's top was checked live and nothing changed since
  std::vector<std::pair<EventId, Callback>> callbacks_;  // live events by id (small: a few dozen)
};

}  // namespace pc
