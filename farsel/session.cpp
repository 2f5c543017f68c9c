// The multiplayer session layer: transports, joining, tagged packets and the network receive ring.
#include "farsel/session.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "farsel/config_file.h"
#include "farsel/game_state.h"
#include "farsel/keyboard.h"
#include "farsel/load_values.h"
#include "farsel/serial_link.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"

namespace farsel {

static_assert(std::endian::native == std::endian::little,
              "records travel on the network as they lie in memory");

// Indexed by game type. dispatch puts the low byte into game_flags and the high byte into
// game_flags2.
const std::array<uint16_t, kGameTypes> game_type_flags = {
    0x0000, 0x0001, 0x0300, 0x0418, 0x0140, 0x0408, 0x0001, 0x0020, 0x0002, 0x0004, 0x0418, 0x0188,
    0x1140, 0x0001, 0x8001, 0x8300, 0x8418, 0x8188, 0x8001, 0x8002, 0x8004, 0x2000, 0x8908};

// comm_open's failure results 1 to 5 line up with the texts at the same index. For example,
// modem_connect's 4 matches "User aborted wait", and net_open's 1 matches "Check network and
// Name".
const std::array<const char*, 6> comm_open_texts = {"Network not installed",     "Check network and Name",
                                                    "Unable to use serial port", "Could not make connection",
                                                    "User aborted wait",         "Unable to answer caller"};

SessionState session_state;
std::array<uint16_t, 6> game_setup{};

namespace {

// What session() returns. A SessionScope rebinds it for one station and restores it afterwards.
SessionState* bound_session = &session_state;
FARSEL_LOAD_VALUES(session_state, game_setup, bound_session);

// One poll per tick, so a join listens for about 72 ticks.
constexpr int kJoinPolls = 72;
// The upper bound on packets taken by one receive_pump.
constexpr int kPumpCalls = 31;
constexpr int kStationMask = (1 << kStations) - 1;
// The six game_setup words, 2 bytes each.
constexpr int kSetupSize = 12;

// receive_packet's results.
constexpr int kTaken = 1, kIgnored = -1, kMalformed = -2;

// Connections '1' to '4' are serial ports 0 to 3; comm_open passes connection − '1' as the port.
bool on_serial(const SessionState& s) { return s.connection >= '1' && s.connection <= '4'; }
bool connected(const SessionState& s) { return on_serial(s) || s.connection == 'N' || s.connection == 'I'; }

// A whole packet onto the connection. The third transport's send does nothing.
int transport_send(SessionState& s, const uint8_t* packet, int length) {
  if (on_serial(s)) return serial_send_frame(packet, length);
  if (s.connection == 'N') return net_send(packet, length);
  return 0;
}

// One packet into the receive buffer: its length, 0 when none has come. The third transport receives
// nothing.
int transport_receive(SessionState& s) {
  if (on_serial(s)) return serial_receive_frame(s.receive_buffer.data(), kPacketMax);
  if (s.connection == 'N') return net_read(s.receive_buffer.data(), kPacketMax);
  return 0;
}

// The announcement is a query packet that carries the blank-padded player record.
void announce(SessionState& s) { send_query(s.player_record.data(), kPlayerRecordSize); }

// The entry a station sends about itself once it has joined; nothing carries it yet.
void send_session_entry(const SessionEntry&) {}

// The set-up exchange: nothing is exchanged yet.
void set_up_exchange(char, const SessionEntry*, const std::array<uint16_t, 6>&) {}

// A packet of `length` bytes in the receive buffer, taken as the join takes it: every packet but an
// announcement marks its sender present and seen; a session entry is copied into the sender's entry, a
// set-up record into the game's; state records land in the other stations' records. The records are
// counted from the mask: a serial state frame's length word leaves the mask out.
int dispatch(SessionState& s, int length) {
  // The header is copied out and checked before any payload is trusted. The sender must name a
  // station, and the declared length must fit inside the bytes that arrived.
  if (length < kPacketHeaderSize || length > kPacketMax) return kMalformed;
  PacketHeader h;
  std::memcpy(&h, s.receive_buffer.data(), sizeof h);
  if (std::memcmp(h.tag + 1, "ZKT", 3) != 0 || h.sender >= kStations ||
      h.length > uint32_t(length - kPacketHeaderSize))
    return kMalformed;
  const uint8_t* payload = s.receive_buffer.data() + kPacketHeaderSize;
  const char tag = h.tag[0];
  if (tag == kTagQuery) {
    // Once joined, another station's announcement asks for this one's entry.
    if (s.own_station >= 0 && int(h.sender) != s.own_station) s.join_requests |= 1 << h.sender;
    // Not kMalformed, so receive_pump counts it neither as received nor as bad.
    return kIgnored;
  }
  if (tag == kTagEntry && h.length < uint32_t(sizeof(SessionEntry))) return kMalformed;
  // The game type is checked against kGameTypes, so the game_type_flags lookup below stays inside
  // the table.
  if (tag == kTagSetup && (h.length < kSetupSize || (payload[0] | payload[1] << 8) >= kGameTypes))
    return kMalformed;
  // These checks come after the length checks, which only concern entry and setup tags.
  if (tag != kTagState && tag != kTagEntry && tag != kTagSetup && tag != kTagExchange && tag != kTagUnused)
    return kMalformed;
  // The station's own packets coming back are ignored before the sender is marked present.
  if (int(h.sender) == s.own_station) return kIgnored;
  s.present[h.sender] = s.seen[h.sender] = 1;
  switch (tag) {
    case kTagState: {
      // Records are consumed for every set bit, including bits at or beyond kStations and the
      // station's own bit, so each later record stays aligned. With mask 0x0005 the records for 0
      // and 2 sit at payload + 2 and payload + 22.
      const int mask = payload[0] | payload[1] << 8;
      // At most 16 records: 2 + 320 bytes, always inside the buffer.
      const uint8_t* record = payload + 2;
      for (int bit = 0; bit < 16; ++bit) {
        if (!(mask & (1 << bit))) continue;
        if (bit < kStations && bit != s.own_station) {
          PlayerState& p = s.players[size_t(bit)];
          std::memcpy(&p, record, sizeof p);
          s.has_record[size_t(bit)] = 1;
          // A later record must not wipe out an event not yet taken.
          if (p.event & kEventCodes) s.pending_events[size_t(bit)] = p.event & kEventCodes;
        }
        record += sizeof(PlayerState);
      }
      break;
    }
    case kTagEntry: {
      SessionEntry& e = s.entries[h.sender];
      std::memcpy(&e, payload, sizeof e);
      // Forces termination whatever the sender put into the name.
      e.name[sizeof e.name - 1] = 0;
      break;
    }
    case kTagSetup:
      // Six little-endian words. Word 0 is the game type, already checked against the table.
      for (size_t i = 0; i < game_setup.size(); ++i)
        game_setup[i] = uint16_t(payload[2 * i] | payload[2 * i + 1] << 8);
      net_game_type = game_setup[0];
      game_flags = uint8_t(game_type_flags[game_setup[0]]);
      game_flags2 = uint8_t(game_type_flags[game_setup[0]] >> 8);
      break;
    default:
      break;
  }
  return kTaken;
}

// The driver's receive routine for one station's ring.
void block_received(void* station) {
  // The driver passes back the SessionState that net_reset_ring handed it. Binding it first makes
  // net_advance_write move that station's ring.
  SessionScope scope(*static_cast<SessionState*>(station));
  net_advance_write();
}

}  // namespace

SessionState& session() { return *bound_session; }

SessionScope::SessionScope(SessionState& s) : previous_(bound_session) { bound_session = &s; }
SessionScope::~SessionScope() { bound_session = previous_; }

int comm_open(const char* name, int x, int y) {
  SessionState& s = session();
  // The serial path is taken only for connections '1' to '4'; it copies the configured mode,
  // number and init string into the bound SerialState.
  s.connection = player_block.connection;
  // The player record: the configured name padded with blanks.
  s.player_record.fill(' ');
  // strnlen: the configured name need not be terminated, and longer names are cut to the record.
  const size_t n = strnlen(player_block.name, sizeof player_block.name);
  std::memcpy(s.player_record.data(), player_block.name, std::min(n, s.player_record.size()));
  if (on_serial(s)) {
    SerialState& line = serial();
    line.mode = player_block.mode;
    std::memcpy(line.phone.data(), dial_buffer, line.phone.size());
    line.phone.back() = 0;
    std::memcpy(line.modem_init.data(), modem_init_string, line.modem_init.size());
    line.modem_init.back() = 0;
    // Both arrive as ASCII digits: connection '2' gives port 1, speed '7' gives code 7.
    return modem_connect(s.connection - '1', player_block.speed - '0', x, y);
  }
  if (s.connection == 'N') return net_open(name);
  if (s.connection == 'I') return 1;  // the third transport cannot be opened
  return -1;
}

int comm_close() {
  SessionState& s = session();
  if (on_serial(s))
    serial_disconnect();
  else if (s.connection == 'N')
    net_close();
  else if (s.connection == 'I')
    s.third_transport_open = 0;
  else {
    // An unknown connection is cleared as well, but reported as −1.
    s.connection = 0;
    return -1;
  }
  // Nothing more may go to a closed transport.
  s.connection = 0;
  return 0;
}

int join_session() {
  SessionState& s = session();
  // Words 0 to 2 of game_setup survive a join; words 3 to 5 are cleared.
  std::fill(game_setup.begin() + 3, game_setup.end(), uint16_t(0));
  elapsed_ticks();
  s.present.fill(0);
  s.own_station = -1;
  const bool serial_line = on_serial(s);
  const char mode = serial_line ? serial().mode : 0;
  // The answering end of a modem call knows its one partner: the caller.
  const int polls = serial_line && mode == 'A' ? 0 : kJoinPolls;
  if (polls > 0) announce(s);
  // Marks the modem partner's slot: the answerer reserves 1 and so takes 0, the caller reserves 0.
  // A direct cable marks nothing and relies on the polls.
  if (serial_line && mode != 'D') s.present[mode == 'A' ? 1 : 0] = 1;
  // Entries are cleared after the first announcement but before listening, so an entry taken
  // during the polls stays.
  for (SessionEntry& e : s.entries) {
    e.name[0] = 0;
    std::fill(std::begin(e.cleared), std::end(e.cleared), uint8_t(0));
    e.state = 0;
  }
  for (int poll = 1; poll <= polls; ++poll) {
    if (const int n = transport_receive(s); n != 0) dispatch(s, n);
    if (poll % kAnnounceEvery == 0) announce(s);
    wait_ticks(1);
  }
  // The lowest station not heard from becomes this one's. The result is −1 when every station is
  // present.
  for (int station = 0; station < kStations; ++station) {
    if (s.present[size_t(station)]) continue;
    s.own_station = station;
    SessionEntry& e = s.entries[size_t(station)];
    e.state = 2;
    std::memcpy(e.name, s.player_record.data(), sizeof e.name - 1);
    e.name[sizeof e.name - 1] = 0;
    send_session_entry(e);
    return station;
  }
  return -1;
}

int send_state(int mask) {
  SessionState& s = session();
  if (!connected(s)) return 0;
  // Bits beyond the stations are dropped before either encoding.
  mask &= kStationMask;
  if (on_serial(s)) {
    std::array<uint8_t, kStateFrameMax> frame;
    const int n = encode_state_frame(frame.data(), mask);
    // A negative length means a record carries an event. Such a frame waits for a busy port; one
    // without an event is skipped.
    return serial_send_state(frame.data(), n < 0 ? -n : n, n < 0);
  }
  uint8_t* p = s.send_buffer.data();
  const int records = std::popcount(unsigned(mask));
  // 2 mask bytes plus 20 per record: mask 0x03 gives a length of 42.
  const PacketHeader h = {{kTagState, 'Z', 'K', 'T'}, uint8_t(s.own_station), {}, uint32_t(2 + 20 * records)};
  std::memcpy(p, &h, sizeof h);
  p += sizeof h;
  *p++ = uint8_t(mask);
  *p++ = uint8_t(mask >> 8);
  for (int station = 0; station < kStations; ++station)
    if (mask & (1 << station)) {
      std::memcpy(p, &s.players[size_t(station)], sizeof(PlayerState));
      p += sizeof(PlayerState);
    }
  return transport_send(s, s.send_buffer.data(), int(p - s.send_buffer.data()));
}

int send_tagged(const char* tag, const void* data, int length) {
  SessionState& s = session();
  if (!connected(s)) return 0;
  // Rejects lengths that would overflow the send buffer, and data missing for a nonempty payload.
  if (length < 0 || length > kPacketMax - kPacketHeaderSize || (length > 0 && !data)) return -1;
  PacketHeader h = {{tag[0], tag[1], tag[2], tag[3]}, uint8_t(s.own_station), {}, uint32_t(length)};
  std::memcpy(s.send_buffer.data(), &h, sizeof h);
  if (length > 0) std::memcpy(s.send_buffer.data() + sizeof h, data, size_t(length));
  return transport_send(s, s.send_buffer.data(), kPacketHeaderSize + length);
}

int send_setup_text(const void* data, int length) { return send_tagged("GZKT", data, length); }
int send_query(const void* data, int length) { return send_tagged("QZKT", data, length); }

// Returns 0 if any lower-numbered station's entry is in state 1, 2 or 6. Otherwise it sets
// lowest_station and returns 1. Station 0, or a station not yet joined, has no lower stations and
// gets 1.
int is_lowest_station() {
  SessionState& s = session();
  for (int station = 0; station < s.own_station && station < kStations; ++station) {
    const uint8_t state = s.entries[size_t(station)].state;
    if (state == 1 || state == 2 || state == 6) return 0;
  }
  s.lowest_station = 1;
  return 1;
}

int send_setup() {
  SessionState& s = session();
  // Null unless this station has joined.
  const SessionEntry* own =
      s.own_station >= 0 && s.own_station < kStations ? &s.entries[size_t(s.own_station)] : nullptr;
  set_up_exchange(kTagExchange, own, game_setup);
  return 0;
}

// Stops at the first empty read, or after 31 packets. Ignored packets count as calls but neither
// as received nor as bad.
int receive_pump() {
  SessionState& s = session();
  s.received = s.bad = 0;
  int calls = 0;
  while (calls < kPumpCalls) {
    const int r = receive_packet();
    if (r == 0) break;
    ++calls;
    if (r > 0)
      ++s.received;
    else if (r != kIgnored)
      ++s.bad;
  }
  return calls;
}

int receive_packet() {
  SessionState& s = session();
  if (!connected(s)) return 0;
  const int n = transport_receive(s);
  return n == 0 ? 0 : dispatch(s, n);
}

// ---- What the play loop exchanges ---------------------------------------------------------------------

void fill_player_state(int station, float x, float y, float z, float heading) {
  if (station < 0 || station >= kStations) return;
  PlayerState& p = session().players[size_t(station)];
  p.station = uint8_t(station);
  // Values are stored in fixed point, scaled by kStateScale and rounded to the nearest step.
  const auto fixed = [](float v) { return int32_t(std::lround(double(v) * kStateScale)); };
  p.values[0] = fixed(x);
  p.values[1] = fixed(y);
  p.values[2] = fixed(z);
  // Degrees become 256 steps per turn: 90° gives 64. The low byte wraps, so 360° gives 0 and −90°
  // gives 192.
  const long turn = std::lround(double(heading) * 256.0 / 360.0);
  p.heading = uint8_t(turn & 0xFF);
}

void read_player_state(const PlayerState& record, float* x, float* y, float* z, float* heading) {
  *x = float(record.values[0]) / kStateScale;
  *y = float(record.values[1]) / kStateScale;
  *z = float(record.values[2]) / kStateScale;
  *heading = float(record.heading) * 360.0f / 256.0f;
}

namespace {

// This station's session entry and the four bytes after it, which carry nothing.
void send_own_entry(const SessionState& s) {
  // Callers check own_station first; this function indexes the entry unchecked.
  std::array<uint8_t, sizeof(SessionEntry) + 4> entry{};
  std::memcpy(entry.data(), &s.entries[size_t(s.own_station)], sizeof(SessionEntry));
  send_tagged("NZKT", entry.data(), int(entry.size()));
}

}  // namespace

int send_own_state() {
  SessionState& s = session();
  if (s.own_station < 0 || s.own_station >= kStations) return 0;
  const int r = send_state(1 << s.own_station);
  // Clears every event bit except kEventDying after sending, so an event goes out in one frame
  // only.
  s.players[size_t(s.own_station)].event &= kEventDying;
  return r;
}

int announce_player() {
  SessionState& s = session();
  if (s.own_station < 0 || s.own_station >= kStations) return 0;
  send_own_entry(s);
  // The empty query makes each joined station that hears it set a join request bit. It then
  // answers with its own entry.
  return send_query(nullptr, 0);
}

int answer_join_requests() {
  SessionState& s = session();
  if (s.join_requests == 0 || s.own_station < 0 || s.own_station >= kStations) return 0;
  // One entry answers every pending request at once.
  s.join_requests = 0;
  send_own_entry(s);
  return 1;
}

int wait_for_players(int polls) {
  SessionState& s = session();
  // Only stations heard after this point count as seen.
  s.seen.fill(0);
  announce_player();
  for (int poll = 1; poll <= polls; ++poll) {
    receive_pump();
    answer_join_requests();
    bool others = false, all_heard = true;
    for (int station = 0; station < kStations; ++station) {
      if (station == s.own_station || !s.present[size_t(station)]) continue;
      others = true;
      all_heard = all_heard && s.seen[size_t(station)];
    }
    // Returns the poll on which every other present station has been seen. With no other station
    // present, the loop runs out and returns `polls`.
    if (others && all_heard) return poll;
    if (poll % kAnnounceEvery == 0) announce_player();
    wait_ticks(1);
  }
  return polls;
}

// ---- The network transport -------------------------------------------------------------------------------

int net_open(const char* name) {
  SessionState& s = session();
  const int handle = s.net.open(s.net.ctx, name);
  // A failed open gives 1. The ring is allocated once and kept through later opens.
  if (handle < 0) return 1;
  if (s.ring == 0) {
    void* ring = dos::calloc(1, sizeof(pc::link::NetRing));
    if (!ring) {
      s.net.close(s.net.ctx, name);
      return 1;
    }
    s.ring = pc::lin(ring);
  }
  s.net_handle = handle;
  s.net_name.fill(0);
  // Cut one byte short of the array, so net_name stays terminated.
  if (name) std::memcpy(s.net_name.data(), name, strnlen(name, s.net_name.size() - 1));
  s.net_is_open = true;
  net_reset_ring();
  return 0;
}

void net_reset_ring() {
  SessionState& s = session();
  s.ring_read = s.ring_write = 0;
  if (s.ring == 0) return;
  auto* ring = pc::ptr<pc::link::NetRing>(s.ring);
  for (int i = 0; i < pc::link::kRingBlocks; ++i)
    ring->control[i] = {0, 0, s.ring + uint32_t(i * pc::link::kRingBlockSize), pc::link::kRingBlockSize, {}};
  // Hands the driver this SessionState and block_received, which advances this ring's write index.
  s.net.reset(s.net.ctx, s.net_handle, pc::link::kRingBlockSize, s.ring, {&s, &block_received});
}

int net_send(const void* packet, int length) {
  SessionState& s = session();
  // A zero-length send puts nothing on the network.
  if (length == 0) return 0;
  return s.net.send(s.net.ctx, s.net_handle, length, static_cast<const uint8_t*>(packet));
}

int net_read(void* buffer, int count) {
  SessionState& s = session();
  if (s.ring == 0 || s.ring_read == s.ring_write) return 0;
  auto* ring = pc::ptr<pc::link::NetRing>(s.ring);
  // Copies at most one block, whatever `count` is. The returned length is the one the driver
  // recorded for the block.
  std::memcpy(buffer, ring->blocks[s.ring_read], size_t(std::clamp(count, 0, pc::link::kRingBlockSize)));
  pc::link::NetControl& control = ring->control[s.ring_read];
  const uint32_t length = control.length;
  // Handing the block back before the read index moves lets the driver fill it again.
  control.status = 0;  // the block is the driver's again
  s.ring_read = (s.ring_read + 1) % pc::link::kRingBlocks;
  return int(std::min<uint32_t>(length, 0x7FFFFFFF));
}

void net_advance_write() {
  SessionState& s = session();
  // Reads stop when the read index meets this index.
  s.ring_write = (s.ring_write + 1) % pc::link::kRingBlocks;
}

void net_close() {
  SessionState& s = session();
  if (!s.net_is_open) return;
  // A two-byte zero packet goes out first, and the wait of 4 ticks follows before the close.
  const uint8_t goodbye[2] = {0, 0};
  net_send(goodbye, sizeof goodbye);
  wait_ticks(4);
  s.net.close(s.net.ctx, s.net_name.data());
  // The driver is given no ring before the ring's memory is freed.
  s.net.reset(s.net.ctx, s.net_handle, 0, 0, {});
  s.net_is_open = false;
  if (s.ring != 0) dos::free(pc::ptr<uint8_t>(s.ring));
  s.ring = 0;
  s.ring_read = s.ring_write = 0;
}

}  // namespace farsel
