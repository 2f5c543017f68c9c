// The virtual KVX board: register window decode, configuration, status on virtual time, the
// access log and status scripts, video memory, and the hand-off of its picture to the machine.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/card_device.h"
#include "platform/core/clock.h"
#include "platform/kvx/kvx_diag.h"
#include "platform/kvx/kvx_display.h"
#include "platform/kvx/kvx_engine.h"
#include "platform/kvx/kvx_profiles.h"
#include "platform/kvx/kvx_ramdac.h"

namespace pc {
class Machine;
class SimplePciFunction;
}

namespace pc::kvx {

__extension__ typedef unsigned __int128 u128;

class TvAddon;

// Every window access in enabled offset ranges: time, offset, width, direction, value, source.
class AccessLog {
 public:
  struct Entry {
    uint64_t time;
    uint32_t offset;
    uint8_t width;
    bool write;
    uint32_t value;
    bool dma;  // fed by bus DMA rather than a CPU access
  };
  void enable(uint32_t first, uint32_t last) { ranges_.push_back({first, last}); }
  void enable_all() { enable(0, 0xFFFFFFFF); }
  void clear() { entries_.clear(); }
  // Stops logging (the ranges are forgotten; the entries stay).
  void disable() { ranges_.clear(); }
  bool wants_any() const { return !ranges_.empty(); }
  bool wants(uint32_t off) const {
    for (const auto& r : ranges_)
      if (off >= r.first && off <= r.second) return true;
    return false;
  }
  void add(const Entry& e) {
    if (wants(e.offset)) entries_.push_back(e);
  }
  const std::vector<Entry>& entries() const { return entries_; }
  // Entries whose offset lies in [first, last].
  std::vector<Entry> filter(uint32_t first, uint32_t last) const;
  // Writes only, as (offset, value) pairs, in [first, last].
  std::vector<std::pair<uint32_t, uint32_t>> writes(uint32_t first, uint32_t last) const;

 private:
  std::vector<std::pair<uint32_t, uint32_t>> ranges_;
  std::vector<Entry> entries_;
};

// Values tests queue for status reads at one offset; queued values win, then the model resumes.
class StatusScript {
 public:
  void push(uint32_t off, std::initializer_list<uint32_t> values) {
    for (uint32_t v : values) queue_[off].push_back(v);
    queued_ += values.size();
  }
  void push_n(uint32_t off, uint32_t value, size_t n) {
    queue_[off].insert(queue_[off].end(), n, value);
    queued_ += n;
  }
  bool take(uint32_t off, uint32_t& v) {
    if (queued_ == 0) return false;  // the common case: no test queued anything
    auto it = queue_.find(off);
    if (it == queue_.end() || it->second.empty()) return false;
    v = it->second.front();
    it->second.pop_front();
    --queued_;
    return true;
  }
  bool empty() const { return queued_ == 0; }
  size_t pending(uint32_t off) const {
    if (queued_ == 0) return 0;
    auto it = queue_.find(off);
    return it == queue_.end() ? 0 : it->second.size();
  }

