// The multiplayer session: packets on the wire, joining over a cable and over the network, what the
// receive handler does with each kind of packet, the network ring and closing.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "farsel/testing/farsel_test.h"
#include "farsel/testing/stations.h"
#include "platform/link/testing/net_hub.h"
#include "platform/link/testing/null_modem_pair.h"

namespace farsel {
namespace session_test {

using testing::Background;
using testing::configure;
using testing::Station;
using Bytes = std::vector<uint8_t>;

// The base fixture sets up the machine first, then the game's handlers go in; the three-station
// test repeats the same pair of steps (start(), install_handlers()) before its second run.
struct SessionTest : testing::FarselTest {
  void SetUp() override {
    FarselTest::SetUp();
    install_handlers();
  }
  // A station on the hub, opened under `name`.
  void open_on_hub(Station& s, pc::link::NetHub& hub, const char* name) {
    // 'N' selects the network transport, and the hub's ops replace the station's network driver
    // before comm_open runs, so opening goes through the hub; 0 is net_open's success result.
    configure('N', 0, 0, name);
    s.session.net = hub.ops();
    ASSERT_EQ(s.as([&] { return comm_open(name, 0, 0); }), 0);
  }
  // A station at end `side` of a cable, in direct mode.
  void open_on_cable(Station& s, pc::link::NullModemPair& pair, int side, const char* name) {
    // '1' is serial port 1 and 'D' the direct mode; comm_open gets an empty name because the name
    // is used only by the network.
    configure('1', 7, 'D', name);
    s.serial.ops = pair.end(side);
    ASSERT_EQ(s.as([&] { return comm_open("", 0, 0); }), 0);
  }
  // Integer division turns machine time into whole BIOS ticks, the unit in which the tests compare
  // waits and transcript times.
  uint64_t tick() { return now() / testing::kBiosTick; }
};

Bytes packet(char tag, uint8_t sender, const Bytes& payload) {
  return testing::tagged_packet(tag, sender, payload);
}
Bytes frame(const Bytes& packet) { return testing::packet_frame(packet); }

// The bytes of one transcript line ("tick N 0>1 51 2D ...").
struct Write {
  uint64_t tick;
  Bytes bytes;
};
// Each line reads as a word, the tick, the direction ("0>1"), then hex bytes, each parsed with
// base 16 and cut to one byte; the direction is read but not kept.
std::vector<Write> writes(const std::string& transcript) {
  std::vector<Write> out;
  std::istringstream lines(transcript);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string word, dir;
    Write w;
    in >> word >> w.tick >> dir;
    for (std::string hex; in >> hex;) w.bytes.push_back(uint8_t(std::stoul(hex, nullptr, 16)));
    out.push_back(w);
  }
  return out;
}

// Two stations' records: 0 and 2, with values that show what the line's 1/16 precision does.
void fill_records(SessionState& s) {
  // Over the line each value loses its low four bits: 0x12345678 comes back as 0x12345670, -1 as
  // -16 and -100 as -112 (-7 × 16); for station 2, 16 and -16 survive and 15 becomes 0.
  s.players[0] = {0, {}, {0x12345678, -1, -100}, 0x80, 0, {}};
  s.players[2] = {2, {}, {16, 15, -16}, 7, 0, {}};
}

TEST_F(SessionTest, JoinOnADirectLine_AnnouncesAsAFramedQueryAtTheStartAndAfterEveryNinthPoll) {
  pc::link::NullModemPair pair(m().clock());
  Station a;
  open_on_cable(a, pair, 0, "ANN");
  const uint64_t start = tick();
  EXPECT_EQ(a.as([] { return join_session(); }), 0);
  // With no other station on the cable the join still returns station 0, after 72 ticks of
  // waiting.
  EXPECT_EQ(tick() - start, 72u);

  // "Q-RV", the frame length 36 (packet 29 + 7), "QZKT" from station -1 (not yet joined), payload 17:
  // the name padded with blanks. The check byte makes the XOR of the frame 0.
  const Bytes announcement = {0x51, 0x2D, 0x52, 0x56, 0x24, 0x00, 0x51, 0x5A, 0x4B, 0x54, 0xFF, 0x00,
                              0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x41, 0x4E, 0x4E, 0x20, 0x20, 0x20,
                              0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0xE7};
  const std::vector<Write> sent = writes(pair.transcript());
  // Nine writes: the announcement at the start, then one after each of polls 9, 18, ..., 72.
  ASSERT_EQ(sent.size(), 9u);
  // Poll p runs p - 1 ticks after the start; the announcement follows polls 9, 18, ..., 72.
  const uint64_t offsets[] = {0, 8, 17, 26, 35, 44, 53, 62, 71};
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].bytes, announcement) << i;
    EXPECT_EQ(sent[i].tick - start, offsets[i]) << i;
  }
}

