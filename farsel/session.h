// The multiplayer session: choosing a transport from the configuration, joining by announcing the player
// and taking the first free station number, the tagged packets stations exchange, and the network
// transport's receive ring.
//
// The layer's state lives in a SessionState. The game has one (`session_state`); a test binds others
// with a SessionScope to run several stations in one process, each with its own drivers.
#pragma once

#include <array>
#include <cstdint>

#include "platform/link/link.h"

namespace farsel {

inline constexpr int kStations = 12;
inline constexpr int kPacketHeaderSize = 12;
inline constexpr int kPacketMax = 512;  // a receive buffer, and the largest packet sent
inline constexpr int kPlayerRecordSize = 17;

#pragma pack(push, 1)
// The header of a tagged packet, little-endian; the payload follows.
struct PacketHeader {
  char tag[4];  // a letter and "ZKT"
  uint8_t sender;
  uint8_t unused[3];
  uint32_t length;  // payload bytes
};
// One station's state as the play loop fills it each frame and the other stations receive it.
struct PlayerState {
  uint8_t station;
  uint8_t unused[3];
  int32_t values[3];  // position and heading values
  uint8_t heading;
  uint8_t event;  // non-zero when the station fired or something else must not be lost
  uint8_t unused2[2];
};
// A station's entry in the session table.
struct SessionEntry {
  char name[9];        // NUL-terminated
  uint8_t cleared[5];  // cleared when joining
  uint8_t state;       // 0 free, 2 this station, 1 and 6 other active states
  uint8_t more[2];
};
#pragma pack(pop)
static_assert(sizeof(PacketHeader) == kPacketHeaderSize);
static_assert(sizeof(PlayerState) == 20);
static_assert(sizeof(SessionEntry) == 17);

// The tags: player state, announcement, session entry, set-up, set-up exchange, and one never sent.
inline constexpr char kTagState = '_', kTagQuery = 'Q', kTagEntry = 'N', kTagSetup = 'G', kTagExchange = 'C',
                      kTagUnused = 'W';

// By game type (the first word of a set-up record): the low byte becomes game_flags, the high byte
// game_flags2.
inline constexpr int kGameTypes = 23;
extern const std::array<uint16_t, kGameTypes> game_type_flags;

struct SessionState {
  // "1"-"4" a serial port, 'N' the network, 'I' the third transport, 0 none.
  char connection = 0;
  int own_station = -1;  // -1 until joined
  std::array<uint8_t, kStations> present{};
  std::array<uint8_t, kStations> seen{};
  int received = 0, bad = 0;  // counted by the last receive_pump
  int lowest_station = 0;
  std::array<uint8_t, kPacketMax> send_buffer{};
  std::array<uint8_t, kPacketMax> receive_buffer{};
  // The player's name padded with blanks, as announced.
  std::array<char, kPlayerRecordSize> player_record{};
  std::array<SessionEntry, kStations> entries{};
  std::array<PlayerState, kStations> players{};
  // Stations whose state record has come at least once, and the event code each last sent that the
  // play loop has not yet taken.
  std::array<uint8_t, kStations> has_record{};
  std::array<uint8_t, kStations> pending_events{};
  // Stations that announced themselves since this one last answered with its session entry (a bit each).
  int join_requests = 0;
  int third_transport_open = 0;

  // The network transport.
  pc::link::NetOps net = pc::link::net_stub();
  int net_handle = -1;
  bool net_is_open = false;
  std::array<char, 16> net_name{};
  uint32_t ring = 0;  // linear address of the receive ring, 0 while closed
  int ring_read = 0, ring_write = 0;
};

// The game's own session.
extern SessionState session_state;
// The session the routines below work on: session_state unless a SessionScope binds another.
SessionState& session();

class SessionScope {
 public:
  explicit SessionScope(SessionState& s);
  ~SessionScope();
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;

