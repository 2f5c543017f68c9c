// The null-modem cable double.
#include "platform/link/testing/null_modem_pair.h"

#include <algorithm>
#include <cstdio>

#include "platform/core/machine.h"

namespace pc::link {

namespace {

constexpr uint64_t kBiosTick = 65536;  // PIT input ticks per BIOS tick
// One millisecond in clock units: the spacing of the busy window and of the wakeups a write
// schedules.
constexpr uint64_t kPollStep = ms_to_ticks(1);

void alive() {
  if (Machine* m = Machine::current_or_null()) m->progress();
}

}  // namespace

// `busy_polls` is fixed for the pair's life; 0 means a write never leaves its end busy.
NullModemPair::NullModemPair(Clock& clock, int busy_polls) : clock_(clock), busy_polls_(busy_polls) {}

// `side & 1` maps any int to end 0 or 1; `ctx` points at a record owned by the pair, so the table
// is valid only while the pair lives. The port index passed to open is ignored.
SerialOps NullModemPair::end(int side) {
  SerialOps ops;
  ops.ctx = &ctx_[size_t(side & 1)];
  ops.open = [](void* c, int, int speed) {
    auto* x = static_cast<Ctx*>(c);
    return x->pair->open(x->side, speed);
  };
  ops.set_speed = [](void* c, int h, int speed) {
    auto* x = static_cast<Ctx*>(c);
    std::lock_guard lock(x->pair->mutex_);
    ++x->pair->calls_;
    End* e = x->pair->end_of(c, h);
    if (!e) return -1;
    e->speed = speed;
    return 0;
  };
  // The handle check and the write or read take the lock separately; a bad handle answers -1 for
  // write but 0 for read, the same as nothing to read.
  ops.write = [](void* c, int h, const uint8_t* data, int count) {
    auto* x = static_cast<Ctx*>(c);
    return x->pair->end_of_checked(c, h) ? x->pair->write(x->side, data, count) : -1;
  };
  ops.read = [](void* c, int h, uint8_t* buffer, int max) {
    auto* x = static_cast<Ctx*>(c);
    return x->pair->end_of_checked(c, h) ? x->pair->read(x->side, buffer, max) : 0;
  };
  // Answers 1 only while polls are left and the window has not closed, each 1 using one poll: with
  // 2 polls, three polls at once give 1, 1, 0, and any poll 2 ms after the write gives 0.
  ops.busy = [](void* c, int h) {
    auto* x = static_cast<Ctx*>(c);
    std::lock_guard lock(x->pair->mutex_);
    ++x->pair->calls_;
    End* e = x->pair->end_of(c, h);
    if (!e || e->busy_left == 0 || x->pair->clock_.now() >= e->busy_until) return 0;
    --e->busy_left;
    return 1;
  };
  // Closing leaves the inbox, the write count and the fault tables as they are; a later open
  // resets only speed and busy state, so fault indices keep counting from every byte ever written.
  ops.close = [](void* c, int h) {
    auto* x = static_cast<Ctx*>(c);
    std::lock_guard lock(x->pair->mutex_);
    ++x->pair->calls_;
    End* e = x->pair->end_of(c, h);
    if (!e) return -1;
    e->open = false;
    return 0;
  };
  return ops;
}

// Caller holds the mutex. Each end has one valid handle, side + 1, and only while open.
NullModemPair::End* NullModemPair::end_of(void* ctx, int handle) {
  const int side = static_cast<Ctx*>(ctx)->side;
  End& e = ends_[size_t(side)];
  return e.open && handle == side + 1 ? &e : nullptr;
}

bool NullModemPair::end_of_checked(void* ctx, int handle) {
  std::lock_guard lock(mutex_);
  return end_of(ctx, handle) != nullptr;
}

int NullModemPair::open(int side, int speed) {
  std::lock_guard lock(mutex_);
  ++calls_;
  End& e = ends_[size_t(side)];
  if (e.open) return -1;
  e.open = true;
  e.speed = speed;
  e.busy_left = 0;
  return side + 1;
}

// A count of 0 or less answers 0 with no transcript line and no busy window. Bytes go to the other
// end's inbox whether or not that end is open.
int NullModemPair::write(int side, const uint8_t* data, int count) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (count <= 0) return 0;
  End& e = ends_[size_t(side)];
  std::deque<uint8_t>& to = ends_[size_t(side ^ 1)].inbox;
  char head[48];
  std::snprintf(head, sizeof head, "tick %llu %d>%d",
                static_cast<unsigned long long>(clock_.now() / kBiosTick), side, side ^ 1);
  transcript_ += head;
  // The index counts dropped bytes too. An insert goes before the byte at its index; a flip entry
  // of -1 drops the byte, any other mask XORs it (a mask of 0 leaves it as is).
  for (int i = 0; i < count; ++i, ++e.written) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", data[i]);
    transcript_ += hex;
    if (auto ins = e.inserts.find(e.written); ins != e.inserts.end())
      to.insert(to.end(), ins->second.begin(), ins->second.end());
    const auto f = e.flips.find(e.written);
    if (f == e.flips.end())
      to.push_back(data[i]);
    else if (f->second >= 0)
      to.push_back(uint8_t(data[i] ^ f->second));
  }
  transcript_ += '\n';
  // The window is `busy_polls` milliseconds, and a wakeup is scheduled at each millisecond of it,
  // so an idling program is woken to poll again.
  e.busy_left = busy_polls_;
  e.busy_until = clock_.now() + uint64_t(busy_polls_) * kPollStep;
  for (int i = 1; i <= busy_polls_; ++i) clock_.schedule(clock_.now() + uint64_t(i) * kPollStep);
  alive();
  return count;
}