 private:
  std::map<uint32_t, std::deque<uint32_t>> queue_;
  size_t queued_ = 0;  // values in all the queues
};

// A ring of runs of completion times, oldest first: each run holds `count` completions at `first`,
// first + step, ..., `last`. The ring grows when a stalled writer overfills it. T is the time type.
template <class T>
class CompletionRuns {
 public:
  size_t size() const { return count_; }
  T front() const { return runs_[head_].first; }
  T back() const { return runs_[(head_ + nruns_ - 1) & mask_].last; }
  // Entry k (k < size()).
  T operator[](size_t k) const {
    if (k + 1 == count_) return back();  // what a wait for an empty queue asks
    for (size_t r = 0;; ++r) {
      const Run& run = runs_[(head_ + r) & mask_];
      if (k < run.count) return run.first + run.step * T(k);
      k -= run.count;
    }
  }
  void drop_front(size_t k) {  // k <= size()
    count_ -= k;
    while (k != 0) {
      Run& run = runs_[head_];
      if (k < run.count) {
        run.first += run.step * T(k);
        run.count -= k;
        return;
      }
      k -= run.count;
      pop_run();
    }
  }
  // Drops the entries of the front runs completed by `t`.
  void drain(T t) {
    while (nruns_ != 0) {
      Run& run = runs_[head_];
      if (run.last <= t) {
        count_ -= run.count;
        pop_run();
        continue;
      }
      if (run.first <= t) {  // first <= t < last: a run of two or more, step > 0
        const T d = quotient(t - run.first, run.step) + 1;
        run.first += run.step * d;
        run.count -= size_t(d);
        count_ -= size_t(d);
      }
      return;
    }
  }
  // k entries completed at first, first + step, ... after the last: into the last run where they continue it.
  void append(T first, T step, size_t k) {
    if (k == 0) return;
    count_ += k;
    if (nruns_ != 0) {
      Run& run = runs_[(head_ + nruns_ - 1) & mask_];
      if (first >= run.last && (run.count == 1 || first - run.last == run.step)) {
        run.step = first - run.last;
        run.last = first;
        ++run.count;
        if (--k == 0) return;
        first += step;
        if (step == run.step) {
          run.last = first + step * T(k - 1);
          run.count += k;
          return;
        }
      }
    }
    if (nruns_ > mask_) [[unlikely]]
      grow();
    runs_[(head_ + nruns_) & mask_] = Run{first, first + step * T(k - 1), k == 1 ? T(0) : step, k};
    ++nruns_;
  }
  // Runs of entries one after another from `at`, as EntryQueue::push_runs takes them, as long as each run
  // ends below 2^64: the last run is kept in registers across them. Returns where the last one taken ends;
  // `taken` counts the runs taken.
  template <class In, class StepOf>
  T append_runs(T at, std::span<const In> runs, StepOf step_of, size_t& taken) {
    static_assert(sizeof(T) == sizeof(uint64_t));
    size_t r = 0;
    bool have = nruns_ != 0;
    Run cur = have ? runs_[(head_ + nruns_ - 1) & mask_] : Run{};
    size_t added = 0, nruns = nruns_;
    for (; r < runs.size(); ++r) {
      size_t k = runs[r].count;
      const T step = step_of(runs[r]);
      T span, end;
      if (__builtin_mul_overflow(step, T(k), &span) || __builtin_add_overflow(at, span, &end)) break;
      if (k == 0) continue;
      added += k;
      T first = at + step;
      at = end;
      if (have && first >= cur.last && (cur.count == 1 || first - cur.last == cur.step)) {
        cur.step = first - cur.last;
        cur.last = first;
        ++cur.count;
        if (--k == 0) continue;
        first += step;
        if (step == cur.step) {
          cur.last = end;
          cur.count += k;
          continue;
        }
      }
      if (have) runs_[(head_ + nruns - 1) & mask_] = cur;
      if (nruns > mask_) [[unlikely]] {
        nruns_ = nruns;
        grow();
      }
      ++nruns;
      cur = Run{first, end, k == 1 ? T(0) : step, k};
      have = true;
    }
    if (have) runs_[(head_ + nruns - 1) & mask_] = cur;
    nruns_ = nruns;
    count_ += added;
    taken = r;
    return at;
  }
  // f(first, step, count) for each run, oldest first.
  template <class F>
  void for_each_run(F f) const {
    for (size_t r = 0; r < nruns_; ++r) {
      const Run& run = runs_[(head_ + r) & mask_];
      f(run.first, run.step, run.count);
    }
  }
  // The least first and the greatest last of the runs (size() != 0).
  std::pair<T, T> bounds() const {
    std::pair<T, T> b{front(), front()};
    for (size_t r = 0; r < nruns_; ++r) {
      const Run& run = runs_[(head_ + r) & mask_];
      b.first = std::min(b.first, run.first);
      b.second = std::max(b.second, run.last);
    }
    return b;
  }
  // Every entry moves down by d (d <= the least entry).
  void lower_by(T d) {
    for (size_t r = 0; r < nruns_; ++r) {
      Run& run = runs_[(head_ + r) & mask_];
      run.first -= d;
      run.last -= d;
    }
  }
  void clear() { head_ = nruns_ = count_ = 0; }

