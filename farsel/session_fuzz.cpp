// Fuzzes the session's handling of network packets: blocks with any bytes and any length word put into
// a station's receive ring, taken first by join_session and then by receive_pump, with the station
// answering the announcements among them.
//
// Input: records of [u16 byte count][u32 length word][bytes]; up to 17 before the join and 17 after it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "farsel/keyboard.h"
#include "farsel/session.h"
#include "farsel/testing/stations.h"
#include "platform/core/machine.h"
#include "platform/dos/test_folder.h"
#include "platform/link/testing/net_hub.h"
#include "testing/fuzz_target.h"

namespace {

struct FuzzMachine {
  pc::testing::TestFolder c;
  pc::Machine machine{pc::Config::headless().drive('C', c.str())};
  pc::Machine::Scope scope{machine};
  FuzzMachine() { farsel::install_handlers(); }
};

FuzzMachine& fuzz_machine() {
  static FuzzMachine m;
  return m;
}

struct Reader {
  const std::uint8_t* data;
  std::size_t size, at = 0;
  // Puts up to 17 records into the ring of station `handle`; false once the input is used up.
  bool fill(pc::link::NetHub& hub, int handle) {
    for (int i = 0; i < pc::link::kRingBlocks - 1; ++i) {
      if (size - at < 6) return false;
      const std::size_t count = std::min<std::size_t>(data[at] | data[at + 1] << 8, size - at - 6);
      std::uint32_t length = 0;
      std::memcpy(&length, data + at + 2, 4);
      hub.inject(handle, {data + at + 6, count}, length);
      at += 6 + count;
    }
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzMachine& m = fuzz_machine();
  pc::link::NetHub hub(m.machine.clock());
  farsel::SessionState station;
  station.net = hub.ops();
  station.connection = 'N';
  farsel::SessionScope bind(station);
  const std::size_t blocks = m.machine.heap().live_blocks();
  if (farsel::net_open("FUZZ") != 0) __builtin_trap();
  const int handle = hub.handle_of("FUZZ");
  Reader in{data, size};
  in.fill(hub, handle);
  const int own = farsel::join_session();
  if (own < -1 || own >= farsel::kStations || own != station.own_station) __builtin_trap();
  while (in.fill(hub, handle)) {
    const int taken = farsel::receive_pump();
    if (taken < 0 || taken > 31 || station.received + station.bad > taken) __builtin_trap();
    // Announcements are answered once; an event waiting for the play loop is a code, never the dying bit.
    farsel::answer_join_requests();
    if (station.join_requests != 0) __builtin_trap();
    for (std::uint8_t e : station.pending_events)
      if (e & ~farsel::kEventCodes) __builtin_trap();
  }
  farsel::receive_pump();
  for (const farsel::SessionEntry& e : station.entries)
    if (e.name[sizeof e.name - 1] != 0) __builtin_trap();
  if (farsel::game_setup[0] >= farsel::kGameTypes) __builtin_trap();
  farsel::net_close();
  if (station.ring != 0 || m.machine.heap().live_blocks() != blocks) __builtin_trap();
  return 0;
}

namespace {

void record(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes, std::uint32_t length) {
  out.push_back(std::uint8_t(bytes.size()));
  out.push_back(std::uint8_t(bytes.size() >> 8));
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(length >> (8 * i)));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  using farsel::testing::packet_frame;
  using farsel::testing::tagged_packet;
  std::vector<std::uint8_t> state = {0x05, 0x00};
  state.resize(2 + 40, 0x11);
  const std::vector<std::vector<std::uint8_t>> packets = {
      tagged_packet('_', 0, state), tagged_packet('N', 2, std::vector<std::uint8_t>(21, 'B')),
      tagged_packet('G', 1, {11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
      tagged_packet('Q', 0xFF, std::vector<std::uint8_t>(17, ' ')),
      tagged_packet('N', 200, std::vector<std::uint8_t>(21, 'C'))};
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const auto& p : packets) {
    std::vector<std::uint8_t> seed;
    record(seed, p, std::uint32_t(p.size()));
    record(seed, p, 100000);
    seeds.push_back(seed);
  }
  std::vector<std::uint8_t> all;
  for (int round = 0; round < 2; ++round)
    for (const auto& p : packets) record(all, p, std::uint32_t(p.size()));
  seeds.push_back(all);
  return seeds;
}
