// The delivered drivers and the loopback doubles: what each driver call does on the cable, through the
// modem and across the hub.
#include "platform/link/link.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/link/testing/net_hub.h"
#include "platform/link/testing/null_modem_pair.h"
#include "platform/link/testing/simulated_modem.h"
#include "platform/pc.h"

namespace pc::link {
namespace link_test {

using Bytes = std::vector<uint8_t>;
// Clock units per BIOS tick, matching the drivers' own tick constant, so `run_ticks(1)` moves one
// BIOS tick.
constexpr uint64_t kTick = 65536;

// The scope is held for the whole test, so calls that need a current machine (guest heap, `ptr`,
// the doubles' progress reports) find this one.
struct LinkTest : ::testing::Test {
  Machine machine{Config::headless()};
  Machine::Scope scope{machine};
  Clock& clock() { return machine.clock(); }
  void run_ticks(uint64_t n) { machine.advance_to(clock().now() + n * kTick); }
};

// Reads until a read returns 0 or less; the cable still caps each read at 16, so several reads are
// needed to gather more than 16 bytes. `max` must not exceed the 64-byte buffer.
Bytes read_all(const SerialOps& ops, int h, int max = 64) {
  Bytes out;
  uint8_t buffer[64];
  for (int n; (n = ops.read(ops.ctx, h, buffer, max)) > 0;) out.insert(out.end(), buffer, buffer + n);
  return out;
}

// Pins the stub values the game sees: open -1 for both drivers, serial set speed 1, network send
// -1, close 1, the rest 0.
TEST_F(LinkTest, DeliveredDrivers_OpenNothing) {
  const SerialOps s = serial_stub();
  uint8_t b[16] = {};
  EXPECT_EQ(s.open(s.ctx, 0, 7), -1);
  EXPECT_EQ(s.set_speed(s.ctx, 0, 7), 1);
  EXPECT_EQ(s.write(s.ctx, 0, b, 16), 0);
  EXPECT_EQ(s.read(s.ctx, 0, b, 16), 0);
  EXPECT_EQ(s.busy(s.ctx, 0), 0);
  EXPECT_EQ(s.close(s.ctx, 0), 0);
  const NetOps n = net_stub();
  EXPECT_EQ(n.open(n.ctx, "ANN"), -1);
  EXPECT_EQ(n.send(n.ctx, 0, 16, b), -1);
  EXPECT_EQ(n.close(n.ctx, "ANN"), 1);
  EXPECT_EQ(n.reset(n.ctx, 0, 512, 0, {}), 0);
}

// With `busy_polls` 2 the 40-byte write is taken whole, two busy polls answer 1 and the third
// answers 0 before any time passes. Handles are 1 and 2, so end 1 refuses handle 1. The reads take
// 16 (the cap), then 5, and read_all collects the remaining 19, bytes 21 to 39.
TEST_F(LinkTest, Cable_CarriesBytesBothWaysInReadsOf16_WithBusyPollsAndLineFaults) {
  NullModemPair pair(clock(), 2);
  const SerialOps a = pair.end(0), b = pair.end(1);
  const int ha = a.open(a.ctx, 0, 7), hb = b.open(b.ctx, 1, 7);
  EXPECT_EQ(a.open(a.ctx, 0, 7), -1) << "an end opens once";
  Bytes forty(40);
  for (size_t i = 0; i < forty.size(); ++i) forty[i] = uint8_t(i);
  EXPECT_EQ(a.write(a.ctx, ha, forty.data(), 40), 40);
  EXPECT_EQ(a.busy(a.ctx, ha), 1);
  EXPECT_EQ(a.busy(a.ctx, ha), 1);
  EXPECT_EQ(a.busy(a.ctx, ha), 0);
  uint8_t buffer[64];
  EXPECT_EQ(b.read(b.ctx, hb, buffer, 64), 16);
  EXPECT_EQ(b.read(b.ctx, hb, buffer, 5), 5);
  EXPECT_EQ(read_all(b, hb), Bytes(forty.begin() + 21, forty.end()));
  EXPECT_EQ(a.read(a.ctx, ha, buffer, 16), 0) << "nothing came back";
  EXPECT_EQ(b.read(b.ctx, ha, buffer, 16), 0) << "the other end's handle";

  // Faults by index among everything end 1 has written: byte 1 dropped, byte 2 flipped, two bytes
  // before byte 4; and reads of at most 2, then 1.
  pair.drop(1, 1);
  pair.flip(1, 2, 0x80);
  pair.insert(1, 4, {0xEE, 0xEF});
  // End 1 has written nothing yet, so indices 0-4 are bytes 10-14: 11 is dropped, 12 is flipped
  // and EE EF go before 14, which makes six bytes for end 0. Its split gives reads of 2 and 1,
  // then 3 for the rest. The transcript still shows the bytes as handed over.
  pair.split(0, {2, 1});
  const uint8_t sent[] = {10, 11, 12, 13, 14};
  b.write(b.ctx, hb, sent, 5);
  EXPECT_EQ(a.read(a.ctx, ha, buffer, 16), 2);
  EXPECT_EQ(a.read(a.ctx, ha, buffer + 2, 16), 1);
  EXPECT_EQ(a.read(a.ctx, ha, buffer + 3, 16), 3);
  EXPECT_EQ(Bytes(buffer, buffer + 6), (Bytes{10, 12 ^ 0x80, 13, 0xEE, 0xEF, 14}));
  EXPECT_EQ(pair.transcript(),
            "tick 0 0>1 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 "
            "19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27\ntick 0 1>0 0A 0B 0C 0D 0E\n");
  // A busy port frees itself within a millisecond a poll, however few polls come.
  b.write(b.ctx, hb, sent, 1);
  // Two milliseconds pass the busy window set by the write, so busy answers 0 even though no poll
  // has used up the two busy answers.
  machine.advance_to(clock().now() + ms_to_ticks(2));
  EXPECT_EQ(b.busy(b.ctx, hb), 0);
  EXPECT_EQ(b.close(b.ctx, hb), 0);
  EXPECT_FALSE(pair.is_open(1));
}

// The cable has no busy polls; the modem answers on end 0 while end 1 is the far side. The test
// expects the ATDT reply after five ticks (nothing after four). The heard ticks follow from the
// steps: at&f at 0; ATDT at 1; CONNECT at 6; 18 idle ticks bring 24 for each '+'; ATH at 25. The
// "+++" directly after "data" counts as data, and only the "+++" after silence takes the modem off
// line without touching the line.
TEST_F(LinkTest, Modem_AnswersCommandsAfterItsDelays_PassesDataOnLine_AndEscapesAfterSilence) {
  NullModemPair pair(clock(), 0);
  SimulatedModem modem(clock(), pair.end(0), 0);
  modem.on("ATDT", {{5, "CONNECT 9600", true}});
  const SerialOps m = modem.ops(), far = pair.end(1);
  const int h = m.open(m.ctx, 0, 7), hf = far.open(far.ctx, 1, 7);
  auto say = [&](const std::string& text) {
    m.write(m.ctx, h, reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
  };
  auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };

  say("at&f\r");
  EXPECT_EQ(read_all(m, h), Bytes{}) << "the reply comes a tick later";
  run_ticks(1);
  EXPECT_EQ(text(read_all(m, h)), "\r\nOK\r\n");
  say("ATDT123\r");
  run_ticks(4);
  EXPECT_EQ(read_all(m, h), Bytes{});
  EXPECT_FALSE(modem.online());
  run_ticks(1);
  EXPECT_EQ(text(read_all(m, h)), "\r\nCONNECT 9600\r\n");
  EXPECT_TRUE(modem.online());
  EXPECT_EQ(pair.waiting(1), 0u) << "commands never reach the line";

  say("data+++");  // no silence before the "+": data
  EXPECT_EQ(text(read_all(far, hf)), "data+++");
  const uint8_t back[] = {'h', 'i'};
  far.write(far.ctx, hf, back, 2);
  EXPECT_EQ(text(read_all(m, h)), "hi");
  run_ticks(18);
  say("+++");
  EXPECT_FALSE(modem.online());
  EXPECT_EQ(pair.waiting(1), 0u);
  run_ticks(1);
  EXPECT_EQ(text(read_all(m, h)), "\r\nOK\r\n");
  say("ATH\r");
  std::vector<std::string> heard;
  for (const auto& x : modem.heard()) heard.push_back(std::to_string(x.tick) + " " + x.text);
  EXPECT_EQ(heard, (std::vector<std::string>{"0 at&f", "1 ATDT123", "24 +", "24 +", "24 +", "25 ATH"}));
}

// Rings are allocated on the guest heap and zeroed, so every block status starts at 0. Handles are
// 1-3 in open order. BOB's send reaches ANN and CY but not BOB, giving counts 1, 0, 1. Handle 9
// names no station.
TEST_F(LinkTest, Hub_DeliversEachSendToEveryOtherRing_KeepsABlockFree_AndTakesMalformedPacketsOnRequest) {
  NetHub hub(clock());
  const NetOps ops = hub.ops();
  struct Station {
    uint32_t ring = 0;
    int received = 0;
  } st[3];
  int handles[3];
  const char* names[] = {"ANN", "BOB", "CY"};
  for (int i = 0; i < 3; ++i) {
    handles[i] = ops.open(ops.ctx, names[i]);
    EXPECT_EQ(handles[i], i + 1);
    st[i].ring = machine.heap().alloc(sizeof(NetRing));
    std::memset(ptr<NetRing>(st[i].ring), 0, sizeof(NetRing));
    EXPECT_EQ(ops.reset(ops.ctx, handles[i], kRingBlockSize, st[i].ring,
                        {&st[i], [](void* s) { ++static_cast<Station*>(s)->received; }}),
              0);
  }
  EXPECT_EQ(ops.open(ops.ctx, "BOB"), -1) << "a name is taken once";
  const uint8_t packet[] = {1, 2, 3};
  EXPECT_EQ(ops.send(ops.ctx, handles[1], 3, packet), 0);
  EXPECT_EQ(ops.send(ops.ctx, 9, 3, packet), -1);
  EXPECT_EQ((std::vector<int>{st[0].received, st[1].received, st[2].received}), (std::vector<int>{1, 0, 1}));
  const NetRing& ring0 = *ptr<NetRing>(st[0].ring);
  EXPECT_EQ(ring0.control[0].status, 1u);
  EXPECT_EQ(ring0.control[0].length, 3u);
  EXPECT_EQ(Bytes(ring0.blocks[0], ring0.blocks[0] + 3), (Bytes{1, 2, 3}));

  // Nobody reads the rings: 17 blocks fill, then packets are lost (4 for station 0, 3 for station 1).
  for (int i = 0; i < 20; ++i) ops.send(ops.ctx, handles[2], 3, packet);
  // The hub refuses a packet when the next block or the one after it is unread, so a ring holds
  // 17. ANN already had one and takes 16 of CY's 20, losing 4; BOB takes 17 and loses 3; 7 in all.
  EXPECT_EQ(st[0].received, 17);
  EXPECT_EQ(st[1].received, 17);
  EXPECT_EQ(hub.lost(), 7u);
  // ANN's next block is 17 and block 0 after it is unread, so the inject is refused; once block 0
  // is cleared, block 17 takes it with length word 100000, though only 3 bytes are copied.
  EXPECT_FALSE(hub.inject(handles[0], packet, 100000));
  ptr<NetRing>(st[0].ring)->control[0].status = 0;  // station 0 reads block 0 and gives it back
  EXPECT_TRUE(hub.inject(handles[0], packet, 100000));
  EXPECT_EQ(ring0.control[17].length, 100000u);

  // A second close finds no open CY and answers 1; the closed station's handle can no longer send,
  // and handle_of sees only open stations.
  EXPECT_EQ(ops.close(ops.ctx, "CY"), 0);
  EXPECT_EQ(ops.close(ops.ctx, "CY"), 1);
  EXPECT_EQ(ops.send(ops.ctx, handles[2], 3, packet), -1);
  EXPECT_EQ(hub.handle_of("CY"), -1);
}

}  // namespace link_test
}  // namespace pc::link
