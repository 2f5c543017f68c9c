// A Hayes-style modem in front of one end of a serial line, for tests. In command mode it takes what the
// program writes as command lines ending in a carriage return and answers each from a script, its
// replies arriving a set number of BIOS ticks later; a reply can bring the modem on line, after which
// bytes pass between the program and the line until "+++" (after a second of silence) brings it back.
// Test binaries only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/link/link.h"

namespace pc::link {

class SimulatedModem {
 public:
  struct Reply {
    int delay = 1;         // BIOS ticks after the command (or after the reply before it, see `on`)
    std::string text;      // sent as CR LF text CR LF
    bool connect = false;  // the modem is on line once this reply has gone out
  };
  struct Heard {
    uint64_t tick;     // BIOS tick at which the command's last byte arrived
    std::string text;  // the command line without its CR; "+" for each byte of an escape
  };

  // `line` is the port the modem sits on (one end of a cable). Commands and replies are stamped with
  // the BIOS tick of `clock`, which the modem also wakes at when a reply falls due. In command mode the
  // modem's port is busy for `busy_polls` polls after a write, and at most that many milliseconds.
  SimulatedModem(Clock& clock, SerialOps line, int busy_polls = 1);
  SimulatedModem(const SimulatedModem&) = delete;
  SimulatedModem& operator=(const SimulatedModem&) = delete;

  // The driver table the program uses in place of the line's own.
  SerialOps ops();

  // The replies to command lines that start with `prefix` (compared without case; the longest prefix
  // that matches wins; "+++" is the escape). Each reply's delay counts from the one before it. An empty
  // list makes the modem stay silent. By default every command answers "OK" a tick later, "ATH" also
  // puts the modem off line, and nothing rings or connects until a script says so.
  void on(const std::string& prefix, std::vector<Reply> replies);
  // Unasked text (a "RING"), `delay` ticks from now.
  void later(int delay, std::string text, bool connect = false);

  const std::vector<Heard>& heard() const { return heard_; }
  bool online() const;

 private:
  struct Pending {
    uint64_t due;
    std::string bytes;
    bool connect;
  };
  void settle();  // moves replies that are due into the output
  void command(const std::string& line, bool log);
  void queue(const std::vector<Reply>& replies);
  int write(const uint8_t* data, int count);
  int read(uint8_t* buffer, int max);

  Clock& clock_;
  SerialOps line_;
  const int busy_polls_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Reply>> script_;
  std::vector<Heard> heard_;
  std::deque<Pending> pending_;
  std::deque<uint8_t> output_;
  std::string line_buffer_;
  bool online_ = false;
  int handle_ = -1;
  int busy_left_ = 0;
  uint64_t busy_until_ = 0;
  int pluses_ = 0;  // escape bytes held back while on line
  uint64_t last_write_ = 0;
};

}  // namespace pc::link