 private:
  struct Run {
    T first, last, step;  // step: 0 in a run of one
    size_t count;
  };
  static T quotient(T a, T b) {
    if constexpr (sizeof(T) > sizeof(uint64_t)) {
      // Both fit 64 bits but for days of virtual time: one 64-bit division then.
      if ((uint64_t(a >> 64) | uint64_t(b >> 64)) == 0) return T(uint64_t(a) / uint64_t(b));
    }
    return a / b;
  }
  void pop_run() {
    head_ = (head_ + 1) & mask_;
    --nruns_;
  }
  [[gnu::noinline]] void grow() {
    std::vector<Run> b(runs_.size() * 2);
    for (size_t r = 0; r < nruns_; ++r) b[r] = runs_[(head_ + r) & mask_];
    runs_ = std::move(b);
    mask_ = runs_.size() - 1;
    head_ = 0;
  }
  std::vector<Run> runs_ = std::vector<Run>(16);  // a power of two
  size_t mask_ = 15;                              // runs_.size() - 1
  size_t head_ = 0, nruns_ = 0, count_ = 0;
};

// Completion times of the entries still queued, oldest first. Entries mostly come in runs of equal cost (a
// block of plain writes, a row of pixel-load data), so the queue keeps runs. The queued entries of a card
// lie within far less than 2^64 timeline units of each other (that much is days of queued engine work), so
// they are kept as 64-bit offsets from a base; a queue that spans more keeps full-width times until it
// empties.
class EntryQueue {
 public:
  bool empty() const { return size() == 0; }
  size_t size() const { return wide_ ? wide_->size() : near_.size(); }
  u128 front() const { return wide_ ? wide_->front() : base_ + near_.front(); }
  // Entry k (k < size()).
  u128 operator[](size_t k) const { return wide_ ? (*wide_)[k] : base_ + near_[k]; }
  void drop_front(size_t k) {  // k <= size()
    settled_ = false;  // what comes to the front may be complete
    if (wide_) [[unlikely]] {
      wide_->drop_front(k);
      if (wide_->size() == 0) wide_.reset();
      return;
    }
    near_.drop_front(k);
  }
  // Drops the entries completed by `t` (completions only grow along the queue). The card drains at one
  // time again and again: a time no later than the last one drained, with nothing queued by it since, has
  // nothing to drop.
  [[gnu::always_inline]] void drain(u128 t) {
    if (settled_ && t <= settled_t_) return;
    drain_by(t);
    settled_ = true;
    settled_t_ = t;
  }
  void push_back(u128 v) { push_steps(v, 0, 1); }
  // k entries completed at first, first + step, ..., then one at `last` (no earlier than the k-th).
  void push_steps_then(u128 first, uint64_t step, size_t k, u128 last) {
    if (k == 0) return push_back(last);
    if (first <= settled_t_) settled_ = false;
    if (!wide_) [[likely]] {
      if (near_.size() == 0) base_ = first;
      // The run ends no later than `last`: where `last` fits, all do.
      if (first >= base_ && uint64_t((last - base_) >> 64) == 0) {
        near_.append(uint64_t(first - base_), step, k);
        near_.append(uint64_t(last - base_), 0, 1);
        return;
      }
    }
    push_steps(first, step, k);
    push_back(last);
  }
  // k entries completed at first, first + step, ...
  void push_steps(u128 first, uint64_t step, size_t k) {
    if (k == 0) return;
    if (first <= settled_t_) settled_ = false;
    if (!wide_) [[likely]] {
      if (near_.size() == 0) base_ = first;
      uint64_t span, end;
      if (first >= base_ && uint64_t((first - base_) >> 64) == 0 && !__builtin_mul_overflow(step, k - 1, &span) &&
          !__builtin_add_overflow(uint64_t(first - base_), span, &end)) {
        near_.append(uint64_t(first - base_), step, k);
        return;
      }
    }
    push_far(first, step, k);
  }
  // Runs of entries one after another from `start`, each run as `count` entries of `step_of(run)` units
  // each (no more than 2^62): they complete at start + step, start + 2 step, ..., the next run going on from
  // the last. Returns the last completion (`start` when there are none). Where the queue keeps offsets from
  // its base the runs are taken in 64-bit arithmetic, run by run as long as they fit.
  template <class Run, class StepOf>
  u128 push_runs(u128 start, std::span<const Run> runs, StepOf step_of) {
    size_t r = 0;
    if (!wide_) [[likely]] {
      if (near_.size() == 0) base_ = start;
      if (start >= base_ && uint64_t((start - base_) >> 62) == 0) {
        if (start <= settled_t_) settled_ = false;  // later entries complete after start
        start = base_ + near_.append_runs(uint64_t(start - base_), runs, step_of, r);
        if (r == runs.size()) [[likely]]
          return start;
      }
    }
    for (; r < runs.size(); ++r) {
      const uint64_t step = step_of(runs[r]);
      push_steps(start + step, step, runs[r].count);
      start += u128(step) * runs[r].count;
    }
    return start;
  }
  // Every entry v becomes f(v); f must keep the order.
  template <class F>
  void transform(F f) {
    EntryQueue out;
    auto each = [&](auto base, const auto& runs) {
      runs.for_each_run([&](auto first, auto step, size_t count) {
        for (size_t j = 0; j < count; ++j) out.push_back(f(base + first + u128(step) * j));
      });
    };
    if (wide_)
      each(u128(0), *wide_);
    else
      each(base_, near_);
    *this = std::move(out);
  }
  void clear() {
    near_.clear();
    wide_.reset();
  }

