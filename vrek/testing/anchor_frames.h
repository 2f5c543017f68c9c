// Benchmark and test support: the software rasteriser comparison's frames (640x400, 16-bit colour and
// depth, Gouraud depth-tested right triangles of one area placed by the C library's rand() after
// srand(1)), drawn through the whole library on the reference board, and the register stream the
// library writes for them, replayed into a bare engine.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/kvx/kvx_engine.h"
#include "vrek/cursor.h"
#include "vrek/palette.h"
#include "vrek/testing/kvx_frame.h"
#include "vrek/testing/mode_machine.h"

namespace vrek::test {

// The C library's rand() after srand(seed) (the additive feedback generator with 31 words of state), so
// that the frames place their triangles exactly where the comparison program places its own.
class AnchorRandom {
 public:
  explicit AnchorRandom(uint32_t seed) {
    std::array<int32_t, 31> r{};
    r[0] = int32_t(seed == 0 ? 1 : seed);
    for (size_t i = 1; i < 31; ++i) {
      const int64_t hi = r[i - 1] / 127773, lo = r[i - 1] % 127773;
      int64_t w = 16807 * lo - 2836 * hi;
      if (w < 0) w += 2147483647;
      r[i] = int32_t(w);
    }
    for (size_t i = 0; i < 31; ++i) state_[i] = uint32_t(r[i]);
    for (int i = 0; i < 310; ++i) next();
  }
  int next() {
    state_[front_] += state_[rear_];
    const uint32_t v = state_[front_] >> 1;
    front_ = front_ == 30 ? 0 : front_ + 1;
    rear_ = rear_ == 30 ? 0 : rear_ + 1;
    return int(v);
  }

 private:
  std::array<uint32_t, 31> state_{};
  size_t front_ = 3, rear_ = 0;
};

inline constexpr int kAnchorTriangles = 20000;  // triangles per frame

// `count` right triangles with legs sqrt(2 * area) (rounded to whole pixels) at x = rand() % (640 - s),
// y = rand() % (400 - s), each vertex with its own depth (rand() % 2000 over the depth range) and colour
// (rand() % 256 per channel), in the comparison program's order of rand() calls.
inline std::vector<Tri> anchorTriangles(double area, int count = kAnchorTriangles) {
  AnchorRandom rnd(1);
  const double s = std::sqrt(2.0 * area);
  const int32_t leg = int32_t(std::lround(s));
  std::vector<Tri> tris;
  tris.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    const int32_t x = rnd.next() % int(640 - s);
    const int32_t y = rnd.next() % int(400 - s);
    const std::array<std::array<int32_t, 2>, 3> at{{{x, y}, {x + leg, y}, {x, y + leg}}};
    Tri t;
    for (size_t k = 0; k < 3; ++k) {
      const int zr = rnd.next() % 2000;
      const int r = rnd.next() % 256, g = rnd.next() % 256, b = rnd.next() % 256;
      t[k] = TriVertex{at[k][0], at[k][1], float(double(zr) * 65535.0 / 2000.0), float(r), float(g), float(b)};
    }
    tris.push_back(t);
  }
  return tris;
}

