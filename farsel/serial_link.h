// The serial transport of the multiplayer session: the COM port, the modem dialogue that dials, answers
// or hangs up, packet frames and compact state frames on the line, and the receiver that recovers them
// from the byte stream. Every wait counts BIOS ticks; a key aborts the waits for the modem.
//
// The layer's state lives in a SerialState: the game has one (`serial_state`); a test binds others with a
// SerialScope, one per station.
#pragma once

#include <array>
#include <cstdint>

#include "platform/link/link.h"

namespace farsel {

// Speed codes: 4 = 1200 bit/s ... 11 = 115200.
inline constexpr int kSpeedCodeFirst = 4, kSpeedCodeLast = 11;
inline constexpr uint8_t kStateFrameStart = 0xA5;
inline constexpr int kStateFrameMax = 5 + 16 * 20;  // every mask bit set
inline constexpr int kPacketFrameMax = 512 + 7;

struct SerialState {
  pc::link::SerialOps ops = pc::link::serial_stub();
  int handle = -1;
  int speed = 0;                 // the opening speed code
  char mode = 0;                 // 'D' direct cable, 'C' call, 'A' answer
  std::array<char, 56> phone{};  // the number dialled
  std::array<char, 60> modem_init{};
  // The status texts of the dialogue: shown nowhere by the game; a test may look.
  void (*status)(int x, int y, int line, const char* text) = nullptr;

  std::array<uint8_t, kPacketFrameMax> send_buffer{};

  // The receiver, kept between calls.
  bool in_state_frame = false;
  int header = 0;      // "Q-RV" bytes matched
  int count = 0;       // bytes of the current frame
  int expected = 512;  // the frame's length once known
  uint8_t check = 0;   // running XOR
  std::array<uint8_t, kStateFrameMax> state_frame{};
  int state_expected = 5;
  std::array<uint8_t, pc::link::kSerialReadMax> input{};
  int input_pos = 0, input_fill = 0;
};

extern SerialState serial_state;
SerialState& serial();

class SerialScope {
 public:
  explicit SerialScope(SerialState& s);
  ~SerialScope();
  SerialScope(const SerialScope&) = delete;
  SerialScope& operator=(const SerialScope&) = delete;

 private:
  SerialState* previous_;
};

// Opens port 0-3 at a speed code and brings the modem to a connection as the mode says: 0 connected,
// 2 the port cannot be opened, 3 the modem does not answer or the call fails, 4 the wait for a caller
// was aborted, 5 the modem refuses answer mode or the answer fails.
int modem_connect(int port, int speed, int x, int y);
// Hangs up (unless on a direct cable) and closes the port; 0.
int serial_disconnect();
// Frames a tagged packet ("Q-RV", length, packet, check byte) and writes it once the port is free; 0,
// or -1 for a packet longer than 512 bytes.
int serial_send_frame(const void* packet, int length);
// Writes a state frame: 1 at once when the port is busy and `wait` is 0, else 0 once written.
int serial_send_state(const void* frame, int length, int wait);
// The state frame of the stations in `mask` into `buffer` (room for kStateFrameMax bytes): its length,
// negated when a record carries an event.
int encode_state_frame(uint8_t* buffer, int mask);
// Takes the bytes available now: the length of a whole packet placed in `buffer`, else 0.
int serial_receive_frame(uint8_t* buffer, int capacity);
int serial_byte_available();
int serial_read_byte();
// Writes once the port is free, then waits until it is free again.
void serial_write_raw(const void* data, int count);
// One character at a time, a tick after each.
void send_modem_string(const char* text);
// One reply line into `buffer` (`room` bytes with its NUL): the ticks left (> 0), 0 or less when the time
// ran out, -1 when a key was pressed (and taken).
int read_modem_line(char* buffer, int room, int timeout);
// Sends a command: 1 when a reply line holds "OK", 0 when a read times out first.
int modem_command(const char* text);
int find_text(const char* text, const char* word);
// A CONNECT line: 0 no CONNECT, -1 CONNECT with no speed, else the speed's code (0 for a speed not in
// the table).
int parse_connect(const char* line);
int dial(const char* number);
int wait_for_ring();
int read_connect_after_answer();
int modem_hang_up();

}  // namespace farsel
