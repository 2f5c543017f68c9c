// The virtual PC: owns memory, buses, clock, devices and services, and runs one program.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/core/bus.h"
#include "platform/core/clock.h"
#include "platform/core/config.h"
#include "platform/core/descriptors.h"
#include "platform/core/display.h"
#include "platform/core/guest_heap.h"
#include "platform/core/guest_memory.h"
#include "platform/core/log.h"
#include "platform/core/quit_signals.h"
#include "platform/core/types.h"
#include "platform/devices/pic.h"

namespace pc {

struct CardDevice;
class Console;
class Capture;
class Script;
class DosRuntime;
class Vfs;
class Dma;
class GamePort;
class MouseHw;
class MouseDriver;
class PciBus;
class Pit;
class Kbc;
class Vga;
class Bios;
class PciBios;
class Dpmi;
class Dos21;
class Faults;
class AudioSink;
class Sb16;
class DriverHost;

enum class RunStatus { Exited, ScriptEnd, Watchdog, Fault, HostQuit };
const char* to_string(RunStatus s);

// Ends a run from inside an entry point (watchdog, fault, script end, a signal, the window closed).
struct PlatformAbort {
  RunStatus status;
  std::string diagnostic;
  int code = 0;  // the exit code of a HostQuit end: 128 + the signal, or the frontend's
};
// Thrown by dos::exit and a program's return path; unwinds the program to Machine::run.
struct ProgramExit {
  int code;
  bool run_atexit = true;  // abort() ends the program without its exit handlers
};

struct Leaks {
  std::vector<std::string> items;  // one line per thing left behind
  bool none() const { return items.empty(); }
};

struct RunResult {
  RunStatus status = RunStatus::Exited;
  int exit_code = 0;  // 0..255 as DOS shows it
  std::string console;  // the transcript; past 512 KiB only its end (console.txt has all of it)
  std::string diagnostic;
  uint64_t virtual_us = 0;
  Leaks leaks;
};

using ProgramMain = int (*)(int argc, char** argv);

// Memory map of the machine (linear = physical).
namespace layout {
inline constexpr uint32_t kIvt = 0x0, kBda = 0x400;
inline constexpr uint16_t kDosArenaFirstSeg = 0x0200, kDosArenaEndSeg = 0x9FC0;  // EBDA at 9FC0:0
inline constexpr uint32_t kVgaGraphics = 0xA0000, kTextBuffer = 0xB8000;
inline constexpr uint32_t kVideoRom = 0xC0000, kVideoRomSize = 0x8000;
inline constexpr uint32_t kBiosRom = 0xF0000, kBiosRomSize = 0x10000;
inline constexpr uint32_t kIretStub = 0xFFF53;  // F000:FF53
inline constexpr uint32_t kHma = 0x100000, kHeapBase = 0x110000;
}  // namespace layout

class Machine {
 public:
  explicit Machine(const Config& cfg = Config::headless());
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // A number no other machine of the process had or will have: what libraries bind their state to, since
  // a machine made later may stand at the address of one destroyed.
  uint64_t serial() const { return serial_; }

  // Components.
  const Config& config() const { return cfg_; }
  GuestMemory& mem() { return mem_; }
  GuestHeap& heap() { return *heap_; }
  DosMemory& dosmem() { return dosmem_; }
  Descriptors& desc() { return desc_; }
  PortBus& ports() { return ports_; }
  PhysBus& phys() { return phys_; }
  Clock& clock() { return clock_; }
  Log& log() { return log_; }
  Display& display() { return display_; }
  Pic& pic() { return *pic_; }
  Console& con() { return *con_; }
  DosRuntime& dos() { return *dos_; }
  Capture& capture() { return *capture_; }
  // Frames kept per `capture.frames`, by present serial.
  const std::map<uint64_t, Frame>& frames() const;
  Vfs& vfs();
  Dma& dma() { return *dma_; }
  GamePort& game_port() { return *game_port_; }
  MouseHw& mouse_hw() { return *mouse_hw_; }
  MouseDriver& mouse_driver() { return *mouse_driver_; }
  PciBus& pci() { return *pci_; }
  Pit& pit() { return *pit_; }
  Kbc& kbc() { return *kbc_; }
  Vga& vga() { return *vga_; }
  Bios& bios() { return *bios_; }
  PciBios& pci_bios() { return *pci_bios_; }
  Dpmi& dpmi() { return *dpmi_; }
  Dos21& dos21() { return *dos21_; }
  Faults& faults() { return *faults_; }
  // Sound: the audio sink, the SoundBlaster (null with `sb=none`) and the sound-driver host.
  AudioSink& audio() { return *audio_; }
  // Work of the audio sink's done on the host's side as the clock moves: due once the clock reaches `t`
  // (Clock::kNever: none), it is done wherever the clock first gets to t or past it (events run, an entry's
  // charge, an idle's jump with nothing scheduled), and never on a clock event of its own, which would move
  // where a stepped run's idles land (AudioSink::timer_stopped).
  void audio_due_at(uint64_t t) { audio_due_ = t; }
  Sb16* sb16() { return sb16_.get(); }
  DriverHost& drivers() { return *drivers_; }
  // Display cards on the buses; the first attached is the machine's picture source.
  void attach_card(std::unique_ptr<CardDevice> card);
  const std::vector<std::unique_ptr<CardDevice>>& cards() const { return cards_; }

