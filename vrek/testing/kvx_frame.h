// Test support: the reference board's 640x400x16 double-buffered depth mode brought up register by
// register, the engine initialised on it, and a per-pixel model of the card's Gouraud depth triangles.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/kvx/kvx_card.h"
#include "platform/kvx/testing/reference_raster.h"
#include "platform/pc.h"
#include "vrek/engine_state.h"
#include "vrek/vrek.h"

namespace vrek::test {

inline constexpr uint32_t kRefWindowBase = 0xE0000000;
inline constexpr uint32_t kRefDepthBase = 0x200000;  // engine memory code 2
inline constexpr uint32_t kRefOriginB = 256000;

// A frame test's machine: the reference board, or (`dma`) the board whose profile takes command
// transfers by ISA DMA.
inline pc::Config refFrameConfig(bool dma) { return pc::Config::headless().set("card", dma ? "DMA" : "reference"); }
// The command transfer a frame test's mode asks for: by ISA DMA on channel 7, with byte or word
// addressing, or (all zero) by CPU copy.
inline std::array<uint8_t, 4> refFrameTransfer(bool dma, bool byteAddressing) {
  return dma ? std::array<uint8_t, 4>{1, 7, uint8_t(byteAddressing), 0} : std::array<uint8_t, 4>{};
}

// The machine's reference board, shown in 640x400 at 16 bits (5:5:5) with two buffer origins and a
// depth buffer, and the engine initialised for that mode.
struct RefFrameBoard {
  pc::Machine& m;
  pc::kvx::KvxCard* card = nullptr;
  pc::FarPtr window{};
  EngineMode mode{};
  ModeTiming timing{};

  // `dmaSettings`: the command transfer the mode asks for (transfer method 1 = ISA DMA, channel, byte
  // addressing, width); the machine's card profile must take it.
  explicit RefFrameBoard(pc::Machine& machine, std::array<uint8_t, 4> dmaSettings = {}) : m(machine) {
    for (const auto& c : m.cards())
      if (auto* k = dynamic_cast<pc::kvx::KvxCard*>(c.get())) card = k;
    window = {*m.desc().alloc(kRefWindowBase, 0x3FFF), 0};
    programDisplay();
    mode.depthCode = 1;
    mode.pitch = 640;
    mode.height = 400;
    mode.window = window;
    mode.depthBufferPresent = 1;
    mode.depthBufferAddress = kRefDepthBase;
    mode.engineMemoryCode = 2;
    mode.doubleBuffer = 1;
    mode.frameStart = 0;
    mode.secondBuffer = kRefOriginB;
    mode.revisionCode = 2;
    mode.ramdacCode = 1;
    mode.dmaSettings = dmaSettings;
    cvnInitEngine(&mode, &timing);
  }

  void w8(uint32_t off, uint8_t v) { pc::far_write8({window.sel, off}, v); }
  uint8_t r8(uint32_t off) { return pc::far_read8({window.sel, off}); }

  // One synthesiser word over misc-output bits 2 (clock) and 3 (data).
  void sendSynth(int reg, uint32_t word) {
    uint8_t img = r8(0x1FCC);
    auto put = [&](int d, int c) {
      img = uint8_t((img & ~0x0C) | (d << 3) | (c << 2));
      w8(0x1FC2, img);
    };
    put(1, 0);
    for (int i = 0; i < 5; ++i) put(1, 1), put(1, 0);
    put(0, 0), put(0, 1), put(0, 0), put(0, 1);
    auto bit = [&](int b) {
      if (b) put(0, 1), put(0, 0), put(1, 0), put(1, 1);
      else put(0, 1), put(1, 1), put(1, 0), put(0, 0), put(0, 1);
    };
    for (int i = 0; i < 21; ++i) bit(int(word >> i) & 1);
    for (int i = 0; i < 3; ++i) bit((reg >> i) & 1);
    put(1, 1), put(1, 0), put(1, 1), put(0, 1);
  }