 private:
  void drain_by(u128 t) {
    if (wide_) [[unlikely]]
      return drain_wide(t);
    if (near_.size() == 0 || t < base_) return;  // no entry lies below the base
    const u128 rel = t - base_;
    if (uint64_t(rel >> 64) != 0) {  // past every offset
      near_.clear();
      return;
    }
    near_.drain(uint64_t(rel));
  }
  [[gnu::noinline]] void drain_wide(u128 t) {
    wide_->drain(t);
    if (wide_->size() == 0) wide_.reset();
  }
  // A push whose entries do not lie at 64-bit offsets from the base: the base moves down to the least entry
  // where that makes them fit, or the queue keeps full-width times.
  [[gnu::noinline]] void push_far(u128 first, uint64_t step, size_t k) {
    const u128 end = first + u128(step) * (k - 1);
    if (!wide_) {
      u128 least = first, most = end;
      if (near_.size() != 0) {
        const auto [lo, hi] = near_.bounds();
        least = std::min(base_ + lo, first);
        most = std::max(base_ + hi, end);
      }
      if (uint64_t((most - least) >> 64) == 0) {
        if (least >= base_) {
          near_.lower_by(uint64_t(least - base_));
        } else {  // entries rise by base_ - least: the runs are taken again from the new base
          CompletionRuns<uint64_t> moved;
          near_.for_each_run([&](uint64_t f, uint64_t s, size_t c) { moved.append(uint64_t(base_ + f - least), s, c); });
          near_ = std::move(moved);
        }
        base_ = least;
        near_.append(uint64_t(first - base_), step, k);
        return;
      }
      wide_ = std::make_unique<CompletionRuns<u128>>();
      near_.for_each_run([&](uint64_t f, uint64_t s, size_t c) { wide_->append(base_ + f, s, c); });
      near_.clear();
    }
    wide_->append(first, step, k);
  }

  bool settled_ = false;  // a drain at settled_t_ or before drops nothing
  u128 settled_t_ = 0;
  u128 base_ = 0;
  CompletionRuns<uint64_t> near_;                 // offsets from base_, while no wide_
  std::unique_ptr<CompletionRuns<u128>> wide_;  // the times themselves, while the queue spans 2^64 or more
};

struct CardStats {
  uint64_t runs = 0;          // 0x1E18 written with 1
  uint64_t stalls = 0;        // entries written into a full queue
  uint64_t presents = 0;      // pictures handed to the machine
  uint64_t status_reads = 0;  // reads of the status cells (free slots, retrace and busy, window mode)
  uint64_t clock_events = 0;  // events the board put on the machine's clock (wake-ups and presents)
};

class KvxCard : public CardDevice {
 public:
  KvxCard(Machine& m, const KvxProfile& profile);
  ~KvxCard() override;
  KvxCard(const KvxCard&) = delete;
  KvxCard& operator=(const KvxCard&) = delete;

  // Register window (16 KB).
  uint32_t read(uint32_t off, int width) override;
  void write(uint32_t off, int width, uint32_t v) override;
  // A dword stream into the window: each dword an entry of its own on the engine timeline.
  void write_block32(uint32_t off, const uint32_t* src, size_t n) override;
  // Engine register and window writes of a run taken in one loop; a write elsewhere in the window, or
  // one whose drawing puts a present on the clock at the current tick, ends it.
  size_t write_run32(uint32_t bias, const DwordAt* run, size_t n) override;
  // A block of window dwords, then a run as write_run32 takes it, timed in one pass.
  size_t write_block_run32(uint32_t off, const uint32_t* block, size_t n, uint32_t bias, const DwordAt* run,
                           size_t k) override;
  bool decode_enabled() const override;
  // Free slots (0x1E10) and engine busy (0x1E16) follow the engine timeline alone.
  std::optional<uint64_t> ready_at(uint32_t off, int width, uint32_t mask, uint32_t lo, uint32_t hi) override;
  // PCI configuration space (also mirrored at window 0x2000-0x20FF on PCI boards).
  uint8_t cfg_read8(uint8_t r) override;
  void cfg_write8(uint8_t r, uint8_t v) override;
  int pci_device() const override { return profile_.bus == BoardBus::Pci ? profile_.pci_device : -1; }
  // The native picture (true while native mode is on); the VGA console is shown otherwise.
  bool active() const override;
  Frame scanout() override;
  std::function<Frame()> scanout_later() override;
  std::pair<int, int> picture_size() override;
  bool black() override;

