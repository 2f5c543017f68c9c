// Test support: code of the flight game run as a program on a headless machine with the reference board,
// the way the game's own routines expect to run (a fresh library and packet buffer, a key waiting for a
// fatal stop's prompt), and the triangles the packet area holds.
#pragma once

#include <array>
#include <bit>
#include <functional>
#include <utility>
#include <vector>

#include "platform/core/machine.h"
#include "platform/pc.h"
#include "vrek/boards.h"
#include "zephrin/display.h"

namespace zephrin::testing {

inline std::function<void()>& board_body() {
  static std::function<void()> body;
  return body;
}

// `f` inside a program; `options` are set on the machine's configuration ("script.text" replaces the one
// key); `after` sees the machine.
inline pc::RunResult run_on_board(std::function<void()> f, const std::vector<std::pair<std::string, std::string>>& options = {},
                                  const std::function<void(pc::Machine&)>& after = {}) {
  pc::Config c = pc::Config::headless();
  c.set("card", "reference");
  c.script("wait key space\nlimit 600s\n");
  for (const auto& [k, v] : options) c.set(k, v);
  pc::Machine m(c);
  reset_display_state();
  board_body() = std::move(f);
  pc::RunResult r = m.run(
      [](int, char**) {
        board_body()();
        return 0;
      },
      {});
  if (after) after(m);
  return r;
}

// One vertex of a triangle packet.
struct PacketVertex {
  int32_t x, y;
  float depth, r, g, b;
};
using PacketTriangle = std::array<PacketVertex, 3>;

// The triangle packets from the start of the area up to `end` (the write pointer, or the end mark).
inline std::vector<PacketTriangle> triangles_in_area(const KvxCmdBuf& b, uint32_t end = 0) {
  std::vector<PacketTriangle> out;
  for (uint32_t p = b.area; end ? p < end : pc::peek<uint32_t>(p) == kHeaderTriangle; p += 80) {
    PacketTriangle t;
    for (uint32_t i = 0; i < 3; ++i) {
      const uint32_t v = p + 8 + 24 * i;
      t[i] = {int32_t(pc::peek<uint32_t>(v)), int32_t(pc::peek<uint32_t>(v + 4)), pc::peek<float>(v + 8),
              pc::peek<float>(v + 12), pc::peek<float>(v + 16), pc::peek<float>(v + 20)};
    }
    out.push_back(t);
  }
  return out;
}

}  // namespace zephrin::testing
