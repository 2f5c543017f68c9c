// The machine's logs against golden text written from the log's documented form and the machine's timing
// rules (1 tick per port access, 4 per int86 or dos:: call, quiet polls idling after 64), and the log file.
#include "platform/core/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/pc.h"
#include "testing/host_file.h"

namespace pc {
namespace log_test {

using ::testing::HasSubstr;

// The ring's entries of one kind or more, as the log file would show them.
std::string lines(const Machine& m, std::initializer_list<Log::Kind> kinds) {
  std::string s;
  for (const Log::Entry& e : const_cast<Machine&>(m).log().entries())
    for (Log::Kind k : kinds)
      if (e.kind == k) s += Log::format(e) + "\n";
  return s;
}

// ---- A SoundBlaster DSP reset and one single-cycle block --------------------------------------------

bool g_block_done = false;
void sb_isr() {
  inp(0x22E);  // acknowledges the 8-bit interrupt
  g_block_done = true;
  outp(0x20, 0x20);
}

void dsp_write(uint8_t v) {
  while (inp(0x22C) & 0x80) {
  }
  outp(0x22C, v);
}

TEST(PortsLog, DspResetAndOneSingleCycleBlock_MatchTheGoldenLog) {
  Machine m{Config::headless().set("log.ports", "0x02-0x03,0x0A-0x0C,0x83,0x20-0x21,0x220-0x22F")};
  Machine::Scope scope{m};
  g_block_done = false;
  const FarPtr old = dos::getvect(0x0D);                    // 4
  dos::setvect(0x0D, isr_ref(sb_isr));                      // 8
  outp(0x21, inp(0x21) & ~0x20);                            // 9, 10: IRQ 5 unmasked
  outp(0x226, 1);                                           // 11
  outp(0x226, 0);                                           // 12: the answer is due 100 us (119 ticks) later
  while (!(inp(0x22E) & 0x80)) {                            // 13 .. 77, then idle to 131 and read at 132
  }
  ASSERT_EQ(inp(0x22A), 0xAA);                              // 133
  std::memset(ptr<uint8_t>(0x20000), 0x80, 16);             // 16 bytes of silence at linear 20000h
  outp(0x0A, 0x05);                                         // 134: channel 1 masked
  outp(0x0C, 0x00);                                         // 135: flip-flop cleared
  outp(0x0B, 0x49);                                         // 136: single, memory to device, channel 1
  outp(0x02, 0x00);                                         // 137, 138: address 0000h
  outp(0x02, 0x00);
  outp(0x83, 0x02);                                         // 139: page 2
  outp(0x03, 0x0F);                                         // 140, 141: count 15
  outp(0x03, 0x00);
  outp(0x0A, 0x01);                                         // 142: channel 1 open
  dsp_write(0xD1);                                          // 143, 144: speaker on
  dsp_write(0x40);                                          // 145 .. 148: 1 000 000 / (256 - 131) = 8000 Hz
  dsp_write(0x83);
  dsp_write(0x14);                                          // 149 .. 154: 16 bytes, started at 154
  dsp_write(0x0F);
  dsp_write(0x00);
  while (!g_block_done) idle();                             // ends at 154 + ceil(16 * 1193182 / 8000) = 2541
  dos::setvect(0x0D, old);

  std::string want =
      "9 d0 port r 0021/1 f8\n"
      "10 d0 port w 0021/1 d8\n"
      "11 d0 port w 0226/1 01\n"
      "12 d0 port w 0226/1 00\n";
  // The first status read is new, the next 64 repeat it with nothing run: quiet polls. The 66th entry idles to
  // the answer (131), then takes its tick.
  for (int t = 13; t <= 77; ++t) want += std::to_string(t) + " d0 port r 022e/1 7f\n";
  want +=
      "132 d0 port r 022e/1 ff\n"
      "133 d0 port r 022a/1 aa\n"
      "134 d0 port w 000a/1 05\n"
      "135 d0 port w 000c/1 00\n"
      "136 d0 port w 000b/1 49\n"
      "137 d0 port w 0002/1 00\n"
      "138 d0 port w 0002/1 00\n"
      "139 d0 port w 0083/1 02\n"
      "140 d0 port w 0003/1 0f\n"
      "141 d0 port w 0003/1 00\n"
      "142 d0 port w 000a/1 01\n"
      "143 d0 port r 022c/1 7f\n"
      "144 d0 port w 022c/1 d1\n"
      "145 d0 port r 022c/1 7f\n"
      "146 d0 port w 022c/1 40\n"
      "147 d0 port r 022c/1 7f\n"
      "148 d0 port w 022c/1 83\n"
      "149 d0 port r 022c/1 7f\n"
      "150 d0 port w 022c/1 14\n"
      "151 d0 port r 022c/1 7f\n"
      "152 d0 port w 022c/1 0f\n"
      "153 d0 port r 022c/1 7f\n"
      "154 d0 port w 022c/1 00\n"
      // The block's end raises IRQ 5; its handler runs one level deep.
      "2542 d1 port r 022e/1 7f\n"
      "2543 d1 port w 0020/1 20\n";
  EXPECT_EQ(lines(m, {Log::Kind::Ports}), want);
}

// ---- A hooked int 8 chaining to the BIOS ----------------------------------------------------------------

FarPtr g_bios_tick{};
int g_ticks = 0;
void chaining_tick() {
  ++g_ticks;
  call_isr(g_bios_tick);  // the BIOS counts the tick, calls 1Ch and sends the EOI
}

TEST(IrqLog, HookedInt8ChainingToTheBios_RaiseDeliverEoiAndALostEdge) {
  Machine m{Config::headless().set("log.irq", "on").set("log.bda", "on")};
  Machine::Scope scope{m};
  g_ticks = 0;
  g_bios_tick = dos::getvect(0x08);            // 4
  dos::setvect(0x08, isr_ref(chaining_tick));  // 8
  while (g_ticks == 0) idle();                 // IRQ 0 at 65536: channel 0 counts 65536 from power-on
  cli();
  idle();                                      // 131072: latched while IF is clear
  idle();                                      // 196608: raised again while still requested: lost
  sti();                                       // delivered at once
  ASSERT_EQ(g_ticks, 2);
  m.log().enable(Log::Kind::Svc);
  Regs r;
  r.eax = 0x0000;  // int 1Ah 00h: ticks since midnight in CX:DX
  int86(0x1A, r);  // 196612
  m.log().enable(Log::Kind::Svc, false);
  dos::setvect(0x08, g_bios_tick);

  EXPECT_EQ(lines(m, {Log::Kind::Irq, Log::Kind::Bda}),
            "65536 d0 irq raise 0\n"
            "65536 d0 irq deliver 0\n"
            "65536 d1 bda w 0000046c/1 01\n"
            "65536 d1 irq eoi 0\n"
            "131072 d0 irq raise 0\n"
            "196608 d0 irq lost 0\n"
            "196608 d0 irq deliver 0\n"
            "196608 d1 bda w 0000046c/1 02\n"
            "196608 d1 irq eoi 0\n");
  EXPECT_EQ(lines(m, {Log::Kind::Svc}),
            "196612 d0 svc in 1a eax=00000000 ebx=00000000 ecx=00000000 edx=00000000 esi=00000000 edi=00000000 "
            "ebp=00000000 ds=0017 es=0017 flags=0000\n"
            "196612 d0 svc out 1a eax=00000000 ebx=00000000 ecx=00000000 edx=00000002 esi=00000000 edi=00000000 "
            "ebp=00000000 ds=0017 es=0017 flags=0000\n");
}

// A program's own write into the data area is seen at its next entry point; writing what is there shows nothing.
TEST(BdaLog, ProgramWritesAreSeenAtTheNextEntryPoint) {
  Machine m{Config::headless().set("log.bda", "on").set("log.irq", "off")};
  Machine::Scope scope{m};
  outp(0x80, 0);                         // 1
  *ptr<uint8_t>(0x417) |= 0x03;          // both shift keys down
  *ptr<uint16_t>(0x41A) = 0x1E;          // the head as it stands: no change
  outp(0x80, 0);                         // 2: the change is seen here
  EXPECT_EQ(lines(m, {Log::Kind::Bda}), "1 d0 bda w 00000417/1 03\n");
}

// ---- The log file ----------------------------------------------------------------------------------------

TEST(LogFile, StreamsEveryEnabledEntryAndWarningsAndRefusesAnUnwritablePath) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("pclog-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "pc.log").string();
  {
    Machine m{Config::headless().set("log.ports", "0x80").set("log.file", path)};
    Machine::Scope scope{m};
    outp(0x80, 0x12);
    outp(0x81, 0x34);  // outside the range
    m.log().warn(m.clock().now(), "a notice");
    m.log().flush();
    const std::string text = suite_testing::read_file(path);
    EXPECT_EQ(text, "1 d0 port w 0080/1 12\n2 d0 warn a notice\n");
  }
  try {
    Machine m{Config::headless().set("log.file", (dir / "no-such-folder" / "pc.log").string())};
    ADD_FAILURE() << "an unwritable log file was accepted";
  } catch (const ConfigError& e) {
    EXPECT_THAT(e.what(), HasSubstr("'log.file'"));
    EXPECT_THAT(e.what(), HasSubstr("no-such-folder"));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace log_test
}  // namespace pc