  DisplayState display() const;
  std::span<const uint8_t> vram() const { return vram_; }
  Diag diag() const { return diag_; }
  const CardStats& stats() const { return stats_; }
  AccessLog& log() { return log_; }
  StatusScript& script() { return script_; }
  const KvxProfile& profile() const { return profile_; }
  Ramdac& ramdac() { return dac_; }
  KvxDisplay& display_regs() { return display_; }
  TvAddon* tv() { return tv_.get(); }
  // Register dump for the watchdog's diagnostic.
  std::string dumpRegisters() const;

  // Bus DMA source: fills a buffer, returns the bytes delivered (0: channel finished or masked).
  void set_bus_dma(std::function<size_t(uint8_t*, size_t)> pull) { dma_pull_ = std::move(pull); }
  // Bus DMA is taken in slices of one pass of the largest channel (65536 words), each at bus speed.
  static constexpr size_t kDmaSliceBytes = 128 * 1024;
  // Test-only path into video memory (the engine is the only writer otherwise).
  std::span<uint8_t> vram_for_test() { return vram_; }

  // Status timing: instant (every wait satisfied at once) or timed on the virtual clock.
  bool instant() const { return instant_; }
  // The effective retrace timing: frame length and retrace window in PIT ticks.
  struct RetraceTiming {
    uint64_t pixel_clock_hz;
    uint32_t htotal, vtotal, vsync_start, vsync_end;
    double hz() const { return double(pixel_clock_hz) / (double(htotal) * double(vtotal)); }
  };
  RetraceTiming retrace_timing() const;
  bool in_retrace(uint64_t t) const;
  // The first retrace start at or after t.
  uint64_t next_retrace_start(uint64_t t) const;

 private:
  // read() of anything but the free-slot count as it mostly goes: the whole decode.
  [[gnu::noinline]] uint32_t read_decoded(uint32_t off, int width);
  uint32_t read_byte(uint32_t off);
  void write_byte(uint32_t off, uint8_t v);
  uint32_t read_cell(uint32_t off);  // 32-bit cell at off (aligned) of the board's own registers
  void write_cell(uint32_t off, uint32_t v, uint32_t byte_mask);
  bool is_byte_register(uint32_t off) const;
  bool memory_space_on() const;  // what decode_enabled answers, from the command register
  bool listed(uint32_t cell) const;

  void engine_entry();  // after an engine register or window write: timeline, flips, dirty area
  // engine_entry in parts, so that a run of entries at one virtual time finds the memory clock and the
  // drained entries once: the time in timeline units, then each entry.
  u128 timeline_now();
  u128 timeline_start(u128 now_s);
  // One entry whose op took `op_cycles` of the engine; read_start: the op was a screen->host read.
  void timeline_entry(u128 now_s, uint64_t op_cycles, bool read_start);
  // k entries that ran no op, at one virtual time: each takes the entry's own cycles.
  void timeline_plain(u128 now_s, size_t k);
  // k writes the engine took as one batch, the last of which may have left work: each its own entry.
  // True when the last one's drawing put a present on the clock at the current tick.
  bool batch_entries(u128 now_s, size_t k);
  // batch_entries' timeline when no read started: k - 1 entries that ran no op, then one whose op took
  // `op_cycles`, at one virtual time.
  void timeline_batch(u128 now_s, size_t k, uint64_t op_cycles);
  // timeline_entry for each of k entries that started no read, given their engine cycles in runs.
  void timeline_runs(u128 now_s, std::span<const CycleRuns::Run> runs, size_t k);
  // A run of window dwords while the window takes pixel-load data, each its own entry.
  void load_entries(u128 now_s, std::span<const uint32_t> dwords);
  // True when the entry's drawing put a present on the clock at the current tick.
  bool written_entry();
  // write_run32 after a block of window dwords that write_block32 would take in its plain loop (none: the
  // run alone); returns the run's writes taken.
  size_t engine_writes(std::span<const uint32_t> block, uint32_t bias, const DwordAt* run, size_t n);
  bool shown_written(const VramRange& written, const VramRange& copied);
  // A new memory clock: the timeline in its units; the old whole ticks of the engine's end (none on the
  // first entry).
  std::optional<uint64_t> rescale_timeline(uint64_t hz);
  uint64_t ticks_of(u128 scaled) const;  // the tick at which a scaled time has passed
  uint8_t free_slots();
  bool busy();
  bool dma_running();
  void start_dma();
  size_t pull_dma_slice();   // feeds the engine one slice of the bus DMA stream; returns the bytes taken
  void flush_dma_partial();  // ends the stream: a partial dword goes out zero-padded
  void bus_write(uint32_t off, uint8_t v);
  uint8_t bus_read(uint32_t off);