  void programDisplay() {
    static constexpr std::array<uint8_t, 25> kRows{0x67, 0x4F, 0x4F, 0x00, 0x53, 0x1F, 0xC0, 0x1F, 0x00,
                                                   0x40, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x97, 0x1D,
                                                   0x8F, 0x28, 0x00, 0x8F, 0xC0, 0xC0, 0xFF};
    w8(0x1FC4, 1), w8(0x1FC5, uint8_t(r8(0x1FC5) | 0x20));
    w8(0x1E51, uint8_t(r8(0x1E51) & ~4));  // native mode
    pc::far_write32({window.sel, 0x1E5C}, 1);
    pc::far_write32({window.sel, 0x1E54}, uint32_t(2) << 20 | 0x10);  // depth buffer at 2 MB
    w8(0x3C18, 0x18), w8(0x3C1C, 0x44);    // 5:5:5
    w8(0x3C00, 0);
    for (int i = 0; i < 256; ++i) w8(0x3C04, uint8_t(i)), w8(0x3C04, uint8_t(i)), w8(0x3C04, uint8_t(i));
    sendSynth(2, 0x51924);
    w8(0x1FC2, uint8_t(r8(0x1FCC) | 0x0C));
    w8(0x1FC2, uint8_t(r8(0x1FCC) | 1));
    w8(0x1FD4, 0x11), w8(0x1FD5, 0x40);
    for (uint8_t i = 0; i < kRows.size(); ++i) w8(0x1FD4, i), w8(0x1FD5, kRows[i]);
    w8(0x1FDE, 0x0A), w8(0x1FDF, 0x90);
    w8(0x1FDE, 0x0D), w8(0x1FDF, 0x00);
    w8(0x1FC4, 1), w8(0x1FC5, uint8_t(r8(0x1FC5) & ~0x20));
  }
};

// A vertex of an OpTriangleList packet.
struct TriVertex {
  int32_t x, y;
  float z, r, g, b;
};
using Tri = std::array<TriVertex, 3>;

// Writes one OpTriangleList packet of `tris` at p; returns its length.
inline uint32_t makeTriangleList(uint32_t p, uint32_t rc, const std::vector<Tri>& tris) {
  wr16(p, kOpTriangleList);
  wr16(p + 2, uint16_t(18 * tris.size()));
  wr32(p + 4, rc);
  uint32_t a = p + 8;
  for (const Tri& t : tris)
    for (const TriVertex& v : t) {
      wr32(a, uint32_t(v.x));
      wr32(a + 4, uint32_t(v.y));
      wrf(a + 8, v.z);
      wrf(a + 12, v.r);
      wrf(a + 16, v.g);
      wrf(a + 20, v.b);
      a += 24;
    }
  return a - p;
}

// The card's rule for one Gouraud depth-tested triangle, pixel by pixel: coverage by the top-left rule,
// depth and colour from the 17.15 starts and steps the rule gives (nearest, gradients over the area
// from the top vertex), depth passing when nearer (smaller), 5:5:5 pixels. `screen` is 16-bit pixels at
// origin `origin`; `depth` the 16-bit depth cells of that buffer.
struct ModelBuffer {
  int width = 640, height = 400;
  std::vector<uint16_t> pixels = std::vector<uint16_t>(size_t(640) * 400);
  std::vector<uint16_t> depth = std::vector<uint16_t>(size_t(640) * 400);
  int clipX0 = 0, clipY0 = 0, clipX1 = 639, clipY1 = 399;

  // Starts and steps reach the card as 32-bit registers: nearest, clamped to the int32 range.
  static int64_t nearest(double v) { return int64_t(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0)); }
  static uint16_t rgb555(uint32_t r, uint32_t g, uint32_t b) { return uint16_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)); }

  void clear(uint16_t pixel, uint16_t z) {
    for (int y = clipY0; y <= clipY1; ++y)
      for (int x = clipX0; x <= clipX1; ++x) {
        pixels[size_t(y * width + x)] = pixel;
        depth[size_t(y * width + x)] = z;
      }
  }

  void draw(const Tri& tri) {
    std::array<TriVertex, 3> v = tri;
    std::sort(v.begin(), v.end(), [](const TriVertex& a, const TriVertex& b) { return a.y < b.y || (a.y == b.y && a.x < b.x); });
    const TriVertex &t = v[0], &mv = v[1], &bv = v[2];
    const double dx1 = mv.x - t.x, dy1 = mv.y - t.y, dx2 = bv.x - t.x, dy2 = bv.y - t.y;
    const float area = float(dx1 * dy2 - dx2 * dy1);
    if (area == 0.0f) return;
    const double k = 32768.0 / double(area);
    auto attr = [&](float TriVertex::*f) {
      const double a1 = double(mv.*f) - double(t.*f), a2 = double(bv.*f) - double(t.*f);
      return std::array<int64_t, 3>{nearest(double(t.*f) * 32768.0), nearest((a1 * dy2 - a2 * dy1) * k),
                                    nearest((a2 * dx1 - a1 * dx2) * k)};
    };
    const auto Z = attr(&TriVertex::z), R = attr(&TriVertex::r), G = attr(&TriVertex::g), B = attr(&TriVertex::b);
    auto at = [&](const std::array<int64_t, 3>& a, int64_t x, int64_t y) {
      return (a[0] + (x - t.x) * a[1] + (y - t.y) * a[2]) >> 15;
    };
    pc::kvx::testing::ref_triangle_cover({tri[0].x, tri[0].y}, {tri[1].x, tri[1].y}, {tri[2].x, tri[2].y},
                                         [&](int64_t x, int64_t y) {
      if (x < clipX0 || x > clipX1 || y < clipY0 || y > clipY1) return;
      const auto z = uint16_t(std::clamp<int64_t>(at(Z, x, y), 0, 65535));
      uint16_t& stored = depth[size_t(y * width + x)];
      if (z >= stored) return;
      stored = z;
      auto c = [&](const std::array<int64_t, 3>& a) { return uint32_t(std::clamp<int64_t>(at(a, x, y), 0, 255)); };
      pixels[size_t(y * width + x)] = rgb555(c(R), c(G), c(B));
    });
  }

  // The picture as the display shows a 5:5:5 pixel through the identity palette.
  uint32_t shown(int x, int y) const {
    const uint32_t p = pixels[size_t(y * width + x)];
    auto expand = [](uint32_t c) { return c << 3 | c >> 2; };
    return expand(p >> 10 & 31) << 16 | expand(p >> 5 & 31) << 8 | expand(p & 31);
  }
};

}  // namespace vrek::test
