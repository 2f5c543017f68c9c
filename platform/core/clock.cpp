// The event queue of the virtual clock.
#include "platform/core/clock.h"

#include <algorithm>

namespace pc {

Clock::EventId Clock::schedule(uint64_t t, Callback cb) {
  EventId id = ++seq_;
  queue_.push({std::max(t, now_), id, id});
  top_live_ = false;
  callbacks_.emplace_back(id, std::move(cb));
  return id;
}

void Clock::cancel(EventId id) {
  top_live_ = false;
  std::erase_if(callbacks_, [id](const auto& p) { return p.first == id; });
}

void Clock::drop_cancelled() const {
  if (top_live_) return;
  while (!queue_.empty()) {
    EventId id = queue_.top().id;
    bool live = std::any_of(callbacks_.begin(), callbacks_.end(), [id](const auto& p) { return p.first == id; });
    if (live) {
      top_live_ = true;
      return;
    }
    queue_.pop();
  }
}

uint64_t Clock::next_event() const {
  drop_cancelled();
  return queue_.empty() ? kNever : queue_.top().t;
}

bool Clock::run_one(uint64_t limit) {
  drop_cancelled();
  if (queue_.empty() || queue_.top().t > limit) return false;
  Event e = queue_.top();
  queue_.pop();
  top_live_ = false;
  auto it = std::find_if(callbacks_.begin(), callbacks_.end(), [&](const auto& p) { return p.first == e.id; });
  Callback cb = std::move(it->second);
  callbacks_.erase(it);
  if (e.t > now_) now_ = e.t;
  ++events_run_;
  cb();
  return true;
}

}  // namespace pc