// 64-bit FNV-1a of a byte range.
inline uint64_t fnv1a(std::span<const uint8_t> bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

// The reference board after the library's own start-up (boards found, board 0 selected, the library's
// own palette, the 640x400x16 double-buffered depth mode programmed), and one packet list per frame:
// clear, the triangles as triangle-list packets, flip.
class AnchorStack {
 public:
  static constexpr uint32_t kTrianglesPerPacket = 1000;
  static constexpr size_t kColourB = size_t(kRefOriginB) * 2;               // buffer B's pixels
  static constexpr size_t kDepthB = kRefDepthBase + size_t(kRefOriginB) * 2;  // buffer B's depth cells
  static constexpr size_t kBufferBytes = size_t(640) * 400 * 2;

  explicit AnchorStack(double area, int count = kAnchorTriangles)
      : bm_("reference"), saved_hooks_(displayHooks()), tris_(anchorTriangles(area, count)) {
    for (const auto& c : bm_.m.cards())
      if (auto* k = dynamic_cast<pc::kvx::KvxCard*>(c.get())) card_ = k;
    if (!card_) return;
    // Everything the library writes to the engine from power-on is logged until record() has run, so
    // that a bare engine can be brought into the same state.
    card_->log().enable(0, 0x1DFF);
    card_->log().enable(0x1E54, 0x1E57);
    DisplayHooks h;
    h.loadDefaultPalette = LoadDefaultPalette;
    h.setCursorHotspot = cvnSetCursorHotspot;
    InstallDisplayHooks(h);
    HwBoard* table = cvnInitSystem();
    ok_ = table && cvnSelectHw(&table[0]) == 1;
    HwMode* mode = ok_ ? modetest::ModeMachine::find(640, 400, 16, 0x10, 1) : nullptr;
    ok_ = mode && cvnSelectHwMode(mode) == 1 && cvnSetDisplayMode(mode, 0x10001) == 1;
    if (!ok_) return;
    rc_ = cvnAllocRC();
    const uint32_t packets = (uint32_t(tris_.size()) + kTrianglesPerPacket - 1) / kTrianglesPerPacket;
    list_ = cvnAllocBuffer(uint32_t(tris_.size()) * 18 + packets * 2 + 64).off;
    ok_ = list_ != 0;
    if (!ok_) return;
    uint32_t p = list_;
    p += cvnMakeSelectBuffers(p, rc_, 1, 2);
    p += cvnMakeSetZBuffer(p, rc_, 1, 0);
    cvnMakeEnd(p);
    ok_ = cvnPostBuffer(list_, pc::kFlatData) == 1;
    if (!ok_) return;
    uint32_t f = list_;
    const float clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    uint32_t words[4];
    std::memcpy(words, clear, sizeof words);
    f += cvnMakeClear(f, rc_, 0, words);
    triangles_at_ = f;
    for (size_t i = 0; i < tris_.size(); i += kTrianglesPerPacket) {
      const size_t end = std::min(tris_.size(), i + kTrianglesPerPacket);
      f += makeTriangleList(f, rc_, std::vector<Tri>(tris_.begin() + long(i), tris_.begin() + long(end)));
    }
    flip_at_ = f;
    f += cvnMakeSelectBuffers(f, rc_, 2, 1);
    cvnMakeEnd(f);
  }

  ~AnchorStack() { InstallDisplayHooks(saved_hooks_); }
  AnchorStack(const AnchorStack&) = delete;
  AnchorStack& operator=(const AnchorStack&) = delete;

  bool ok() const { return ok_; }
  pc::Machine& machine() { return bm_.m; }
  pc::kvx::KvxCard& card() { return *card_; }
  const std::vector<Tri>& triangles() const { return tris_; }

  // One whole frame: clear, triangles, flip.
  bool frame() { return cvnPostBuffer(list_, pc::kFlatData) == 1; }

  // The engine's part of one frame, in the order the library wrote it: everything from power-on to the
  // end of the clear (`setup`) and what the triangles wrote (`triangles`). Draws one frame without its
  // flip to get them, and ends the logging.
  struct EngineStream {
    std::vector<pc::kvx::AccessLog::Entry> setup, triangles;
  };
  EngineStream record() {
    EngineStream s;
    // The clear alone, then the triangles alone (the flip is not part of either).
    uint32_t saved[2];
    std::memcpy(saved, pc::ptr<uint32_t>(triangles_at_), sizeof saved);
    cvnMakeEnd(triangles_at_);
    cvnPostBuffer(list_, pc::kFlatData);
    std::memcpy(pc::ptr<uint32_t>(triangles_at_), saved, sizeof saved);
    s.setup = card().log().entries();
    card().log().clear();
    std::memcpy(saved, pc::ptr<uint32_t>(flip_at_), sizeof saved);
    cvnMakeEnd(flip_at_);
    cvnPostBuffer(triangles_at_, pc::kFlatData);
    std::memcpy(pc::ptr<uint32_t>(flip_at_), saved, sizeof saved);
    s.triangles = card().log().entries();
    card().log().clear();
    card().log().disable();
    return s;
  }

 private:
  boardtest::BoardMachine bm_;
  DisplayHooks saved_hooks_;
  pc::kvx::KvxCard* card_ = nullptr;
  std::vector<Tri> tris_;
  bool ok_ = false;
  uint32_t rc_ = 0, list_ = 0, triangles_at_ = 0, flip_at_ = 0;
};

// A logged engine stream decoded for replay into a bare engine, as the board hands each access on.
// Each access is two words (what and where, the value), so that a frame's stream stays small.
class EngineReplay {
 public:
  explicit EngineReplay(const std::vector<pc::kvx::AccessLog::Entry>& log) {
    ops_.reserve(log.size());
    for (const auto& e : log) {
      if (!e.write) continue;
      if (e.offset < 0x1C00) {
        if (e.width == 4) ops_.push_back({head(Kind::Window, 0), e.value});
      } else if (e.offset < 0x1E00) {
        const uint32_t shift = 8 * (e.offset & 3);
        const uint32_t mask = (e.width >= 4 ? 0xFFFFFFFFu : (1u << (8 * e.width)) - 1) << shift;
        if (mask == 0xFFFFFFFFu) {
          ops_.push_back({head(Kind::Register, e.offset & ~3u), e.value});
        } else {
          ops_.push_back({head(Kind::MaskedRegister, e.offset & ~3u), e.value << shift});
          ops_.push_back({0, mask});
        }
      } else {
        const uint32_t shift = 8 * (e.offset - 0x1E54);
        const uint32_t mask = (e.width >= 4 ? 0xFFFFFFFFu : (1u << (8 * e.width)) - 1) << shift;
        ops_.push_back({head(Kind::Mode, 0x1E54), e.value << shift});
        ops_.push_back({0, mask});
      }
    }
  }
  void run(pc::kvx::KvxEngine& e) {
    for (size_t i = 0; i < ops_.size(); ++i) {
      const Op op = ops_[i];
      const uint32_t offset = op.head & 0xFFFF;
      switch (Kind(op.head >> 16)) {
        case Kind::Window: e.window_write(op.value); break;
        case Kind::Register:
          e.write_reg(offset, op.value);
          break;
        case Kind::MaskedRegister: {
          const uint32_t mask = ops_[++i].value;
          e.write_reg(offset, (e.read_reg(offset) & ~mask) | (op.value & mask));
          break;
        }
        case Kind::Mode: {
          const uint32_t mask = ops_[++i].value;
          mode_ = (mode_ & ~mask) | (op.value & mask);
          if (mask & 0xFF) e.set_window_mode(uint8_t(op.value));
          if (mask & 0x00F00000) e.set_engine_memory_code(mode_);
          break;
        }
      }
    }
  }
  size_t size() const { return ops_.size(); }

 private:
  enum class Kind : uint8_t { Window, Register, MaskedRegister, Mode };
  struct Op {
    uint32_t head;  // kind << 16 | register offset
    uint32_t value;
  };
  static uint32_t head(Kind k, uint32_t offset) { return uint32_t(k) << 16 | offset; }
  std::vector<Op> ops_;
  uint32_t mode_ = 0x10;  // the board's power-on 0x1E54
};

}  // namespace vrek::test
