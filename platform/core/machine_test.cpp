// Interrupt delivery at entry points, quiet polls, the watchdog and program runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/devices/mouse_hw.h"
#include "platform/devices/pic.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"
#include "testing/scripted_host_clock.h"

namespace pc {
namespace machine_test {

// Handlers are plain functions, so the tests talk to them through these.
int g_calls = 0;
bool g_if_inside = true;
bool g_send_eoi = true;
void counting_handler() {
  ++g_calls;
  g_if_inside = Machine::current().interrupts_enabled();
  if (g_send_eoi) outp(0x20, 0x20);
}

Config quiet_machine() {
  Config c = Config::headless();
  return c;
}

struct MachineTest : ::testing::Test {
  Machine m{quiet_machine()};
  Machine::Scope scope{m};
  void SetUp() override {
    g_calls = 0;
    g_send_eoi = true;
    m.pic().set_imr(0xFFFF & ~(1u << 3));  // only IRQ 3 open: no timer in these tests
    m.ports().out(0x43, 1, 0x30);  // and channel 0 stopped, so its events do not break quiet streaks
    m.set_pm_vector(0x0B, isr_ref(counting_handler));
  }
  void raise_at(uint64_t t, int irq = 3) {
    m.clock().schedule(t, [this, irq] { m.pic().raise(irq); });
  }
};

TEST_F(MachineTest, IrqRaisedWhileInterruptsOffWaitsForSti) {
  cli();
  raise_at(m.clock().now() + 10);
  for (int i = 0; i < 20; ++i) inp(0x80);  // time passes at 1 tick per port access
  EXPECT_EQ(g_calls, 0);
  sti();
  EXPECT_EQ(g_calls, 1);
  EXPECT_FALSE(g_if_inside);  // handlers run with IF clear
  EXPECT_TRUE(m.interrupts_enabled());
}

TEST_F(MachineTest, HandlerWithoutEoiBlocksItsIrqAndLowerOnes) {
  g_send_eoi = false;
  m.pic().set_imr(0xFFFF & ~((1u << 3) | (1u << 4)));
  m.set_pm_vector(0x0C, isr_ref(counting_handler));
  raise_at(m.clock().now() + 1, 3);
  inp(0x80);
  inp(0x80);
  EXPECT_EQ(g_calls, 1);
  raise_at(m.clock().now() + 1, 3);
  raise_at(m.clock().now() + 1, 4);
  for (int i = 0; i < 5; ++i) inp(0x80);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(m.pic().isr(), 1u << 3);
  outp(0x20, 0x20);  // the EOI it forgot; delivery happens at the next entry point
  inp(0x80);
  EXPECT_EQ(g_calls, 2);  // the latched IRQ 3 again, which blocks IRQ 4 once more
  EXPECT_EQ(m.pic().irr(), 1u << 4);
}

TEST_F(MachineTest, EoiWithNothingInServiceIsALoggedNoOp) {
  size_t before = m.log().entries().size();
  outp(0x20, 0x20);
  EXPECT_EQ(m.pic().isr(), 0u);
  ASSERT_GT(m.log().entries().size(), before);
  EXPECT_NE(m.log().entries().back().text.find("nothing in service"), std::string::npos);
}

TEST_F(MachineTest, QuietPortPollIdlesToTheNextEvent) {
  uint64_t t = m.clock().now() + 1'000'000;
  raise_at(t);
  int reads = 0;
  while (g_calls == 0 && reads < 1000) {
    inp(0x80);
    ++reads;
  }
  EXPECT_EQ(g_calls, 1);
  EXPECT_LT(reads, 200);  // 64 identical reads, then the clock jumps straight to the event
  EXPECT_GE(m.clock().now(), t);
}

TEST_F(MachineTest, CliStiOnlyLoopReachesTheNextIrq) {
  raise_at(m.clock().now() + 500'000);
  int loops = 0;
  while (g_calls == 0 && loops < 10000) {
    cli();
    sti();
    ++loops;
  }
  EXPECT_EQ(g_calls, 1);
}

int stuck_program(int, char**) {
  while (inp(0x3DA) != 0x42) {
  }
  return 0;
}

// What happens at the writes of a run, in order: each write, each event and each handler call.
std::vector<std::string> g_trace;
void tracing_handler() {
  g_trace.push_back("irq");
  outp(0x20, 0x20);
}

// A device that notes each write and, for a value of 1, makes an event due at once that raises IRQ 3.
// `whole`: it takes runs, and a block with the run after it, up to such a write as the bus allows.
struct NotingDevice : MmioDevice {
  Machine& m;
  bool whole = false;
  explicit NotingDevice(Machine& machine) : m(machine) {}
  uint32_t read(uint32_t, int) override { return 0; }
  void write(uint32_t off, int, uint32_t v) override {
    g_trace.push_back(std::to_string(off) + "=" + std::to_string(v));
    if (v == 1)
      m.clock().schedule(m.clock().now(), [this] {
        g_trace.push_back("event");
        m.pic().raise(3);
      });
  }
  size_t write_run32(uint32_t bias, const DwordAt* run, size_t n) override {
    if (!whole) return MmioDevice::write_run32(bias, run, n);
    size_t k = 0;
    while (k < n) {
      write(bias + run[k].offset, 4, run[k].value);
      if (run[k++].value == 1) break;
    }
    return k;
  }
  size_t write_block_run32(uint32_t off, const uint32_t* block, size_t n, uint32_t bias, const DwordAt* run,
                           size_t k) override {
    write_block32(off, block, n);
    if (!whole || std::find(block, block + n, 1u) != block + n) return 0;
    return k == 0 ? 0 : write_run32(bias, run, k);
  }
};

TEST_F(MachineTest, WriteRun_RunsWhatFallsDueBetweenItsWritesWhereSeparateWritesWould) {
  NotingDevice dev(m);
  m.phys().map_device(0xD0000000, 0x1000, &dev);
  m.set_pm_vector(0x0B, isr_ref(tracing_handler));
  const FarPtr base{*m.desc().alloc(0xD0000000, 0xFFF), 0x10};
  const DwordAt run[] = {{0, 5}, {4, 1}, {8, 7}, {12, 1}, {16, 9}, {20, 3}};
  const uint32_t block[] = {5, 1};  // the run's first two writes as a block
  // Write by write, as one run, and as a block (its first write or two) then the rest of the run in one
  // call; to a device that takes one write at a time and to one that takes what it may in one go.
  std::vector<std::string> traces[5];
  for (int together = 0; together < 5; ++together) {
    g_trace.clear();
    for (bool whole : {false, true}) {
      dev.whole = whole;
      for (bool interrupts : {true, false}) {
        if (interrupts)
          sti();
        else
          cli();
        if (together == 1) {
          far_write_run32(base, run, std::size(run));
        } else if (together >= 2) {
          const size_t n = together == 2 ? 2 : 1;  // together 4: through a second selector for the run
          const FarPtr q = together == 4 ? FarPtr{*m.desc().alloc(0xD0000000, 0xFFF), 0x10} : base;
          far_write_block_run32(base, block, n, q, run + n, std::size(run) - n);
        } else {
          for (const DwordAt& w : run) far_write32(FarPtr{base.sel, base.off + w.offset}, w.value);
        }
        g_trace.push_back("end");
      }
    }
    sti();
    traces[together] = g_trace;
  }
  m.phys().unmap_device(&dev);
  for (int together = 1; together < 5; ++together) EXPECT_EQ(traces[together], traces[0]) << together;
  traces[0].resize(traces[0].size() / 2);  // the device taking writes one at a time, then in runs: the same
  const std::vector<std::string> want = {"16=5", "20=1", "event", "irq",  "24=7", "28=1", "event",
                                         "irq",  "32=9", "36=3",  "end",  "16=5", "20=1", "event",
                                         "24=7", "28=1", "event", "32=9", "36=3", "end",  "irq"};
  EXPECT_EQ(traces[0], want);
}

// A device that takes whole runs and notes the virtual time of each write.
struct TimingDevice : MmioDevice {
  Machine& m;
  std::vector<uint64_t> times;
  explicit TimingDevice(Machine& machine) : m(machine) {}
  uint32_t read(uint32_t, int) override { return 0; }
  void write(uint32_t, int, uint32_t) override { times.push_back(m.clock().now()); }
  size_t write_run32(uint32_t, const DwordAt*, size_t n) override {
    times.insert(times.end(), n, m.clock().now());
    return n;
  }
  size_t write_block_run32(uint32_t off, const uint32_t* block, size_t n, uint32_t bias, const DwordAt* run,
                           size_t k) override {
    write_block32(off, block, n);
    return write_run32(bias, run, k);
  }
};

TEST(MachineWriteRun, IdlesAtTheZeroTimeGuardOnTheWriteSeparateWritesWould) {
  // Past 2^20 entry points at one virtual time the machine idles. Runs a device takes whole count each
  // write as an entry, so time moves at the same write as with separate writes; so do runs after a
  // one-dword block in one call (the block one entry, its dword the run's first write).
  constexpr size_t kWrites = (size_t(1) << 20) + 3000, kRun = 1000;
  std::vector<DwordAt> run(kRun);
  for (size_t k = 0; k < kRun; ++k) run[k] = {uint32_t(4 * (k % 16)), uint32_t(k)};
  std::vector<uint64_t> times[3];
  for (int together = 0; together < 3; ++together) {
    Machine mm{quiet_machine()};
    Machine::Scope bound(mm);
    mm.ports().out(0x43, 1, 0x30);  // channel 0 stopped: idling moves the clock by a millisecond
    TimingDevice dev(mm);
    mm.phys().map_device(0xD0000000, 0x1000, &dev);
    const FarPtr base{*mm.desc().alloc(0xD0000000, 0xFFF), 0};
    for (size_t done = 0; done < kWrites; done += kRun) {
      if (together == 2) {
        const uint32_t first = run[0].value;
        far_write_block_run32(base, &first, 1, base, run.data() + 1, kRun - 1);
      } else if (together) {
        far_write_run32(base, run.data(), kRun);
      } else {
        for (const DwordAt& w : run) far_write32(FarPtr{base.sel, w.offset}, w.value);
      }
    }
    mm.phys().unmap_device(&dev);
    times[together] = std::move(dev.times);
  }
  ASSERT_EQ(times[1].size(), times[0].size());
  EXPECT_NE(times[0].front(), times[0].back());
  const auto moved = [](const std::vector<uint64_t>& t) {
    return std::adjacent_find(t.begin(), t.end(), std::not_equal_to<>()) - t.begin();
  };
  EXPECT_EQ(moved(times[1]), moved(times[0]));
  EXPECT_EQ(times[1], times[0]);
  EXPECT_EQ(moved(times[2]), moved(times[0]));
  EXPECT_EQ(times[2], times[0]);
}

// A status register for waits: reads 0 until tick 100 and 2 after, and while a read would not end the
// wait says it may next change 10 ticks on (a wake-up there).
struct StatusDevice : MmioDevice {
  Machine& m;
  uint32_t fixed;  // what the register reads when not 0: the same at every tick
  bool decodes = true;
  StatusDevice(Machine& machine, uint32_t value) : m(machine), fixed(value) {}
  uint32_t value() const { return fixed != 0 ? fixed : m.clock().now() >= 100 ? 2 : 0; }
  uint32_t read(uint32_t, int) override { return value(); }
  void write(uint32_t, int, uint32_t) override {}
  mutable int lookups = 0;  // times the bus asked whether it decodes: once for each time it was found
  bool decode_enabled() const override {
    ++lookups;
    return decodes;
  }
  std::optional<uint64_t> ready_at(uint32_t, int, uint32_t mask, uint32_t lo, uint32_t hi) override {
    if ((value() & mask) >= lo && (value() & mask) <= hi) return std::nullopt;
    const uint64_t t = m.clock().now() + 10;
    m.clock().schedule(t);
    return t;
  }
};

TEST(MachineFarWait, FindsTheRegisterAgainWhenWhatRanDuringTheWaitMovedItsSegmentOrDevice) {
  // A wait on a register that reads 0 until tick 100; at tick 25 an event makes the selector reach another
  // register, one that reads 1 (or the open bus, all ones). The wait ends with that value at tick 25,
  // not with the first register's 2 at tick 100.
  constexpr uint32_t kFirst = 0xD0000000, kOther = 0xD0010000;
  struct Case {
    const char* what;
    std::function<void(Machine&, uint16_t sel, StatusDevice& first, StatusDevice& other)> change;
    uint8_t value;
  };
  const Case cases[] = {
      {"the segment moves to the other register",
       [](Machine& mm, uint16_t sel, StatusDevice&, StatusDevice&) { mm.desc().set_base(sel, kOther); }, 1},
      {"another device takes the window",
       [](Machine& mm, uint16_t, StatusDevice& first, StatusDevice& other) {
         mm.phys().unmap_device(&first);
         mm.phys().unmap_device(&other);
         mm.phys().map_device(kFirst, 0x1000, &other);
       },
       1},
      {"the device stops decoding",
       [](Machine&, uint16_t, StatusDevice& first, StatusDevice&) { first.decodes = false; }, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine mm{quiet_machine()};
    Machine::Scope bound(mm);
    mm.ports().out(0x43, 1, 0x30);  // channel 0 stopped: the wait's wake-ups are the only events
    StatusDevice first(mm, 0), other(mm, 1);
    mm.phys().map_device(kFirst, 0x1000, &first);
    mm.phys().map_device(kOther, 0x1000, &other);
    const uint16_t sel = *mm.desc().alloc(kFirst, 0xFFF);
    mm.clock().schedule(25, [&] { c.change(mm, sel, first, other); });
    EXPECT_EQ(far_wait8(FarPtr{sel, 0}, 0xFF, 1, 0xFF), c.value);
    EXPECT_EQ(mm.clock().now(), 25u);
    mm.phys().unmap_device(&first);
    mm.phys().unmap_device(&other);
  }
}

TEST(MachineFarWait, KeepsTheRegisterFoundWhileOnlyWakeUpsRun) {
  // Ten idles to wake-ups and nothing else: no code ran that could move the segment or the device, so the
  // wait finds its register once.
  Machine mm{quiet_machine()};
  Machine::Scope bound(mm);
  mm.ports().out(0x43, 1, 0x30);
  StatusDevice dev(mm, 0);
  mm.phys().map_device(0xD0000000, 0x1000, &dev);
  const uint16_t sel = *mm.desc().alloc(0xD0000000, 0xFFF);
  const uint64_t start = mm.clock().now();
  ASSERT_LT(start, 10u);
  EXPECT_EQ(far_wait8(FarPtr{sel, 0}, 0xFF, 1, 0xFF), 2);
  EXPECT_EQ(mm.clock().now(), start + 100);
  EXPECT_EQ(dev.lookups, 1);
  mm.phys().unmap_device(&dev);
}

// A status register that reads 2 in every other span of 40 ticks and 0 between, and tells a wait when it
// next changes.
struct BlinkingDevice : MmioDevice {
  Machine& m;
  explicit BlinkingDevice(Machine& machine) : m(machine) {}
  uint32_t read(uint32_t, int) override { return m.clock().now() / 40 % 2 ? 2 : 0; }
  void write(uint32_t, int, uint32_t) override {}
  std::optional<uint64_t> ready_at(uint32_t off, int width, uint32_t mask, uint32_t lo, uint32_t hi) override {
    const uint32_t v = read(off, width) & mask;
    if (v >= lo && v <= hi) return std::nullopt;
    const uint64_t t = (m.clock().now() / 40 + 1) * 40;
    m.clock().schedule(t);
    return t;
  }
};

// One random program of entry points amid events, interrupts, quiet polls, waits, idles, stops and the
// stall watchdog, with enter()'s shortcut on or off: what it saw, step by step, and how many entries went
// the full way.
std::pair<std::vector<std::string>, uint64_t> random_entries(uint32_t seed, bool quick) {
  Config c = Config::headless();
  c.set("watchdog.stall", "30ms");
  Machine mm(c);
  Machine::Scope bound(mm);
  mm.set_quick_entries(quick);
  mm.pic().set_imr(0xFFFF & ~(1u << 3));
  mm.ports().out(0x43, 1, 0x30);  // channel 0 stopped: the events are the program's own
  mm.set_pm_vector(0x0B, isr_ref(counting_handler));
  g_calls = 0;
  g_send_eoi = true;
  BlinkingDevice dev(mm);
  mm.phys().map_device(0xD0000000, 0x1000, &dev);
  const FarPtr reg{*mm.desc().alloc(0xD0000000, 0xFFF), 0};
  std::mt19937 rng(seed);
  if (seed % 3 == 0) mm.set_limit(20000 + rng() % 100000);
  std::vector<std::string> seen;
  try {
    for (int step = 0; step < 4000; ++step) {
      uint32_t v = 0;
      switch (rng() % 10) {
        case 0: {
          const bool irq = rng() % 2;
          mm.clock().schedule(mm.clock().now() + rng() % 60, [&mm, irq] {
            if (irq) mm.pic().raise(3);
          });
          break;
        }
        case 1: v = inp(0x80); break;
        case 2:  // a stretch where only the ports' costs move the clock
          for (uint32_t k = rng() % 300; k != 0; --k) outp(0x80, uint8_t(k));
          break;
        case 3: v = far_read8(reg); break;
        case 4: far_write8(reg, 1); break;
        case 5: rng() % 2 ? cli() : sti(); break;
        case 6: v = far_wait8(reg, 0xFF, 1, 0xFF); break;
        case 7: idle(); break;
        case 8:
          if (rng() % (seed % 2 ? 3 : 40) == 0) mm.progress();  // even seeds stall now and then
          if (rng() % 1500 == 0) mm.stop_soon(RunStatus::ScriptEnd, "asked");
          break;
        default: v = uint32_t(flags()); break;
      }
      seen.push_back(std::to_string(mm.clock().now()) + " " + std::to_string(g_calls) + " " +
                     std::to_string(mm.clock().events_run()) + " " + std::to_string(v));
    }
  } catch (const PlatformAbort& a) {
    seen.push_back(std::string("stopped: ") + to_string(a.status) + " at " + std::to_string(mm.clock().now()));
  }
  mm.phys().unmap_device(&dev);
  return {seen, mm.full_entries()};
}

TEST(MachineEntries, TheShortcutDoesWhatAFullEntryDoes) {
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    const auto [full, full_entries] = random_entries(seed, false);
    const auto [quick, quick_full_entries] = random_entries(seed, true);
    EXPECT_EQ(quick, full);
    EXPECT_LT(quick_full_entries * 4, full_entries * 3);  // the shortcut was taken, often
  }
}

TEST(MachineEntries, TheShortcutIdlesAtTheZeroTimeGuardWhereAFullEntryWould) {
  // Past 2^20 entry points at one virtual time the machine idles (a millisecond with nothing pending).
  constexpr size_t kWrites = (size_t(1) << 20) + 100;
  std::vector<uint64_t> moved_at;
  for (bool quick : {false, true}) {
    Machine mm{quiet_machine()};
    Machine::Scope bound(mm);
    mm.set_quick_entries(quick);
    mm.ports().out(0x43, 1, 0x30);
    StatusDevice dev(mm, 1);
    mm.phys().map_device(0xD0000000, 0x1000, &dev);
    const FarPtr reg{*mm.desc().alloc(0xD0000000, 0xFFF), 0};
    const uint64_t start = mm.clock().now();
    size_t k = 0;
    while (k < kWrites && mm.clock().now() == start) {
      far_write32(reg, 1);
      ++k;
    }
    moved_at.push_back(k);
    mm.phys().unmap_device(&dev);
  }
  EXPECT_EQ(moved_at[1], moved_at[0]);
  EXPECT_LT(moved_at[0], kWrites);
}

// A device that takes whole runs and notes the window offset of each write it gets.
struct RecordingDevice : MmioDevice {
  std::vector<uint32_t> offsets;
  size_t longest_run = 0;
  uint32_t read(uint32_t, int) override { return 0; }
  void write(uint32_t off, int, uint32_t) override { offsets.push_back(off); }
  size_t write_run32(uint32_t bias, const DwordAt* run, size_t n) override {
    for (size_t k = 0; k < n; ++k) offsets.push_back(bias + run[k].offset);
    longest_run = std::max(longest_run, n);
    return n;
  }
  size_t write_block_run32(uint32_t off, const uint32_t* block, size_t n, uint32_t bias, const DwordAt* run,
                           size_t k) override {
    write_block32(off, block, n);
    if (k != 0) ++block_runs;
    return k == 0 ? 0 : write_run32(bias, run, k);
  }
  size_t block_runs = 0;  // calls that took a block and writes of the run after it
};

// A quiet machine with the timer stopped (nothing falls due between writes) and a RecordingDevice mapped at
// [window, window + size), unmapped again by done().
struct RecordingRig {
  RecordingRig(uint32_t window, uint32_t size) {
    mm.ports().out(0x43, 1, 0x30);
    mm.phys().map_device(window, size, &dev);
  }
  void done() { mm.phys().unmap_device(&dev); }
  Machine mm{quiet_machine()};
  Machine::Scope bound{mm};
  RecordingDevice dev;
};

// Writes `run` from offset 0 of segment `sel` in one call (`whole`) or one write at a time, after `block`
// at segment offset `block_at` (in the same call or in a call of its own); true when a write faulted.
bool write_faults(uint16_t sel, const std::vector<DwordAt>& run, bool whole, const std::vector<uint32_t>& block = {},
                  uint32_t block_at = 0) {
  try {
    if (!block.empty() && whole) {
      far_write_block_run32(FarPtr{sel, block_at}, block.data(), block.size(), FarPtr{sel, 0}, run.data(), run.size());
    } else if (whole) {
      far_write_run32(FarPtr{sel, 0}, run.data(), run.size());
    } else {
      if (!block.empty()) far_write_block32(FarPtr{sel, block_at}, block.data(), block.size());
      for (const DwordAt& w : run) far_write32(FarPtr{sel, w.offset}, w.value);
    }
  } catch (const PlatformAbort& a) {
    return a.status == RunStatus::Fault;
  }
  return false;
}

TEST(MachineWriteRun, WritesReachTheDeviceWhereSeparateWritesWould) {
  // A run goes to the device in one call only as far as its writes stay inside the segment's limit
  // and the device's window: segments that end on a dword's last byte or one short of it, that start
  // before the window and step out of it and back, and that start inside the window and run off its
  // end. One call or write by write, the device gets the same writes, the same reach open bus and the
  // same write faults.
  constexpr uint32_t kWindow = 0xD0000000, kSize = 0x1000;
  struct Case {
    const char* what;
    uint32_t base, limit;
    std::vector<uint32_t> run;       // segment offsets
    std::vector<uint32_t> device;    // window offsets the device gets
    uint64_t open_bus;
    bool fault;
    size_t longest;  // the most writes the device takes in one call
  };
  const Case cases[] = {
      {"limit on a dword's last byte", kWindow, 0x2B, {0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x2C},
       {0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x28}, 0, true, 7},
      {"limit a byte short", kWindow, 0x2A, {0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x2C},
       {0x10, 0x14, 0x18, 0x1C, 0x20, 0x24}, 0, true, 6},
      {"segment before the window", kWindow - 0x20, 0xFFF, {0x0, 0x8, 0x1C, 0x20, 0x24, 0x10, 0x28, 0x2C},
       {0x0, 0x4, 0x8, 0xC}, 4, false, 2},
      {"segment inside the window", kWindow + 0xF00, 0xFFFF, {0xF0, 0xF4, 0xF8, 0xFE, 0x100, 0x104},
       {0xFF0, 0xFF4, 0xFF8, 0xFFE}, 2, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int whole = 0; whole < 2; ++whole) {
      RecordingRig rig(kWindow, kSize);
      Machine& mm = rig.mm;
      RecordingDevice& dev = rig.dev;
      const uint16_t sel = *mm.desc().alloc(c.base, c.limit);
      std::vector<DwordAt> run;
      for (uint32_t off : c.run) run.push_back({off, off});
      const bool fault = write_faults(sel, run, whole != 0);
      rig.done();
      EXPECT_EQ(dev.offsets, c.device) << "whole " << whole;
      EXPECT_EQ(mm.phys().open_bus_accesses(), c.open_bus) << "whole " << whole;
      EXPECT_EQ(fault, c.fault) << "whole " << whole;
      EXPECT_EQ(dev.longest_run, whole ? c.longest : 0) << "whole " << whole;
    }
  }
}

TEST(MachineWriteRun, RandomRunsReachTheDeviceWhereSeparateWritesWould) {
  // Runs of up to 40 writes, most at register offsets, some far off, through segments that start before,
  // inside or near the end of the window with limits short of or past it, every other one after a block
  // of up to 6 dwords: one call or write by write (the block in a call of its own), the device gets the
  // same writes, the same reach open bus and the same write faults.
  constexpr uint32_t kWindow = 0xD0000000, kSize = 0x1000;
  std::mt19937 rng(17);
  size_t longest = 0, block_runs = 0;
  for (int round = 0; round < 800; ++round) {
    const uint32_t base = kWindow - 0x40 + rng() % (kSize + 0x40), limit = rng() % 0x2000;
    std::vector<DwordAt> run(rng() % 41);
    for (DwordAt& w : run) {
      const uint32_t r = rng() % 32;
      w.offset = r == 0 ? uint32_t(rng()) : r == 1 ? uint32_t(rng() % 0x2000) : uint32_t(rng() % 0x100 & ~3u);
      w.value = uint32_t(rng());
    }
    std::vector<uint32_t> block(round % 2 ? 1 + rng() % 6 : 0);
    for (uint32_t& d : block) d = uint32_t(rng());
    const uint32_t block_at = rng() % 0x1100 & ~3u;
    std::vector<uint32_t> offsets[2];
    uint64_t open_bus[2];
    bool fault[2];
    for (int whole = 0; whole < 2; ++whole) {
      RecordingRig rig(kWindow, kSize);
      Machine& mm = rig.mm;
      RecordingDevice& dev = rig.dev;
      const uint16_t sel = *mm.desc().alloc(base, limit);
      fault[whole] = write_faults(sel, run, whole != 0, block, block_at);
      rig.done();
      offsets[whole] = std::move(dev.offsets);
      open_bus[whole] = mm.phys().open_bus_accesses();
      if (whole) longest = std::max(longest, dev.longest_run);
      if (whole) block_runs += dev.block_runs;
    }
    ASSERT_EQ(offsets[1], offsets[0]) << "round " << round;
    ASSERT_EQ(open_bus[1], open_bus[0]) << "round " << round;
    ASSERT_EQ(fault[1], fault[0]) << "round " << round;
  }
  EXPECT_GE(longest, 30u);
  EXPECT_GE(block_runs, 100u);  // blocks and the runs after them taken in one call
}

// Takes a run up to and including a write with bit 31 set, which puts `change` on the clock at the current
// tick: the entry of the next write runs it.
struct ChangingDevice : MmioDevice {
  Machine& m;
  std::function<void()> change;
  std::vector<uint32_t> offsets;
  size_t longest_run = 0;
  explicit ChangingDevice(Machine& machine) : m(machine) {}
  uint32_t read(uint32_t, int) override { return 0; }
  void write(uint32_t off, int, uint32_t v) override {
    offsets.push_back(off);
    if (v >> 31) m.clock().schedule(m.clock().now(), change);
  }
  size_t write_run32(uint32_t bias, const DwordAt* run, size_t n) override {
    size_t k = 0;
    while (k < n) {
      write(bias + run[k].offset, 4, run[k].value);
      if (run[k++].value >> 31) break;
    }
    longest_run = std::max(longest_run, k);
    return k;
  }
};

TEST(MachineWriteRun, WritesAfterAnEventThatMovedTheSegmentOrWindowGoWhereSeparateWritesWould) {
  // Midway through a run a write makes the device put an event on the clock that shrinks the segment,
  // moves it off the window or moves the window; the writes after it go to the device, the open bus or
  // a fault as write-by-write writes do, and the writes on either side still reach the device in runs.
  constexpr uint32_t kWindow = 0xD0000000, kSize = 0x1000;
  struct Case {
    const char* what;
    std::function<void(Machine&, uint16_t sel, ChangingDevice&)> change;
    std::vector<uint32_t> device;  // window offsets the device gets
    uint64_t open_bus;
    bool fault;
  };
  const Case cases[] = {
      {"the segment shrinks", [](Machine& mm, uint16_t sel, ChangingDevice&) { mm.desc().set_limit(sel, 0x1B); },
       {0x0, 0x4, 0x8, 0xC, 0x10, 0x14, 0x18}, 0, true},
      {"the segment moves half off the window",
       [](Machine& mm, uint16_t sel, ChangingDevice&) { mm.desc().set_base(sel, kWindow + kSize - 0x18); },
       {0x0, 0x4, 0x8, 0xC, 0xFF8, 0xFFC}, 4, false},
      {"the window moves under the segment",
       [](Machine& mm, uint16_t, ChangingDevice& dev) {
         mm.phys().unmap_device(&dev);
         mm.phys().map_device(kWindow + 0x10, kSize, &dev);
       },
       {0x0, 0x4, 0x8, 0xC, 0x0, 0x4, 0x8, 0xC, 0x10, 0x14}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int whole = 0; whole < 2; ++whole) {
      Machine mm{quiet_machine()};
      Machine::Scope bound(mm);
      mm.ports().out(0x43, 1, 0x30);  // channel 0 stopped: only the device's event falls due
      ChangingDevice dev(mm);
      mm.phys().map_device(kWindow, kSize, &dev);
      const uint16_t sel = *mm.desc().alloc(kWindow, 0xFFF);
      dev.change = [&] { c.change(mm, sel, dev); };
      std::vector<DwordAt> run;
      for (uint32_t off = 0; off < 0x28; off += 4) run.push_back({off, off == 0xC ? 0x80000000u : off});
      const bool fault = write_faults(sel, run, whole != 0);
      mm.phys().unmap_device(&dev);
      EXPECT_EQ(dev.offsets, c.device) << "whole " << whole;
      EXPECT_EQ(mm.phys().open_bus_accesses(), c.open_bus) << "whole " << whole;
      EXPECT_EQ(fault, c.fault) << "whole " << whole;
      EXPECT_EQ(dev.longest_run > 1, bool(whole)) << "whole " << whole;
    }
  }
}

// A command queue behind a register window: the byte at offset 0 reads its free slots, 32 less the writes
// not yet done; the queue does one write every 5 ticks. Tells a wait when the slots will do (with a
// wake-up there) and takes runs, and a block with the run after it, up to a write with bit 31 set, which
// puts an event a few ticks on that raises IRQ 3. Notes each read and write with its time.
struct QueueDevice : MmioDevice {
  static constexpr uint64_t kWriteTicks = 5;
  static constexpr uint32_t kSlots = 32;
  Machine& m;
  std::vector<std::string>& trace;
  std::vector<uint64_t> done_at;  // when each write still queued is done, in order (the first 32 take slots)
  size_t block_runs = 0;          // calls that took a block and writes of the run after it
  std::optional<Clock::EventId> wake;
  QueueDevice(Machine& machine, std::vector<std::string>& t) : m(machine), trace(t) {}
  uint32_t slots_at(uint64_t t) const {
    const auto queued = size_t(done_at.end() - std::upper_bound(done_at.begin(), done_at.end(), t));
    return queued >= kSlots ? 0 : kSlots - uint32_t(queued);
  }
  uint32_t read(uint32_t off, int) override {
    const uint32_t v = off == 0 ? slots_at(m.clock().now()) : 0;
    trace.push_back("read " + std::to_string(off) + "=" + std::to_string(v) + " at " +
                    std::to_string(m.clock().now()));
    return v;
  }
  void write(uint32_t off, int, uint32_t v) override {
    const uint64_t now = m.clock().now();
    done_at.erase(done_at.begin(), std::upper_bound(done_at.begin(), done_at.end(), now));
    done_at.push_back(std::max(now, done_at.empty() ? 0 : done_at.back()) + kWriteTicks);
    trace.push_back(std::to_string(off) + "=" + std::to_string(v) + " at " + std::to_string(now));
    if (v >> 31)
      m.clock().schedule(now + v % 8, [this] {
        trace.push_back("event at " + std::to_string(m.clock().now()));
        m.pic().raise(3);
      });
  }
  size_t write_run32(uint32_t bias, const DwordAt* run, size_t n) override {
    size_t k = 0;
    while (k < n) {
      write(bias + run[k].offset, 4, run[k].value);
      if (run[k++].value >> 31) break;
    }
    return k;
  }
  size_t write_block_run32(uint32_t off, const uint32_t* block, size_t n, uint32_t bias, const DwordAt* run,
                           size_t k) override {
    write_block32(off, block, n);
    if (k == 0 || std::any_of(block, block + n, [](uint32_t v) { return v >> 31; })) return 0;
    ++block_runs;
    return write_run32(bias, run, k);
  }
  std::optional<uint64_t> ready_at(uint32_t off, int, uint32_t mask, uint32_t lo, uint32_t hi) override {
    if (off != 0) return std::nullopt;
    const auto fits = [&](uint64_t t) { return (slots_at(t) & mask) >= lo && (slots_at(t) & mask) <= hi; };
    for (uint64_t t : done_at) {
      if (t > m.clock().now() && fits(t)) {
        // One wake-up, moved where it is needed, as a wait's read before may have asked for it already.
        if (!wake || !m.clock().reschedule(*wake, t)) wake = m.clock().schedule(t);
        return t;
      }
    }
    return std::nullopt;
  }
};

// One random program of FIFO waits each followed by a block and a run, amid other events, interrupts and
// idles, with the wait and the writes in one call (`fused`) or two, and with the entries' and idles'
// shortcuts on or off: everything the device and the handler saw, and after each step the clock, the
// events run and the value the wait returned.
struct Batches {
  std::vector<std::string> trace;
  uint64_t full_entries = 0, full_idles = 0, idles = 0;  // idles: wake-ups the waits asked for
  size_t block_runs = 0;
};
Batches random_batches(uint32_t seed, bool fused, bool quick) {
  Machine mm{quiet_machine()};
  Machine::Scope bound(mm);
  mm.set_quick_entries(quick);
  mm.pic().set_imr(0xFFFF & ~(1u << 3));
  mm.ports().out(0x43, 1, 0x30);  // channel 0 stopped: the events are the program's and the device's
  mm.set_pm_vector(0x0B, isr_ref(tracing_handler));
  g_trace.clear();  // the handler notes its calls here
  std::vector<std::string>& trace = g_trace;
  QueueDevice dev(mm, trace);
  constexpr uint32_t kWindow = 0xD0000000;
  mm.phys().map_device(kWindow, 0x1000, &dev);
  // Segments past the window: their far end reaches the device only while it is moved up.
  const uint16_t sel = *mm.desc().alloc(kWindow, 0x1FFF), other = *mm.desc().alloc(kWindow + 0x100, 0x1EFF);
  bool moved = false;
  std::mt19937 rng(seed);
  Batches out;
  try {
    for (int step = 0; step < 1500; ++step) {
      uint32_t v = 0;
      switch (rng() % 13) {
        case 0:
          // Now and then the event moves the device's window up by half its size, or back.
          mm.clock().schedule(mm.clock().now() + rng() % 40, [&, move = rng() % 4 == 0] {
            trace.push_back("tick at " + std::to_string(mm.clock().now()));
            if (!move) return;
            mm.phys().unmap_device(&dev);
            moved = !moved;
            mm.phys().map_device(moved ? kWindow + 0x800 : kWindow, 0x1000, &dev);
          });
          break;
        case 1:
          rng() % 3 ? sti() : cli();
          break;
        case 2:
          idle();
          break;
        case 3:
          // A look at the status first: a wait right after that reads the same idles at once to the next
          // event, which may move the window before the writes.
          v = far_read8(FarPtr{sel, 0});
          break;
        default: {
          // Masks under which a free queue (32 slots) ends every wait.
          const auto mask = uint8_t(rng() % 2 ? 0xFF : 0x3C), lo = uint8_t(rng() % 33);
          std::vector<uint32_t> block(rng() % 7);
          for (uint32_t& d : block) d = uint32_t(rng() % 64 == 0 ? 0x80000000u | rng() : rng() % 1000);
          std::vector<DwordAt> run(rng() % 24);
          for (DwordAt& w : run)
            w = {uint32_t(4 * (rng() % 64)), uint32_t(rng() % 128 == 0 ? 0x80000000u | rng() : rng() % 1000)};
          // Mostly one selector for all; now and then another for the block or the run, or a block at the
          // segment's far end.
          const FarPtr status{sel, 0},
              p{rng() % 8 ? sel : other, uint32_t(rng() % 8 ? 0x40 : 0x1000 + (rng() % 0x400 & ~3u))},
              q{rng() % 8 ? sel : other, 0x80};
          const uint64_t ran = mm.clock().events_run();
          if (fused) {
            v = far_wait8_write_block_run32(status, mask, lo, 0xFF, p, block.data(), block.size(), q,
                                            run.data(), run.size());
          } else {
            v = far_wait8(status, mask, lo, 0xFF);
            far_write_block_run32(p, block.data(), block.size(), q, run.data(), run.size());
          }
          out.idles += mm.clock().events_run() - ran;
        }
      }
      trace.push_back(std::to_string(step) + ": " + std::to_string(mm.clock().now()) + " " +
                      std::to_string(mm.clock().events_run()) + " " + std::to_string(v) + " " +
                      std::to_string(mm.phys().open_bus_accesses()));
    }
  } catch (const PlatformAbort& a) {
    trace.push_back(std::string("stopped: ") + to_string(a.status) + " at " +
                    std::to_string(mm.clock().now()));
  }
  mm.phys().unmap_device(&dev);
  out.trace = std::move(trace);
  out.full_entries = mm.full_entries();
  out.full_idles = mm.full_idles();
  out.block_runs = dev.block_runs;
  return out;
}

TEST(MachineFarWait, AWaitAndTheBatchAfterItInOneCallDoWhatTheTwoCallsDo) {
  // The same reads, writes, events, interrupts, idles and entries at the same times, whether the wait and
  // the block and run go in one call or two, and whether entries and idles take their shortcuts or not.
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    const Batches full = random_batches(seed, false, false), full_fused = random_batches(seed, true, false);
    const Batches quick = random_batches(seed, false, true), quick_fused = random_batches(seed, true, true);
    ASSERT_GE(full.idles, 250u);  // the waits idled to their wake-ups, often
    EXPECT_EQ(full_fused.trace, full.trace);
    EXPECT_EQ(quick.trace, full.trace);
    EXPECT_EQ(quick_fused.trace, full.trace);
    EXPECT_EQ(full_fused.full_entries, full.full_entries);
    EXPECT_EQ(quick_fused.full_entries, quick.full_entries);
    EXPECT_EQ(quick_fused.full_idles, quick.full_idles);
    // The shortcuts were taken, mostly, and blocks went to the device with the runs after them.
    EXPECT_LT(quick.full_entries * 2, full.full_entries);
    EXPECT_GE(full.full_idles - quick.full_idles, 150u);
    EXPECT_GE(quick_fused.block_runs, 180u);
  }
}

TEST(MachineRun, StuckPollEndsInWatchdogNamingThePort) {
  Config c = Config::headless();
  c.set("watchdog.stall", "2s");
  Machine m(c);
  RunResult r = m.run(stuck_program, {});
  EXPECT_EQ(r.status, RunStatus::Watchdog);
  EXPECT_NE(r.diagnostic.find("port 0x3da"), std::string::npos) << r.diagnostic;
  EXPECT_GE(r.virtual_us, 2'000'000u);
}

std::vector<int> g_order;
void first_atexit() { g_order.push_back(1); }
void second_atexit() { g_order.push_back(2); }
int exiting_program(int argc, char** argv) {
  Machine::current().add_atexit(first_atexit);
  Machine::current().add_atexit(second_atexit);
  if (argc == 2 && std::string(argv[1]) == "throw") throw ProgramExit{-1};
  if (argc == 2 && std::string(argv[1]) == "abort") dos::abort();
  return 258;
}

TEST(MachineRun, ExitCodesAreDosBytesAndAtexitRunsInReverse) {
  struct Case {
    const char* arg;
    int code;
    std::vector<int> handlers;
  } cases[] = {{"return", 2, {2, 1}}, {"throw", 255, {2, 1}}, {"abort", 3, {}}};
  for (const Case& c : cases) {
    g_order.clear();
    Machine m;
    RunResult r = m.run(exiting_program, {c.arg});
    EXPECT_EQ(r.status, RunStatus::Exited);
    EXPECT_EQ(r.exit_code, c.code) << c.arg;
    EXPECT_EQ(g_order, c.handlers) << c.arg;  // exit handlers run in reverse, never after abort
  }
}

void dummy_isr() {}
int hooking_program(int, char** argv) {
  EXPECT_STREQ(argv[0], "C:\\GAME\\GAME.EXE");
  Machine::current().set_pm_vector(0x1C, isr_ref(dummy_isr));
  return 0;
}

TEST(MachineRun, VectorLeftChangedIsReportedAsALeak) {
  Config c = Config::headless();
  c.argv0("C:\\GAME\\GAME.EXE");
  Machine m(c);
  RunResult r = m.run(hooking_program, {});
  ASSERT_EQ(r.leaks.items.size(), 1u);
  EXPECT_EQ(r.leaks.items[0], "interrupt vector 1Ch left changed");
}

int faulting_program(int, char**) {
  far_read32({kFlatData + 8, 0});  // a selector that was never allocated
  return 0;
}

TEST(MachineRun, BadSelectorIsAFault) {
  Machine m;
  RunResult r = m.run(faulting_program, {});
  EXPECT_EQ(r.status, RunStatus::Fault);
  EXPECT_EQ(r.exit_code, 255);
}

// Every far accessor through a selector never allocated, as a destructor that holds the run's end makes
// it: the access is left undone (reads give zeros, a wait returns at once), the destructor goes on, and the
// fault is how the run ends.
std::function<uint32_t()> g_far_access;
uint32_t g_far_result = 1;
int far_access_while_held(int, char**) {
  StopHold hold;
  g_far_result = g_far_access();
  return 0;
}

TEST(MachineRun, AFarAccessFaultWhileTheEndIsHeldIsTheRunsStopAndTheAccessIsLeftUndone) {
  static constexpr FarPtr kBad{kFlatData + 8, 0};
  static uint32_t block[4] = {1, 2, 3, 4};
  static const DwordAt run[2] = {{0, 5}, {4, 6}};
  const std::pair<const char*, std::function<uint32_t()>> cases[] = {
      {"read8", [] { return uint32_t(far_read8(kBad)); }},
      {"read32", [] { return far_read32(kBad); }},
      {"wait8", [] { return uint32_t(far_wait8(kBad, 0x80, 0x80, 0x80)); }},
      {"read_block32",
       [] {
         far_read_block32(kBad, block, 4);
         return block[0] | block[1] | block[2] | block[3];
       }},
      {"write32", [] { return far_write32(kBad, 1), 0u; }},
      {"write_block32", [] { return far_write_block32(kBad, block, 4), 0u; }},
      {"write_fifo32", [] { return far_write_fifo32(kBad, block, 4), 0u; }},
      {"write_run32", [] { return far_write_run32(kBad, run, 2), 0u; }},
      {"write_block_run32", [] { return far_write_block_run32(kBad, block, 4, kBad, run, 2), 0u; }},
  };
  for (const bool logged : {false, true}) {  // the MMIO log takes paths of its own
    for (const auto& [name, access] : cases) {
      SCOPED_TRACE(std::string(name) + (logged ? " logged" : ""));
      g_far_access = access;
      g_far_result = 1;
      Config c = Config::headless();
      if (logged) c.set("log.mmio", "on");
      Machine m(c);
      RunResult r = m.run(far_access_while_held, {});
      EXPECT_EQ(g_far_result, 0u);
      EXPECT_EQ(r.status, RunStatus::Fault);
      EXPECT_TRUE(r.diagnostic.starts_with("far access outside its segment's limit or through a bad selector"))
          << r.diagnostic;
    }
  }
}

// ---- The real-time pace ---------------------------------------------------------------------------

// What the paced program does, and what the checks found.
struct PaceRun {
  suite_testing::ScriptedHostClock* host = nullptr;
  uint64_t slip_ns = 0;
  // The host stops at the program's 200th entry, and in a handler: the 3rd timer interrupt after that, while
  // the clock catches up.
  bool slip_in_program = false, slip_in_handler = false;
  bool stop = false;  // a stop is under way when the slips come: entries of a destructor that unwinds
  uint64_t checks = 0, handler_calls = 0, handler_calls_after_slip = 0;
  bool slipped = false;
  uint64_t worst_lead = 0;  // the furthest the clock stood ahead of the host's elapsed time
  void check() {
    ++checks;
    const uint64_t now = Machine::current().clock().now(), host_now = host->elapsed_ticks();
    if (now > host_now) worst_lead = std::max(worst_lead, now - host_now);
  }
  void slip() {
    host->ns += slip_ns;
    slipped = true;
  }
};
PaceRun g_pace;

void pace_timer_handler() {
  ++g_pace.handler_calls;
  inp(0x80);  // an entry inside the handler: nested in the one whose catching up delivered the interrupt
  g_pace.check();
  if (g_pace.slipped && ++g_pace.handler_calls_after_slip == 3 && g_pace.slip_in_handler) g_pace.slip();
  outp(0x20, 0x20);
  g_pace.check();
}

// Entries at one after the other, with a slip at the 200th when the case has one there.
void paced_entries(int n) {
  for (int i = 0; i < n; ++i) {
    if (i == 200 && (g_pace.slip_in_program || (g_pace.slip_in_handler && !g_pace.slipped))) {
      // From here on the handler slips, when the case has it slip there.
      g_pace.slipped = true;
      if (g_pace.slip_in_program) g_pace.slip();
    }
    inp(0x80);
    g_pace.check();
  }
}

// Channel 0 as a rate generator at 1 kHz, its IRQ 0 alone open and taken by `handler`.
void start_khz_timer(IsrFn handler) {
  Machine::current().set_pm_vector(0x08, isr_ref(handler));
  Machine::current().pic().set_imr(0xFFFF & ~1u);
  outp(0x43, 0x34);
  outp(0x40, 0xA9);  // 1193 ticks a period
  outp(0x40, 0x04);
}

int paced_program(int, char**) {
  Machine& m = Machine::current();
  start_khz_timer(pace_timer_handler);
  // What an installation's undo does on its way out: calls into the platform that must be made, while the
  // run's end is held and a stop unwinds the program.
  struct Undo {
    ~Undo() {
      StopHold hold;
      if (g_pace.stop) paced_entries(3000);
    }
  } undo;
  if (g_pace.stop) {
    m.stop_soon(RunStatus::HostQuit, "a stop under way");
    inp(0x80);
    ADD_FAILURE() << "the stop was not taken";
  }
  paced_entries(3000);
  return 0;
}

TEST(MachinePace, TheClockNeverPassesTheHostsElapsedTimeThroughSlipsNestedInHandlersAndAStop) {
  struct Where {
    const char* name;
    bool program, handler;
  };
  for (const uint64_t slip_ms : {300, 700, 1'500, 4'000, 10'000}) {
    for (const Where& where :
         {Where{"program", true, false}, Where{"handler", false, true}, Where{"both", true, true}}) {
      for (const bool stop : {false, true}) {
        SCOPED_TRACE(std::to_string(slip_ms) + " ms in the " + where.name +
                     (stop ? ", a stop under way" : ""));
        suite_testing::ScriptedHostClock host(2'000);  // a little host time at every read: an entry's work
        Config c = Config::headless();
        c.set("pace", "realtime");
        Machine m(c);
        host.attach(m);
        g_pace = PaceRun{&host, slip_ms * 1'000'000, where.program, where.handler, stop};
        host.at_read = [] { g_pace.check(); };  // the state each entry finds, nested ones included
        const RunResult r = m.run(paced_program, {});
        host.at_read = nullptr;
        EXPECT_EQ(r.status, stop ? RunStatus::HostQuit : RunStatus::Exited) << r.diagnostic;
        EXPECT_TRUE(g_pace.slipped);
        EXPECT_GT(g_pace.handler_calls_after_slip, 3u);  // handlers entered while the clock caught up
        EXPECT_GE(g_pace.checks, 6000u);
        EXPECT_EQ(g_pace.worst_lead, 0u) << "the clock stood ahead of the host's elapsed time";
        EXPECT_LE(m.clock().now(), host.elapsed_ticks());
        // It fell behind by the slips and no more than the pace lets it lag (a quarter second).
        const uint64_t slips = (where.program + where.handler) * ms_to_ticks(slip_ms);
        EXPECT_GE(m.clock().now() + slips + ms_to_ticks(260), host.elapsed_ticks());
      }
    }
  }
}

// A program that never idles, on a host as quick as its entries and on a loaded one: its own time grows by
// at least the costs of its entries (a port write 1 tick, an int86 call 4), however far the clock runs,
// so a host click's hold of a second of the program's time runs out while it works, and the release reaches
// a program that neither reads the buttons nor presents.
TEST(MachinePace, InRealTimeAProgramsOwnTimeGrowsByItsEntriesCostsAndAHostClickLetsGoMeanwhile) {
  for (const uint64_t per_read_ns : {1'000, 200'000}) {
    SCOPED_TRACE(std::to_string(per_read_ns) + " ns of host time at every read of its clock");
    Machine m{Config::headless().set("pace", "realtime")};
    Machine::Scope scope{m};
    suite_testing::ScriptedHostClock host(per_read_ns);
    host.attach(m);
    m.pic().set_imr(0xFFFF & ~((1u << 2) | (1u << 12)));
    Regs r;
    r.eax = 0x00;
    int86(0x33, r);
    ASSERT_EQ(r.ax(), 0xFFFF);
    m.mouse_hw().host_button(MouseHw::kLeft, true);
    m.mouse_hw().host_button(MouseHw::kLeft, false);
    const uint64_t own_start = m.program_time();
    uint64_t costs = 0;
    for (uint32_t i = 0; costs < ms_to_ticks(1100); ++i) {
      outp(0x80, uint8_t(i));  // no entry finds what the last one found
      Regs drive;
      drive.eax = 0x1900;  // int 21h 19h: the current drive
      int86(0x21, drive);
      costs += 1 + 4;
    }
    EXPECT_GE(m.program_time() - own_start, costs);
    // The button went up meanwhile: the driver holds it up, and counted its release.
    r = Regs{};
    r.eax = 0x03;
    int86(0x33, r);
    EXPECT_EQ(r.bx() & 1, 0);
    r = Regs{};
    r.eax = 0x06;
    int86(0x33, r);
    EXPECT_EQ(r.bx(), 1);
  }
}

// The real-time pace reads the host's clock once an entry, a frontend's pump or none: a read costs as much
// as a quick entry, so a second one would slow every program in the window against the same one headless.
// The pump keeps its pace of one every 4 ms of the host's time all the same.
TEST(MachinePace, InRealTimeAPumpedEntryReadsTheHostsClockOnceAndThePumpComesEvery4ms) {
  Machine m{Config::headless().set("pace", "realtime")};
  Machine::Scope scope{m};
  suite_testing::ScriptedHostClock host(100'000);  // 0.1 ms of host time at every read
  host.attach(m);
  int pumps = 0;
  m.set_pump([&pumps] { ++pumps; });
  const uint64_t reads_before = host.reads;
  constexpr int kEntries = 2'000;  // 200 ms of the host's time
  for (int i = 0; i < kEntries; ++i) outp(0x80, uint8_t(i));  // no entry finds what the last one found
  EXPECT_LE(host.reads - reads_before, uint64_t(kEntries) * 101 / 100);  // two a pumped entry: 4000
  EXPECT_GE(pumps, 48);
  EXPECT_LE(pumps, 51);
  m.set_pump(nullptr);
}

// A 1 kHz timer whose handler enters the platform as the BIOS's does (a port read, then its EOI), and a
// program that polls the retrace status for two virtual seconds while its host falls behind now and then.
struct LagRun {
  suite_testing::ScriptedHostClock* host = nullptr;
  uint64_t lag_ns = 0;  // how far the host falls behind, every half second of the program's time
  uint64_t handler_calls = 0, retraces = 0;
  uint64_t worst_lead = 0;  // the furthest the clock stood ahead of the host's elapsed time
  void check() {
    if (!host) return;
    const uint64_t now = Machine::current().clock().now(), host_now = host->elapsed_ticks();
    if (now > host_now) worst_lead = std::max(worst_lead, now - host_now);
  }
};
LagRun g_lag;

void lag_timer_handler() {
  ++g_lag.handler_calls;
  inp(0x61);
  outp(0x20, 0x20);
}

int lagging_program(int, char**) {
  Machine& m = Machine::current();
  start_khz_timer(lag_timer_handler);
  const uint64_t start = m.clock().now(), end = start + 2 * kPitHz;
  bool in_retrace = inp(0x3DA) & 8;
  for (uint64_t lag_at = start + kPitHz / 5; m.clock().now() < end;) {
    const bool r = inp(0x3DA) & 8;
    if (r && !in_retrace) ++g_lag.retraces;
    in_retrace = r;
    if (m.clock().now() >= lag_at && g_lag.host) {
      g_lag.host->ns += g_lag.lag_ns;  // the host ran something else
      lag_at += kPitHz / 2;
    }
  }
  m.pic().set_imr(0xFFFF);
  return 0;
}

// While the host keeps up, however far it falls behind now and then (1-240 ms) and however long its sleeps
// overshoot, the real-time pace delivers every timer period once (none merges with the next one) and a
// program polling the retrace sees every retrace: as many of both as the stepped pace gives in the same
// virtual time.
TEST(MachinePace, EveryTimerTickAndEveryRetraceArriveWhileTheHostFallsBehindAndCatchesUp) {
  g_lag = LagRun{};
  Machine stepped(Config::headless());
  ASSERT_EQ(stepped.run(lagging_program, {}).status, RunStatus::Exited);
  const uint64_t ticks = g_lag.handler_calls, retraces = g_lag.retraces;
  ASSERT_GE(ticks, 1999u);
  ASSERT_GE(retraces, 139u);

  for (const uint64_t lag_ms : {1, 5, 20, 60, 240}) {
    for (const uint64_t oversleep_us : {100, 1'000, 3'000}) {
      SCOPED_TRACE("the host falls " + std::to_string(lag_ms) + " ms behind, sleeps overshoot by " +
                   std::to_string(oversleep_us) + " us");
      suite_testing::ScriptedHostClock host(2'000);
      host.sleep_takes = [&](uint64_t asked) { return asked + oversleep_us * 1'000; };
      host.at_read = [] { g_lag.check(); };
      Config c = Config::headless();
      c.set("pace", "realtime");
      Machine m(c);
      host.attach(m);
      g_lag = LagRun{&host, lag_ms * 1'000'000};
      const RunResult r = m.run(lagging_program, {});
      host.at_read = nullptr;
      EXPECT_EQ(r.status, RunStatus::Exited) << r.diagnostic;
      EXPECT_EQ(m.pic().lost(), 0u) << "timer requests merged";
      EXPECT_NEAR(double(g_lag.handler_calls), double(ticks), 1.0);
      EXPECT_NEAR(double(g_lag.retraces), double(retraces), 1.0);
      EXPECT_EQ(g_lag.worst_lead, 0u) << "the clock stood ahead of the host's elapsed time";
      EXPECT_GT(host.sleeps, 0u);  // it idled too, where it had caught up
      g_lag = LagRun{};
    }
  }
}

// A host that stalls for seconds while the program idles (its sleep took 3 s): the clock gives the gap up
// past a quarter second rather than race through it, delivering every timer period it does run once.
TEST(MachinePace, AHostStallWhileTheProgramIdlesSlipsRatherThanBurstingThroughTheGap) {
  suite_testing::ScriptedHostClock host(2'000);
  constexpr uint64_t kStallNs = 3'000'000'000;
  host.sleep_takes = [&](uint64_t asked) { return host.sleeps == 100 ? asked + kStallNs : asked; };
  host.at_read = [] { g_lag.check(); };
  Config c = Config::headless();
  c.set("pace", "realtime");
  Machine m(c);
  host.attach(m);
  g_lag = LagRun{&host, 0};
  const RunResult r = m.run(
      [](int, char**) {
        Machine& m = Machine::current();
        start_khz_timer(lag_timer_handler);
        const uint64_t end = m.clock().now() + 2 * kPitHz;
        while (m.clock().now() < end) idle();
        m.pic().set_imr(0xFFFF);
        return 0;
      },
      {});
  host.at_read = nullptr;
  ASSERT_EQ(r.status, RunStatus::Exited) << r.diagnostic;
  ASSERT_GT(host.sleeps, 100u);
  EXPECT_EQ(g_lag.worst_lead, 0u) << "the clock stood ahead of the host's elapsed time";
  EXPECT_EQ(m.pic().lost(), 0u) << "timer requests merged";
  EXPECT_NEAR(double(g_lag.handler_calls), double(m.clock().now()) / 1193.0, 2.0);
  // The stall's time less the quarter second the pace may lag was given up, and the log says so.
  EXPECT_LE(m.clock().now() + kStallNs / 1'000'000'000 * kPitHz - ms_to_ticks(260), host.elapsed_ticks());
  EXPECT_TRUE(std::ranges::any_of(m.log().entries(), [](const auto& e) {
    return e.text.starts_with("real time slipped");
  }));
  g_lag = LagRun{};
}

// The limit (1 s) and a host that stalls for 3 s while the program works: in real time the host's time passes
// the limit first (the clock gave the stall up past a quarter second), and the end says so, with how far the
// program's own clock got; the stepped pace reads no host clock for the limit and ends at 1 s of its own.
TEST(MachinePace, ALimitTheHostsTimeReachesFirstEndsTheRunInRealTimeAndSaysSo) {
  for (const bool realtime : {true, false}) {
    SCOPED_TRACE(realtime ? "real time" : "stepped");
    suite_testing::ScriptedHostClock host(2'000);
    host.at_read = [&host] {
      if (host.reads == 200'000) host.ns += 3'000'000'000;
    };
    Config c = Config::headless();
    c.set("limit", "1s");
    if (realtime) c.set("pace", "realtime");
    Machine m(c);
    host.attach(m);
    const RunResult r = m.run(
        [](int, char**) {
          for (uint32_t i = 0;; ++i) outp(0x80, uint8_t(i));  // no entry finds what the last one found
          return 0;
        },
        {});
    host.at_read = nullptr;
    ASSERT_EQ(r.status, RunStatus::ScriptEnd) << r.diagnostic;
    const std::string line = r.diagnostic.substr(0, r.diagnostic.find('\n'));
    if (!realtime) {
      EXPECT_EQ(line, "run limit reached");
      EXPECT_GE(r.virtual_us, 1'000'000u);
      continue;
    }
    ASSERT_GT(host.reads, 200'000u) << "the host never stalled";
    ASSERT_LT(r.virtual_us, 900'000u) << line;
    // 200,000 reads of 2 us each: the program's clock is at 0.44 s when the host stalls.
    EXPECT_EQ(line, "run limit reached in the host's time, at 0.4 s of the program's");
  }
}

// A timer handler that sends its EOI, enables interrupts and runs for seconds (the sound library's has this
// shape, its callbacks after sti): the ticks nested in it are handled at their times, and its own entries
// move the clock by their costs only for the first 2 ms of its own host time, then follow the host. A stall
// of the host meanwhile is given up in one slip, logged in one line.
struct LongHandlerRun {
  suite_testing::ScriptedHostClock* host = nullptr;
  uint64_t stall_ns = 0;  // the host stops this long half way through the long call
  bool in_long = false;
  uint64_t nested = 0;
  uint64_t worst_lag = 0;  // behind the host's elapsed time, before the stall
  uint64_t end_lag = 0;    // at the end: what was given up of the stall, once caught up
};
LongHandlerRun g_long;

void long_timer_handler() {
  if (g_long.in_long) {  // a tick nested in the long call
    ++g_long.nested;
    outp(0x20, 0x20);
    return;
  }
  g_long.in_long = true;
  outp(0x20, 0x20);
  sti();
  Machine& m = Machine::current();
  suite_testing::ScriptedHostClock& host = *g_long.host;
  const uint64_t start = host.ns, half = start + 1'500'000'000, end = start + 3'000'000'000 + g_long.stall_ns;
  bool stalled = false;
  while (host.ns < end) {
    inp(0x80);
    if (!stalled && host.ns >= half) {
      stalled = true;
      host.ns += g_long.stall_ns;
    }
    const uint64_t elapsed = host.elapsed_ticks(), now = m.clock().now();
    g_long.end_lag = elapsed > now ? elapsed - now : 0;
    if (!stalled) g_long.worst_lag = std::max(g_long.worst_lag, g_long.end_lag);
  }
  cli();
  g_long.in_long = false;
  m.pic().set_imr(0xFFFF);
}

TEST(MachinePace, AHandlerThatEnablesInterruptsAndRunsLongFollowsTheHostAndAStallSlipsOnce) {
  for (const uint64_t stall_ms : {0, 3'000}) {
    SCOPED_TRACE("a host stall of " + std::to_string(stall_ms) + " ms in the handler");
    suite_testing::ScriptedHostClock host(20'000);  // 20 us of host time at every read: a slow host
    Config c = Config::headless();
    c.set("pace", "realtime");
    Machine m(c);
    host.attach(m);
    g_long = LongHandlerRun{&host, stall_ms * 1'000'000};
    const RunResult r = m.run(
        [](int, char**) {
          start_khz_timer(long_timer_handler);
          while (Machine::current().pic().imr() != 0xFFFF) idle();
          return 0;
        },
        {});
    ASSERT_EQ(r.status, RunStatus::Exited) << r.diagnostic;
    // It kept up with the host (a slice's 2 ms and an event's worth behind at the most), gave up the stall
    // but for the quarter second the clock may lag, and every timer period the clock ran came nested in it.
    EXPECT_LE(g_long.worst_lag, ms_to_ticks(5));
    const uint64_t given_up = stall_ms ? ms_to_ticks(stall_ms - 250) : 0;
    EXPECT_LE(g_long.end_lag, given_up + ms_to_ticks(5));
    EXPECT_GE(g_long.end_lag, given_up);
    EXPECT_NEAR(double(g_long.nested), double(m.clock().now()) / 1193.0, 3.0);
    const auto slips = std::ranges::count_if(
        m.log().entries(), [](const auto& e) { return e.text.starts_with("real time slipped"); });
    EXPECT_EQ(slips, stall_ms ? 1 : 0);
  }
  g_long = LongHandlerRun{};
}

TEST(Config, OptionsParseAndBadLinesNameTheirPlace) {
  Config c;
  c.load_options("heap=8M; limit=2s ;drive.d=/tmp,ro", "PC_OPTIONS");
  EXPECT_EQ(c.integer("heap"), 8 << 20);
  EXPECT_EQ(c.duration_ticks("limit"), 2 * kPitHz);
  EXPECT_EQ(c.get("drive.D"), "/tmp,ro");
  try {
    c.load_text("# comment\nheap = 1M\nnonsense = 3\n", "pc.cfg");
    FAIL() << "unknown key accepted";
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("pc.cfg:3"), std::string::npos) << e.what();
  }
  EXPECT_THROW(c.set("limit", "soon"), ConfigError);
  // Pacing follows the frontend unless set.
  EXPECT_EQ(c.pace(), "stepped");
  c.set("frontend", "window");
  EXPECT_EQ(c.pace(), "realtime");
  c.set("pace", "stepped");
  EXPECT_EQ(c.pace(), "stepped");
  EXPECT_THROW(c.load_text("heap 3\n", "x"), ConfigError);
}

}  // namespace machine_test
}  // namespace pc
