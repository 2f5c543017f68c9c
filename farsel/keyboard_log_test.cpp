// One keyboard interrupt as the machine's port and interrupt logs show it: the handler's steps in their
// order, with and without the BIOS behind it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "farsel/testing/farsel_test.h"
#include "platform/core/log.h"

namespace farsel {
namespace keyboard_log_test {

using Kind = pc::Log::Kind;
using Op = pc::Log::Op;

struct Step {
  Kind kind;
  Op op;
  uint32_t addr;
  int value;  // -1: any
  int depth;
};

std::string show(const pc::Log::Entry& e) { return pc::Log::format(e); }

struct KeyboardLog : testing::FarselTest {
  // The port and interrupt entries of one byte typed with the handlers installed; the 61h value read.
  std::vector<pc::Log::Entry> one_irq1(uint8_t byte) {
    install_handlers();
    align_to_tick();  // no timer tick in between
    m().log().enable(Kind::Ports, std::vector<pc::Log::Range>{{0x20, 0x21}, {0x60, 0x64}});
    m().log().enable(Kind::Irq);
    m().log().clear();
    type_bytes({byte});
    m().log().enable(Kind::Ports, false);
    m().log().enable(Kind::Irq, false);
    return {m().log().entries().begin(), m().log().entries().end()};
  }
  // The handler's own steps for one byte: raise and delivery, the byte read once, 61h read and put back after
  // the pulse of bit 7, end of interrupt.
  static std::vector<Step> handler_steps(const std::vector<pc::Log::Entry>& got, uint8_t byte) {
    int control = -1;
    for (const auto& e : got)
      if (e.kind == Kind::Ports && e.op == Op::Read && e.addr == 0x61) control = int(e.value);
    EXPECT_GE(control, 0);
    return {
        {Kind::Irq, Op::Raise, 1, -1, 0},          {Kind::Irq, Op::Deliver, 1, -1, 0},
        {Kind::Ports, Op::Read, 0x60, byte, 1},    {Kind::Ports, Op::Read, 0x61, -1, 1},
        {Kind::Ports, Op::Write, 0x61, control | 0x80, 1},
        {Kind::Ports, Op::Write, 0x61, control, 1}, {Kind::Ports, Op::Write, 0x20, 0x20, 1},
        {Kind::Irq, Op::Eoi, 1, -1, 1},
    };
  }
  void expect_steps(const std::vector<pc::Log::Entry>& got, const std::vector<Step>& want) {
    std::vector<pc::Log::Entry> events;
    for (const auto& e : got)
      if (e.kind != Kind::Warn) events.push_back(e);
    std::string all;
    for (const auto& e : events) all += show(e) + "\n";
    ASSERT_EQ(events.size(), want.size()) << all;
    for (size_t i = 0; i < want.size(); ++i) {
      const Step& w = want[i];
      const pc::Log::Entry& e = events[i];
      EXPECT_EQ(e.kind, w.kind) << i << ": " << show(e);
      EXPECT_EQ(e.op, w.op) << i << ": " << show(e);
      EXPECT_EQ(e.addr, w.addr) << i << ": " << show(e);
      if (w.value >= 0) {
        EXPECT_EQ(e.value, uint32_t(w.value)) << i << ": " << show(e);
      }
      EXPECT_EQ(e.isr_depth, w.depth) << i << ": " << show(e);
    }
  }
};

TEST_F(KeyboardLog, OneIrq1_ReadsTheByteOncePulsesAcknowledgeAndEndsTheInterrupt) {
  const auto got = one_irq1(0x1E);
  expect_steps(got, handler_steps(got, 0x1E));
  for (const auto& e : got) EXPECT_NE(e.kind, Kind::Warn) << show(e);
  EXPECT_EQ(remove_handlers(), 0);
}

TEST_F(KeyboardLog, OneIrq1Chained_TheBiosReadsTheSameByteAndItsSecondEoiFindsNothingInService) {
  chain_keyboard = 1;
  const auto got = one_irq1(0x1E);
  auto want = handler_steps(got, 0x1E);
  want.insert(want.end(), {
                        // The BIOS handler is called from inside ours: the same interrupt, the same depth.
                        {Kind::Ports, Op::Read, 0x60, 0x1E, 1},
                        {Kind::Ports, Op::Write, 0x20, 0x20, 1},
                    });
  expect_steps(got, want);
  bool noted = false;
  for (const auto& e : got) noted |= e.kind == Kind::Warn && e.text.find("nothing in service") != std::string::npos;
  EXPECT_TRUE(noted);
  EXPECT_EQ(m().pic().isr(), 0);
}

}  // namespace keyboard_log_test
}  // namespace farsel
