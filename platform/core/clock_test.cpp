// The machine clock's event queue: time order, cancelling, moving events, ids that outlive their events.
#include "platform/core/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace pc {
namespace clock_test {

TEST(Clock, EventsRunInTimeOrderThenScheduleOrder_AndAPastTimeRunsNow) {
  Clock c;
  std::vector<int> ran;
  std::vector<uint64_t> at;
  auto note = [&](int n) { return [&, n] { ran.push_back(n), at.push_back(c.now()); }; };
  c.schedule(30, note(1));
  c.schedule(10, note(2));
  c.schedule(30, note(3));
  c.schedule(20, note(4));
  EXPECT_EQ(c.next_event(), 10u);
  EXPECT_FALSE(c.run_one(9));
  while (c.run_one(25)) {
  }
  EXPECT_EQ(c.now(), 20u);
  c.schedule(5, note(5));  // in the past: due now, after nothing else
  while (c.run_one(Clock::kNever)) {
  }
  EXPECT_EQ(ran, (std::vector<int>{2, 4, 5, 1, 3}));
  EXPECT_EQ(at, (std::vector<uint64_t>{10, 20, 20, 30, 30}));
  EXPECT_EQ(c.events_run(), 5u);
  EXPECT_EQ(c.next_event(), Clock::kNever);
}

TEST(Clock, AnIdThatRanOrWasCancelled_NeitherCancelsNorMovesTheEventThatReusesItsPlace) {
  Clock c;
  int ran = 0;
  const Clock::EventId first = c.schedule(5, [&] { ran += 1; });
  ASSERT_TRUE(c.run_one(5));
  const Clock::EventId second = c.schedule(8, [&] { ran += 10; });
  c.cancel(first);
  EXPECT_FALSE(c.reschedule(first, 100));
  const Clock::EventId third = c.schedule(9, [&] { ran += 100; });
  c.cancel(third);
  c.cancel(third);
  const Clock::EventId fourth = c.schedule(12, [&] { ran += 1000; });
  c.cancel(third);
  EXPECT_FALSE(c.reschedule(third, 1));
  EXPECT_NE(second, fourth);
  while (c.run_one(Clock::kNever)) {
  }
  EXPECT_EQ(ran, 1011);
  EXPECT_EQ(c.now(), 12u);
}

TEST(Clock, AMovedEventRunsAtItsNewTimeAfterThoseAlreadyThere) {
  Clock c;
  std::vector<int> ran;
  const Clock::EventId a = c.schedule(10, [&] { ran.push_back(1); });
  c.schedule(40, [&] { ran.push_back(2); });
  const Clock::EventId b = c.schedule(50, [&] { ran.push_back(3); });
  EXPECT_TRUE(c.reschedule(a, 40));  // later: behind the event already at 40
  EXPECT_TRUE(c.reschedule(b, 20));  // earlier
  EXPECT_EQ(c.next_event(), 20u);
  std::vector<uint64_t> at;
  while (c.run_one(Clock::kNever)) at.push_back(c.now());
  EXPECT_EQ(ran, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(at, (std::vector<uint64_t>{20, 40, 40}));
}

// A plain model of the queue: every pending event in a list, the earliest (time, order) runs first.
TEST(Clock, RandomScheduleCancelMoveAndRun_MatchAPlainList) {
  struct Pending {
    uint64_t t, order;
    Clock::EventId id;
    int tag;
  };
  std::mt19937 rng(7);
  Clock c;
  std::vector<Pending> model;
  std::vector<Clock::EventId> ids;  // every id handed out, pending or not
  std::vector<int> ran, want;
  uint64_t order = 0;
  int tags = 0;
  for (int step = 0; step < 20000; ++step) {
    const int op = int(rng() % 10);
    if (op < 4) {
      // Most events near now, some far ahead (cancelled long before they are due).
      const uint64_t t = c.now() + (rng() % 4 == 0 ? 100000 + rng() % 1000 : rng() % 50);
      // A third are wake-ups, with nothing to run: they show only in the clock's time.
      const int tag = rng() % 3 == 0 ? -1 : tags++;
      const Clock::EventId id = tag < 0 ? c.schedule(t) : c.schedule(t, [&ran, tag] { ran.push_back(tag); });
      model.push_back({std::max(t, c.now()), order++, id, tag});
      ids.push_back(id);
    } else if (op < 6 && !ids.empty()) {
      // Mostly a pending event, else any id (most of them long gone).
      const Clock::EventId id =
          !model.empty() && rng() % 4 != 0 ? model[rng() % model.size()].id : ids[rng() % ids.size()];
      c.cancel(id);
      std::erase_if(model, [&](const Pending& p) { return p.id == id; });
    } else if (op < 8 && !ids.empty()) {
      const Clock::EventId id = ids[rng() % ids.size()];
      const uint64_t t = c.now() + rng() % 60;
      auto it = std::find_if(model.begin(), model.end(), [&](const Pending& p) { return p.id == id; });
      EXPECT_EQ(c.reschedule(id, t), it != model.end());
      if (it != model.end()) it->t = std::max(t, c.now()), it->order = order++;
    } else {
      const uint64_t limit = c.now() + rng() % 30;
      auto first = std::min_element(model.begin(), model.end(), [](const Pending& a, const Pending& b) {
        return a.t != b.t ? a.t < b.t : a.order < b.order;
      });
      const bool due = first != model.end() && first->t <= limit;
      ASSERT_EQ(c.next_event(), first == model.end() ? Clock::kNever : first->t);
      ASSERT_EQ(c.run_one(limit), due);
      if (due) {
        if (first->tag >= 0) want.push_back(first->tag);
        ASSERT_EQ(c.now(), first->t);
        model.erase(first);
      }
    }
  }
  EXPECT_EQ(ran, want);
  EXPECT_GT(want.size(), 1000u);
}

TEST(Clock, ALoneWakeUpRunsWhereRunningEverythingDueByTheNextEventRunsItAlone) {
  // Queues of wake-ups and callbacks, some at one tick, some due before now: where run_lone_wake_up runs
  // the next event, running every event due by its time (or now) runs that one alone and leaves the same
  // clock; where it does not, the clock is as it was.
  std::mt19937 rng(11);
  int lone = 0, not_lone = 0;
  for (int round = 0; round < 3000; ++round) {
    Clock c;
    c.set_now(rng() % 20);
    for (int k = int(rng() % 4); k >= 0; --k) {
      const uint64_t t = rng() % 30;
      rng() % 2 ? c.schedule(t) : c.schedule(t, [] {});
    }
    c.set_now(rng() % 20);  // may pass events not yet run
    Clock all = c;
    const uint64_t before_now = c.now(), before_run = c.events_run(), before_next = c.next_event();
    const uint64_t t = std::max(all.next_event(), all.now());
    uint64_t ran = 0;
    while (all.run_one(t)) ++ran;
    all.set_now(t);
    if (c.run_lone_wake_up()) {
      ++lone;
      ASSERT_EQ(ran, 1u) << "round " << round;
      ASSERT_EQ(all.callbacks_run(), 0u) << "round " << round;
      ASSERT_EQ(c.now(), all.now()) << "round " << round;
      ASSERT_EQ(c.events_run(), all.events_run()) << "round " << round;
      ASSERT_EQ(c.next_event(), all.next_event()) << "round " << round;
    } else {
      ++not_lone;
      ASSERT_TRUE(ran != 1 || all.callbacks_run() == 1) << "round " << round;
      ASSERT_EQ(c.now(), before_now) << "round " << round;
      ASSERT_EQ(c.events_run(), before_run) << "round " << round;
      ASSERT_EQ(c.next_event(), before_next) << "round " << round;
    }
  }
  EXPECT_GT(lone, 500);
  EXPECT_GT(not_lone, 500);
}

}  // namespace clock_test
}  // namespace pc