// The scenario behind two tests: three stations open and join one after the other, each earlier one
// playing on in the background. Returns the hub's transcript.
std::string three_join_in_turn(pc::Machine& m, std::array<int, 3>& numbers,
                               std::array<uint8_t, 12>& last_present) {
  // All three stations share one hub; each Background is created only after that station has
  // joined, so the earlier stations keep running while the next one joins.
  pc::link::NetHub hub(m.clock());
  Station stations[3];
  std::optional<Background> playing[3];
  const char* names[] = {"ANN", "BOB", "CY"};
  for (int i = 0; i < 3; ++i) {
    configure('N', 0, 0, names[i]);
    stations[i].session.net = hub.ops();
    EXPECT_EQ(stations[i].as([&] { return comm_open(names[i], 0, 0); }), 0);
    numbers[size_t(i)] = stations[i].as([] { return join_session(); });
    playing[i].emplace(m, stations[i]);
  }
  // CY's present table is taken while the others still play; it marks stations 0 and 1, never CY's
  // own number.
  last_present = stations[2].session.present;
  // Background play stops before any station closes its network.
  for (auto& p : playing) p.reset();
  for (Station& s : stations) s.as([] { net_close(); });
  return hub.transcript();
}

TEST_F(SessionTest, ThreeStationsOnTheHub_TakeZeroOneTwoInTurn_WithTheSameWireEachRun) {
  std::array<int, 3> numbers{};
  std::array<uint8_t, 12> present{};
  const std::string first = three_join_in_turn(m(), numbers, present);
  EXPECT_EQ(numbers, (std::array<int, 3>{0, 1, 2}));
  EXPECT_EQ(present, (std::array<uint8_t, 12>{1, 1}));
  start();
  install_handlers();
  std::array<int, 3> again{};
  // After the machine restarts, a second run must put exactly the same bytes on the hub at the
  // same ticks, and hand out the same numbers.
  EXPECT_EQ(three_join_in_turn(m(), again, present), first);
  EXPECT_EQ(again, numbers);
  // A state packet of 34 bytes is the 12-byte header, the 2-byte mask and one 20-byte record; its
  // first bytes are "_ZKT" from sender 0.
  EXPECT_NE(first.find("send 1 len 34 5F 5A 4B 54 00"), std::string::npos) << "station 0's state";
}