  // Binds Machine::current() to this machine on the calling thread.
  class Scope {
   public:
    explicit Scope(Machine& m);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Machine* prev_;
  };
  // Inline: every entry point and guest access asks.
  static Machine& current() {
    if (!current_) [[unlikely]]
      no_current();
    return *current_;
  }
  static Machine* current_or_null() { return current_; }

  // Runs one program: argv[0] is the configured DOS path, args follow verbatim.
  RunResult run(ProgramMain main, std::vector<std::string> args);
  // Whether run() has a program under way (its exit handlers included).
  bool running_program() const { return program_running_; }
  // Ends the run where the program stands, for an exception that cannot unwind to run(): one thrown out of
  // a destructor, which C++ answers with std::terminate. The run ends as run() would have ended it had the
  // exception reached it (a stop already taken comes first, as there), and is finished the same way. The
  // program's code is never resumed: what called this ends the process once the result is told.
  RunResult end_in_place(std::exception_ptr e);
  // How the host ends the run where the program stands (end_in_place with the stop, then what ends the
  // process): it never returns. Code that holds the run's end and runs on past its bound once the end is
  // due, or an access no scratch can stand in for, ends the run so; without it the stop is thrown where
  // the program stands.
  void set_in_place_end(std::function<void(std::exception_ptr)> f) { in_place_end_ = std::move(f); }
  // Ends the run where the program stands with its stop (a fault that became it while the end was held).
  [[noreturn]] void end_where_held();

  // ---- Interrupts -------------------------------------------------------------------------------
  bool interrupts_enabled() const { return if_; }
  void set_if(bool on);  // entry point semantics are in the pc:: accessors; this only sets the flag
  int isr_depth() const { return depth_; }
  FarPtr pm_vector(uint8_t v) const { return pm_vectors_[v]; }
  void set_pm_vector(uint8_t v, FarPtr p);
  FarPtr power_on_vector(uint8_t v) const { return power_on_vectors_[v]; }
  // Delivers every deliverable IRQ now (only while IF is set).
  void deliver();
  // Calls a handler as INT or pushf+call far would: IF clear inside, the caller's IF after.
  void call_handler(FarPtr p);

  // Code tokens: stable per function, named by {kHostCode, token}.
  FarPtr token_for(IsrFn fn);
  FarPtr token_for(RegsFn fn);
  FarPtr builtin_token(std::string name, std::function<void()> fn);  // platform-side handlers
  RegsFn regs_fn_of(FarPtr p) const;  // nullptr when p is not a callback token

  // Software services reached by int86 (10h, 16h, 1Ah, 21h, 31h, 33h ...), registered by services.
  using Service = std::function<void(Regs&)>;
  void set_service(uint8_t vec, Service s) { services_[vec] = std::move(s); }
  bool has_service(uint8_t vec) const { return bool(services_[vec]); }
  void int86(uint8_t vec, Regs& r);

