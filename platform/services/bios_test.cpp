// The BIOS timer and keyboard paths with the PIT, PIC and KBC: rates, chaining, EOI, nesting, keys.
#include "platform/services/bios.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/devices/kbc.h"
#include "platform/devices/pic.h"
#include "platform/devices/pit.h"
#include "platform/pc.h"

namespace pc {
namespace bios_test {

// Reads the BIOS data area tick count, four bytes at linear 0x46C, straight from host memory.
// memcpy avoids depending on the alignment of the host pointer. The tests measure elapsed time in
// these ticks.
uint32_t bios_ticks() {
  uint32_t t;
  std::memcpy(&t, Machine::current().mem().host(0x46C), 4);
  return t;
}

// Steps the current machine with idle() until the clock reaches or passes the end time. The
// elapsed time is therefore at least us, and may run a little over.
void run_for_us(uint64_t us) {
  Machine& m = Machine::current();
  uint64_t end = m.clock().now() + us_to_ticks(us);
  while (m.clock().now() < end) idle();
}

// Uses int 21h AH=35h with AL as the vector; Dos21::get_vector hands back the protected-mode
// vector in ES:EBX.
FarPtr getvect(uint8_t v) {
  Regs r;
  r.eax = 0x3500u | v;
  int86(0x21, r);
  return {r.es, r.ebx};
}
// Uses int 21h AH=25h with DS:EDX. For vectors 08h, 09h and 2Bh this relies on p.sel being
// kHostCode; with any other selector Dos21 treats the call as an extender function instead.
// Service vectors (10h, 16h, 1Ah, 21h, 31h, 33h) are ignored with a warning.
void setvect(uint8_t v, FarPtr p) {
  Regs r;
  r.eax = 0x2500u | v;
  r.ds = p.sel;
  r.edx = p.off;
  int86(0x21, r);
}

// ---- The sound library's timer pattern: 200 Hz, chaining to the BIOS every 54925 us ------------

struct FastTimer {
  // old8 and old1c are the vectors saved for chaining and restoring. acc adds up PIT counts so the
  // BIOS can be called at its own rate. The counters are compared before and after the measured
  // second.
  FarPtr old8, old1c;
  uint32_t acc = 0;
  int irq0 = 0, chains = 0, ticks_1c = 0;
};
FastTimer g_ft;

// Each IRQ0 at divisor 5966 adds 5966 counts to acc, and the BIOS is chained once acc passes
// 65536, the power-on period. That gives one chain per 65536/5966 ≈ 10.98 IRQs: at 1193182/5966 ≈
// 200 Hz, that is about 18.2 chains a second. Only the branch that does not chain sends its own
// EOI, because a second EOI finds nothing in service.
void fast_int8() {
  ++g_ft.irq0;
  g_ft.acc += 5966;
  if (g_ft.acc >= 65536) {
    g_ft.acc -= 65536;
    ++g_ft.chains;
    call_isr(g_ft.old8);  // the BIOS sends the EOI
  } else {
    outp(0x20, 0x20);
  }
}
void count_1c() { ++g_ft.ticks_1c; }

// The vectors are swapped with interrupts off, so no IRQ0 arrives with only one vector replaced.
// Control word 36h selects channel 0, low then high byte, mode 3. The first 200 ms are discarded
// so the counts start at the new rate.
int fast_timer_program(int, char**) {
  g_ft = {};
  g_ft.old8 = getvect(0x08);
  g_ft.old1c = getvect(0x1C);
  cli();
  setvect(0x08, isr_ref(fast_int8));
  setvect(0x1C, isr_ref(count_1c));
  outp(0x43, 0x36);
  outp(0x40, 5966 & 0xFF);
  outp(0x40, 5966 >> 8);
  sti();
  run_for_us(200'000);  // settle
  uint32_t t0 = bios_ticks();
  int c0 = g_ft.ticks_1c, i0 = g_ft.irq0;
  run_for_us(1'000'000);
  uint32_t dt = bios_ticks() - t0;
  int d1c = g_ft.ticks_1c - c0, dirq = g_ft.irq0 - i0;
  cli();
  // Puts back divisor 0, which the 8254 counts as 65536, and the saved vectors before any check
  // runs.
  outp(0x43, 0x36);
  outp(0x40, 0);
  outp(0x40, 0);
  setvect(0x08, g_ft.old8);
  setvect(0x1C, g_ft.old1c);
  sti();
  // One second at 18.2 Hz lands 18 or 19 ticks depending on phase, and int 1Ch must follow every
  // BIOS tick. IRQ0 at about 200 Hz is allowed ±1.
  EXPECT_GE(dt, 18u);
  EXPECT_LE(dt, 19u);
  EXPECT_GE(d1c, 18);
  EXPECT_LE(d1c, 19);
  EXPECT_GE(dirq, 199);
  EXPECT_LE(dirq, 201);
  return 0;
}

TEST(BiosTimer, HookedTimerAt200Hz_ChainingEvery54925us_Keeps18HzTickAnd1Ch) {
  Machine m(Config::headless());
  // The leak check fails the run if the program leaves anything allocated. items.front() is only
  // streamed when the expectation fails, that is when leaks were reported.
  RunResult r = m.run(fast_timer_program, {});
  EXPECT_EQ(r.status, RunStatus::Exited) << r.diagnostic;
  EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
}

int g_every_chain_1c = 0;
FarPtr g_every_old8;
// Chains on every IRQ0, so the BIOS handler runs 200 times a second. The test expects its count to
// follow elapsed time, not the number of calls.
void chain_every_time() { call_isr(g_every_old8); }
void count_every_1c() { ++g_every_chain_1c; }

TEST(BiosTimer, HookedFastTimerChainingEveryIrq_StillTicksAt18Hz) {
  Machine m(Config::headless());
  Machine::Scope s(m);
  g_every_old8 = getvect(0x08);
  g_every_chain_1c = 0;
  setvect(0x08, isr_ref(chain_every_time));
  setvect(0x1C, isr_ref(count_every_1c));
  outp(0x43, 0x36);
  outp(0x40, 5966 & 0xFF);
  outp(0x40, 5966 >> 8);
  uint32_t t0 = bios_ticks();
  run_for_us(1'000'000);
  EXPECT_GE(bios_ticks() - t0, 18u);
  EXPECT_LE(bios_ticks() - t0, 19u);
  EXPECT_GE(g_every_chain_1c, 18);
  EXPECT_LE(g_every_chain_1c, 19);
}

// With the BIOS handler taking IRQ0 directly at 200 Hz, every interrupt counts a tick, and a
// warning naming the PIT rate is logged.
TEST(BiosTimer, UnhookedReprogrammedTimer_TicksAtThePitRateWithAWarning) {
  Machine m(Config::headless());
  Machine::Scope s(m);
  outp(0x43, 0x36);
  outp(0x40, 5966 & 0xFF);
  outp(0x40, 5966 >> 8);
  uint32_t t0 = bios_ticks();
  run_for_us(1'000'000);
  EXPECT_NEAR(double(bios_ticks() - t0), 200.0, 1.0);
  bool warned = false;
  for (const auto& e : m.log().entries()) warned |= e.text.find("PIT rate") != std::string::npos;
  EXPECT_TRUE(warned);
}

// Ten seconds at about 18.2065 Hz should give about 182 ticks.
TEST(BiosTimer, PowerOnTimer_Ticks18Point2PerSecondAndWrapsAtMidnight) {
  Machine m(Config::headless());
  Machine::Scope s(m);
  run_for_us(10'000'000);
  EXPECT_NEAR(double(bios_ticks()), 182.065, 1.0);
  // A count just under the wrap point. The 60 ms run covers about 1.1 ticks of 54.9 ms, so the
  // count crosses midnight and restarts near zero.
  uint32_t almost = 0x1800AF;
  std::memcpy(m.mem().host(0x46C), &almost, 4);
  run_for_us(60'000);
  // Int 1Ah AH=00h returns the count in CX:DX and the midnight flag in AL. The first read reports
  // and clears the flag, so the second read sees 0.
  Regs r;
  r.set_ah(0x00);
  int86(0x1A, r);
  EXPECT_EQ((uint32_t(r.cx()) << 16 | r.dx()), bios_ticks());
  EXPECT_LT(bios_ticks(), 3u);
  EXPECT_EQ(r.al(), 1);  // midnight passed, then cleared by the read
  int86(0x1A, r);
  EXPECT_EQ(r.al(), 0);
}

// ---- EOI and nesting ----------------------------------------------------------------------------

int g_no_eoi_calls = 0, g_kbd_calls = 0;
// Never sends an EOI, so IRQ0 stays in service at the PIC. That blocks further IRQ0s and the
// lower-priority IRQ1.
void timer_without_eoi() { ++g_no_eoi_calls; }
void keyboard_counting() {
  ++g_kbd_calls;
  inp(0x60);
  outp(0x20, 0x20);
}

TEST(Interrupts, HandlerWithoutEoi_BlocksItsIrqAndLowerOnes_AndSpareEoiIsANoOp) {
  Machine m(Config::headless());
  Machine::Scope s(m);
  g_no_eoi_calls = g_kbd_calls = 0;
  m.set_pm_vector(0x08, isr_ref(timer_without_eoi));
  m.set_pm_vector(0x09, isr_ref(keyboard_counting));
  run_for_us(200'000);
  EXPECT_EQ(g_no_eoi_calls, 1);  // IRQ0 stays in service
  m.kbc().key("A", true);
  run_for_us(100'000);
  EXPECT_EQ(g_kbd_calls, 0);  // IRQ1 is lower than the IRQ0 still in service
  // The BIOS handler is put back first so the latched IRQ0 it receives sends its own EOI, which
  // lets IRQ1 through next.
  m.set_pm_vector(0x08, m.bios().int8_handler());
  outp(0x20, 0x20);  // the missing EOI: the latched IRQ0, then IRQ1 are delivered
  run_for_us(10'000);
  EXPECT_EQ(g_kbd_calls, 1);
  outp(0x20, 0x20);  // nothing in service: logged, no effect
  EXPECT_EQ(m.pic().isr(), 0);
  bool logged = false;
  for (const auto& e : m.log().entries()) logged |= e.text.find("nothing in service") != std::string::npos;
  EXPECT_TRUE(logged);
  m.set_pm_vector(0x08, m.bios().int8_handler());
  m.set_pm_vector(0x09, m.bios().int9_handler());
}

int g_depth_in_kbd = -1, g_timer_entries = 0;
bool g_key_seen = false;
void nesting_keyboard() {
  // The depth is recorded to show whether this handler ran nested inside the timer handler.
  g_depth_in_kbd = Machine::current().isr_depth();
  inp(0x60);
  g_key_seen = true;
  outp(0x20, 0x20);
}
void sti_timer() {
  ++g_timer_entries;
  outp(0x20, 0x20);  // EOI first: with IRQ0 still in service the 8259 would hold IRQ1 back
  // Only the first entry injects the key and waits; later IRQ0s return at once. The loop can only
  // end once the keyboard handler, nested here, sets g_key_seen. The cli restores the
  // interrupts-off state the handler was entered with.
  if (g_timer_entries == 1) {
    Machine::current().kbc().key("A", true);  // arrives while this handler runs
    sti();
    while (!g_key_seen) inp(0x64);
    cli();
  }
}

TEST(Interrupts, StiInTimerHandler_LetsKeyboardIrqNestInside) {
  Machine m(Config::headless());
  Machine::Scope s(m);
  g_depth_in_kbd = -1;
  g_timer_entries = 0;
  g_key_seen = false;
  m.set_pm_vector(0x08, isr_ref(sti_timer));
  m.set_pm_vector(0x09, isr_ref(nesting_keyboard));
  run_for_us(100'000);
  EXPECT_TRUE(g_key_seen);
  EXPECT_EQ(g_depth_in_kbd, 2);  // inside the timer handler
  m.set_pm_vector(0x08, m.bios().int8_handler());
  m.set_pm_vector(0x09, m.bios().int9_handler());
}

TEST(Interrupts, CliStiOnlyWaitLoop_ReachesTheNextBiosTick) {
  Machine m(Config::headless());
  Machine::Scope s(m);
  uint32_t t0 = bios_ticks();
  int loops = 0;
  // A loop that only toggles IF must still let the tick arrive. The million-pass bound stops a
  // hang from making the test run forever.
  while (bios_ticks() == t0 && loops < 1'000'000) {
    cli();
    sti();
    ++loops;
  }
  EXPECT_EQ(bios_ticks(), t0 + 1);
}

// ---- Keyboard -----------------------------------------------------------------------------------

std::vector<uint8_t> g_bytes;
FarPtr g_old9;
void recording_int9() {
  g_bytes.push_back(inp(0x60));
  call_isr(g_old9);  // the BIOS re-reads the same byte and sends the EOI
}

// Up is an extended key: make E0 48, break E0 C8 (48h with bit 7 set). Function 01h peeks (ZF
// clear when a key waits) and 00h removes. Both report scan 48h with ASCII 00h, whereas 10h would
// give 48E0h.
TEST(BiosKeyboard, ScriptedUpKey_ReadsE048E0C8ThroughHookedInt9_And4800ThroughInt16) {
  Machine m(Config::headless());
  Machine::Scope s(m);
  g_bytes.clear();
  g_old9 = getvect(0x09);
  setvect(0x09, isr_ref(recording_int9));
  m.kbc().key("Up", true);
  m.kbc().key("Up", false);
  run_for_us(20'000);
  EXPECT_EQ(g_bytes, (std::vector<uint8_t>{0xE0, 0x48, 0xE0, 0xC8}));
  Regs r;
  r.set_ah(0x01);
  int86(0x16, r);
  EXPECT_FALSE(r.zf());
  EXPECT_EQ(r.ax(), 0x4800);
  r.set_ah(0x00);
  int86(0x16, r);
  EXPECT_EQ(r.ax(), 0x4800);
  setvect(0x09, g_old9);
}

// One int 16h read after holding the modifiers and tapping key; ax is the expected scan/ASCII
// word.
struct KeyCase {
  std::vector<const char*> hold;  // modifiers held during the tap
  const char* key;
  uint8_t fn;  // 00h or 10h
  uint16_t ax;
};

TEST(BiosKeyboard, KeysTranslateWithModifiersAsTheUsLayout) {
  const KeyCase cases[] = {
      {{}, "A", 0x00, 0x1E61},           {{"LShift"}, "A", 0x00, 0x1E41},
      {{"LCtrl"}, "C", 0x00, 0x2E03},    {{"LAlt"}, "X", 0x00, 0x2D00},
      {{}, "Enter", 0x00, 0x1C0D},       {{}, "KPEnter", 0x10, 0xE00D},
      {{}, "KPEnter", 0x00, 0x1C0D},     {{}, "F1", 0x00, 0x3B00},
      {{"LShift"}, "F1", 0x00, 0x5400},  {{"LShift"}, "1", 0x00, 0x0221},
      {{}, "Up", 0x10, 0x48E0},          {{}, "KP8", 0x00, 0x4800},
      {{"RCtrl"}, "A", 0x00, 0x1E01},    {{}, "Esc", 0x00, 0x011B},
      {{}, "Space", 0x00, 0x3920},       {{"LAlt"}, "1", 0x00, 0x7800},
  };
  // A fresh machine per case keeps modifier and buffer state from one case out of the next. No run
  // is needed before the read because functions 00h and 10h wait for a key.
  for (const KeyCase& c : cases) {
    Machine m(Config::headless());
    Machine::Scope s(m);
    for (const char* h : c.hold) m.kbc().key(h, true);
    m.kbc().key(c.key, true);
    m.kbc().key(c.key, false);
    for (const char* h : c.hold) m.kbc().key(h, false);
    Regs r;
    r.set_ah(c.fn);
    int86(0x16, r);
    EXPECT_EQ(r.ax(), c.ax) << c.key << " fn " << int(c.fn);
  }
}

TEST(BiosKeyboard, FullBufferDropsKeysWithABeep) {
  Machine m(Config::headless());
  Machine::Scope s(m);
  // Twenty taps of B against a 16-word ring that always keeps one word free: 15 are stored as
  // 3062h (scan 30h, 'b'), and the other 5 are dropped with one beep each.
  for (int i = 0; i < 20; ++i) {
    m.kbc().key("B", true);
    m.kbc().key("B", false);
  }
  run_for_us(200'000);
  int n = 0;
  Regs r;
  // Peeks with 01h until ZF reports empty, removing each key with 00h.
  for (;;) {
    r.set_ah(0x01);
    int86(0x16, r);
    if (r.zf()) break;
    r.set_ah(0x00);
    int86(0x16, r);
    EXPECT_EQ(r.ax(), 0x3062);
    ++n;
  }
  EXPECT_EQ(n, 15);  // 16 words, one always free
  EXPECT_EQ(m.pit().beeps(), 5u);
}

TEST(BiosKeyboard, ShiftFlagsAndLocks_ShowInInt16Function02And12) {
  Machine m(Config::headless());
  Machine::Scope s(m);
  m.kbc().key("LShift", true);
  m.kbc().key("RCtrl", true);
  m.kbc().key("Caps", true);
  m.kbc().key("Caps", false);
  run_for_us(50'000);
  Regs r;
  r.set_ah(0x02);
  int86(0x16, r);
  // BIOS shift-flag bits: 02h left Shift, 04h Ctrl, 40h Caps Lock active.
  EXPECT_EQ(r.al(), 0x02 | 0x04 | 0x40);
  r.set_ah(0x12);
  int86(0x16, r);
  EXPECT_EQ(r.ah() & 0x04, 0x04);  // right Ctrl down
  m.kbc().key("Pause", true);      // the E1 sequence leaves no key and no stuck state
  m.kbc().key("A", true);
  r.set_ah(0x00);
  int86(0x16, r);
  EXPECT_EQ(r.ax(), 0x1E01);  // Ctrl still held, Caps does not change control codes
}

TEST(BiosKeyboard, BlockingReadWithInterruptsOff_WaitsForTheKeyAndRestoresIf) {
  Machine m(Config::headless());
  Machine::Scope s(m);
  // The key is scheduled 300 ms ahead, so the read must advance the clock while IF is off and
  // leave IF off afterwards.
  m.clock().schedule(m.clock().now() + ms_to_ticks(300), [&m] { m.kbc().key("Z", true); });
  cli();
  Regs r;
  r.set_ah(0x00);
  int86(0x16, r);
  EXPECT_EQ(r.ax(), 0x2C7A);
  EXPECT_FALSE(m.interrupts_enabled());
  EXPECT_GE(m.clock().now(), ms_to_ticks(300));
  sti();
}

// ---- Video ----------------------------------------------------------------------------------

TEST(BiosVideo, TeletypeWritesAtTheCursorAndScrollsAtTheBottom) {
  Machine m(Config::headless());
  Machine::Scope s(m);
  Regs r;
  // AX=0003h sets text mode 3; AH=02h then places the cursor at row 24, column 78, page 0.
  r.set_ax(0x0003);
  int86(0x10, r);
  r = {};
  r.set_ah(0x02);
  r.set_dh(24);
  r.set_dl(78);
  int86(0x10, r);
  for (char c : std::string("ab\rX\n")) {
    r.set_ah(0x0E);
    r.set_al(uint8_t(c));
    int86(0x10, r);
  }
  const uint8_t* text = m.mem().host(0xB8000);
  // "ab" at 24:78 wrapped past the last column (scroll 1); CR, X at column 0; LF scrolled again.
  EXPECT_EQ(text[(22 * 80 + 78) * 2], 'a');
  EXPECT_EQ(text[(22 * 80 + 79) * 2], 'b');
  EXPECT_EQ(text[(23 * 80 + 0) * 2], 'X');
  EXPECT_EQ(text[(24 * 80 + 0) * 2], ' ');
  // AH=03h for page 0: the LF scrolled the screen but kept the row at 24, and the column stays at
  // 1 after X.
  r.set_ah(0x03);
  r.set_bh(0);
  int86(0x10, r);
  EXPECT_EQ(r.dh(), 24);
  EXPECT_EQ(r.dl(), 1);
}

}  // namespace bios_test
}  // namespace pc