 private:
  SessionState* previous_;
};

// What comm_open's results 0-5 mean; nothing shows them yet.
extern const std::array<const char*, 6> comm_open_texts;

// The game's set-up record as the last "GZKT" packet gave it (the game type word first).
extern std::array<uint16_t, 6> game_setup;

// Opens the configured connection (FARSELVR.CFG's player block). A serial port: modem_connect's result
// (0 connected, 2-5 failures); the network: net_open's (0 or 1); the third transport 1; anything else -1.
// `name` is the network name, `x` and `y` place the modem dialogue's status texts.
int comm_open(const char* name, int x, int y);
// Closes the connection and sets it to none; -1 when there was none.
int comm_close();
// Announces the player and takes the first free station number: 0-11, or -1 when all are taken.
int join_session();
// Sends the state records of the stations in `mask` (bits 0-11); the transport's result, 0 without one.
int send_state(int mask);
// Sends a packet with this station's number and `length` bytes of payload; the transport's result,
// 0 without a connection, -1 for a payload that does not fit a packet.
int send_tagged(const char* tag, const void* data, int length);
int send_setup_text(const void* data, int length);  // "GZKT"
int send_query(const void* data, int length);       // "QZKT"
// 1 (and the lowest-station flag set) when no station below this one is active, else 0.
int is_lowest_station();
// Hands the set-up exchange this station's entry and the game set-up record; the exchange does nothing.
int send_setup();
// Takes in up to 31 packets; the number taken. `received` and `bad` count them.
int receive_pump();
// One packet from the transport, dispatched: 1 taken, -1 ignored (an announcement, one's own), -2
// malformed, 0 when none has arrived.
int receive_packet();

// ---- What the play loop exchanges ---------------------------------------------------------------------

// A player-state record's values: the tank's x, y and z in 1/256 world units (the serial line keeps them
// to 1/16), its heading byte in 256ths of a turn, and its event byte: bit 7 set while the tank is
// destroyed and burning, the low bits a one-shot event code.
inline constexpr int kStateScale = 256;
inline constexpr uint8_t kEventDying = 0x80;
inline constexpr uint8_t kEventCodes = 0x7F;
// Event codes: a shot of kind k is kEventShot + k; the taunt messages are 22-28.
inline constexpr int kEventShot = 0x40;
inline constexpr int kFirstTaunt = 22, kLastTaunt = 28;
// In the timed-scoring game types, kEventIt + n: station n is "it" now.
inline constexpr int kEventIt = 0x30;
// The start of a level: the polls made while waiting for the other players, one tick apart, and how
// often the announcement goes out again.
inline constexpr int kStartPolls = 181;
inline constexpr int kAnnounceEvery = 9;

// Station `station`'s record: the tank at (x, y, z) with the heading in degrees; the event byte is kept.
void fill_player_state(int station, float x, float y, float z, float heading);
// The tank's point and heading (0-360) a record gives.
void read_player_state(const PlayerState& record, float* x, float* y, float* z, float* heading);
// Sends this station's own record, then clears its event code (the dying bit stays); the transport's
// result, 0 before joining or without a connection.
int send_own_state();
// Announces this station to the others: its session entry ("NZKT", which marks it present where it
// arrives) and an empty query ("QZKT", which asks the others for theirs).
int announce_player();
// Answers the stations that announced themselves with this station's session entry; 1 when it did.
int answer_join_requests();
// The wait at the start of a level: announces, then polls up to `polls` times one tick apart, taking in
// what arrives and announcing again after every ninth poll, until at least one other station has been
// heard and every station known to be present has been heard since the wait began. Returns the polls
// made.
int wait_for_players(int polls);

// The network transport.
int net_open(const char* name);  // 0, or 1 when the driver refuses the name or no ring can be had
void net_reset_ring();
int net_send(const void* packet, int length);
// The oldest unread block: `count` bytes of it (at most 512) into `buffer`, its length word returned;
// 0 when the ring is empty.
int net_read(void* buffer, int count);
void net_advance_write();
void net_close();

}  // namespace farsel