TEST_F(SessionTest, JoinTakesTheFirstStationNoPacketMarked) {
  // The payload is the mask with only bit s set, little-endian, then the byte s; in these cases
  // such a packet marks station s present during the join.
  auto state_from = [](uint8_t s) { return packet('_', s, {uint8_t(1 << s), uint8_t(1 << s >> 8), s}); };
  struct Case {
    const char* what;
    std::vector<std::pair<Bytes, uint32_t>> ring;  // packets and their length words
    int station;
    std::array<uint8_t, 12> present;
  };
  std::vector<std::pair<Bytes, uint32_t>> all;
  // A length word of 0 in a case stands for the packet's own size (see the inject below).
  for (uint8_t s = 0; s < 12; ++s) all.push_back({state_from(s), 0});
  // Packets that are announcements, malformed or from a sender above 11 mark nobody, so the join
  // still takes station 0.
  const Case cases[] = {
      {"nobody there", {}, 0, {}},
      {"stations 0 and 2", {{state_from(0), 0}, {state_from(2), 0}}, 1, {1, 0, 1}},
      {"an announcement marks nobody", {{packet('Q', 0, Bytes(17, 'X')), 0}}, 0, {}},
      {"all twelve taken", all, -1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"sender 200", {{packet('N', 200, Bytes(21, 'E')), 0}}, 0, {}},
      {"length word 100000", {{packet('N', 0, Bytes(21, 'E')), 100000}}, 0, {}},
      {"payload longer than the packet", {{packet('N', 1, Bytes(5, 'E')), 0}}, 0, {}},
  };
  for (const Case& c : cases) {
    pc::link::NetHub hub(m().clock());
    Station s;
    open_on_hub(s, hub, "ANN");
    for (const auto& [bytes, length] : c.ring)
      ASSERT_TRUE(hub.inject(1, bytes, length ? length : uint32_t(bytes.size()))) << c.what;
    EXPECT_EQ(s.as([] { return join_session(); }), c.station) << c.what;
    EXPECT_EQ(s.session.present, c.present) << c.what;
    if (c.station >= 0) {
      // State 2 in the session table marks the entry as this station's own.
      EXPECT_EQ(s.session.entries[size_t(c.station)].state, 2) << c.what;
    }
    s.as([] { net_close(); });
  }
}

TEST_F(SessionTest, StateRecords_GoVerbatimOnTheNetwork_AndAtOneSixteenthOnTheLine) {
  pc::link::NetHub hub(m().clock());
  Station a, b;
  open_on_hub(a, hub, "ANN");
  open_on_hub(b, hub, "BOB");
  fill_records(a.session);
  a.session.own_station = 0;
  // Mask 0x0005 selects stations 0 and 2; the hub's send result is 0.
  EXPECT_EQ(a.as([] { return send_state(0x0005); }), 0);
  // "_ZKT" from station 0, payload 42: the mask, then both records as they lie.
  const Bytes network = {0x5F, 0x5A, 0x4B, 0x54, 0x00, 0x00, 0x00, 0x00, 0x2A, 0x00,
                         0x00, 0x00, 0x05, 0x00,  // header, mask
                         0x00, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF,
                         0xFF, 0xFF, 0x9C, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00,  // station 0
                         0x02, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x0F, 0x00,
                         0x00, 0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x00, 0x00};  // station 2
  Bytes got(512);
  // net_read returns the block's length word: 54 is 12 header + 2 mask + 2 × 20 record bytes.
  EXPECT_EQ(b.as([&] { return net_read(got.data(), 512); }), 54);
  got.resize(network.size());
  EXPECT_EQ(got, network);

  // The same two records as a state frame: the event flag first, each value shifted right by 4
  // (arithmetically: -100 becomes -7), the heading at 16, and an 8-bit sum.
  Bytes state_frame = {0xA5, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x67, 0x45, 0x23, 0x01,
                       0xFF, 0xFF, 0xFF, 0xFF, 0xF9, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                       0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x00, 0x00, 0xF0};
  Bytes encoded(kStateFrameMax);
  // 45 bytes are 2 leading bytes, the 2-byte mask, two 20-byte records and one sum byte; neither
  // record carries its station byte, only its values, heading and event.
  EXPECT_EQ(a.as([&] { return encode_state_frame(encoded.data(), 0x0005); }), 45);
  encoded.resize(45);
  EXPECT_EQ(encoded, state_frame);
  // An event on station 2 goes in its record's first byte and makes the length negative.
  a.session.players[2].event = 1;
  // Byte 24 is the first byte of station 2's record (2 + 2 + 20 bytes in), and the sum in byte 44
  // rises by the same 1, from 0xF0 to 0xF1.
  state_frame[24] = 0x01;
  state_frame[44] = 0xF1;
  encoded.assign(kStateFrameMax, 0);
  // With an event in any sent record the encoder returns the length negated.
  EXPECT_EQ(a.as([&] { return encode_state_frame(encoded.data(), 0x0005); }), -45);
  encoded.resize(45);
  EXPECT_EQ(encoded, state_frame);

  // Over a cable the receiver gets the values back to 1/16, each record numbered by its bit.
  pc::link::NullModemPair pair(m().clock());
  Station c, d;
  open_on_cable(c, pair, 0, "CY");
  open_on_cable(d, pair, 1, "DI");
  fill_records(c.session);
  c.session.players[2].event = 1;
  c.session.own_station = 0;
  d.session.own_station = 1;
  EXPECT_EQ(c.as([] { return send_state(0x0005); }), 0);
  EXPECT_EQ(writes(pair.transcript()).back().bytes, state_frame);
  EXPECT_EQ(d.as([] { return receive_pump(); }), 1);
  const PlayerState& p0 = d.session.players[0];
  const PlayerState& p2 = d.session.players[2];
  // The receiver multiplies the shifted values back by 16, so only the low four bits of each value
  // are lost.
  EXPECT_EQ((std::array<int32_t, 3>{p0.values[0], p0.values[1], p0.values[2]}),
            (std::array<int32_t, 3>{0x12345670, -16, -112}));
  EXPECT_EQ((std::array<int32_t, 3>{p2.values[0], p2.values[1], p2.values[2]}),
            (std::array<int32_t, 3>{16, 0, -16}));
  // Station numbers come from the mask bits, since the frame carries none.
  EXPECT_EQ(p0.station, 0);
  EXPECT_EQ(p2.station, 2);
  EXPECT_EQ(p0.heading, 0x80);
  EXPECT_EQ(p2.event, 1);
  // A state frame marks its sender present.
  EXPECT_EQ(d.session.present[0], 1);
}

