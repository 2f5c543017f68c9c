// Test support: a headless machine with a recording register window and recording DMA ports, and an
// engine initialised on it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pc.h"
#include "vrek/engine_state.h"
#include "vrek/vrek.h"

namespace vrek::test {

// One access of the library to the card or a port: 'w' or 'r', the offset or port, the value.
struct Access {
  char kind;
  uint32_t where;
  uint32_t value;
  int width;
  friend bool operator==(const Access&, const Access&) = default;
};

inline std::string show(const std::vector<Access>& log) {
  std::string s;
  char buf[64];
  for (const Access& a : log) {
    std::snprintf(buf, sizeof buf, "%c%d %04X=%08X\n", a.kind, a.width * 8, a.where, a.value);
    s += buf;
  }
  return s;
}

// Register window that stores what is written, records every access and answers the status reads:
// free FIFO slots (0x1E10), busy (0x1E16) and the window-mode byte (0x1E54) from queued scripts.
class RecordingWindow : public pc::MmioDevice {
 public:
  std::vector<Access> log;
  std::map<uint32_t, std::deque<uint32_t>> script;  // values returned by the next reads of an offset
  std::map<uint32_t, uint32_t> cells;

  uint32_t read(uint32_t off, int width) override {
    uint32_t v;
    auto it = script.find(off);
    if (it != script.end() && !it->second.empty()) {
      v = it->second.front();
      it->second.pop_front();
    } else if (off == reg::kFreeSlots) {
      v = 64;
    } else if (off == reg::kBusy) {
      v = 0;
    } else if (off == reg::kWindowMode) {
      v = cells[off] & ~uint32_t(kWinBusDma);
    } else {
      v = cells[off];
    }
    log.push_back({'r', off, v, width});
    return v;
  }
  void write(uint32_t off, int width, uint32_t v) override {
    cells[off] = v;
    log.push_back({'w', off, v, width});
  }
  std::vector<Access> writes() const {
    std::vector<Access> w;
    for (const Access& a : log)
      if (a.kind == 'w') w.push_back(a);
    return w;
  }
};

class RecordingPorts : public pc::PortDevice {
 public:
  std::vector<Access> log;
  uint32_t in(uint16_t port, int width) override {
    log.push_back({'r', port, 0, width});
    return 0;
  }
  void out(uint16_t port, int width, uint32_t v) override { log.push_back({'w', port, v, width}); }
};

inline constexpr uint32_t kWindowBase = 0xE0000000;

// A 640 x 400, 16-bit 5:5:5 mode with two buffer origins on chip class 2, drawn through the window.
inline EngineMode twoOriginMode(pc::FarPtr window) {
  EngineMode m;
  m.depthCode = 1;
  m.pitch = 640;
  m.height = 400;
  m.window = window;
  m.doubleBuffer = 1;
  m.frameStart = 0;
  m.secondBuffer = 256000;
  m.revisionCode = 2;
  return m;
}

// The recording window stands where a board would be, so the machine has no card of its own.
inline pc::Config cardless() {
  pc::Config c = pc::Config::headless();
  c.set("card", "none");
  return c;
}

struct EngineFixture : ::testing::Test {
  pc::Machine m{cardless()};
  pc::Machine::Scope scope{m};
  RecordingWindow card;
  pc::FarPtr window{};
  EngineMode mode{};
  ModeTiming timing{};

  EngineFixture() {
    m.phys().map_device(kWindowBase, 0x4000, &card);
    window = {*m.desc().alloc(kWindowBase, 0x3FFF), 0};
    mode = twoOriginMode(window);
    cvnInitEngine(&mode, &timing);
    card.log.clear();
  }
  ~EngineFixture() { m.phys().unmap_device(&card); }

  // Packet memory from the library's allocator, n dwords.
  uint32_t buffer(uint32_t n) { return cvnAllocBuffer(n).off; }
  RenderContext& ctx(uint32_t addr) { return *pc::ptr<RenderContext>(addr); }
  int post(uint32_t list) { return cvnPostBuffer(list, pc::kFlatData); }
};

}  // namespace vrek::test