  // ---- Time, entry points, pacing -----------------------------------------------------------------
  bool stepped() const { return stepped_; }
  // Where the real-time pace reads the host's time (nanoseconds of a steady clock) and how it waits for it
  // to pass: the steady clock and a real sleep unless a test gives its own.
  struct HostClock {
    std::function<uint64_t()> now_ns;
    std::function<void(uint64_t ns)> sleep_ns;
  };
  // From here on the pace reads the host's time from `c`; the host's elapsed time goes on from the clock's.
  void set_host_clock(HostClock c);
  // The host's elapsed time: its time since the machine took its clock, in clock ticks, counted on from the
  // clock's time then. In the real-time pace the clock never passes it (see the pace's invariant).
  // Each read is kept as the last one (host_read_), which paces the frontend's pump without a read of its own.
  uint64_t read_host_elapsed();
  // The same, read without keeping it.
  uint64_t host_elapsed_now();
  // The program's own time: the entry points' costs and the waits of its idles, as the stepped pace counts
  // the clock. The clock itself in the stepped pace; in real time a loaded host stretches the clock, not
  // this, so a wait on the program (its next picture, its look at the mouse) is measured in it.
  uint64_t program_time() const { return stepped_ ? clock_.now() : program_time_; }
  // The start of every entry point: charge `cost` ticks, run due events, deliver. Inline: nearly every entry
  // of a stepped run finds nothing due by the time it charges, nothing to deliver, no stop near, no quiet
  // streak under way and no logging of the BIOS data area, and then only does the bookkeeping below.
  void enter(uint32_t cost) {
    if (!enter_quickly(cost)) [[unlikely]]
      enter_in_full(cost);
  }
  // enter(0) for the first write of a run, then quiet_again(want) as it stands after the entry.
  size_t enter_run(size_t want) {
    // An entry that took the shortcut leaves what quiet_again asks as the shortcut found it: nothing due
    // now, nothing to deliver, the entry counted at this time and the guard still ahead.
    if (enter_quickly(0)) [[likely]]
      return entries_before_guard(want);
    enter_in_full(0);
    return quiet_again(want);
  }
  // Off: every entry goes the full way, as enter() would without its shortcut, and so does every idle
  // (tests compare the two).
  void set_quick_entries(bool on) { quick_entries_ = on && stepped_; }
  uint64_t full_entries() const { return full_entries_; }  // entries that did not take the shortcut
  uint64_t full_idles() const { return full_idles_; }      // idles that did not take theirs
  // enter(0) for an entry point that follows one at the same virtual time within one call (the writes of a
  // run): in a stepped run with nothing due, nothing to deliver and no guard near, only the bookkeeping
  // enter(0) would do; otherwise enter(0) itself. Returns quiet_again(want) as it stands after the entry.
  size_t enter_again(size_t want = 0) {
    const uint64_t now = clock_.now();
    // With these, enter(0) would only reset the quiet streak, count the entry at the same time and pass
    // the watchdog as the entry before did: nothing is due, so no time passes and nothing runs.
    if (!stepped_ || last_quiet_ || now != last_entry_time_ || entries_before_idle_ == 0 ||
        clock_.next_event() <= now || (if_ && pic_->pending() >= 0)) [[unlikely]]
      return enter_again_in_full(want);
    quiet_streak_ = 0;
    streak_polls_.clear();
    --entries_before_idle_;
    events_at_entry_ = clock_.events_run();
    delivered_in_entry_ = false;
    // What quiet_again would find: the conditions above still hold, and the guard is still ahead.
    return entries_before_guard(want);
  }
  // For a run of such entries: how many of the next `want` enter_again calls would only do the
  // bookkeeping if nothing in between scheduled an event or raised an interrupt (0 when the next one
  // would enter in full), and the bookkeeping of k of them done at once.
  size_t quiet_again(size_t want) const;
  void entered_again(size_t k);
  // What the entry point looked at: a read of `where` that returned `value`. `mmio` reads cost nothing
  // and may idle at once when repeated at the same time. Reads with an effect are not reported.
  // Inline, the common part: a poll of the location looked at last, with no watchdog near.
  void looked(uint64_t where, uint32_t value, bool mmio) {
    const bool nothing_ran = clock_.events_run() == events_at_entry_ && !delivered_in_entry_;
    // Polls repeat one location: its cell is kept (elements of the table never move).
    bool same;
    if (where == looked_where_ && looked_value_) [[likely]] {
      same = *looked_value_ == value;
      *looked_value_ = value;
    } else {
      same = look_up(where, value);
    }
    if (where == last_poll_.where && value == last_poll_.value && clock_.next_event() == Clock::kNever)
      same_poll_again();
    else
      same_poll_count_ = 0;
    last_poll_ = {where, value, clock_.now()};
    if (nothing_ran && same) quiet_look(where, value, mmio);
  }
  // A flag operation or a query without effect (kbhit without a key, clock reads ...).
  void queried();
  // The program waits for time to pass: jump to the next event (stepped) or sleep until it (real time).
  // Inline, the usual idle of a stepped run (with the entries' shortcut on): to a wake-up with no other
  // event due at its tick, which only moves time (a status wait idles so at nearly every read that does
  // not end it).
  void idle() {
    if (quick_entries_ && clock_.run_lone_wake_up()) [[likely]] {
      // The rest of what run_events_to does after the event: a delivery, and what it put on the clock
      // by now. The time is the wake-up's, so the delivery test at idle's end finds an event ran.
      if (if_ && pic_->pending() >= 0) [[unlikely]] {
        deliver();
        run_events_to(clock_.now());
      } else {
        events_ran();
      }
      check_watchdog();
      return;
    }
    idle_in_full();
  }
  // Runs every event up to t, delivering after each one that raised an IRQ. Inline: nearly every entry
  // point charges time with nothing due by then.
  void advance_to(uint64_t t) {
    if (clock_.next_event() > t) [[likely]] {
      clock_.set_now(t);
      events_ran();
    } else {
      run_events_to(t);
    }
  }
  // Clock events with a callback run and interrupts delivered so far: while neither count moves, only
  // wake-ups ran, and no program or device code that could change what an address reaches.
  uint64_t code_ran() const { return clock_.callbacks_run() + deliveries_; }
  // Something happened that shows the run is alive (input taken, output, a file written, a present, a
  // digital block started): for the stall watchdog. Made by the program's own code it is also its own
  // progress (below).
  void progress() {
    last_progress_ = clock_.now();
    own_progress();
  }
  // The program's own progress: what its code does outside interrupt handlers (a file written, output, a
  // picture it presents). What handlers and devices do by themselves (music, digital blocks re-armed by a
  // handler, the timer, a clock event's work) is not. Only this keeps code that holds the run's end alive
  // once the end is due, and only this tells a repeated signal that the program is not stuck.
  void own_progress() {
    if (depth_ != 0 || clock_.in_event()) return;
    own_progress_at_ = program_time();
    ++own_progresses_;
    if (held_bound_ && held_bound_->by_host) [[unlikely]]
      own_progress_host_ = held_host_now();
    if (quit_asked()) [[unlikely]]
      quit_seen();
  }
  // A picture shown: progress, unless the program shows pictures with no time passing. kSameTimePictures of
  // them at one tick are a loop that only time can end (a card that draws in no time, flipped again and
  // again at the retrace's first tick): the next entry at this time idles (entries_before_idle_). Setting a
  // mode shows up to 34 at one tick, one for each step of its clock's programming; those are left alone.
  void presented() {
    const uint64_t now = clock_.now();
    if (now != last_picture_time_) {
      last_picture_time_ = now;
      pictures_at_time_ = 0;
    }
    if (++pictures_at_time_ < kSameTimePictures) {
      progress();
      return;
    }
    pictures_without_time();
  }
  // Input polls while nothing is pending (the script's `wait` condition counts them).
  void input_poll_empty() {
    ++empty_input_polls_;
    last_empty_poll_ = clock_.now();
    for (auto& f : input_waits_) f();
  }
  // Told at each empty input poll (the script's `wait` counts them).
  void add_input_wait(std::function<void()> f) { input_waits_.push_back(std::move(f)); }
  uint64_t last_progress() const { return last_progress_; }
  // What the stall watchdog adds to its message when it ends a run ("" for nothing), e.g. that the
  // program's input has ended.
  void set_stall_note(std::function<std::string()> f) { stall_note_ = std::move(f); }
  void input_taken() {
    empty_input_polls_ = 0;
    progress();
  }
  uint64_t empty_input_polls() const { return empty_input_polls_; }
  // Ends the run at once with a status (from an entry point or a device event). During a run the first
  // stop is kept: a program that catches it and goes on is stopped with it again at its next entry point.
  [[noreturn]] void abort(RunStatus s, const std::string& why);
  // A fault of the guest's that the platform found where the call could go on (a broken heap guard, a free
  // of what the heap never gave out, an access outside guest memory): a GuestFault at once, or while the
  // run's end is held (a destructor, a call that gives something back) the run's stop, so nothing is thrown
  // out of the code that holds it; the call then goes on as far as it safely can and the stop is taken at
  // the first entry point after the hold. A fault takes the place of a stop of another kind under way: it is
  // what went wrong in the run.
  void guest_fault(const std::string& what);
  // The same for a fault whose diagnostic starts with `why`: true when it became the run's stop, false when
  // the run's end is not held (the caller ends the run as it would).
  bool fault_while_held(const std::string& why);
  // True while an exception unwinds the program (a stop, an exit): the platform calls its destructors make
  // complete or do nothing, and nothing may end the run again until the unwinding is over.
  static bool unwinding() { return std::uncaught_exceptions() > 0; }
  // Code that must not be left by an exception (a destructor, a call that gives something back) holds the
  // run's end: its entry points do their work, and a stop due meanwhile is taken at the next entry point
  // after it.
  void hold_stops() { ++stop_holds_; }
  void release_stops() { --stop_holds_; }
  bool stops_held() const { return stop_holds_ > 0 || unwinding(); }
  // Ends the run at the next entry point as `s` would, with `why` (the `stop.read` option, the script's `end`
  // while the end is held).
  void stop_soon(RunStatus s, std::string why) { stop_soon_ = PlatformAbort{s, std::move(why)}; }
  // An end the host asks for other than by a signal (the window closed, its display lost, Ctrl+C typed into a
  // raw terminal): exit `code`, told with `why`. Never throws, so a frontend may call it from its pump at any
  // entry point, the end held or not. The first end decides: with no end under way it becomes the run's end,
  // taken at the next entry point that can take it; with another end under way it is a repeat, as a repeated
  // signal is (quit_signals.h).
  void host_end(int code, std::string why);
  std::string diagnostic(const std::string& why);

