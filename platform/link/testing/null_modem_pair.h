// A null-modem cable between two serial ports, for tests: what one end writes the other reads, in
// reads of at most 16 bytes, with a transmitter that stays busy for some polls after each write and
// faults on the line when asked. Test binaries only.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/link/link.h"

namespace pc::link {

class NullModemPair {
 public:
  // `busy_polls`: how many busy polls after a write still answer busy, each within a millisecond of the
  // one before: the port is free once they are used up or that time has passed. The clock wakes each
  // millisecond meanwhile, so a program that idles between polls waits that long, not a tick.
  explicit NullModemPair(Clock& clock, int busy_polls = 2);
  NullModemPair(const NullModemPair&) = delete;
  NullModemPair& operator=(const NullModemPair&) = delete;

  // The driver table of end 0 or 1. Any port index opens that end; its handle is 1 + the end.
  SerialOps end(int side);

  // Bytes put straight into what `side` reads next, as if the other end had sent them (no faults).
  void deliver(int side, std::span<const uint8_t> bytes);
  // Faults on the bytes end `from` writes, named by their index among all the bytes that end has
  // written (0 the first): dropped, changed by XOR, or preceded by extra bytes.
  void drop(int from, uint64_t index);
  void flip(int from, uint64_t index, uint8_t mask);
  void insert(int from, uint64_t index, std::vector<uint8_t> bytes);
  // The next reads of `side` return at most these counts in turn, then up to 16 again.
  void split(int side, std::vector<int> sizes);

  // Every write in order, one line each: "tick 73 0>1 51 2D 52 56", the tick being the BIOS tick of
  // the write and the bytes those the writer handed over.
  std::string transcript() const;
  // Driver calls of both ends since construction.
  uint64_t calls() const;
  bool is_open(int side) const;
  int speed(int side) const;
  size_t waiting(int side) const;  // bytes `side` has still to read

 private:
  struct End {
    bool open = false;
    int speed = 0;
    int busy_left = 0;
    uint64_t busy_until = 0;
    uint64_t written = 0;  // bytes written so far: the index of the next one
    std::deque<uint8_t> inbox;
    std::deque<int> splits;
    std::map<uint64_t, std::vector<uint8_t>> inserts;
    std::map<uint64_t, int> flips;  // mask, or -1 to drop
  };
  struct Ctx {
    NullModemPair* pair;
    int side;
  };
  // The end a call through `ctx` with `handle` reaches, or null when the handle is not that end's.
  End* end_of(void* ctx, int handle);
  bool end_of_checked(void* ctx, int handle);
  int open(int side, int speed);
  int write(int side, const uint8_t* data, int count);
  int read(int side, uint8_t* buffer, int max);

  Clock& clock_;
  const int busy_polls_;
  mutable std::mutex mutex_;
  std::array<End, 2> ends_;
  std::array<Ctx, 2> ctx_{{{this, 0}, {this, 1}}};
  std::string transcript_;
  uint64_t calls_ = 0;
};

}  // namespace pc::link
