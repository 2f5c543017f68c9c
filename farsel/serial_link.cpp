// The serial transport: modem dialogue, packet and state frames, and the byte-stream receiver.
#include "farsel/serial_link.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "farsel/keyboard.h"
#include "farsel/load_values.h"
#include "farsel/session.h"
#include "platform/pc.h"

namespace farsel {

SerialState serial_state;

namespace {

// `serial()` returns the state this points to. `SerialScope` rebinds it for its own lifetime.
SerialState* bound_serial = &serial_state;
FARSEL_LOAD_VALUES(serial_state, bound_serial);

constexpr char kFrameMagic[4] = {'Q', '-', 'R', 'V'};
// Four magic bytes, a two-byte length and one check byte: 7.
constexpr int kFrameOverhead = 7;  // magic, length, check byte
// The smallest frame is the overhead around a bare packet header.
constexpr int kMinFrame = kFrameOverhead + kPacketHeaderSize;
// Only a placeholder: the length bytes at counts 5 and 6 replace it before any payload byte is
// compared with it.
constexpr int kIdleLength = 512;
constexpr int kLineRoom = 80;
constexpr int kRecordSize = 20;

void show(int x, int y, int line, const char* text) {
  if (SerialState& l = serial(); l.status) l.status(x, y, line, text);
}

// Returns to hunting for the magic. `input_pos` and `input_fill` are left alone, so bytes already
// read stay buffered.
void reset_receiver(SerialState& l) {
  l.check = 0;
  l.header = 0;
  l.count = 0;
  l.expected = kIdleLength;
  l.in_state_frame = false;
}

// The start byte becomes byte 0. The placeholder size of 5 holds only until count 4, when the mask
// gives 4 + 20 per record + 1 sum byte.
void start_state_frame(SerialState& l, uint8_t c) {
  reset_receiver(l);
  l.in_state_frame = true;
  l.state_frame[0] = c;
  l.count = 1;
  l.state_expected = 5;
}

// Spins, idling the machine, for as long as `busy` reports the handle busy.
void wait_while_busy(SerialState& l) {
  while (l.ops.busy(l.ops.ctx, l.handle)) pc::idle();
}

void close_port(SerialState& l) {
  l.ops.close(l.ops.ctx, l.handle);
  l.handle = -1;
}

// Reads and drops modem lines until one does not come within 9 ticks.
void discard_lines() {
  char line[kLineRoom];
  while (read_modem_line(line, sizeof line, 9) > 0) {
  }
}

// Four bytes, least significant first.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A whole state frame into `buffer` as a "_ZKT" packet: 12 + 20 per record, or 0 when its sum is wrong.
// The payload length word counts the records only.
int decode_state_frame(const SerialState& l, uint8_t* buffer) {
  const int size = l.state_expected;
  uint8_t sum = 0;
  for (int i = 0; i < size - 1; ++i) sum = uint8_t(sum + l.state_frame[size_t(i)]);
  if (sum != l.state_frame[size_t(size - 1)]) return 0;
  const int mask = l.state_frame[2] | l.state_frame[3] << 8;
  const int records = std::popcount(unsigned(mask));
  const PacketHeader h = {{kTagState, 'Z', 'K', 'T'}, l.state_frame[1], {}, uint32_t(kRecordSize * records)};
  std::memcpy(buffer, &h, sizeof h);
  buffer[12] = l.state_frame[2];
  buffer[13] = l.state_frame[3];
  const uint8_t* in = l.state_frame.data() + 4;
  uint8_t* out = buffer + 14;
  // Records come in ascending station order, the order `encode_state_frame` writes them.
  for (int bit = 0; bit < 16; ++bit) {
    if (!(mask & (1 << bit))) continue;
    PlayerState p{};
    p.station = uint8_t(bit);
    // Values come back scaled up by 16 with the low four bits zero. A value of 0x1234 that was
    // sent as 0x123 arrives as 0x1230.
    for (int k = 0; k < 3; ++k) p.values[k] = int32_t(le32(in + 4 + 4 * k) << 4);
    p.heading = in[16];
    p.event = in[0];
    std::memcpy(out, &p, sizeof p);
    in += kRecordSize;
    out += kRecordSize;
  }
  return kPacketHeaderSize + kRecordSize * records;
}

}  // namespace

SerialState& serial() { return *bound_serial; }

// Saves the current binding and restores it in the destructor, so scopes nest and must end in
// reverse order.
SerialScope::SerialScope(SerialState& s) : previous_(bound_serial) { bound_serial = &s; }
SerialScope::~SerialScope() { bound_serial = previous_; }

// ---- Connecting
// ----------------------------------------------------------------------------------------------

int modem_connect(int port, int speed, int x, int y) {
  // Returns 2 if the port won't open, 3 if setup or dialling fails, 4 if the wait for a call is
  // aborted, 5 if answering fails, and 0 otherwise.
  SerialState& l = serial();
  l.handle = l.ops.open(l.ops.ctx, port, speed);
  if (l.handle < 0) return 2;
  l.speed = speed;
  reset_receiver(l);
  // Drops any input still buffered from an earlier use of the port.
  l.input_pos = l.input_fill = 0;
  // A direct link ('D') uses the port as it is, with no modem dialogue.
  if (l.mode == 'D') return 0;

  while (key_waiting()) get_key();
  discard_lines();
  send_modem_string("AT&FQ0E0V1\r");
  if (l.modem_init[0] != 0) {
    send_modem_string(l.modem_init.data());
    send_modem_string("\r");
  }
  discard_lines();
  if (!modem_command("ATS0=0\r")) {
    close_port(l);
    return 3;
  }
  discard_lines();

  if (l.mode == 'C') {
    // The number without its trailing blanks.
    size_t n = strnlen(l.phone.data(), l.phone.size() - 1);
    while (n > 0 && l.phone[n - 1] == ' ') --n;
    l.phone[n] = 0;
    char text[16 + sizeof l.phone] = "Dialing: ";
    std::memcpy(text + 9, l.phone.data(), n + 1);
    show(x, y, 0, text);
    show(x, y, 1, "Press a key to abort");
    const int code = dial(l.phone.data());
    show(x, y, 1, "        ");
    // -1 (CONNECT without a number) keeps the port speed. A code below the first speed code (no
    // CONNECT, or an unlisted speed) fails. A different speed code resets the port.
    if (code != -1) {
      if (code < kSpeedCodeFirst) {
        serial_disconnect();
        return 3;
      }
      if (code != speed) l.ops.set_speed(l.ops.ctx, l.handle, code);
    }
  } else if (l.mode == 'A') {
    show(x, y, 0, "Waiting for call");
    show(x, y, 1, "Press a key to abort");
    if (!modem_command("ATS0=1\r")) {
      close_port(l);
      return 5;
    }
    int ring;
    // Repeats each time a 6-tick read passes without a RING line.
    while ((ring = wait_for_ring()) == 0) {
    }
    if (ring == -1) {
      show(x, y, 0, "Aborting Wait...");
      show(x, y, 1, "");
      serial_disconnect();
      return 4;
    }
    show(x, y, 0, "Phone is ringing");
    show(x, y, 1, " Answering phone... ");
    wait_ticks(4);
    const int code = read_connect_after_answer();
    if (code != -1) {
      if (code < kSpeedCodeFirst) {
        serial_disconnect();
        return 5;
      }
      if (code != speed) l.ops.set_speed(l.ops.ctx, l.handle, code);
    }
  } else {
    return 0;
  }
  wait_ticks(54);
  return 0;
}

int serial_disconnect() {
  SerialState& l = serial();
  // Only a modem link has a call to hang up.
  if (l.mode != 'D') modem_hang_up();
  close_port(l);
  return 0;
}

// Waits a 36-tick pause, sends three '+' one tick apart and waits 54 more ticks. It then reads
// lines until OK or 18 silent ticks, and sends ATH and ATS0=0 twice each, ignoring their replies.
int modem_hang_up() {
  wait_ticks(36);
  for (int i = 0; i < 3; ++i) {
    if (i > 0) wait_ticks(1);
    serial_write_raw("+", 1);
  }
  wait_ticks(54);
  char line[kLineRoom];
  while (read_modem_line(line, sizeof line, 18) > 0 && find_text(line, "OK") < 0) {
  }
  for (const char* command : {"ATH\r", "ATH\r", "ATS0=0\r", "ATS0=0\r"}) {
    wait_ticks(9);
    modem_command(command);
  }
  return 0;
}

// ---- Frames
// --------------------------------------------------------------------------------------------------

int serial_send_frame(const void* packet, int length) {
  SerialState& l = serial();
  // Rejects a negative or oversized length, and a null packet with a nonzero length.
  if (length < 0 || length > kPacketMax || (length > 0 && !packet)) return -1;
  wait_while_busy(l);
  // A 12-byte packet makes a 19-byte frame, whose length is written low byte first as 0x13, 0x00.
  const int frame = length + kFrameOverhead;
  uint8_t* p = l.send_buffer.data();
  std::memcpy(p, kFrameMagic, 4);
  p[4] = uint8_t(frame);
  p[5] = uint8_t(frame >> 8);
  if (length > 0) std::memcpy(p + 6, packet, size_t(length));
  uint8_t check = 0;
  // The check byte is the XOR of all earlier bytes, so XOR over the whole frame is 0. That is what
  // the receiver tests.
  for (int i = 0; i < frame - 1; ++i) check ^= p[i];
  p[frame - 1] = check;
  l.ops.write(l.ops.ctx, l.handle, p, frame);
  return 0;
}

// Returns 1 without sending if the port is busy and `wait` is 0.
int serial_send_state(const void* frame, int length, int wait) {
  SerialState& l = serial();
  if (length < 0 || length > kStateFrameMax) return -1;
  if (l.ops.busy(l.ops.ctx, l.handle)) {
    if (!wait) return 1;
    wait_while_busy(l);
  }
  std::memcpy(l.send_buffer.data(), frame, size_t(length));
  l.ops.write(l.ops.ctx, l.handle, l.send_buffer.data(), length);
  return 0;
}

// Each record is 20 bytes: the event, three zero bytes, three 32-bit values, the heading, then
// three zero bytes. Two stations give 4 + 40 + 1 = 45 bytes.
int encode_state_frame(uint8_t* buffer, int mask) {
  const SessionState& s = session();
  // Only twelve stations have records.
  mask &= (1 << kStations) - 1;
  buffer[0] = kStateFrameStart;
  buffer[1] = uint8_t(s.own_station);
  buffer[2] = uint8_t(mask);
  buffer[3] = uint8_t(mask >> 8);
  int at = 4;
  bool event = false;
  for (int station = 0; station < kStations; ++station) {
    if (!(mask & (1 << station))) continue;
    const PlayerState& p = s.players[size_t(station)];
    uint8_t* r = buffer + at;
    std::memset(r, 0, kRecordSize);
    r[0] = p.event;
    // The line carries the values to 1/16: each loses its low four bits.
    for (int k = 0; k < 3; ++k) put_le32(r + 4 + 4 * k, uint32_t(p.values[k] >> 4));
    r[16] = p.heading;
    event = event || p.event != 0;
    at += kRecordSize;
  }
  uint8_t sum = 0;
  for (int i = 0; i < at; ++i) sum = uint8_t(sum + buffer[i]);
  buffer[at++] = sum;
  // A negative size marks a frame in which some station has a nonzero event.
  return event ? -at : at;
}

// Partial frames live in the `SerialState`, so a frame may span many calls. The result is a packet
// length, a decoded state packet's size, or 0 when the input runs dry.
int serial_receive_frame(uint8_t* buffer, int capacity) {
  SerialState& l = serial();
  while (serial_byte_available()) {
    const uint8_t c = uint8_t(serial_read_byte());
    if (l.in_state_frame) {
      l.state_frame[size_t(l.count++)] = c;
      if (l.count == 4)
        l.state_expected =
            5 + kRecordSize * std::popcount(unsigned(l.state_frame[2] | l.state_frame[3] << 8));
      if (l.count < l.state_expected) continue;
      const int records = (l.state_expected - 5) / kRecordSize;
      // The decoded packet is larger than the frame: header, mask and the records.
      const bool fits = capacity >= kPacketHeaderSize + 2 + kRecordSize * records;
      const int result = fits ? decode_state_frame(l, buffer) : 0;
      reset_receiver(l);
      if (fits) return result;
      continue;
    }
    if (l.header < 4) {
      // The state start byte is recognised only where a frame's first magic byte could be.
      if (l.header == 0 && c == kStateFrameStart) {
        start_state_frame(l, c);
        continue;
      }
      if (c != uint8_t(kFrameMagic[l.header])) {
        const bool started = l.header > 0;
        reset_receiver(l);
        // The byte that broke a started header may begin the next frame.
        if (!started) continue;
        if (c == kStateFrameStart) {
          start_state_frame(l, c);
          continue;
        }
        if (c != uint8_t(kFrameMagic[0])) continue;
      }
      ++l.header;
    }
    // The XOR runs over every frame byte, the check byte included, so a correct frame leaves 0.
    l.check ^= c;
    ++l.count;
    if (l.count == 5) {
      // The length is little-endian and counts the whole frame.
      l.expected = c;
    } else if (l.count == 6) {
      l.expected |= c << 8;
      // Shorter than the smallest packet, or longer than the buffer: not a frame to keep.
      if (l.expected < kMinFrame || capacity < l.expected) reset_receiver(l);
    } else if (l.count >= 7) {
      // Payload bytes fill the buffer from index 0. The final check byte lands at index `length`,
      // which the capacity test at count 6 keeps inside the buffer.
      buffer[l.count - 7] = c;
      if (l.count == l.expected) {
        const int length = l.expected - kFrameOverhead;
        const bool good = l.check == 0;
        reset_receiver(l);
        if (good) return length;
      }
    }
  }
  return 0;
}

// Reads again only when the buffered bytes are used up. A negative read result counts as empty.
int serial_byte_available() {
  SerialState& l = serial();
  if (l.input_pos >= l.input_fill) {
    const int n = l.ops.read(l.ops.ctx, l.handle, l.input.data(), pc::link::kSerialReadMax);
    l.input_fill = std::clamp(n, 0, pc::link::kSerialReadMax);
    l.input_pos = 0;
  }
  return l.input_pos < l.input_fill ? 1 : 0;
}

int serial_read_byte() {
  SerialState& l = serial();
  // With nothing to read, 0 comes back and cannot be told from a zero byte, so callers test
  // availability first.
  if (!serial_byte_available()) return 0;
  return l.input[size_t(l.input_pos++)];
}

// ---- The modem dialogue
// ------------------------------------------------------------------------------------

void serial_write_raw(const void* data, int count) {
  SerialState& l = serial();
  wait_while_busy(l);
  l.ops.write(l.ops.ctx, l.handle, static_cast<const uint8_t*>(data), count);
  wait_while_busy(l);
}

// One character per tick.
void send_modem_string(const char* text) {
  for (; *text != 0; ++text) {
    serial_write_raw(text, 1);
    wait_ticks(1);
  }
}

// Returns -1 on a key press. Otherwise it returns the ticks left, which are 0 or less on a
// timeout.
int read_modem_line(char* buffer, int room, int timeout) {
  if (room <= 0) return 0;
  // Resets the tick counter, so the first measured gap starts here.
  elapsed_ticks();
  int left = timeout;
  int mark = 0;  // the time left when the last byte came
  int stored = 0;
  const int space = room - 1;  // one byte kept for the NUL
  for (;;) {
    left -= elapsed_ticks();
    // Once the line has begun, a gap of more than 2 ticks ends it.
    if (stored > 0 && left < mark) break;
    if (left <= 0 || stored >= space) break;
    if (key_waiting()) {
      buffer[stored] = 0;
      get_key();
      return -1;
    }
    bool any = false, ended = false;
    while (!ended && stored < space && serial_byte_available()) {
      const char c = char(serial_read_byte());
      any = true;
      // With 9 ticks left, a byte sets `mark` to 9 and `left` to 11. Three silent ticks bring
      // `left` to 8, below the mark, and the line ends.
      mark = left;
      left += 2;
      if (c == '\n') continue;
      // A carriage return ends only a non-empty line, so blank lines between replies are skipped.
      if (c == '\r') {
        ended = stored > 0;
        continue;
      }
      buffer[stored++] = c;
    }
    if (ended) break;
    if (!any) pc::idle();
  }
  buffer[stored] = 0;
  return left;
}

// Returns 1 once a line contains OK. It returns 0 when a line times out or is ended by a key.
int modem_command(const char* text) {
  send_modem_string(text);
  char line[kLineRoom];
  for (;;) {
    if (read_modem_line(line, sizeof line, 18) <= 0) return 0;
    if (find_text(line, "OK") >= 0) return 1;
  }
}

int find_text(const char* text, const char* word) {
  const char* at = std::strstr(text, word);
  return at ? int(at - text) : -1;
}

int parse_connect(const char* line) {
  const int at = find_text(line, "CONNECT");
  if (at < 0) return 0;
  // A bare "CONNECT" with nothing after the separator gives -1.
  if (std::strlen(line + at) < 9) return -1;
  // The number after the word and one separating character, read as %ld reads it (blanks skipped).
  const char* from = line + at + 8;
  char* end = nullptr;
  const long bps = std::strtol(from, &end, 10);
  if (end == from) return -1;
  constexpr long kSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  for (int i = 0; i < 8; ++i)
    if (bps == kSpeeds[i]) return kSpeedCodeFirst + i;
  return 0;
}

int dial(const char* number) {
  char command[8 + sizeof SerialState::phone] = "ATDT";
  // The number is cut to the phone field's room, then sent as "ATDT" plus the number and a
  // carriage return.
  const size_t n = strnlen(number, sizeof SerialState::phone - 1);
  std::memcpy(command + 4, number, n);
  command[4 + n] = '\r';
  command[5 + n] = 0;
  send_modem_string(command);
  char line[kLineRoom];
  read_modem_line(line, sizeof line, 6);
  // If the first line, read within 6 ticks, has no CONNECT, a second read waits up to 540 ticks.
  if (find_text(line, "CONNECT") < 0) read_modem_line(line, sizeof line, 540);
  return parse_connect(line);
}

int wait_for_ring() {
  char line[kLineRoom];
  if (read_modem_line(line, sizeof line, 6) == -1) return -1;
  return line[0] != 0 && find_text(line, "RING") >= 0 ? 1 : 0;
}

int read_connect_after_answer() {
  char line[kLineRoom];
  int r;
  do {
    r = read_modem_line(line, sizeof line, 180);
  } while (line[0] == 0 && (r & 0x80) == 0);
  return parse_connect(line);
}

}  // namespace farsel