  // Ports whose reads take something (a data byte) or count (the game port): never quiet.
  void set_port_effectful(uint16_t port) { effectful_ports_[port] = true; }
  bool port_effectful(uint16_t port) const { return effectful_ports_[port]; }

  // Hooks for the frontend (pumped at entry points) and the devices' register dumps.
  void set_pump(std::function<void()> pump) { pump_ = std::move(pump); }
  void add_dump(std::function<std::string()> d) { dumps_.push_back(std::move(d)); }

  // Called from dos::atexit; run in reverse order at the end of run().
  void add_atexit(void (*fn)()) { atexit_.push_back(fn); }
  // Components that must report what a program left behind add a checker here.
  void add_leak_check(std::function<void(Leaks&)> c) { leak_checks_.push_back(std::move(c)); }
  // Hook to collect the console text for RunResult (installed by the console layer).
  void set_console_text(std::function<std::string()> f) { console_text_ = std::move(f); }
  // Ends the run with ScriptEnd when the clock reaches t (config `limit`, the script's `limit`); in the
  // real-time pace also once the host's time since the run's start reaches it, whichever comes first.
  void set_limit(uint64_t ticks);
  // Whether the host's time since the run's start has reached the limit, in either pace: the window, which
  // opens before the program runs and its clock moves, looks.
  bool limit_passed_in_host_time();
  static std::string signal_why(int sig);  // a signal's stop, as the run's end tells it

