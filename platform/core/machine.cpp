// The virtual PC: construction, interrupt delivery, entry points, pacing, the watchdog and runs.
#include "platform/core/machine.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <tuple>

#include "platform/core/quit_signals.h"
#include "platform/devices/audio_sink.h"
#include "platform/dos/capture.h"
#include "platform/dos/script.h"
#include "platform/devices/pic.h"
#include "platform/services/dpmi.h"

namespace pc {

namespace {
constexpr uint64_t kQuietStreakIdle = 64;
constexpr size_t kPolledLocations = 1 << 14;  // locations whose last value is kept for the quiet test
constexpr uint16_t kTokenBase = 0x1000;
constexpr uint16_t kTokenStep = 0x10;
// The furthest the clock may fall behind the host's time in the real-time pace before the rest slips.
constexpr uint64_t kMaxLag = ms_to_ticks(250);
// The host's time for which the entries of a slice move the clock by their own costs.
constexpr uint64_t kSlice = ms_to_ticks(2);
}  // namespace

const char* to_string(RunStatus s) {
  switch (s) {
    case RunStatus::Exited: return "Exited";
    case RunStatus::ScriptEnd: return "ScriptEnd";
    case RunStatus::Watchdog: return "Watchdog";
    case RunStatus::Fault: return "Fault";
    case RunStatus::HostQuit: return "HostQuit";
  }
  return "?";
}

Machine::Scope::Scope(Machine& m) : prev_(current_) { current_ = &m; }
Machine::Scope::~Scope() { current_ = prev_; }

void Machine::no_current() { throw std::logic_error("no machine is bound to this thread"); }

void Machine::configure_log() {
  log_.bind(&clock_, &depth_);
  ports_.set_log(&log_);
  for (auto [key, kind, max] : {std::tuple{"log.ports", Log::Kind::Ports, 0xFFFFu},
                                std::tuple{"log.mmio", Log::Kind::Mmio, 0xFFFFFFFFu}}) {
    if (!cfg_.has(key)) continue;
    auto ranges = Config::parse_ranges(cfg_.get(key), max);
    if (!ranges) throw ConfigError(std::string("option '") + key + "': not a list of ranges");
    if (ranges->empty()) continue;
    std::vector<Log::Range> rs;
    for (auto [a, b] : *ranges) rs.push_back({a, b});
    log_.enable(kind, std::move(rs));
  }
  for (auto [key, kind] : {std::pair{"log.svc", Log::Kind::Svc}, std::pair{"log.irq", Log::Kind::Irq},
                           std::pair{"log.files", Log::Kind::Files}, std::pair{"log.bda", Log::Kind::Bda}})
    if (cfg_.flag(key)) log_.enable(kind);
  if (const std::string path = cfg_.get("log.file"); !path.empty()) {
    std::string why;
    if (!log_.open_file(path, &why))
      throw ConfigError("option 'log.file': cannot write '" + printable(path) + "': " + why);
  }
}

void Machine::build_memory() {
  using namespace layout;
  mem_.make_ram(0, kVideoRom);  // conventional memory, VGA memory and the text buffer
  mem_.make_rom(kVideoRom, kVideoRomSize);
  mem_.make_rom(kBiosRom, kBiosRomSize);
  auto heap_bytes = uint32_t(std::clamp<int64_t>(cfg_.integer("heap"), 0, 0xE0000000ll));
  heap_bytes = (heap_bytes + GuestMemory::kPage - 1) & ~(GuestMemory::kPage - 1);
  mem_.make_ram(kHma, kHeapBase - kHma + heap_bytes);
  heap_ = std::make_unique<GuestHeap>(mem_, kHeapBase, heap_bytes);
  heap_->set_fault_handler([this](const std::string& what) { guest_fault(what); });

  // BIOS ROM: the IRET stub every unused real-mode vector points at, and the model byte.
  const uint8_t iret = 0xCF, model = 0xFC;
  mem_.write_rom(kIretStub, &iret, 1);
  mem_.write_rom(0xFFFFE, &model, 1);
  const uint8_t sig[2] = {0x55, 0xAA};
  mem_.write_rom(kVideoRom, sig, 2);

  for (uint32_t v = 0; v < 256; ++v) {
    uint16_t ivt[2] = {uint16_t(kIretStub & 0xF), uint16_t((kIretStub >> 4) & 0xF000)};
    ivt[0] = 0xFF53;
    ivt[1] = 0xF000;
    std::memcpy(mem_.host(kIvt + v * 4), ivt, 4);
  }
  auto put16 = [&](uint32_t a, uint16_t v) { std::memcpy(mem_.host(a), &v, 2); };
  put16(0x40E, 0x9FC0);  // EBDA segment
  put16(0x413, 639);     // conventional memory in KB
  put16(0x41A, 0x1E);    // keyboard buffer head
  put16(0x41C, 0x1E);    // keyboard buffer tail
  put16(0x480, 0x1E);
  put16(0x482, 0x3E);
  *mem_.host(0x449) = 3;  // video mode
  put16(0x44A, 80);
  *mem_.host(0x484) = 24;
  put16(0x463, 0x3D4);
  *mem_.host(0x496) = 0x10;  // 101-key keyboard
}

void Machine::install_vectors() {
  FarPtr iret = builtin_token("iret", [] {});
  pm_vectors_.fill(iret);
  // IRQ vectors without a protected-mode owner reflect to the real-mode table. With nothing there
  // but the BIOS IRET stub the IRQ is unexpected: acknowledge it so it cannot block lower ones.
  for (int irq = 0; irq < 16; ++irq) {
    uint8_t vec = irq < 8 ? uint8_t(0x08 + irq) : uint8_t(0x70 + irq - 8);
    pm_vectors_[vec] = builtin_token("reflect irq " + std::to_string(irq), [this, irq, vec] {
      if (dpmi_ && dpmi_->reflect(vec)) return;  // a driver image's IRQ stub
      uint32_t entry;
      std::memcpy(&entry, mem_.host(vec * 4), 4);
      Far16 rm{uint16_t(entry >> 16), uint16_t(entry)};
      log_.warn(clock_.now(), "unexpected IRQ " + std::to_string(irq) + " (real-mode vector " +
                                  std::to_string(rm.seg) + ":" + std::to_string(rm.off) + ")");
      if (irq >= 8) ports_.out(0xA0, 1, 0x20);
      ports_.out(0x20, 1, 0x20);
    });
  }
}

void Machine::set_if(bool on) {
  if_ = on;
}

void Machine::set_pm_vector(uint8_t v, FarPtr p) { pm_vectors_[v] = p; }

FarPtr Machine::token_for(IsrFn fn) {
  auto key = reinterpret_cast<const void*>(fn);
  if (auto it = token_index_.find(key); it != token_index_.end())
    return {kHostCode, uint32_t(kTokenBase + it->second * kTokenStep)};
  tokens_.push_back({"isr", fn});
  auto idx = uint32_t(tokens_.size() - 1);
  token_index_[key] = idx;
  return {kHostCode, kTokenBase + idx * kTokenStep};
}

FarPtr Machine::token_for(RegsFn fn) {
  auto key = reinterpret_cast<const void*>(fn);
  if (auto it = token_index_.find(key); it != token_index_.end())
    return {kHostCode, uint32_t(kTokenBase + it->second * kTokenStep)};
  tokens_.push_back({"callback", fn});
  auto idx = uint32_t(tokens_.size() - 1);
  token_index_[key] = idx;
  return {kHostCode, kTokenBase + idx * kTokenStep};
}

FarPtr Machine::builtin_token(std::string name, std::function<void()> fn) {
  tokens_.push_back({std::move(name), std::move(fn)});
  return {kHostCode, uint32_t(kTokenBase + (tokens_.size() - 1) * kTokenStep)};
}

RegsFn Machine::regs_fn_of(FarPtr p) const {
  if (p.sel != kHostCode || p.off < kTokenBase || (p.off - kTokenBase) % kTokenStep) return nullptr;
  size_t idx = (p.off - kTokenBase) / kTokenStep;
  if (idx >= tokens_.size()) return nullptr;
  if (auto f = std::get_if<RegsFn>(&tokens_[idx].fn)) return *f;
  return nullptr;
}

void Machine::call_handler(FarPtr p) {
  size_t idx = (p.off - kTokenBase) / kTokenStep;
  if (p.sel != kHostCode || p.off < kTokenBase || (p.off - kTokenBase) % kTokenStep || idx >= tokens_.size())
    abort(RunStatus::Fault, "call to a far pointer that is no handler");
  bool saved = if_;
  if_ = false;
  const Token& t = tokens_[idx];
  if (auto f = std::get_if<IsrFn>(&t.fn)) {
    (*f)();
  } else if (auto b = std::get_if<std::function<void()>>(&t.fn)) {
    auto fn = *b;  // the handler may register tokens and grow the table
    fn();
  } else {
    abort(RunStatus::Fault, "a mouse callback was called as an interrupt handler");
  }
  if (bda_logged_) check_bda();
  if_ = saved;
}

void Machine::deliver() {
  // Nearly every call finds nothing requested: the loop stays small enough to inline where it is called.
  while (if_) {
    const int irq = pic_->pending();
    if (irq < 0) return;
    deliver_irq(irq);
  }
}

void Machine::deliver_irq(int irq) {
  uint8_t vec = pic_->acknowledge(irq);
  delivered_in_entry_ = true;
  ++deliveries_;
  if (depth_ >= kMaxNesting) abort(RunStatus::Fault, "interrupt handlers nested deeper than 16");
  // The handler's entries have a slice of their own; the one it interrupts goes on where it was after it.
  const uint64_t delivered_at = stepped_ ? 0 : read_host_elapsed();
  ++depth_;
  slice_start_[size_t(depth_)] = Clock::kNever;
  try {
    call_handler(pm_vectors_[vec]);
  } catch (...) {
    --depth_;
    throw;
  }
  --depth_;
  if (uint64_t& outer = slice_start_[size_t(depth_)]; !stepped_ && outer != Clock::kNever) {
    const uint64_t returned_at = read_host_elapsed();
    if (returned_at > delivered_at) outer += returned_at - delivered_at;
  }
  if_ = true;
}

namespace {
void log_regs(Log& log, Log::Op op, uint8_t vec, const Regs& r) {
  log.record(Log::Kind::Svc, op, vec, 0, r.eax,
             Log::registers(r.eax, r.ebx, r.ecx, r.edx, r.esi, r.edi, r.ebp, r.ds, r.es, uint16_t(r.flags)));
}
}  // namespace

void Machine::int86(uint8_t vec, Regs& r) {
  const bool logged = log_.enabled(Log::Kind::Svc);
  if (logged) log_regs(log_, Log::Op::In, vec, r);
  if (services_[vec]) {
    services_[vec](r);
  } else if (FarPtr p = pm_vectors_[vec]; p.sel == kHostCode) {
    call_handler(p);
  } else {
    log_.warn(clock_.now(), "int " + std::to_string(vec) + " has no handler");
  }
  if (bda_logged_) check_bda();
  if (logged) log_regs(log_, Log::Op::Out, vec, r);
}

void Machine::check_bda() {
  uint8_t* bda = mem_.host(layout::kBda);
  if (!log_.enabled(Log::Kind::Bda)) {
    bda_logged_ = false;
    return;
  }
  if (std::memcmp(bda, bda_shadow_.data(), bda_shadow_.size()) == 0) return;
  for (size_t i = 0; i < bda_shadow_.size();) {
    if (bda[i] == bda_shadow_[i]) {
      ++i;
      continue;
    }
    // A run of changed bytes, up to four to an entry.
    size_t n = 1;
    while (n < 4 && i + n < bda_shadow_.size() && bda[i + n] != bda_shadow_[i + n]) ++n;
    uint32_t v = 0;
    for (size_t k = 0; k < n; ++k) v |= uint32_t(bda[i + k]) << (8 * k);
    log_.record(Log::Kind::Bda, Log::Op::Write, layout::kBda + uint32_t(i), uint8_t(n), v);
    std::memcpy(bda_shadow_.data() + i, bda + i, n);
    i += n;
  }
}

void Machine::watch_bda() {
  if (log_.enabled(Log::Kind::Bda) == bda_logged_) return;
  bda_logged_ = log_.enabled(Log::Kind::Bda);
  // From now on, changes against what the area holds now.
  if (bda_logged_) std::memcpy(bda_shadow_.data(), mem_.host(layout::kBda), bda_shadow_.size());
}

// ---- Pacing --------------------------------------------------------------------------------------
//
// The stepped pace charges each entry point its cost and reads no host clock. The real-time pace holds one
// invariant at every entry point, nested ones included:
//
//     the clock  <=  the host's elapsed time less the slips  <=  the host's elapsed time
//
// The host's elapsed time (read_host_elapsed) is its time since the machine took its clock; less the gaps given up
// by slips, it is the time the clock follows (slip_and_follow). Where the clock is more than kMaxLag behind
// the time it follows, the rest slips: the host did not run the machine for a while, and the clock gives the
// gap up rather than race through it (one line in the log for each episode). Below that it catches up event
// by event: an entry point takes it at most to the next tick with events (next_stop), which run and deliver
// what they raise, so the program, or the handler delivered, runs to its next entry point before the clock
// goes on. While the host keeps up, no interrupt merges with the next one and no short window (a retrace) is
// jumped.
//
// Code that runs at the time of an event runs there as in the stepped pace: the entries of a slice move the
// clock by their own costs, for up to kSlice of the host's time, and catch up as any other entry past it.
// Each handler delivered has a slice of its own, from its first entry (a nested one's time does not count
// against the slice it interrupts); the program has one while a request waits for the CPU, and from an idle
// in which it waited for an event: a program that waits for a retrace and then shows its picture writes it at
// the retrace's time, however late the host woke it there. An idle, the program waiting for time to pass,
// takes the clock to the next event once the host's time has reached it (the host sleeps until then).
//
// The program's own time (program_time) counts the entries' costs and the idles' waits, as the stepped pace
// counts its clock.

void Machine::set_host_clock(HostClock c) {
  host_clock_ = std::move(c);
  host_start_ns_ = host_clock_.now_ns();
  host_start_ticks_ = clock_.now();
  host_slipped_ = 0;
  slice_start_.fill(Clock::kNever);
  woken_ = false;
  last_pump_ticks_ = host_start_ticks_;
}

uint64_t Machine::host_elapsed_now() {
  // A clock that reads before its start counts none of that.
  const uint64_t now = host_clock_.now_ns();
  const uint64_t ns = now > host_start_ns_ ? now - host_start_ns_ : 0;
  return host_start_ticks_ + ns / 1000000000u * kPitHz + ns % 1000000000u * kPitHz / 1000000000u;
}

uint64_t Machine::read_host_elapsed() {
  host_read_ = host_elapsed_now();
  return host_read_;
}

uint64_t Machine::slip_and_follow(uint64_t elapsed) {
  // A slip leaves the followed time kMaxLag ahead of the clock, so the slips stay below the host's elapsed
  // time while it only grows; one read as going back counts none of them.
  const uint64_t now = clock_.now(), followed = elapsed > host_slipped_ ? elapsed - host_slipped_ : 0;
  if (followed <= now + kMaxLag) {
    // The episode ends once the clock is back within half the lag it may have.
    if (slipping_ && followed <= now + kMaxLag / 2) log_slip_episode();
    return followed;
  }
  const uint64_t gap = followed - (now + kMaxLag);
  if (!slipping_) slipping_ = SlipEpisode{now, 0};
  slipping_->given_up += gap;
  host_slipped_ += gap;
  return now + kMaxLag;
}

void Machine::log_slip_episode() {
  if (!slipping_) return;
  log_.warn(slipping_->from, "real time slipped: the machine fell more than 250 ms behind the host and gave up " +
                                 std::to_string(ticks_to_us(slipping_->given_up) / 1000) + " ms of it by " +
                                 std::to_string(ticks_to_us(clock_.now()) / 1000) + " ms");
  slipping_.reset();
}

bool Machine::settle_slice(uint64_t elapsed) {
  uint64_t& start = slice_start_[size_t(depth_)];
  if (depth_ == 0) {
    if (woken_ && start != Clock::kNever && elapsed - std::min(elapsed, start) >= kSlice) woken_ = false;
    if (!woken_ && !pic_->requesting()) {
      start = Clock::kNever;
      return false;
    }
  }
  if (start == Clock::kNever) start = elapsed;
  return elapsed < start || elapsed - start < kSlice;
}

void Machine::charge_real_time(uint32_t cost) {
  pass_program_time(cost);
  const uint64_t elapsed = read_host_elapsed(), followed = slip_and_follow(elapsed);
  advance_to(settle_slice(elapsed) ? std::min(followed, clock_.now() + cost) : next_stop(followed));
}

void Machine::sleep_host_until(uint64_t t, uint64_t followed) {
  if (t <= followed) return;
  host_clock_.sleep_ns(std::min<uint64_t>(ticks_to_us(t - followed), 2000) * 1000);
}

void Machine::run_events_to(uint64_t t) {
  // deliver() after each event, its test inline: nearly every event raises nothing.
  while (clock_.run_one(t))
    if (if_ && pic_->pending() >= 0) deliver();
  clock_.set_now(t);
  events_ran();
}

void Machine::audio_due_reached() { audio_->catch_up(); }

void Machine::charge(uint32_t cost) {
  if (stepped_) {
    advance_to(clock_.now() + cost);
  } else {
    charge_real_time(cost);
  }
}

void Machine::enter_in_full(uint32_t cost) {
  ++full_entries_;
  if (log_.enabled(Log::Kind::Bda) != bda_logged_) watch_bda();
  if (bda_logged_) check_bda();
  // The frontend's pump asks for ends (a closed window, Ctrl+C) without throwing, held or not. Its pace is
  // found from the host's time as the last entry read it: a read of the host's clock costs as much as a
  // quick entry, and every entry reads it once already.
  if (pump_ && !stepped_) {
    const uint64_t now = host_read_;
    if (now < last_pump_ticks_ || now - last_pump_ticks_ >= ms_to_ticks(4)) {
      last_pump_ticks_ = now;
      pump_();
    }
  }
  if (!last_quiet_) {
    quiet_streak_ = 0;
    streak_polls_.clear();
  }
  last_quiet_ = false;
  if (quiet_streak_ >= kQuietStreakIdle) {
    quiet_streak_ = 0;
    streak_polls_.clear();
    idle();
  }
  if (clock_.now() == last_entry_time_) {
    if (entries_before_idle_ == 0) {
      if (!idle_for_pictures_) log_.warn(clock_.now(), "2^20 entry points without time passing: idling");
      idle_for_pictures_ = false;
      entries_before_idle_ = kZeroTimeGuard - 1;
      idle();
    } else {
      --entries_before_idle_;
    }
  } else {
    entries_before_idle_ = kZeroTimeGuard - 1;
    idle_for_pictures_ = false;
    last_entry_time_ = clock_.now();
  }
  events_at_entry_ = clock_.events_run();
  delivered_in_entry_ = false;
  charge(cost);
  // The PIC is asked here, inline: nearly every entry finds nothing to deliver.
  if (if_ && pic_->pending() >= 0) deliver();
  check_watchdog();
}

void Machine::pictures_without_time() {
  pictures_at_time_ = 0;
  if (!pictures_idled_)
    log_.warn(clock_.now(), std::to_string(kSameTimePictures) +
                                " pictures shown without time passing: idling (said once)");
  pictures_idled_ = true;
  // The next entry at this time idles.
  idle_for_pictures_ = true;
  last_entry_time_ = clock_.now();
  entries_before_idle_ = 0;
}

size_t Machine::enter_again_in_full(size_t want) {
  enter(0);
  return quiet_again(want);
}

size_t Machine::quiet_again(size_t want) const {
  const uint64_t now = clock_.now();
  if (want == 0 || !stepped_ || last_quiet_ || now != last_entry_time_ || clock_.next_event() <= now ||
      (if_ && pic_->pending() >= 0))
    return 0;
  return entries_before_guard(want);
}

void Machine::entered_again(size_t k) {
  if (k == 0) return;
  quiet_streak_ = 0;
  streak_polls_.clear();
  entries_before_idle_ -= k;
  events_at_entry_ = clock_.events_run();
  delivered_in_entry_ = false;
}

bool Machine::look_up(uint64_t where, uint32_t value) {
  // Polls come back to a few locations; reads that sweep memory would fill the table without end. A
  // location forgotten is only taken as fresh at its next read.
  if (last_value_.size() >= kPolledLocations) last_value_.clear();
  auto [it, fresh] = last_value_.try_emplace(where, value);
  const bool same = !fresh && it->second == value;
  looked_where_ = where;
  looked_value_ = &it->second;
  *looked_value_ = value;
  return same;
}

void Machine::same_poll_again() {
  if (++same_poll_count_ >= poll_limit_ && !stops_held())
    abort(RunStatus::Watchdog, "the same location was polled " + std::to_string(same_poll_count_) +
                                   " times with the same result and nothing scheduled");
}

void Machine::quiet_look(uint64_t where, uint32_t value, bool mmio) {
  last_quiet_ = true;
  ++quiet_streak_;
  if (mmio && stepped_) {
    for (const Poll& p : streak_polls_) {
      if (p.where == where && p.value == value && p.time == clock_.now()) {
        // Nothing can change before time passes: wait for the next event at once.
        idle();
        return;
      }
    }
    if (streak_polls_.size() < 16) streak_polls_.push_back({where, value, clock_.now()});
  }
}

void Machine::queried() {
  bool nothing_ran = clock_.events_run() == events_at_entry_ && !delivered_in_entry_;
  if (!nothing_ran) return;
  last_quiet_ = true;
  ++quiet_streak_;
}

void Machine::idle_in_full() {
  ++full_idles_;
  const uint64_t ran = clock_.events_run();
  uint64_t next = clock_.next_event();
  if (stepped_) {
    if (next == Clock::kNever) next = clock_.now() + ms_to_ticks(1);
    advance_to(std::max(next, clock_.now()));
  } else {
    // The clock goes to the next event once the host's time has reached it, never before: the host sleeps
    // until then, 2 ms at most at a time, and the clock then goes as far as it has come.
    uint64_t elapsed = read_host_elapsed(), followed = slip_and_follow(elapsed);
    const bool waits = next > followed;
    if (waits) {
      if (pump_) pump_();
      sleep_host_until(next == Clock::kNever ? followed + ms_to_ticks(2) : next, followed);
      elapsed = read_host_elapsed();
      followed = slip_and_follow(elapsed);
    }
    // The wait is the program's; what the handlers delivered meanwhile cost is counted at their entries.
    const uint64_t to = next_stop(followed);
    pass_program_time(to - clock_.now());
    advance_to(to);
    // Woken at an event it waited for, the code runs at its time: a slice of its own from here. Code that
    // only catches up with the host (the event was past already) gets none: it would fall further behind.
    // The slice counts from here: what the events took of the host (a capture written at a present) is not
    // the code's.
    if (waits && clock_.events_run() != ran) {
      slice_start_[size_t(depth_)] = read_host_elapsed();
      if (depth_ == 0) woken_ = true;
    }
  }
  // Each event the clock ran was followed by a delivery, and nothing since can raise a request.
  if (clock_.events_run() == ran && if_ && pic_->pending() >= 0) deliver();
  check_watchdog();
}

void Machine::stop_if_due(uint64_t now) {
  const uint64_t stall_at =
      stall_ticks_ >= Clock::kNever - last_progress_ ? Clock::kNever : last_progress_ + stall_ticks_ + 1;
  watch_at_ = std::min(stepped_ ? stall_at : Clock::kNever, limit_ticks_.value_or(Clock::kNever));
  // A destructor that reaches the platform must return: a throw from it would end the host process. A
  // stop due meanwhile is taken at the first entry point after it (or after the unwinding). Such an entry
  // is no sign that the stop is on its way: a program that loops in a destructor is as stuck as one in its
  // own code, so only its own progress keeps it going once the end is due.
  if (stops_held()) {
    if (running_ && end_due_while_held(now) && past_held_bound()) {
      log_.warn(now, "the code that holds the run's end showed no progress of its own for its bound once the "
                     "end was due");
      end_where_held();
    }
    return;
  }
  if (quit_asked()) quit_seen();
  if (const PlatformAbort* end = first_end(now)) {
    PlatformAbort a = *end;
    if (!running_) stop_.reset();  // outside a run (a machine's own tests) each entry finds it anew
    throw a;  // and a program that caught the stop and went on is stopped with it again
  }
}

const PlatformAbort* Machine::first_end(uint64_t now) {
  if (stop_) return &*stop_;
  // Ends that came together here: a signal first, as the host asked before the program's entry found it.
  if (const int sig = quit_signal(); sig != 0) {
    record_stop(RunStatus::HostQuit, signal_why(sig), 128 + sig);
  } else if (stop_soon_) {
    record_stop(stop_soon_->status, stop_soon_->diagnostic);
  } else if (auto end = limit_or_stall(now)) {
    record_stop(end->first, end->second);
  } else {
    return nullptr;
  }
  stop_soon_.reset();
  return &*stop_;
}

void Machine::host_end(int code, std::string why) {
  if (!running_) return;
  // Another end under way (a signal the entries have not taken yet among them) makes this a repeat.
  const bool under_way = stop_ || quit_signal() != 0;
  if (request_host_end(code, under_way))
    record_stop(RunStatus::HostQuit, why, code);
  else
    first_end(clock_.now());
}

std::optional<std::pair<RunStatus, std::string>> Machine::limit_or_stall(uint64_t now) {
  if (limit_ticks_ && now >= *limit_ticks_) return std::pair{RunStatus::ScriptEnd, std::string("run limit reached")};
  if (limit_ticks_ && !stepped_ && host_read_ >= *limit_ticks_) {
    // The host's time came first (a loaded host, a window slow to open): said with how far the program got.
    const uint64_t tenths = ticks_to_us(now) / 100'000;
    return std::pair{RunStatus::ScriptEnd, "run limit reached in the host's time, at " + std::to_string(tenths / 10) +
                                               "." + std::to_string(tenths % 10) + " s of the program's"};
  }
  if (!stepped_ || now - last_progress_ <= stall_ticks_) return std::nullopt;
  // A program that looks for input in vain, now and since its last sign of life, waits for input.
  const bool waits_for_input = empty_input_polls_ > 0 && last_empty_poll_ >= last_progress_ &&
                               now - last_empty_poll_ <= ms_to_ticks(1000);
  std::string note = stall_note_ ? stall_note_() : "";
  if (waits_for_input && script_) {
    // Input the script gives at a time still to come is worth waiting for: the clock goes on to it.
    if (script_->input_to_come()) return std::nullopt;
    if (!script_->input_left()) note = "the program waits for input and the script has none left";
  }
  std::string why =
      "no progress for " + std::to_string(ticks_to_us(now - last_progress_) / 1000) + " ms of virtual time";
  if (!note.empty()) why = note + " (" + why + ")";
  return std::pair{RunStatus::Watchdog, std::move(why)};
}

std::string Machine::signal_why(int sig) {
  return "ended by signal " + std::to_string(sig) + " (" + ::strsignal(sig) + ")";
}

bool Machine::end_due_while_held(uint64_t now) {
  const PlatformAbort* end = first_end(now);
  if (!end) return false;
  const bool hosts = end->status == RunStatus::HostQuit;
  // A repeat finds held code stuck by the entries it still reaches (quit_signals.h).
  if (quit_asked()) quit_entered();
  if (held_bound_) return true;
  // The host's end is bounded by a repeat, or once the limit, the watchdog or the script's end is due as well.
  const bool repeated = hosts && quit_repeated_at() != 0;
  const bool due = !hosts || stop_soon_ || limit_or_stall(now);
  if (!repeated && !due) return false;
  const bool by_host = !stepped_ || repeated;  // stepped too, when a repeat made it due
  held_bound_ = HeldBound{program_time(), 0, own_progresses_, by_host, by_host ? held_host_now() : 0, !due};
  own_progress_host_ = held_bound_->due_host;
  return true;
}

void Machine::record_stop(RunStatus s, const std::string& why, int code) {
  stop_ = PlatformAbort{s, diagnostic(why), code};
  // What a repeat that finds the program stuck tells, and its code (host_main's tell_end gives the same).
  set_run_end(s == RunStatus::HostQuit ? code : s == RunStatus::ScriptEnd ? 0 : 125, why.c_str());
  log_.flush();
}

uint64_t Machine::held_host_now() const {
  return stepped_ ? uint64_t(quit_clock_ns()) : host_clock_.now_ns();
}

bool Machine::past_held_bound() {
  HeldBound& b = *held_bound_;
  const uint64_t t = program_time();
  if (t - b.due >= kHeldCap && !b.host_cap_only) return true;
  if (own_progresses_ != b.progress_seen) {
    b.progress_seen = own_progresses_;
    b.entries = 0;
  }
  // The entries bound a loop that keeps to one time, the program's time one that waits.
  if (++b.entries >= poll_limit_ || t - std::max(b.due, own_progress_at_) >= kHeldTicks) return true;
  // The host's time as well, in real time or once a repeat made the end due (platform/ENDS.md, "Held code
  // and its bound").
  if (b.by_host) {
    const uint64_t h = held_host_now(), progress = std::max(b.due_host, own_progress_host_);
    if (h - std::min(h, b.due_host) >= kHeldCapNs || h - std::min(h, progress) >= kHeldNs) return true;
  }
  // A repeat that found the program stuck ends it here; a minute after the first, whatever it shows.
  const int64_t repeat = quit_repeated_at();
  return repeat != 0 && (quit_found_stuck() || quit_clock_ns() - repeat >= int64_t(kHeldCapNs));
}

void Machine::end_where_held() {
  first_end(clock_.now());
  const PlatformAbort a = *stop_;
  log_.flush();
  if (in_place_end_) in_place_end_(std::make_exception_ptr(a));
  throw a;  // no host to end it where it stands: out of the code that holds it, whatever that leaves
}

bool Machine::limit_passed_in_host_time() {
  if (!limit_ticks_) return false;
  // The stepped pace keeps no read of the host's time: nothing it does depends on one.
  return (stepped_ ? host_elapsed_now() : read_host_elapsed()) >= *limit_ticks_;
}

void Machine::set_limit(uint64_t ticks) {
  limit_ticks_ = ticks;
  watch_at_ = 0;  // found again at the next entry
}

std::string Machine::diagnostic(const std::string& why) {
  std::ostringstream s;
  s << why << "\n";
  s << "time " << ticks_to_us(clock_.now()) << " us (" << clock_.now() << " ticks), IF=" << if_
    << " depth=" << depth_ << "\n";
  if (last_poll_.where != ~0ull)
    s << "last poll: " << ((last_poll_.where >> 32) == 1 ? "port " : "address ") << std::hex << "0x"
      << (last_poll_.where & 0xFFFFFFFF) << " = 0x" << last_poll_.value << std::dec << " ("
      << same_poll_count_ << " identical)\n";
  s << std::hex << "PIC IMR=" << pic_->imr() << " IRR=" << pic_->irr() << " ISR=" << pic_->isr() << std::dec
    << "\n";
  uint64_t next = clock_.next_event();
  s << "next event: " << (next == Clock::kNever ? std::string("none") : std::to_string(next)) << "\n";
  for (auto& d : dumps_) s << d();
  s << "log:\n";
  for (const auto& e : log_.last(64)) s << "  " << Log::format(e) << "\n";
  return s.str();
}

void Machine::abort(RunStatus s, const std::string& why) {
  // The first end of a run is what ends it: one under way, or a signal the entries have not taken yet.
  if (running_ && (stop_ || quit_signal() != 0)) throw *first_end(clock_.now());
  if (!running_) throw PlatformAbort{s, diagnostic(why)};
  record_stop(s, why);  // the log file holds everything up to the end, whatever the host does next
  throw *stop_;
}

void Machine::guest_fault(const std::string& what) {
  if (!fault_while_held("guest fault: " + what)) throw GuestFault(what);
}

bool Machine::fault_while_held(const std::string& why) {
  if (!running_ || !stops_held()) return false;
  // The first fault is the one told; a loop that faults again and again adds nothing.
  if (!stop_ || stop_->status != RunStatus::Fault) record_stop(RunStatus::Fault, why);
  return true;
}

// ---- Running a program ---------------------------------------------------------------------------

RunResult Machine::run(ProgramMain main, std::vector<std::string> args) {
  if (running_) throw std::logic_error("a machine runs one program");
  running_ = true;
  Scope scope(*this);
  RunResult r;
  std::string argv0 = cfg_.get("argv0");
  if (argv0.empty()) argv0 = "C:\\PROGRAM.EXE";
  std::vector<std::string> storage;
  storage.push_back(argv0);
  for (auto& a : args) storage.push_back(a);
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  last_progress_ = clock_.now();
  set_program_running(true);
  program_running_ = true;
  try {
    bool handlers = true;
    try {
      r.exit_code = main(int(storage.size()), argv.data());
    } catch (const ProgramExit& e) {
      r.exit_code = e.code;
      handlers = e.run_atexit;
    }
    try {
      if (handlers) run_exit_handlers();
    } catch (const ProgramExit& e) {
      r.exit_code = e.code;
    }
    r.status = RunStatus::Exited;
  } catch (...) {
    take_end(r, std::current_exception());
  }
  finish_run(r);
  return r;
}

void Machine::run_exit_handlers() {
  while (!atexit_.empty()) {
    auto fn = atexit_.back();
    atexit_.pop_back();
    fn();
  }
}

bool Machine::take_end(RunResult& r, std::exception_ptr e) {
  r.exit_code = 255;
  try {
    std::rethrow_exception(std::move(e));
  } catch (const ProgramExit& x) {
    // exit() or abort() where its exception cannot reach run() (out of a destructor): the program's own end.
    r.status = RunStatus::Exited;
    r.exit_code = x.code;
    return x.run_atexit;
  } catch (const PlatformAbort& a) {
    r.status = a.status;
    r.diagnostic = a.diagnostic;
    if (a.status == RunStatus::HostQuit) r.exit_code = a.code;
  } catch (const GuestFault& f) {
    r.status = RunStatus::Fault;
    r.diagnostic = diagnostic(std::string("guest fault: ") + f.what());
  } catch (const std::exception& x) {
    r.status = RunStatus::Fault;
    r.diagnostic = diagnostic(std::string("unhandled exception: ") + x.what());
  } catch (...) {
    r.status = RunStatus::Fault;
    r.diagnostic = diagnostic("unhandled exception of an unknown type");
  }
  return false;
}

void Machine::finish_run(RunResult& r) {
  set_program_running(false);
  program_running_ = false;
  if (stop_ && r.status != RunStatus::Fault) {
    // The program caught the stop and returned or exited: the run still ended the way the stop did. And a
    // fault found while the end was held became the stop, in place of any other stop under way.
    r.status = stop_->status;
    r.diagnostic = stop_->diagnostic;
    r.exit_code = stop_->status == RunStatus::HostQuit ? stop_->code : 255;
  }
  r.exit_code &= 0xFF;
  log_slip_episode();
  capture_->finish_pending();
  r.virtual_us = ticks_to_us(clock_.now());
  if (console_text_) r.console = console_text_();
  for (int v = 0; v < 256; ++v)
    if (pm_vectors_[v] != power_on_vectors_[v]) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "interrupt vector %02Xh left changed", v);
      r.leaks.items.push_back(buf);
    }
  for (auto& c : leak_checks_) c(r.leaks);
  log_.flush();
  running_ = false;
  stop_.reset();
  held_bound_.reset();
}

RunResult Machine::end_in_place(std::exception_ptr e) {
  // The holds of the frames above are never released: the run's end is the host's now.
  stop_holds_ = 0;
  RunResult r;
  bool handlers = false;
  if (e) {
    handlers = take_end(r, std::move(e));
  } else {
    r.status = RunStatus::Fault;
    r.exit_code = 255;
    r.diagnostic = diagnostic("the host ended the program where it stood (no exception)");
  }
  // exit() runs the exit handlers wherever it is called, as run() would after it; with a stop under way
  // that stop is the run's end, and it would end them at their first entry point.
  if (handlers && !stop_) {
    try {
      run_exit_handlers();
    } catch (const ProgramExit& x) {
      r.exit_code = x.code;
    } catch (...) {
      take_end(r, std::current_exception());
    }
  }
  finish_run(r);
  return r;
}

}  // namespace pc