// n = min(max, 16, bytes waiting). A split size is used up only by a read that had something to
// return; a negative size reads as 0. A negative `max` returns 0.
int NullModemPair::read(int side, uint8_t* buffer, int max) {
  std::lock_guard lock(mutex_);
  ++calls_;
  End& e = ends_[size_t(side)];
  int n = std::min({max, kSerialReadMax, int(e.inbox.size())});
  if (!e.splits.empty() && n > 0) {
    n = std::min(n, std::max(e.splits.front(), 0));
    e.splits.pop_front();
  }
  for (int i = 0; i < n; ++i) {
    buffer[i] = e.inbox.front();
    e.inbox.pop_front();
  }
  if (n > 0) alive();
  return std::max(n, 0);
}

// Bypasses faults, the transcript and the write count.
void NullModemPair::deliver(int side, std::span<const uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  ends_[size_t(side & 1)].inbox.insert(ends_[size_t(side & 1)].inbox.end(), bytes.begin(), bytes.end());
}

// Drop and flip share one map, so the later of the two for an index wins.
void NullModemPair::drop(int from, uint64_t index) {
  std::lock_guard lock(mutex_);
  ends_[size_t(from & 1)].flips[index] = -1;
}

void NullModemPair::flip(int from, uint64_t index, uint8_t mask) {
  std::lock_guard lock(mutex_);
  ends_[size_t(from & 1)].flips[index] = mask;
}

// A second insert at the same index replaces the first.
void NullModemPair::insert(int from, uint64_t index, std::vector<uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  ends_[size_t(from & 1)].inserts[index] = std::move(bytes);
}

// Replaces any sizes not yet used.
void NullModemPair::split(int side, std::vector<int> sizes) {
  std::lock_guard lock(mutex_);
  ends_[size_t(side & 1)].splits.assign(sizes.begin(), sizes.end());
}

std::string NullModemPair::transcript() const {
  std::lock_guard lock(mutex_);
  return transcript_;
}

uint64_t NullModemPair::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool NullModemPair::is_open(int side) const {
  std::lock_guard lock(mutex_);
  return ends_[size_t(side & 1)].open;
}

int NullModemPair::speed(int side) const {
  std::lock_guard lock(mutex_);
  return ends_[size_t(side & 1)].speed;
}

size_t NullModemPair::waiting(int side) const {
  std::lock_guard lock(mutex_);
  return ends_[size_t(side & 1)].inbox.size();
}

}  // namespace pc::link