 private:
  void configure_log();  // the log.* options
  // The BIOS data area log: changes since the last look, and the start or end of watching.
  void check_bda();
  void watch_bda();
  void build_memory();
  void install_vectors();
  void wire_devices();
  void charge(uint32_t cost);
  // enter()'s shortcut: the bookkeeping alone, where that is all the entry has to do (false: nothing done).
  bool enter_quickly(uint32_t cost) {
    const uint64_t now = clock_.now(), t = now + cost;
    if (!(quick_entries_ && !last_quiet_ && !bda_logged_ && !log_.enabled(Log::Kind::Bda) &&
          t < clock_.next_event() && t < watch_at_ && t < audio_due_ &&
          (now != last_entry_time_ || entries_before_idle_ > 0) &&
          !(if_ && pic_->pending() >= 0) && !stop_ && !stop_soon_ && quit_signal() == 0)) [[unlikely]]
      return false;
    quiet_streak_ = 0;
    streak_polls_.clear();
    if (now == last_entry_time_) {
      --entries_before_idle_;
    } else {
      entries_before_idle_ = kZeroTimeGuard - 1;
      idle_for_pictures_ = false;
      last_entry_time_ = now;
    }
    events_at_entry_ = clock_.events_run();
    delivered_in_entry_ = false;
    clock_.set_now(t);
    return true;
  }
  // enter() when the entry may have more to do than the bookkeeping.
  [[gnu::noinline]] void enter_in_full(uint32_t cost);
  [[gnu::noinline]] size_t enter_again_in_full(size_t want);  // enter(0), then quiet_again(want)
  [[gnu::noinline]] void idle_in_full();                      // idle() other than to a lone wake-up
  // Entries at one virtual time after which one idles, as a program that loops on the platform without
  // time passing would otherwise never end.
  static constexpr uint64_t kZeroTimeGuard = 1ull << 20;
  static constexpr uint64_t kSameTimePictures = 64;
  uint64_t last_picture_time_ = Clock::kNever;
  uint64_t pictures_at_time_ = 0;
  bool pictures_idled_ = false;  // the guard idled for pictures shown without time passing, once or more
  bool idle_for_pictures_ = false;  // the idle due at this time is for pictures, not for the entries
  [[gnu::noinline]] void pictures_without_time();
  // Of `want` more entries at this time, those that come before the next one idles (enter_again stays quiet
  // while there are any).
  size_t entries_before_guard(size_t want) const {
    return size_t(std::min<uint64_t>(want, entries_before_idle_));
  }
  void run_events_to(uint64_t t);  // advance_to with an event due by t
  // After the clock moved (events ran, or time only passed): the audio sink's work due by now (audio_due_at).
  // Inline: it is nearly never due.
  void events_ran() {
    if (clock_.now() >= audio_due_) [[unlikely]]
      audio_due_reached();
  }
  [[gnu::noinline]] void audio_due_reached();
  // The real-time pace (machine.cpp states its rules): an entry point's charge, the time the clock follows,
  // where the clock goes next towards it, the slices whose entries move the clock by their own costs, and
  // the host's sleep until the clock's next event.
  void charge_real_time(uint32_t cost);
  // The time the clock follows: the host's elapsed time less the slips. A lag past kMaxLag slips first:
  // the clock gives it up, and the episode is logged once it ends.
  uint64_t slip_and_follow(uint64_t elapsed);
  void log_slip_episode();  // the slips of the episode under way, if any, in one line
  // Where the clock goes next on its way to `followed`: the next tick with events, or `followed` itself.
  uint64_t next_stop(uint64_t followed) const {
    return std::min(followed, std::max(clock_.next_event(), clock_.now()));
  }
  // Opens or closes this depth's slice for an entry at the host's elapsed time `elapsed`, and whether the
  // entry is inside it.
  bool settle_slice(uint64_t elapsed);
  void sleep_host_until(uint64_t t, uint64_t followed);
  // The program's own time goes on by `ticks`: an entry's cost, or what it waited in an idle.
  void pass_program_time(uint64_t ticks) { program_time_ += ticks; }
  // Taking an IRQ the PIC has ready: the rare part of deliver(), kept out of its loop.
  void deliver_irq(int irq);
  // Stops the run if something asks for it. Nearly every entry finds nothing to stop for: that is told
  // apart first, inline, as asking whether an exception unwinds costs more than all of it.
  void check_watchdog() {
    const uint64_t now = clock_.now();
    // In real time the limit is the host's time as well, which the clock never passes.
    if ((stepped_ ? now : std::max(now, host_read_)) < watch_at_ && !stop_ && !stop_soon_ && quit_signal() == 0)
      return;
    stop_if_due(now);
  }
  void stop_if_due(uint64_t now);
  // What the run limit or the stall watchdog ends the run with now (its status and why), if either is due.
  std::optional<std::pair<RunStatus, std::string>> limit_or_stall(uint64_t now);
  // The run's end: the first of those asked that stands at `now` (a signal or a frontend's end, the script's
  // end or the `stop.read` option's, the limit, the watchdog), made the run's stop once there is one; null
  // while none is. Every end is decided here, held or not. A fault is no end asked: it takes the place of
  // the stop under way (fault_while_held).
  const PlatformAbort* first_end(uint64_t now);
  // While the run's end is held (a destructor, a call that gives something back), stop_if_due takes no
  // stop: it finds whether the end is due and, once it is, starts the held code's bound (platform/ENDS.md,
  // "Held code and its bound").
  bool end_due_while_held(uint64_t now);
  // Counts an entry of held code once the end is due; true when the code is past that bound.
  bool past_held_bound();
  // The host's time for the held bound, in ns: the pace's host clock in real time, else CLOCK_MONOTONIC.
  uint64_t held_host_now() const;
  void record_stop(RunStatus s, const std::string& why, int code = 0);
  static constexpr uint64_t kHeldTicks = ms_to_ticks(2000);
  static constexpr uint64_t kHeldCap = ms_to_ticks(60000);
  static constexpr uint64_t kHeldNs = 2'000'000'000, kHeldCapNs = 60'000'000'000;
  struct HeldBound {
    uint64_t due = 0;            // program_time() when the end became due
    uint64_t entries = 0;        // entries since then or since the program's last own progress
    uint64_t progress_seen = 0;  // own_progresses_ when `entries` was last reset
    bool by_host = false;        // the host's time bounds it too
    uint64_t due_host = 0;       // held_host_now() when the end became due
    bool host_cap_only = false;  // a repeat's bound: its minute is the host's alone
  };
  std::optional<HeldBound> held_bound_;
  uint64_t own_progress_host_ = 0;  // held_host_now() at the program's last own progress, under a bound by_host
  uint64_t own_progress_at_ = 0;  // program_time() at the program's last own progress
  uint64_t own_progresses_ = 0;
  std::function<void(std::exception_ptr)> in_place_end_;
  // The rarer parts of looked(): a location other than the last one looked at (whether it reads as it did
  // the last time), the same poll again with nothing scheduled, and a look that kept the streak quiet.
  [[gnu::noinline]] bool look_up(uint64_t where, uint32_t value);
  [[gnu::noinline]] void same_poll_again();
  [[gnu::noinline]] void quiet_look(uint64_t where, uint32_t value, bool mmio);
  // The first tick at which the stall watchdog or the run limit may end the run, as last found: progress
  // only moves it later, so a value kept too long only makes stop_if_due look in vain.
  uint64_t watch_at_ = 0;

