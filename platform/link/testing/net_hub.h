// A network of stations on one hub, for tests: each station opens by name, and what one sends lands in
// the receive ring of every other open station that has handed the hub its ring, one block a packet,
// the station's receive routine called after each. Packets that find a station's next block still
// unread are lost, as on a busy network (one block stays free, so 17 wait at most). Malformed packets
// can be put into a ring on purpose.
// Test binaries only.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/link/link.h"

namespace pc::link {

class NetHub {
 public:
  explicit NetHub(const Clock& clock);
  NetHub(const NetHub&) = delete;
  NetHub& operator=(const NetHub&) = delete;

  // One table for every station: the handle tells them apart (1 for the first station opened, ...).
  NetOps ops();

  // `bytes` into the next block of station `handle`'s ring with `length` as its length word, whatever
  // the bytes hold. False when the station has no ring or its next block is unread.
  bool inject(int handle, std::span<const uint8_t> bytes, uint32_t length);

  // Every driver call in order, one line each: "tick 12 send 1 len 31 51 5A 4B 54 ...", "tick 20 close
  // ANN", "tick 20 reset 1 ring 0".
  std::string transcript() const;
  uint64_t calls() const;
  uint64_t lost() const;                         // packets a full ring did not take
  int handle_of(const std::string& name) const;  // -1 when no open station has that name

 private:
  struct Station {
    std::string name;
    bool open = false;
    uint32_t ring = 0;
    NetReceiver receiver;
    int next = 0;  // the block the next packet goes into
  };
  Station* station(int handle);
  bool put(Station& s, const uint8_t* bytes, size_t count, uint32_t length);
  void note(const std::string& line);

  const Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<Station> stations_;
  std::string transcript_;
  uint64_t calls_ = 0, lost_ = 0;
};

}  // namespace pc::link