  void timing_changed();  // CRTC, clock or mode: retrace lines counted again from now
  // Present at the next retrace start; true when that is the current tick.
  bool flip();
  bool schedule_present(uint64_t not_before);
  void present_event();
  void schedule_wake(uint64_t t);
  void schedule_wake_among(uint64_t t, uint64_t now);  // schedule_wake with other wake-ups kept
  void wake_only_at(uint64_t t);  // a status wait ends at t: the only wake-up before it
  void wake_only_at_among(uint64_t t, uint64_t now);  // wake_only_at with other wake-ups kept
  DisplayInputs inputs() const;
  std::pair<uint64_t, uint64_t> displayed_bytes() const;
  void engine_config_update();

  Machine& m_;
  KvxProfile profile_;
  Diag diag_;
  CardStats stats_;
  std::vector<uint8_t> vram_;
  KvxEngine engine_;
  Ramdac dac_;
  KvxDisplay display_;
  std::unique_ptr<TvAddon> tv_;
  std::unique_ptr<SimplePciFunction> chipset_;
  AccessLog log_;
  StatusScript script_;
  bool instant_ = false;

  std::array<uint32_t, 0x2200 / 4> cells_{};  // 0x1E00-0x3FFF as stored
  std::array<bool, 0x2200 / 4> written_{};
  std::array<uint8_t, 256> cfg_{};
  bool decoding_ = true;  // memory_space_on() as of the last write of the command register
  uint32_t bar_ = 0;

  // Bus interface: index, byte streams, registers.
  uint8_t bus_index_ = 8;
  unsigned bus_wpos_ = 0, bus_rpos_ = 0;
  std::array<uint32_t, 16> bus_regs_{};
  uint8_t bus_byte_ = 0;  // 0x3C80

  // Engine timeline in PIT ticks x the memory clock in Hz (`timeline_hz_`, 0 before the first entry).
  u128 engine_free_s_ = 0;
  uint64_t timeline_hz_ = 0;
  EntryQueue queue_done_;  // scaled completion times of queued entries
  CycleRuns load_cycles_;  // the engine cycles of a block of pixel-load data
  CycleRuns run_cycles_;   // the engine cycles of the writes of a register run
  std::optional<uint64_t> ticks_before_;
  uint64_t dma_end_ = 0;
  bool dma_bit_ = false;
  uint64_t dma_moved_ = 0;  // bytes of the current transfer
  uint32_t dma_partial_ = 0;
  unsigned dma_have_ = 0;   // bytes in dma_partial_
  bool dma_overrun_counted_ = false;
  bool dma_event_pending_ = false;
  Clock::EventId dma_event_ = 0;
  std::function<size_t(uint8_t*, size_t)> dma_pull_;

  // Derived values kept until what they depend on is written.
  bool mem_hz_known_ = false;
  uint32_t mem_word_ = 0;
  uint64_t mem_hz_ = 0;
  mutable bool shown_known_ = false;
  mutable std::pair<uint64_t, uint64_t> shown_bytes_{};

  uint64_t retrace_epoch_ = 0;
  Clock::EventId present_id_ = 0;
  bool present_pending_ = false;
  uint64_t present_at_ = 0;
  uint64_t last_present_ = 0;
  std::vector<std::pair<uint64_t, Clock::EventId>> wakes_;  // wake-ups for status waits
  // The drain tick of the front entry as last found: a wait reads it twice at one time.
  u128 front_s_ = 0;
  uint64_t front_hz_ = 0, front_tick_ = 0;
};

}  // namespace pc::kvx

namespace pc::kvx {
// The board the `card` option names (reference | none | a profile name); nullptr for none.
// An unknown name is a ConfigError.
std::unique_ptr<CardDevice> make_configured_card(Machine& m);
}  // namespace pc::kvx