  static inline std::atomic<uint64_t> serials_{0};
  static constinit inline thread_local Machine* current_ = nullptr;
  [[noreturn]] static void no_current();
  const uint64_t serial_ = ++serials_;
  Config cfg_;
  GuestMemory mem_;
  std::unique_ptr<GuestHeap> heap_;
  DosMemory dosmem_{layout::kDosArenaFirstSeg, layout::kDosArenaEndSeg};
  Descriptors desc_;
  PortBus ports_;
  PhysBus phys_{mem_};
  Clock clock_;
  uint64_t audio_due_ = Clock::kNever;  // audio_due_at(); before the sink, which sets it until it goes
  // The pace, before the devices: they ask for the host's time until they are gone.
  bool stepped_ = true;
  HostClock host_clock_;
  uint64_t host_start_ns_ = 0;     // the host clock's reading when the machine took it
  uint64_t host_start_ticks_ = 0;  // the clock's time then
  uint64_t host_slipped_ = 0;      // the host's elapsed time given up by slips
  uint64_t program_time_ = 0;      // the real-time pace's program_time()
  // The slices: per depth, the host's elapsed time at which the current one began (kNever: none open);
  // time spent in a nested handler moves its outer one's start on. The program's own (depth 0) was opened
  // by an idle woken at an event (woken_) or by a request waiting for the CPU.
  static constexpr int kMaxNesting = 16;  // handlers within handlers, at the most
  std::array<uint64_t, kMaxNesting + 1> slice_start_ = [] {
    std::array<uint64_t, kMaxNesting + 1> a;
    a.fill(Clock::kNever);
    return a;
  }();
  bool woken_ = false;
  struct SlipEpisode {
    uint64_t from = 0;       // the clock's time at its first slip
    uint64_t given_up = 0;   // the host's time given up since
  };
  std::optional<SlipEpisode> slipping_;
  Log log_;
  Display display_;
  std::unique_ptr<Pic> pic_;
  std::unique_ptr<Console> con_;
  std::unique_ptr<DosRuntime> dos_;
  std::unique_ptr<Capture> capture_;
  std::unique_ptr<Script> script_;
  std::vector<std::function<void()>> input_waits_;
  std::function<std::string()> stall_note_;
  std::unique_ptr<Dma> dma_;
  std::unique_ptr<GamePort> game_port_;
  std::unique_ptr<MouseHw> mouse_hw_;
  std::unique_ptr<MouseDriver> mouse_driver_;
  std::unique_ptr<PciBus> pci_;
  std::unique_ptr<Pit> pit_;
  std::unique_ptr<Kbc> kbc_;
  std::unique_ptr<Vga> vga_;
  std::unique_ptr<Bios> bios_;
  std::unique_ptr<PciBios> pci_bios_;
  std::unique_ptr<Dpmi> dpmi_;
  std::unique_ptr<Dos21> dos21_;
  std::unique_ptr<Faults> faults_;
  std::unique_ptr<AudioSink> audio_;  // before the devices that feed it: they go first
  std::unique_ptr<Sb16> sb16_;
  std::unique_ptr<DriverHost> drivers_;
  std::vector<std::unique_ptr<CardDevice>> cards_;  // after pci_: cards leave the bus first

