// Fuzzes the serial receiver: any bytes as the stream from the line, read in chunks of the size the first
// byte gives, taken apart by serial_receive_frame into a buffer of the size the second byte gives and then
// once more through the session's receive pump.
#include <algorithm>
#include <cstring>
#include <vector>

#include "farsel/serial_link.h"
#include "farsel/session.h"
#include "farsel/testing/stations.h"
#include "testing/fuzz_target.h"

namespace {

// The simulated line: `data` and `size` hold the stream, `at` is the next unread byte, and `chunk`
// is the most bytes one read may hand over.
struct Line {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0, at = 0;
  int chunk = 16;
};

// Starts from `serial_stub()` and replaces only `read`. Each read copies min(max, chunk, bytes
// left) and advances `at`, so once the stream is used up every read returns 0.
pc::link::SerialOps line_ops(Line& line) {
  pc::link::SerialOps ops = pc::link::serial_stub();
  ops.ctx = &line;
  ops.read = [](void* c, int, std::uint8_t* buffer, int max) {
    auto* l = static_cast<Line*>(c);
    const std::size_t n = std::min({std::size_t(std::max(max, 0)), std::size_t(l->chunk), l->size - l->at});
    std::memcpy(buffer, l->data + l->at, n);
    l->at += n;
    return int(n);
  };
  return ops;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Chunk sizes run from 1 to 16: a first byte of 15 gives reads of 16 bytes, and 4 gives reads of
  // 5.
  Line line{data + 2, size - 2, 0, 1 + data[0] % 16};
  // An odd capacity from 1 to 511: a second byte of 255 gives 511, and 20 gives 41.
  const int capacity = 1 + data[1] * 2;

  {
    farsel::SerialState serial;
    serial.ops = line_ops(line);
    serial.handle = 1;
    farsel::SerialScope bind(serial);
    // Exactly `capacity` bytes, so a store past the end is a sanitizer report.
    std::vector<std::uint8_t> buffer(std::size_t(capacity), 0);
    // Runs until the line is drained and no buffered byte is left. A frame cut off by the end of
    // input gives 0, which ends the loop.
    while (line.at < line.size || serial.input_pos < serial.input_fill) {
      const int n = farsel::serial_receive_frame(buffer.data(), capacity);
      if (n < 0 || n > capacity) __builtin_trap();
      // A kept frame is never shorter than a packet header, whether it is a checked packet frame
      // or a decoded state frame.
      if (n > 0 && n < farsel::kPacketHeaderSize) __builtin_trap();
      if (n == 0 && line.at >= line.size && serial.input_pos >= serial.input_fill) break;
    }
  }

  // The same stream is replayed from its start, this time through the session's pump in mode 'D'.
  line.at = 0;
  farsel::SerialState serial;
  serial.ops = line_ops(line);
  serial.handle = 1;
  serial.mode = 'D';
  farsel::SessionState session;
  session.connection = '1';
  session.own_station = 3;
  farsel::SerialScope bind_serial(serial);
  farsel::SessionScope bind_session(session);
  // The round cap ends the loop even if the pump stops taking bytes.
  for (int rounds = 0; rounds < 1000 && line.at < line.size; ++rounds) {
    const int taken = farsel::receive_pump();
    // Each round may take 0 to 31 items, and the session's received and bad counts together may
    // not exceed this round's count.
    if (taken < 0 || taken > 31 || session.received + session.bad > taken) __builtin_trap();
  }
  for (const farsel::SessionEntry& e : session.entries)
    if (e.name[sizeof e.name - 1] != 0) __builtin_trap();
  // Nothing received may change the own station.
  if (session.own_station != 3) __builtin_trap();
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  using farsel::testing::packet_frame;
  using farsel::testing::tagged_packet;
  // A state frame whose mask bytes are 0x05, 0x00. Bits 0 and 2 select two records, so 40 record
  // bytes follow the four header bytes.
  std::vector<std::uint8_t> state = {0xA5, 1, 0x05, 0x00};
  for (int i = 0; i < 40; ++i) state.push_back(std::uint8_t(i * 7));
  // The last byte is the sum of the first 44 bytes modulo 256, the check that `decode_state_frame`
  // makes.
  std::uint8_t sum = 0;
  for (std::uint8_t b : state) sum = std::uint8_t(sum + b);
  state.push_back(sum);

  std::vector<std::uint8_t> entry(21, 'E');
  std::vector<std::uint8_t> setup = {11, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Three packet frames and one state frame, then stray bytes, a broken header and a frame whose
  // length word of 3 is below the smallest frame.
  std::vector<std::vector<std::uint8_t>> streams = {
      packet_frame(tagged_packet('N', 2, entry)),
      packet_frame(tagged_packet('G', 1, setup)),
      packet_frame(tagged_packet('Q', 0xFF, std::vector<std::uint8_t>(17, 'A'))),
      state,
      {'x', 'Q', 0xA5, 'Q', '-', 'R', 'V', 3, 0, 1, 2, 3}};
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const auto& s : streams) {
    // Each stream is given twice, with reads of 16 and of 5 bytes, and a capacity of 511.
    for (std::uint8_t chunk : {std::uint8_t(15), std::uint8_t(4)}) {
      std::vector<std::uint8_t> seed = {chunk, 255};
      seed.insert(seed.end(), s.begin(), s.end());
      seeds.push_back(seed);
    }
  }
  // All streams are joined and given a capacity of 41. The two-record state frame needs 12 + 2 +
  // 40 = 54 bytes, so it is dropped.
  std::vector<std::uint8_t> all = {15, 20};
  for (const auto& s : streams) all.insert(all.end(), s.begin(), s.end());
  seeds.push_back(all);
  return seeds;
}
