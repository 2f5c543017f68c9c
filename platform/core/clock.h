// The machine's one clock, counted in PIT input ticks, and its ordered event queue.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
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
  // Events due at one tick run in the order they were scheduled.
  EventId schedule(uint64_t t, Callback cb);
  // A wake-up: an event that only lets time reach t. Inline: a device waited on asks for one at nearly
  // every status read, and it is nearly always the soonest pending, so it goes on the back as it is.
  [[gnu::always_inline]] EventId schedule(uint64_t t) {
    const uint64_t seq = ++seq_;
    const Event e{t > now_ ? t : now_, seq, seq, kNoSlot};
    if (events_.empty() || !before(events_.back(), e.t, e.seq))
      events_.push_back(e);
    else
      insert(e);
    return seq;
  }
  // Forgets an event; an id that already ran or was cancelled is ignored.
  void cancel(EventId id);
  // Moves a pending event to t, as if it were cancelled and scheduled again with the same callback
  // (it runs after the events already scheduled for t). False when the id is no longer pending.
  bool reschedule(EventId id, uint64_t t) {
    // Inline, the usual move: the soonest event (a wake-up) goes a little later and keeps its place, as
    // no other event is due by then.
    if (!events_.empty() && events_.back().id == id) {
      if (t < now_) t = now_;
      const size_t n = events_.size();
      if (n == 1 || events_[n - 2].t > t) {
        events_.back().seq = ++seq_;
        events_.back().t = t;
        return true;
      }
    }
    return move(id, t);
  }
  uint64_t next_event() const { return events_.empty() ? kNever : events_.back().t; }  // kNever: none

  // Runs the earliest event due at or before `limit`, moving `now` to its time. False when none is due.
  bool run_one(uint64_t limit) {
    if (events_.empty() || events_.back().t > limit) return false;
    if (events_.back().slot != kNoSlot) return run_callback();
    // A wake-up (inline: a status wait runs one each time it idles) only moves time.
    const uint64_t t = events_.back().t;
    events_.pop_back();
    if (t > now_) now_ = t;
    ++events_run_;
    return true;
  }
  // Runs a wake-up at the back when no other event is due by its tick (or by now, if later), moving
  // `now` there: all that running every event due by then does. False, with nothing done, otherwise.
  bool run_lone_wake_up() {
    const size_t n = events_.size();
    if (n == 0) return false;
    const Event& e = events_.back();
    const uint64_t t = e.t > now_ ? e.t : now_;
    if (e.slot != kNoSlot || (n > 1 && events_[n - 2].t <= t)) return false;
    events_.pop_back();
    now_ = t;
    ++events_run_;
    return true;
  }
  // Moves time forward without running events (caller has run every event due before t).
  void set_now(uint64_t t) {
    if (t > now_) now_ = t;
  }
  uint64_t events_run() const { return events_run_; }
  uint64_t callbacks_run() const { return callbacks_run_; }  // of those, events that were not wake-ups
  // True while an event's callback runs: what happens then is a device's doing, not the program's.
  bool in_event() const { return callbacks_running_ > 0; }

 private:
  // Pending events, latest first, so the next to run is at the back: a machine has a handful pending,
  // and most are due soon, so a new one usually goes in near the back. The sequence orders events
  // due at one tick (a moved event takes a new one); the id stays the event's for cancel and move.
  // Callbacks stay put in slots while the events around them move.
  struct Event {
    uint64_t t;
    uint64_t seq;
    EventId id;
    uint32_t slot;  // kNoSlot: a wake-up
  };
  static constexpr uint32_t kNoSlot = UINT32_MAX;
  static bool before(const Event& e, uint64_t t, uint64_t seq) { return e.t != t ? e.t < t : e.seq < seq; }
  bool move(EventId id, uint64_t t);  // reschedule
  bool run_callback();                // run_one of the event at the back, which has a callback
  // Puts e in order among the pending events.
  void insert(const Event& e);
  size_t find(EventId id) const;  // events_.size() when not pending
  void erase(size_t k);           // the event at k and its callback's slot

  // The pending events as a vector whose growth stays out of line: a push is then a few instructions,
  // where the vector's own push_back carries its reallocation along and stays a call. The storage is
  // all room; end_ marks the last pending event, as the vector's own end would.
  class Events {
   public:
    Events() = default;
    Events(const Events& o) : v_(o.v_), end_(v_.data() + o.size()) {}
    Events& operator=(const Events& o) {
      if (this != &o) {
        v_ = o.v_;
        end_ = v_.data() + o.size();
      }
      return *this;
    }
    // A queue moved from is left empty, as a vector is.
    Events(Events&& o) noexcept : v_(std::move(o.v_)), end_(std::exchange(o.end_, nullptr)) { o.clear_all(); }
    Events& operator=(Events&& o) noexcept {
      v_ = std::move(o.v_);
      end_ = std::exchange(o.end_, nullptr);
      o.clear_all();
      return *this;
    }
    size_t size() const { return size_t(end_ - v_.data()); }
    bool empty() const { return end_ == v_.data(); }
    Event& operator[](size_t k) { return v_[k]; }
    const Event& operator[](size_t k) const { return v_[k]; }
    Event& back() { return end_[-1]; }
    const Event& back() const { return end_[-1]; }
    void push_back(const Event& e) {
      if (end_ == v_.data() + v_.size()) [[unlikely]]
        grow();
      *end_++ = e;
    }
    void pop_back() { --end_; }
    void insert(size_t k, const Event& e);  // before the event at k (k <= size())
    void erase(size_t k);

   private:
    void grow();
    // Empty, whatever storage a move left behind.
    void clear_all() {
      v_.clear();
      end_ = v_.data();
    }
    std::vector<Event> v_;  // all room: the pending events are those before end_
    Event* end_ = nullptr;  // into v_ (nullptr while v_ has no storage)
  };

  uint64_t now_ = 0;
  uint64_t seq_ = 0;
  uint64_t events_run_ = 0;
  uint64_t callbacks_run_ = 0;
  int callbacks_running_ = 0;  // callbacks under way (one may run events of its own)
  Events events_;
  std::vector<Callback> slots_;
  std::vector<uint32_t> free_slots_;
};

}  // namespace pc