TEST_F(SessionTest, ReceivePump_DispatchesEachKindOfPacket) {
  // Nine name bytes with no NUL, then five bytes, state 1, and further bytes; the receiver still
  // ends the stored name inside its nine-byte field.
  const Bytes entry = {'Z', 'O', 'E', 'Z', 'O', 'E', 'Z', 'O', 'E', 9, 9, 9, 9, 9, 1, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    Bytes packet;
    int received, bad;
  };
  // Game type 23 is rejected because the flag table has 23 entries (0-22); type 11's flags 0x0188
  // split into game_flags 0x88 and game_flags2 0x01; mask 0x42 carries stations 1 and 6, and
  // station 1's record is skipped because it is this station's own.
  const Case cases[] = {
      {"session entry from 4", packet('N', 4, entry), 1, 0},
      {"set-up of game type 11", packet('G', 5, {11, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0}), 1, 0},
      {"set-up of game type 23", packet('G', 5, {23, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0, 1},
      {"state of 1 (own) and 6",
       packet('_', 6, {0x42, 0x00, 1, 0, 0, 0, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       0,    6,    0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       1, 0},
      {"announcement", packet('Q', 7, {}), 0, 0},
      {"from itself", packet('_', 1, {0, 0}), 0, 0},
      {"sender 12", packet('_', 12, {0, 0}), 0, 1},
      {"unknown tag", packet('X', 3, {0, 0}), 0, 1},
      {"tag not ZKT", {'_', 'Z', 'K', 'X', 3, 0, 0, 0, 0, 0, 0, 0}, 0, 1},
      {"shorter than a header", {'_', 'Z', 'K', 'T', 3}, 0, 1},
  };
  for (const Case& c : cases) {
    pc::link::NetHub hub(m().clock());
    Station s;
    open_on_hub(s, hub, "ANN");
    s.session.own_station = 1;
    // The set-up record and game flags are globals outside SessionState, so each case clears them
    // itself.
    game_setup.fill(0);
    game_flags = game_flags2 = 0;
    net_game_type = 0;
    ASSERT_TRUE(hub.inject(1, c.packet, uint32_t(c.packet.size()))) << c.what;
    // The pump counts every packet it takes, including ignored and malformed ones; received and
    // bad tell them apart, and an announcement or one's own packet raises neither.
    EXPECT_EQ(s.as([] { return receive_pump(); }), 1) << c.what;
    EXPECT_EQ(s.session.received, c.received) << c.what;
    EXPECT_EQ(s.session.bad, c.bad) << c.what;
    // The sender byte sits at offset 4 of the header; 255 matches no station for a packet too
    // short to have one.
    const int sender = c.packet.size() > 4 ? c.packet[4] : 255;
    const bool marks = c.received == 1;
    for (int i = 0; i < kStations; ++i)
      EXPECT_EQ(s.session.present[size_t(i)], marks && i == sender) << c.what << " " << i;
    if (std::string(c.what) == "session entry from 4") {
      EXPECT_STREQ(s.session.entries[4].name, "ZOEZOEZO");  // the name always ends inside its field
      EXPECT_EQ(s.session.entries[4].state, 1);
    }
    if (std::string(c.what).starts_with("set-up")) {
      const bool taken = c.received == 1;
      EXPECT_EQ(net_game_type, taken ? 11 : 0) << c.what;
      EXPECT_EQ(game_flags, taken ? 0x88 : 0) << c.what;  // 0x0188
      EXPECT_EQ(game_flags2, taken ? 0x01 : 0) << c.what;
      EXPECT_EQ(game_setup[5], taken ? 5 : 0) << c.what;
    }
    if (std::string(c.what).starts_with("state")) {
      EXPECT_EQ(int32_t{s.session.players[6].values[0]}, 7);
      EXPECT_EQ(int32_t{s.session.players[1].values[0]}, 0) << "a station's own record is its own";
    }
    s.as([] { net_close(); });
  }
}

TEST_F(SessionTest, ConnectionNone_SendsAndPumpsReturnZero_AndNoDriverIsCalled) {
  pc::link::NetHub hub(m().clock());
  pc::link::NullModemPair pair(m().clock());
  Station s;
  s.session.net = hub.ops();
  s.serial.ops = pair.end(0);
  const uint8_t data[4] = {1, 2, 3, 4};
  s.as([&] {
    EXPECT_EQ(send_state(0x0FFF), 0);
    EXPECT_EQ(send_query(data, 4), 0);
    EXPECT_EQ(send_setup_text(data, 4), 0);
    EXPECT_EQ(send_tagged("WZKT", data, 4), 0);
    EXPECT_EQ(send_setup(), 0);
    EXPECT_EQ(receive_pump(), 0);
    EXPECT_EQ(comm_close(), -1);
  });
  // With no connection chosen, neither the hub nor the cable is touched by any send, pump or
  // close.
  EXPECT_EQ(hub.calls(), 0u);
  EXPECT_EQ(pair.calls(), 0u);
}

TEST_F(SessionTest, ReceivePump_TakesAtMost31PacketsACall) {
  pc::link::NullModemPair pair(m().clock());
  Station s;
  open_on_cable(s, pair, 0, "ANN");
  s.session.own_station = 0;
  Bytes stream;
  for (int i = 0; i < 40; ++i) {
    const Bytes f = frame(
        packet('_', 1, {0x02, 0x00, 1, 0, 0, 0, uint8_t(i), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    stream.insert(stream.end(), f.begin(), f.end());
  }
  pair.deliver(0, stream);
  // Of 40 queued frames the first call takes 31 (values 0-30), the second the remaining 9 (last
  // value 39), the third none.
  EXPECT_EQ(s.as([] { return receive_pump(); }), 31);
  EXPECT_EQ(s.session.received, 31);
  EXPECT_EQ(int32_t{s.session.players[1].values[0]}, 30);
  EXPECT_EQ(s.as([] { return receive_pump(); }), 9);
  EXPECT_EQ(int32_t{s.session.players[1].values[0]}, 39);
  EXPECT_EQ(s.as([] { return receive_pump(); }), 0);
}

TEST_F(SessionTest, NetworkRing_WrapsAfterBlock17_AndReadsZeroWhenEmpty) {
  pc::link::NetHub hub(m().clock());
  Station s;
  open_on_hub(s, hub, "ANN");
  uint8_t buffer[512];
  s.as([&] {
    EXPECT_EQ(net_read(buffer, 512), 0);
    for (int i = 0; i < 40; ++i) {
      const Bytes p = packet('_', 3, {0, 0, uint8_t(i)});
      ASSERT_TRUE(hub.inject(1, p, uint32_t(p.size())));
      // The ring has 18 slots and both indices wrap modulo 18; read equal to write means empty,
      // and net_read then returns 0.
      EXPECT_EQ(session().ring_write, (i + 1) % 18);
      // 15 is the length word: a 12-byte header plus 3 payload bytes, the last of which (byte 14)
      // carries i.
      EXPECT_EQ(net_read(buffer, 512), 15);
      EXPECT_EQ(buffer[14], uint8_t(i));
      EXPECT_EQ(session().ring_read, (i + 1) % 18);
      EXPECT_EQ(net_read(buffer, 512), 0);
    }
    // Unread, the ring holds 17 packets; the driver loses what comes after.
    for (int i = 0; i < 18; ++i) hub.inject(1, packet('_', 3, {0, 0}), 14);
    // Unread, the ring takes 17 blocks; the 18th injection is lost, and the pump then takes all
    // 17.
    EXPECT_EQ(hub.lost(), 1u);
    EXPECT_EQ(receive_pump(), 17);
  });
}

TEST_F(SessionTest, NetClose_SaysGoodbyeWaitsFourTicksThenClosesAndResets) {
  pc::link::NetHub hub(m().clock());
  Station s;
  const size_t blocks = m().heap().live_blocks();
  open_on_hub(s, hub, "ANN");
  // Opening allocates one heap block, the receive ring, which closing frees again.
  EXPECT_EQ(m().heap().live_blocks(), blocks + 1) << "the ring";
  const uint64_t t = tick();
  EXPECT_EQ(s.as([] { return comm_close(); }), 0);
  // Closing sends a 2-byte block of zeros, waits four ticks, closes the name and resets the
  // driver's ring address to 0.
  const std::string expected = "tick 0 open ANN\ntick 0 reset 1 ring given\n" +
                               ("tick " + std::to_string(t) + " send 1 len 2 00 00\n") + "tick " +
                               std::to_string(t + 4) + " close ANN\n" + "tick " + std::to_string(t + 4) +
                               " reset 1 ring 0\n";
  EXPECT_EQ(hub.transcript(), expected);
  EXPECT_EQ(m().heap().live_blocks(), blocks);
  EXPECT_EQ(s.session.connection, 0);
  // After comm_close the connection is none, so send_state returns 0 without touching the hub.
  EXPECT_EQ(s.as([] { return send_state(1); }), 0) << "nothing goes to a closed network";
}

TEST_F(SessionTest, IsLowestStation_LooksAtActiveEntriesBelowItsOwn) {
  struct Case {
    std::array<uint8_t, 3> below;
    int lowest;
  };
  // States 1, 2 and 6 below station 3 count as active and make it not the lowest; 0 and 5 do not.
  const Case cases[] = {{{0, 0, 0}, 1}, {{0, 5, 0}, 1}, {{0, 1, 0}, 0}, {{2, 0, 0}, 0}, {{0, 0, 6}, 0}};
  for (const Case& c : cases) {
    Station s;
    s.session.own_station = 3;
    for (size_t i = 0; i < 3; ++i) s.session.entries[i].state = c.below[i];
    s.session.entries[4].state = 1;  // above: never counts
    EXPECT_EQ(s.as([] { return is_lowest_station(); }), c.lowest);
    // The result is also stored in lowest_station.
    EXPECT_EQ(s.session.lowest_station, c.lowest);
  }
}

TEST_F(SessionTest, CommOpen_WithTheDeliveredDrivers_Fails) {
  struct Case {
    char connection;
    int result;
  };
  // With the drivers the machine delivers, serial ports get modem_connect's failure 2, the network
  // and the third transport 1, and an unknown or empty connection -1.
  for (const Case c : {Case{'1', 2}, Case{'4', 2}, Case{'N', 1}, Case{'I', 1}, Case{'X', -1}, Case{0, -1}}) {
    configure(c.connection, 7, 'C', "ANN", "555");
    Station s;
    EXPECT_EQ(s.as([] { return comm_open("ANN", 0, 0); }), c.result) << c.connection;
  }
}

TEST_F(SessionTest, ATanksRecordCrossesTheCableToA16th_WithItsEvent_AndAnAnnouncementIsAnsweredOnce) {
  pc::link::NullModemPair pair(m().clock());
  Station c, d;
  open_on_cable(c, pair, 0, "CY");
  open_on_cable(d, pair, 1, "DI");
  c.session.own_station = 0;
  d.session.own_station = 1;
  std::snprintf(c.session.entries[0].name, 9, "CY");
  c.session.entries[0].state = 2;
  struct Case {
    float x, y, z, heading;  // as the tank stands
    uint8_t event;
    float rx, ry, rz, rheading;  // as the other end reads it
  };
  // x 100.3 is 25677/256, 1604/16 on the line: 100.25; y -250.7 is -64179/256, shifted arithmetically
  // -4012/16: -250.75. 359 degrees is 255.3/256 of a turn: 255, read as 358.59375.
  const Case cases[] = {
      {100.3f, -250.7f, 5.0f, 90.0f, 0, 100.25f, -250.75f, 5.0f, 90.0f},
      {1023.99f, 0.03f, -15.0f, 359.0f, kEventDying, 1023.9375f, 0.0f, -15.0f, 358.59375f},
      {-1024.0f, 17.5f, 200.0f, 0.0f, kEventDying | 24, -1024.0f, 17.5f, 200.0f, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.x);
    // Nothing plays the loop here, so the event code is cleared by hand before each case;
    // otherwise an earlier code would still be pending.
    d.session.pending_events[0] = 0;
    c.as([&] {
      fill_player_state(0, k.x, k.y, k.z, k.heading);
      session().players[0].event = k.event;
      EXPECT_EQ(send_own_state(), 0);
      // The event code goes once; the dying bit stays for the next record.
      EXPECT_EQ(session().players[0].event, k.event & kEventDying);
    });
    EXPECT_EQ(d.as([] { return receive_pump(); }), 1);
    float x = 0, y = 0, z = 0, h = 0;
    read_player_state(d.session.players[0], &x, &y, &z, &h);
    EXPECT_EQ((std::array<float, 4>{x, y, z, h}), (std::array<float, 4>{k.rx, k.ry, k.rz, k.rheading}));
    EXPECT_EQ(d.session.players[0].event, k.event);
    // Only the low seven bits wait for the play loop; the dying bit stays in the record's event
    // byte.
    EXPECT_EQ(d.session.pending_events[0], k.event & kEventCodes);
    EXPECT_EQ(d.session.has_record[0], 1);
  }

  // DI announces itself: CY answers with its entry, once, however often it was asked.
  d.as([] { announce_player(); });
  d.as([] { announce_player(); });
  // Each announcement is two packets, an entry and a query, so two announcements make four; DI's
  // request sets bit 1 only once.
  EXPECT_EQ(c.as([] { return receive_pump(); }), 4);
  EXPECT_EQ(c.session.join_requests, 1 << 1);
  EXPECT_EQ(c.as([] { return answer_join_requests(); }), 1);
  // Answering clears the request bits, so a second call has nothing to send and returns 0.
  EXPECT_EQ(c.as([] { return answer_join_requests(); }), 0);
  EXPECT_EQ(d.as([] { return receive_pump(); }), 1);
  EXPECT_STREQ(d.session.entries[0].name, "CY");
  // The entry arrives with the state its sender gave it: 2, as CY marked itself.
  EXPECT_EQ(d.session.entries[0].state, 2);
  // Nobody answers an announcement before it has joined.
  c.session.own_station = -1;
  d.as([] { announce_player(); });
  c.as([] { receive_pump(); });
  EXPECT_EQ(c.session.join_requests, 0);
}

}  // namespace session_test
}  // namespace farsel
