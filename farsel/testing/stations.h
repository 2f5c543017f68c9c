// Multiplayer stations in one test process: each has its own session and serial state (and so its own
// drivers), opens with the configuration it is given, and can run a cut-down play loop at every tick in
// the background while another station's routine waits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "farsel/config_file.h"
#include "farsel/serial_link.h"
#include "farsel/session.h"
#include "platform/core/machine.h"

namespace farsel::testing {

struct Station {
  SessionState session;
  SerialState serial;
  // Runs f with this station's state bound.
  template <class F>
  decltype(auto) as(F&& f) {
    SessionScope a(session);
    SerialScope b(serial);
    return std::forward<F>(f)();
  }
};

// The player block, number and modem set-up FARSELVR.CFG would have given.
inline void configure(char connection, int speed, char mode, const char* name, const char* phone = "",
                      const char* init = "") {
  player_block = {};
  player_block.connection = connection;
  player_block.speed = char('0' + speed);
  player_block.mode = mode;
  std::strncpy(player_block.name, name, sizeof player_block.name - 1);
  std::strncpy(player_block.phone, phone, sizeof player_block.phone - 1);
  std::memcpy(dial_buffer, player_block.phone, sizeof dial_buffer);
  std::memset(modem_init_string, 0, sizeof modem_init_string);
  std::strncpy(modem_init_string, init, sizeof modem_init_string - 1);
}

inline constexpr uint64_t kBiosTick = 65536;

// A tagged packet as it goes on the wire: tag letter + "ZKT", sender, three unused bytes, the payload
// length (32 bits, little-endian), the payload.
inline std::vector<uint8_t> tagged_packet(char tag, uint8_t sender, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> p(12 + payload.size(), 0);
  p[0] = uint8_t(tag);
  std::memcpy(&p[1], "ZKT", 3);
  p[4] = sender;
  for (int i = 0; i < 4; ++i) p[size_t(8 + i)] = uint8_t(payload.size() >> (8 * i));
  std::copy(payload.begin(), payload.end(), p.begin() + 12);
  return p;
}

// A packet framed for the serial line: "Q-RV", the frame length, the packet, the XOR check byte.
inline std::vector<uint8_t> packet_frame(const std::vector<uint8_t>& packet) {
  const size_t length = packet.size() + 7;
  std::vector<uint8_t> f(length, 0);
  std::memcpy(f.data(), "Q-RV", 4);
  f[4] = uint8_t(length);
  f[5] = uint8_t(length >> 8);
  std::copy(packet.begin(), packet.end(), f.begin() + 6);
  uint8_t check = 0;
  for (size_t i = 0; i + 1 < length; ++i) check ^= f[i];
  f.back() = check;
  return f;
}

// A joined station's play loop as the session sees it: at every BIOS tick it takes in what has arrived,
// and every fourth tick it sends its own state. It runs from clock events, so it goes on while another
// station waits in the foreground.
class Background {
 public:
  Background(pc::Machine& m, Station& s) : m_(m), s_(s) { next(); }
  ~Background() { m_.clock().cancel(event_); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  int frames() const { return frames_; }

 private:
  void next() {
    const uint64_t t = (m_.clock().now() / kBiosTick + 1) * kBiosTick + 100;
    event_ = m_.clock().schedule(t, [this] {
      s_.as([this] {
        receive_pump();
        if (++frames_ % 4 == 0 && session().own_station >= 0) send_state(1 << session().own_station);
      });
      next();
    });
  }
  pc::Machine& m_;
  Station& s_;
  pc::Clock::EventId event_ = 0;
  int frames_ = 0;
};

}  // namespace farsel::testing
