// A host clock that a test scripts for the real-time pace: its time passes only where the test moves it, by
// a step at every read (the host's own work between two looks at its clock) and by the sleeps the machine
// asks for, and it tells its elapsed time in clock ticks as the machine counts it.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/core/clock.h"
#include "platform/core/machine.h"

namespace suite_testing {

// The host's elapsed time as a machine counts it in clock ticks, rounded down: `since_ns` after it took its
// host clock at the clock's time `start_ticks`.
inline uint64_t host_elapsed_ticks(uint64_t start_ticks, uint64_t since_ns) {
  __extension__ typedef unsigned __int128 u128;
  return start_ticks + uint64_t(u128(since_ns) * pc::kPitHz / 1'000'000'000u);
}

class ScriptedHostClock {
 public:
  explicit ScriptedHostClock(uint64_t per_read_ns = 0) : per_read_ns_(per_read_ns) {}
  ScriptedHostClock(const ScriptedHostClock&) = delete;
  ScriptedHostClock& operator=(const ScriptedHostClock&) = delete;

  uint64_t ns = 5'000'000'000;  // the host's time now
  uint64_t reads = 0;           // reads of the clock so far
  uint64_t sleeps = 0;          // sleeps asked for so far
  // At each read, before its time is told: it may move `ns` (the host stalls) or look at the machine.
  std::function<void()> at_read;
  // What a sleep of `asked` ns takes on this host (the asked time unless set: a host that oversleeps).
  std::function<uint64_t(uint64_t asked)> sleep_takes;

  // Hands this clock to m: its elapsed time counts from the clock's time now and this clock's next read.
  void attach(pc::Machine& m) {
    start_ticks_ = m.clock().now();
    started_ = false;
    m.set_host_clock(clock());
  }
  pc::Machine::HostClock clock() {
    return {[this] {
              ++reads;
              if (at_read) at_read();
              ns += per_read_ns_;
              if (!started_) {
                started_ = true;
                start_ns_ = ns;
              }
              return ns;
            },
            [this](uint64_t asked) {
              ++sleeps;
              ns += sleep_takes ? sleep_takes(asked) : asked;
            }};
  }
  // The host's time when the machine took this clock (its first read after attach) and the clock's then.
  uint64_t start_ns() const { return start_ns_; }
  uint64_t start_ticks() const { return start_ticks_; }
  // The host's elapsed time as the machine counts it, in clock ticks.
  uint64_t elapsed_ticks() const { return host_elapsed_ticks(start_ticks_, started_ ? ns - start_ns_ : 0); }

 private:
  uint64_t per_read_ns_;
  uint64_t start_ns_ = 0, start_ticks_ = 0;
  bool started_ = false;
};

}  // namespace suite_testing