  bool if_ = true;
  int depth_ = 0;
  std::array<FarPtr, 256> pm_vectors_{};
  std::array<FarPtr, 256> power_on_vectors_{};
  std::array<Service, 256> services_{};
  struct Token {
    std::string name;
    std::variant<IsrFn, RegsFn, std::function<void()>> fn;
  };
  std::vector<Token> tokens_;
  std::unordered_map<const void*, uint32_t> token_index_;

  // The watchdog, and the rest of the pacing.
  // enter() and idle() may take their shortcuts: a stepped run unless a test says otherwise.
  bool quick_entries_ = true;
  uint64_t full_entries_ = 0;
  uint64_t full_idles_ = 0;
  uint64_t stall_ticks_ = 0, poll_limit_ = 0;
  std::optional<uint64_t> limit_ticks_;
  uint64_t last_progress_ = 0;
  uint64_t events_at_entry_ = 0;
  bool delivered_in_entry_ = false;
  uint64_t deliveries_ = 0;  // interrupts taken
  uint64_t quiet_streak_ = 0;
  bool last_quiet_ = false;
  // The entries that may still come at last_entry_time_ before the next one there idles: kZeroTimeGuard - 1
  // from the first entry at a time on, and none once too many pictures were shown at it.
  uint64_t entries_before_idle_ = kZeroTimeGuard - 1;
  uint64_t last_entry_time_ = 0;
  struct Poll {
    uint64_t where;
    uint32_t value;
    uint64_t time;
  };
  std::vector<Poll> streak_polls_;  // distinct locations of the current quiet streak
  std::unordered_map<uint64_t, uint32_t> last_value_;
  uint64_t looked_where_ = 0;
  uint32_t* looked_value_ = nullptr;  // last_value_'s cell of looked_where_
  uint64_t same_poll_count_ = 0;
  Poll last_poll_{~0ull, 0, 0};
  std::vector<bool> effectful_ports_ = std::vector<bool>(65536, false);
  uint64_t empty_input_polls_ = 0;
  uint64_t last_empty_poll_ = 0;  // when the program last looked for input and found none
  std::function<void()> pump_;
  uint64_t last_pump_ticks_ = 0;  // read_host_elapsed() at the last pump
  uint64_t host_read_ = 0;  // what read_host_elapsed() last found
  std::vector<std::function<std::string()>> dumps_;
  std::vector<void (*)()> atexit_;
  std::vector<std::function<void(Leaks&)>> leak_checks_;
  std::function<std::string()> console_text_;
  bool running_ = false;
  bool program_running_ = false;  // from the program's start to the end of its exit handlers
  // The exception that ended the program, told as the run's end; true for an exit() whose exit handlers
  // are still to run.
  bool take_end(RunResult& r, std::exception_ptr e);
  // The handlers of dos::atexit, last registered first.
  void run_exit_handlers();
  // What every run's end does once the program is done: a stop taken comes first, then the captures,
  // the transcript and the leaks.
  void finish_run(RunResult& r);
  std::optional<PlatformAbort> stop_;       // the stop under way in this run
  std::optional<PlatformAbort> stop_soon_;  // a stop asked for the next entry point
  int stop_holds_ = 0;
  bool bda_logged_ = false;
  std::array<uint8_t, 256> bda_shadow_{};
};

// Each deliverable's real main: builds the configuration, the machine and the frontend, runs `main`
// and returns its exit code (125 when the watchdog or a fault ended the run).
int host_main(int argc, char** argv, ProgramMain main);

}  // namespace pc
