// The network hub double.
#include "platform/link/testing/net_hub.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/core/machine.h"
#include "platform/pc.h"

namespace pc::link {

namespace {

// Clock units per BIOS tick, used for the tick number of each transcript line.
constexpr uint64_t kBiosTick = 65536;

// Each byte becomes a space and two upper-case hex digits, e.g. {0x51, 0x5A} gives " 51 5A"; four
// chars hold space, digits and terminator.
std::string hex(const uint8_t* bytes, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, " %02X", bytes[i]);
    out += b;
  }
  return out;
}

}  // namespace

// Only a reference is kept: the clock must outlive the hub.
NetHub::NetHub(const Clock& clock) : clock_(clock) {}

NetOps NetHub::ops() {
  NetOps ops;
  ops.ctx = this;
  // The call is counted and noted before the name check, so refused opens appear in the
  // transcript. A null name counts as the empty name. Only open stations block a name; a reused
  // name gets a new entry, so handles (index + 1) are never reused.
  ops.open = [](void* c, const char* name) {
    auto* hub = static_cast<NetHub*>(c);
    std::lock_guard lock(hub->mutex_);
    ++hub->calls_;
    const std::string n = name ? name : "";
    hub->note("open " + n);
    for (const Station& s : hub->stations_)
      if (s.open && s.name == n) return -1;
    hub->stations_.push_back({n, true, 0, {}, 0});
    return int(hub->stations_.size());
  };
  // A refused send is counted but not noted. The length word keeps the sender's length while the
  // copy and the transcript stop at 512 bytes. The sender, closed stations and stations without a
  // ring are skipped; the receivers of the stations whose ring took the packet are collected under
  // the lock.
  ops.send = [](void* c, int h, int length, const uint8_t* data) {
    auto* hub = static_cast<NetHub*>(c);
    std::vector<NetReceiver> told;
    {
      std::lock_guard lock(hub->mutex_);
      ++hub->calls_;
      const Station* from = hub->station(h);
      if (!from || length < 0 || (length > 0 && !data)) return -1;
      const size_t count = std::min<size_t>(size_t(length), kRingBlockSize);
      hub->note("send " + std::to_string(h) + " len " + std::to_string(length) + hex(data, count));
      for (size_t i = 0; i < hub->stations_.size(); ++i) {
        Station& to = hub->stations_[i];
        if (int(i) + 1 == h || !to.open || to.ring == 0) continue;
        if (hub->put(to, data, count, uint32_t(length))) told.push_back(to.receiver);
      }
    }
    // The receive routines run outside the lock: they may send in turn.
    for (const NetReceiver& r : told)
      if (r.received) r.received(r.arg);
    return 0;
  };
  // The station stays in the list, so its handle is not reused and `station()` refuses it from now
  // on; its ring is dropped so it gets nothing more.
  ops.close = [](void* c, const char* name) {
    auto* hub = static_cast<NetHub*>(c);
    std::lock_guard lock(hub->mutex_);
    ++hub->calls_;
    const std::string n = name ? name : "";
    hub->note("close " + n);
    for (Station& s : hub->stations_)
      if (s.open && s.name == n) {
        s.open = false;
        s.ring = 0;
        return 0;
      }
    return 1;
  };
  // The station is found by handle whether open or not. A real ring needs an open station, a block
  // size of exactly 512 and writable guest memory for the whole ring; filling then restarts at
  // block 0 with the new receiver.
  ops.reset = [](void* c, int h, int block_size, uint32_t ring, NetReceiver receiver) {
    auto* hub = static_cast<NetHub*>(c);
    std::lock_guard lock(hub->mutex_);
    ++hub->calls_;
    hub->note("reset " + std::to_string(h) + " ring " + (ring ? "given" : "0"));
    Station* s = nullptr;
    for (size_t i = 0; i < hub->stations_.size(); ++i)
      if (int(i) + 1 == h) s = &hub->stations_[i];
    if (!s) return -1;
    // Taking the ring back is allowed after close; a ring is only taken from an open station.
    if (ring == 0) {
      s->ring = 0;
      return 0;
    }
    if (!s->open || block_size != kRingBlockSize || !guest_writable(ring, sizeof(NetRing))) return -1;
    s->ring = ring;
    s->receiver = receiver;
    s->next = 0;
    return 0;
  };
  return ops;
}

// Handles are 1-based: 0, negatives, values past the list and closed stations all give null.
NetHub::Station* NetHub::station(int handle) {
  if (handle < 1 || size_t(handle) > stations_.size()) return nullptr;
  Station& s = stations_[size_t(handle - 1)];
  return s.open ? &s : nullptr;
}

// Called with the mutex held and a non-zero ring. Only the block index advances here; clearing
// statuses is the program's part.
bool NetHub::put(Station& s, const uint8_t* bytes, size_t count, uint32_t length) {
  auto* ring = ptr<NetRing>(s.ring);
  NetControl& ctl = ring->control[s.next];
  // One block always stays free: a ring whose every block were filled would look empty to the program.
  if (ctl.status != 0 || ring->control[(s.next + 1) % kRingBlocks].status != 0) {
    ++lost_;
    return false;
  }
  if (count > 0) std::memcpy(ring->blocks[s.next], bytes, std::min<size_t>(count, kRingBlockSize));
  ctl.status = 1;
  ctl.length = length;
  // The blocks sit at the start of NetRing, so block n lies at ring + n * 512.
  ctl.block = s.ring + uint32_t(s.next) * kRingBlockSize;
  ctl.size = kRingBlockSize;
  s.next = (s.next + 1) % kRingBlocks;
  if (Machine* m = Machine::current_or_null()) m->progress();
  return true;
}

// Same refusals as `put`, plus a closed station or one without a ring; the receiver is called
// after the lock is released, as in send.
bool NetHub::inject(int handle, std::span<const uint8_t> bytes, uint32_t length) {
  NetReceiver r;
  {
    std::lock_guard lock(mutex_);
    Station* s = station(handle);
    if (!s || s->ring == 0 || !put(*s, bytes.data(), bytes.size(), length)) return false;
    r = s->receiver;
  }
  if (r.received) r.received(r.arg);
  return true;
}

// Callers hold the mutex, which guards `transcript_`.
void NetHub::note(const std::string& line) {
  transcript_ += "tick " + std::to_string(clock_.now() / kBiosTick) + " " + line + "\n";
}

std::string NetHub::transcript() const {
  std::lock_guard lock(mutex_);
  return transcript_;
}

uint64_t NetHub::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

uint64_t NetHub::lost() const {
  std::lock_guard lock(mutex_);
  return lost_;
}

// Only open stations match, and the first match wins.
int NetHub::handle_of(const std::string& name) const {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < stations_.size(); ++i)
    if (stations_[i].open && stations_[i].name == name) return int(i) + 1;
  return -1;
}

}  // namespace pc::link
