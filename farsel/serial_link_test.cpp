// The serial transport: the byte-stream receiver, the modem dialogue against a simulated modem, reading
// modem lines, and two stations joining over a cable with a modem at each end.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "farsel/testing/farsel_test.h"
#include "farsel/testing/stations.h"
#include "platform/link/testing/null_modem_pair.h"
#include "platform/link/testing/simulated_modem.h"

namespace farsel {
namespace serial_link_test {

using testing::Background;
using testing::configure;
using testing::kBiosTick;
using testing::Station;
using Bytes = std::vector<uint8_t>;
using Reply = pc::link::SimulatedModem::Reply;

// Short names for the testing helpers, so each case reads as the bytes on the line: a tagged
// packet from `sender`, and that packet wrapped in a serial frame.
Bytes packet(char tag, uint8_t sender, const Bytes& payload) {
  return testing::tagged_packet(tag, sender, payload);
}
Bytes frame(const Bytes& packet) { return testing::packet_frame(packet); }

// `a` is taken by value, so the result is a new vector: the left bytes followed by the right. The
// cases use it to put junk ahead of a good frame.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every status call made during a dialogue, as "line:text"; x and y are dropped. SetUp clears it,
// and the dialogue table clears it again before each case.
std::vector<std::string> status_lines;
void record_status(int, int, int line, const char* text) {
  status_lines.push_back(std::to_string(line) + ":" + text);
}

struct SerialTest : testing::FarselTest {
  void SetUp() override {
    FarselTest::SetUp();
    install_handlers();
    status_lines.clear();
  }
  // Time in whole BIOS ticks, rounded down. The tests compare differences of two readings.
  uint64_t tick() { return now() / kBiosTick; }
  // Runs f at `ticks` BIOS ticks from now, while the program waits.
  void at(int ticks, std::function<void()> f) {
    // The function runs on the machine's clock. It fires only while the code under test is waiting
    // on that clock.
    m().clock().schedule(now() + uint64_t(ticks) * kBiosTick, std::move(f));
  }
  void press_key_at(int ticks) {
    at(ticks, [this] {
      // A key's press and release bytes; the release byte is the same code with the top bit set.
      // Fed to the keyboard controller, they leave a key waiting for the program.
      const uint8_t a[] = {0x1E, 0x9E};
      machine->kbc().feed(a);
    });
  }
  // Every packet serial_receive_frame gives until the line has nothing more: its length and the buffer.
  struct Got {
    int length;
    Bytes buffer;
  };
  // serial_receive_frame returns 0 while a frame is still incomplete. The loop therefore goes on
  // while bytes wait at end 0 or the receiver's own input buffer still holds unread bytes. The
  // buffer is reused, so each result keeps a copy of it.
  std::vector<Got> receive_all(pc::link::NullModemPair& pair, int capacity) {
    std::vector<Got> got;
    Bytes buffer(static_cast<size_t>(capacity));
    while (pair.waiting(0) > 0 || serial().input_pos < serial().input_fill) {
      const int n = serial_receive_frame(buffer.data(), capacity);
      if (n > 0) got.push_back({n, buffer});
    }
    return got;
  }
};

// Each case puts something ahead of one good frame, possibly splits the bytes into several reads,
// and expects exactly one packet out.
TEST_F(SerialTest, Receiver_DropsWhatIsNotAGoodFrame_AndTakesTheGoodFrameAfterIt) {
  const Bytes good_packet = packet('G', 2, {3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  const Bytes good = frame(good_packet);
  Bytes bad_check = good;
  // Flipping the low bit of the last byte makes the running XOR disagree with the check byte.
  bad_check.back() ^= 0x01;
  // A state frame of station 3 with one record (bit 0): event 0, values 1, 2, 3 at 1/16, heading 9.
  const Bytes state = {0xA5, 3, 0x01, 0x00, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0, 0xB8};
  // As the receiver builds it: "_ZKT" from 3, a length word of 20 (the mask not counted), the mask and the
  // record numbered 0 with its values whole again.
  const Bytes state_packet = {0x5F, 0x5A, 0x4B, 0x54, 3, 0,  0, 0, 20, 0,  0, 0, 0x01, 0x00, 0, 0, 0,
                              0,    16,   0,    0,    0, 32, 0, 0, 0,  48, 0, 0, 0,    9,    0, 0, 0};
  // The last byte of `state` is the byte sum of everything before it, start byte included: 0xA5 +
  // 3 + 0x01 + 1 + 2 + 3 + 9 = 0xB8. Flipping its top bit breaks that sum.
  Bytes bad_sum = state;
  bad_sum.back() ^= 0x80;
  // Mask 0x03 means two records: 4 leading bytes plus 2 × 20 give 44, then the sum byte. The frame
  // is valid, but it decodes to 12 + 2 + 40 = 54 bytes, more than the 50-byte buffer of its case.
  Bytes two_records = {0xA5, 3, 0x03, 0x00};
  two_records.resize(44, 0);
  uint8_t sum = 0;
  for (uint8_t b : two_records) sum = uint8_t(sum + b);
  two_records.push_back(sum);

  struct Case {
    const char* what;
    Bytes before;
    std::vector<int> splits;
    int capacity;
  };
  // "length above the buffer" declares 0x58 + 0x02 × 256 = 600 bytes, beyond 512. The "broken
  // header" case leaves 'Q', '-' just before the next frame's own start, so matching must restart
  // there.
  const Case cases[] = {
      {"nothing before", {}, {}, 512},
      {"garbage", {'x', 0, 'Q', '-', 'R', 'x', 'V', 0xFF}, {}, 512},
      {"a bad check byte", bad_check, {}, 512},
      {"a stray state-frame start", {0xA5, 0x01, 0x00, 0x00, 0x00}, {}, 512},
      {"a state frame with a bad sum", bad_sum, {}, 512},
      {"length 3", {'Q', '-', 'R', 'V', 3, 0}, {}, 512},
      {"length 18, below the smallest packet", {'Q', '-', 'R', 'V', 18, 0, 1, 2, 3}, {}, 512},
      {"length above the buffer", {'Q', '-', 'R', 'V', 0x58, 0x02}, {}, 512},
      {"a frame longer than a small buffer", frame(packet('N', 1, Bytes(40, 'n'))), {}, 50},
      {"a state frame that decodes past a small buffer", two_records, {}, 50},
      {"a header broken by the next frame's start", {'Q', '-'}, {}, 512},
      {"frames split across reads", {}, {1, 3, 2, 5, 1, 7, 2, 16, 4}, 512},
  };
  for (const Case& c : cases) {
    // Each case runs twice: once followed by a packet frame, once by a state frame. This checks
    // that the receiver recovers into either kind.
    for (const bool state_next : {false, true}) {
      const std::string what =
          std::string(c.what) + (state_next ? ", then a state frame" : ", then a packet frame");
      // A fresh pair and a fresh Station per run, so no receiver state carries from one run into
      // the next.
      pc::link::NullModemPair pair(m().clock());
      Station s;
      s.serial.ops = pair.end(0);
      s.as([&] {
        // Opens port 0 at speed code 7 straight through the ops, without any modem dialogue.
        serial().handle = serial().ops.open(serial().ops.ctx, 0, 7);
        pair.deliver(0, c.before + (state_next ? state : good));
        pair.split(0, c.splits);
        const std::vector<Got> got = receive_all(pair, c.capacity);
        ASSERT_EQ(got.size(), 1u) << what;
        // A state frame's length leaves out the mask's two bytes; the whole packet lies in the buffer.
        const Bytes& expected = state_next ? state_packet : good_packet;
        // For the state frame the buffer holds 34 bytes, but the length given is 34 − 2 = 32.
        EXPECT_EQ(got[0].length, int(expected.size()) - (state_next ? 2 : 0)) << what;
        EXPECT_EQ(Bytes(got[0].buffer.begin(), got[0].buffer.begin() + ptrdiff_t(expected.size())), expected)
            << what;
      });
    }
  }
}

// A station on a modem at end 0 of a cable. The modem and the cable are never busy, so the dialogue's
// times are its own.
struct ModemLine {
  pc::link::NullModemPair pair;
  pc::link::SimulatedModem modem;
  // `side` chooses which end of the cable the modem sits on. The station always talks to the
  // modem's ops, not to the cable.
  explicit ModemLine(pc::Clock& clock, int side = 0) : pair(clock, 0), modem(clock, pair.end(side), 0) {}
};

// Only what the modem heard, with the ticks dropped, so whole dialogues compare as lists.
std::vector<std::string> texts(const std::vector<pc::link::SimulatedModem::Heard>& heard) {
  std::vector<std::string> out;
  for (const auto& h : heard) out.push_back(h.text);
  return out;
}

TEST_F(SerialTest, ModemConnect_DialogueTable) {
  using Script = std::vector<std::pair<std::string, std::vector<Reply>>>;
  // The hang-up as the modem hears it: three '+' characters sent one by one, then ATH and ATS0=0,
  // each of them heard twice.
  const std::vector<std::string> hang_up = {"+", "+", "+", "ATH", "ATH", "ATS0=0", "ATS0=0"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The configured number "5551234   " has trailing blanks, yet it is dialled and shown without
  // them.
  const std::vector<std::string> call = {"AT&FQ0E0V1", "ATS0=0", "ATDT5551234"};
  const std::vector<std::string> answer = {"AT&FQ0E0V1", "ATS0=0", "ATS0=1"};
  const std::vector<Reply> ring_then = {{1, "OK"}, {20, "RING"}};
  struct Case {
    const char* what;
    char mode;
    Script script;
    int key_at;  // ticks from the start, or -1
    int result;
    // Every case configures speed code 6, so 6 afterwards means the opening speed was kept.
    // CONNECT 2400, 9600 and 19200 move the port to 5, 7 and 8.
    int speed;  // the port's speed code afterwards
    bool open;  // the port afterwards
    std::vector<std::string> heard;
    const char* init = "";
  };
  const Case cases[] = {
      {"direct cable", 'D', {}, -1, 0, 6, true, {}},
      {"no OK", 'C', {{"ATS0=0", {}}}, -1, 3, 6, false, {"AT&FQ0E0V1", "ATS0=0"}},
      {"CONNECT alone: the opening speed", 'C', {{"ATDT", {{10, "CONNECT", true}}}}, -1, 0, 6, true, call},
      {"CONNECT 9600, with an init string",
       'C',
       {{"ATDT", {{10, "CONNECT 9600", true}}}},
       -1,
       0,
       7,
       true,
       {"AT&FQ0E0V1", "ATM0", "ATS0=0", "ATDT5551234"},
       "ATM0"},
      {"CONNECT 19200/ARQ", 'C', {{"ATDT", {{10, "CONNECT 19200/ARQ", true}}}}, -1, 0, 8, true, call},
      {"CONNECT 14400: no such speed",
       'C',
       {{"ATDT", {{10, "CONNECT 14400", true}}}},
       -1,
       3,
       6,
       false,
       with(call, hang_up)},
      {"NO CARRIER", 'C', {{"ATDT", {{10, "NO CARRIER"}}}}, -1, 3, 6, false, with(call, hang_up)},
      {"answered at 2400",
       'A',
       {{"ATS0=1", {{1, "OK"}, {20, "RING"}, {15, "CONNECT 2400", true}}}},
       -1,
       0,
       5,
       true,
       answer},
      {"answered at the opening speed",
       'A',
       {{"ATS0=1", {{1, "OK"}, {20, "RING"}, {15, "CONNECT", true}}}},
       -1,
       0,
       6,
       true,
       answer},
      {"ring wait aborted by a key", 'A', {}, 120, 4, 6, false, with(answer, hang_up)},
      {"answer mode refused", 'A', {{"ATS0=1", {{1, "ERROR"}}}}, -1, 5, 6, false, answer},
      {"answer fails",
       'A',
       {{"ATS0=1", {{1, "OK"}, {20, "RING"}, {15, "NO CARRIER"}}}},
       -1,
       5,
       6,
       false,
       with(answer, hang_up)},
  };
  for (const Case& c : cases) {
    // A new modem and cable per case, so no script or heard list leaks into the next case.
    ModemLine line(m().clock());
    for (const auto& [prefix, replies] : c.script) line.modem.on(prefix, replies);
    configure('2', 6, c.mode, "ANN", "5551234   ", c.init);
    Station s;
    s.serial.ops = line.modem.ops();
    s.serial.status = &record_status;
    status_lines.clear();
    // With no RING scripted, the wait for a caller lasts until the key at tick 120 aborts it.
    if (c.key_at >= 0) press_key_at(c.key_at);
    EXPECT_EQ(s.as([] { return comm_open("", 10, 20); }), c.result) << c.what;
    EXPECT_EQ(line.pair.speed(0), c.speed) << c.what;
    EXPECT_EQ(line.pair.is_open(0), c.open) << c.what;
    EXPECT_EQ(texts(line.modem.heard()), c.heard) << c.what;
    if (c.key_at >= 0) {
      EXPECT_EQ(status_lines, (std::vector<std::string>{"0:Waiting for call", "1:Press a key to abort",
                                                        "0:Aborting Wait...", "1:"}));
      EXPECT_EQ(key_waiting(), 0) << "the key was taken";
    }
    // The dialling status lines are checked only for calls that connected.
    if (c.mode == 'C' && c.result == 0) {
      EXPECT_EQ(status_lines,
                (std::vector<std::string>{"0:Dialing: 5551234", "1:Press a key to abort", "1:        "}));
    }
  }
}

// Speed code 7 and the number "42": three dialogue commands, then the seven hang-up sends give ten
// heard lines.
TEST_F(SerialTest, ModemConnect_AnUnusableSpeedHangsUpAtTheDialoguesTickTimes) {
  ModemLine line(m().clock());
  line.modem.on("ATDT", {{10, "CONNECT 14400", true}});
  configure('1', 7, 'C', "ANN", "42");
  Station s;
  s.serial.ops = line.modem.ops();
  EXPECT_EQ(s.as([] { return comm_open("", 0, 0); }), 3);
  const auto& heard = line.modem.heard();
  ASSERT_EQ(heard.size(), 10u);
  ASSERT_EQ(heard[2].text, "ATDT42");
  // The CONNECT line comes 10 ticks after the number. Then: 36 ticks, three "+" a tick apart, 54 ticks,
  // the modem's OK already waiting; each command 9 ticks after the last, sent a character a tick, its
  // OK a tick after its CR.
  const uint64_t connect = heard[2].tick + 10;
  const uint64_t expected[] = {
      36, 37, 38, 38 + 54 + 9 + 3, 104 + 1 + 9 + 3, 117 + 1 + 9 + 6, 133 + 1 + 9 + 6};
  for (size_t i = 0; i < 7; ++i)
    EXPECT_EQ(heard[3 + i].tick - connect, expected[i]) << heard[3 + i].text << " " << i;
}

TEST_F(SerialTest, ReadModemLine_OnALineOnSilenceOnAKeyAndOnAGap) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> arrivals;  // ticks from the start, bytes
    int room, timeout, key_at;
    std::string line;
    int result;  // the exact time left, or INT_MIN for "0 or less"
    int ticks;   // how long the read took
  };
  // Worked results: "OK\r" with timeout 18 leaves 18 + 3 × 2 = 24. After a gap of 3 ticks, 18 + 4
  // − 3 = 19. With room 4 only "ABC" fits beside the NUL, so three bytes give 18 + 6.
  const Case cases[] = {
      // Each byte grants two more ticks: O, K, CR.
      {"OK CR LF", {{0, "OK\r\n"}}, 80, 18, -1, "OK", 24, 0},
      {"blank lines first", {{0, "\r\n\r\nOK\r"}}, 80, 18, -1, "OK", 18 + 2 * 7, 0},
      {"silence", {}, 80, 5, -1, "", INT_MIN, 5},
      {"a key", {}, 80, 18, 2, "", -1, 2},
      {"a gap of 3 ticks ends the line", {{0, "AB"}, {3, "CD\r"}}, 80, 18, -1, "AB", 18 + 4 - 3, 3},
      {"a gap of 2 ticks does not", {{0, "AB"}, {2, "CD\r"}}, 80, 18, -1, "ABCD", 18 + 4 - 2 + 6, 2},
      {"a full buffer ends the line", {{0, "ABCDEFG\r"}}, 4, 18, -1, "ABC", 18 + 6, 0},
  };
  for (const Case& c : cases) {
    pc::link::NullModemPair pair(m().clock());
    Station s;
    s.serial.ops = pair.end(0);
    // Starts the read on a tick boundary, so the elapsed whole ticks come out exact.
    align_to_tick();
    s.as([&] {
      serial().handle = serial().ops.open(serial().ops.ctx, 0, 7);
      for (const auto& [when, text] : c.arrivals) {
        const std::string bytes = text;
        // The bytes are captured by value: a scheduled delivery may run after this loop iteration
        // has ended.
        auto deliver = [&pair, bytes] {
          pair.deliver(0, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
        };
        if (when == 0)
          deliver();
        else
          at(when, deliver);
      }
      if (c.key_at >= 0) press_key_at(c.key_at);
      char line[80];
      // Filling with 'x' first means the string compare only passes if read_modem_line wrote the
      // terminating NUL.
      std::memset(line, 'x', sizeof line);
      const uint64_t t0 = tick();
      const int r = read_modem_line(line, c.room, c.timeout);
      EXPECT_STREQ(line, c.line.c_str()) << c.what;
      if (c.result == INT_MIN) {
        EXPECT_LE(r, 0) << c.what;
      } else {
        EXPECT_EQ(r, c.result) << c.what;
      }
      EXPECT_EQ(tick() - t0, uint64_t(c.ticks)) << c.what;
      // In the key case the key must have been consumed; in the others none was pressed.
      EXPECT_EQ(key_waiting(), 0) << c.what;
    });
    run_to(now() + 8 * kBiosTick);  // what was still to come, while its line exists
  }
}

TEST_F(SerialTest, ParseConnect_AndFindText) {
  struct Case {
    const char* line;
    int code;
  };
  const Case cases[] = {
      {"NO CARRIER", 0},
      {"", 0},
      {"CONNECT", -1},
      {"CONNECT ", -1},
      {"CONNECTED", -1},
      {"CONNECT ABC", -1},
      {"CONNECT 1200", 4},
      {"CONNECT 2400", 5},
      {"CONNECT 4800", 6},
      {"CONNECT 9600", 7},
      {"CONNECT 19200", 8},
      {"CONNECT 38400", 9},
      {"CONNECT 57600/REL", 10},
      {"CONNECT 115200", 11},
      {"CONNECT 14400", 0},
      {"CONNECT 300", 0},
      {"CONNECT -2400", 0},
      {"CONNECT 99999999999999999999", 0},
      {"CONNECT  4800", 6},
      {"\x01"
       "CONNECT 2400",
       5},
      {"CONNECT_9600", 7},
  };
  // The cases show how the line is read: text before "CONNECT" is skipped, so is any character
  // straight after it, and so are extra blanks. Digits that do not form a speed in the table give
  // 0.
  for (const Case& c : cases) EXPECT_EQ(parse_connect(c.line), c.code) << c.line;
  // find_text gives the index of the first match, or −1. The match is case-sensitive and needs the
  // whole word.
  EXPECT_EQ(find_text("ab OK", "OK"), 3);
  EXPECT_EQ(find_text("OK", "OK"), 0);
  EXPECT_EQ(find_text("ok", "OK"), -1);
  EXPECT_EQ(find_text("O", "OK"), -1);
}

TEST_F(SerialTest, SendState_OnABusyPort_SkipsAFrameWithoutEventsAndWaitsForOneWithAnEvent) {
  // The cable is busy for a while after each write, so a second frame at once finds the port busy.
  pc::link::NullModemPair pair(m().clock(), 3);
  Station s;
  configure('1', 7, 'D', "ANN");
  s.serial.ops = pair.end(0);
  s.as([&] {
    ASSERT_EQ(comm_open("", 0, 0), 0);
    // Makes mask 1 this station's own record.
    session().own_station = 0;
    const uint8_t byte = 0;
    serial_write_raw(&byte, 1);  // waits until the port is free again
    EXPECT_EQ(send_state(1), 0);
    EXPECT_EQ(send_state(1), 1) << "busy after the frame before";
    session().players[0].event = 1;
    EXPECT_EQ(send_state(1), 0);
  });
  // The single raw byte plus two state frames of 25 bytes each: 5 fixed bytes and one 20-byte
  // record. The skipped frame wrote nothing.
  EXPECT_EQ(pair.waiting(1), 1u + 25u + 25u);
}

// Station A answers and station B calls, each through its own modem on one end of a cable; A plays on in
// the background while B joins. Returns what went over the cable and what each modem heard.
std::string two_over_modems(pc::Machine& m, std::array<int, 2>& numbers, PlayerState& seen_by_b) {
  pc::link::NullModemPair cable(m.clock(), 2);
  pc::link::SimulatedModem modem_a(m.clock(), cable.end(0), 1), modem_b(m.clock(), cable.end(1), 1);
  // A's modem answers: OK, RING after 30 ticks, then CONNECT 9600 after another 12. B's modem
  // reports CONNECT 9600 25 ticks after the number.
  modem_a.on("ATS0=1", {{1, "OK"}, {30, "RING"}, {12, "CONNECT 9600", true}});
  modem_b.on("ATDT", {{25, "CONNECT 9600", true}});
  Station a, b;
  a.serial.ops = modem_a.ops();
  b.serial.ops = modem_b.ops();
  configure('1', 7, 'A', "ANN");
  EXPECT_EQ(a.as([] { return comm_open("", 0, 0); }), 0);
  configure('2', 7, 'C', "BOB", "5551234");
  EXPECT_EQ(b.as([] { return comm_open("", 0, 0); }), 0);
  // A answers, so it polls nothing and marks station 1 present. It takes station 0 at once.
  numbers[0] = a.as([] { return join_session(); });
  a.session.players[0] = {0, {}, {1600, -3200, 48000}, 64, 0, {}};
  std::optional<Background> playing;
  // A keeps running while B joins, so B's polls can hear A's traffic. The reset stops A before B's
  // view of station 0 is read.
  playing.emplace(m, a);
  numbers[1] = b.as([] { return join_session(); });
  playing.reset();
  seen_by_b = b.session.players[0];
  std::string wire = cable.transcript();
  for (const auto* modem : {&modem_a, &modem_b})
    for (const auto& h : modem->heard()) wire += "heard " + std::to_string(h.tick) + " " + h.text + "\n";
  return wire;
}

TEST_F(SerialTest, TwoStationsOverModems_TakeZeroAndOne_WithTheSameWireEachRun) {
  std::array<int, 2> numbers{};
  PlayerState seen{};
  const std::string first = two_over_modems(m(), numbers, seen);
  EXPECT_EQ(numbers, (std::array<int, 2>{0, 1}));
  EXPECT_EQ((std::array<int32_t, 3>{seen.values[0], seen.values[1], seen.values[2]}),
            (std::array<int32_t, 3>{1600, -3200, 48000}));
  EXPECT_EQ(seen.heading, 64);
  // A state frame from station 0 with mask 0x0001.
  EXPECT_NE(first.find(" A5 00 01 00 "), std::string::npos) << "A's state frames";
  // A frame header, length 0x24 = 36, and a "QZKT" announcement whose sender byte is FF.
  // join_session sets own_station to −1 before announcing, and that becomes FF as a byte.
  EXPECT_NE(first.find(" 51 2D 52 56 24 00 51 5A 4B 54 FF"), std::string::npos) << "B's announcements";
  // Restarts the machine and its handlers, so the second run starts from the same state. The whole
  // transcript must then match byte for byte.
  start();
  install_handlers();
  std::array<int, 2> again{};
  EXPECT_EQ(two_over_modems(m(), again, seen), first);
  EXPECT_EQ(again, numbers);
}

}  // namespace serial_link_test
}  // namespace farsel
