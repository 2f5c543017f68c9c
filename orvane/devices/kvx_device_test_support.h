// Test support for the KVX device: a headless machine with a KVX board, the library opened on the
// device, and the packet lists and clips the device hands the accelerator library, written out one
// line per packet ("SelectBuffers 1 2 @frame") so tests compare them with the lists they expect.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/font8x8.h"
#include "orvane/devices/kvx_device.h"
#include "orvane/library_state.h"
#include "orvane/orvane.h"
#include "platform/core/faults.h"
#include "platform/core/machine.h"
#include "platform/dos/test_folder.h"
#include "platform/kvx/kvx_card.h"
#include "platform/pc.h"
#include "vrek/boards.h"
#include "vrek/constants.h"
#include "vrek/hw_modes.h"

namespace orvane::kvx::testing {

// What the device posted and attached since the last take(), one line per packet or clip.
inline std::vector<std::string>& trace() {
  static std::vector<std::string> lines;
  return lines;
}

inline std::string contextName(uint32_t rc) {
  const KvxDeviceState& k = device();
  if (rc == k.frameContext) return "@frame";
  if (rc == k.clearContext) return "@clear";
  if (rc == k.transferContext) return "@transfer";
  if (rc == k.halfContext1) return "@half1";
  if (rc == k.halfContext2) return "@half2";
  return "@other";
}

inline std::string clipName(const OneRectClip& c) {
  const KvxDeviceState& k = device();
  if (&c == &k.viewportClip) return "viewport";
  if (&c == &k.clearClip) return "clear";
  if (&c == &k.transferClip) return "transfer";
  if (&c == &k.screenClip) return "screen";
  return "other";
}

inline uint32_t rd32(uint32_t at) {
  uint32_t v;
  std::memcpy(&v, pc::ptr<uint8_t>(at), 4);
  return v;
}
inline float rdf(uint32_t at) {
  float v;
  std::memcpy(&v, pc::ptr<uint8_t>(at), 4);
  return v;
}
inline std::string num(float f) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", double(f));
  return b;
}

// One line per packet of the list at `at`, up to its end.
inline void decodeList(uint32_t at) {
  for (int guard = 0; guard < 64; ++guard) {
    const uint16_t op = uint16_t(rd32(at)), count = uint16_t(rd32(at) >> 16);
    const std::string rc = contextName(rd32(at + 4));
    std::string line;
    uint32_t size = 8;
    switch (op) {
      case vrek::kOpEnd: return;
      case vrek::kOpSync: line = "Sync"; break;
      case vrek::kOpSelectBuffers:
        line = "SelectBuffers " + std::to_string(count & 0xFF) + " " + std::to_string(count >> 8) + " " + rc;
        break;
      case vrek::kOpSetZBuffer:
        line = "SetZBuffer " + std::to_string(count) + " mode " + std::to_string(rd32(at + 8)) + " " + rc;
        size = 12;
        break;
      case vrek::kOpSetNoRetraceWait: line = "SetNoRetraceWait " + std::to_string(count) + " " + rc; break;
      case vrek::kOpSetMaterial: {
        line = "SetMaterial " + std::to_string(count);
        for (uint32_t i = 0; i < 13; ++i) line += " " + num(rdf(at + 8 + 4 * i));
        line += " " + rc;
        size = 60;
        break;
      }
      case vrek::kOpClear:
        line = "Clear " + std::to_string(count) + " rgb " + num(rdf(at + 8)) + " " + num(rdf(at + 12)) + " " +
               num(rdf(at + 16)) + " depth " + num(rdf(at + 20)) + " " + rc;
        size = 24;
        break;
      case vrek::kOpSetColor:
        line = "SetColor " + num(rdf(at + 8)) + " " + num(rdf(at + 12)) + " " + num(rdf(at + 16)) + " " + rc;
        size = 20;
        break;
      case vrek::kOpTriangleList:
        line = "Triangles " + std::to_string(count / kTriangleDwords) + " " + rc;
        size = 8 + 4 * uint32_t(count);
        break;
      default: line = "Unknown " + std::to_string(op); return trace().push_back(line);
    }
    trace().push_back(line);
    at += size;
  }
}

inline void watchPost(uint32_t list) { decodeList(list); }
inline void watchClip(uint32_t rc, const OneRectClip& c) {
  trace().push_back("clip " + contextName(rc) + " " + clipName(c) + " " + std::to_string(c.rect.x0) + " " +
                    std::to_string(c.rect.y0) + " " + std::to_string(c.rect.x1) + " " + std::to_string(c.rect.y1));
}

// The lines since the last take.
inline std::vector<std::string> take() {
  std::vector<std::string> t;
  t.swap(trace());
  return t;
}

struct KvxDeviceTest : ::testing::Test {
  pc::testing::TestFolder folder;
  pc::Config config = pc::Config::headless().drive('C', folder.str());
  std::unique_ptr<pc::Machine> machine;
  std::unique_ptr<pc::Machine::Scope> scope;

  // The board the machine gets; the reference board unless a test says otherwise before SetUp.
  virtual std::string card() const { return "reference"; }

  void SetUp() override {
    orvane::resetState();
    config.set("card", card());
    machine = std::make_unique<pc::Machine>(config);
    scope = std::make_unique<pc::Machine::Scope>(*machine);
    device().postWatcher = watchPost;
    device().clipWatcher = watchClip;
    trace().clear();
  }
  void TearDown() override {
    OvClose();
    scope.reset();
    machine.reset();
    orvane::resetState();
    trace().clear();
  }

  int32_t open(int32_t width, int32_t height, int32_t depth) {
    std::array<OvOpenOption, 3> o{{{OvOptionWidth, width}, {OvOptionHeight, height}, {OvOptionDepth, depth}}};
    return OvOpen("KVX", nullptr, 3, o.data());
  }

  pc::kvx::KvxCard& kvxCard() { return *dynamic_cast<pc::kvx::KvxCard*>(machine->cards()[0].get()); }
  size_t liveBlocks() { return machine->heap().live_blocks(); }
};

// The library's mode lists offer first-class chips no depth mode without buffer flags; this filter
// offers the 640 x 480 x 16 depth mode without them.
inline void offerUnflaggedDepthMode(const uint8_t* section, HwMode* list, int wideAllowed) {
  vrek::FilterModeList(section, list, wideAllowed);
  for (HwMode* m = list; m->width != kHwModeListEnd; ++m)
    if (m->width == 640 && m->height == 480 && m->depth == 16 && m->depthBuffer && m->flags == vrek::kModeTwoBuffers) {
      m->flags = 0;
      return;
    }
}

// The 8 x 8 cell at (x, y) shows the glyph's set bits in `colour` and the rest in `black`.
template <class Pixel>
void expectGlyph(Pixel&& at, int x, int y, const common::FontGlyph& glyph, uint32_t colour, uint32_t black,
                 const std::string& when = "") {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      const bool set = (glyph[size_t(r / 4)] >> (8 * (3 - r % 4) + 7 - c)) & 1;
      EXPECT_EQ(at(x + c, y + r), set ? colour : black) << when << " cell pixel (" << c << ", " << r << ")";
    }
}

// A polygon record as the library hands it to a draw slot: the polygon, then its vertex pointers.
struct PolygonRecord {
  OvPolygon polygon{};
  std::array<OvVertex*, 48> pointers{};
};
static_assert(offsetof(PolygonRecord, pointers) == sizeof(OvPolygon));

struct TestPolygon {
  PolygonRecord record;
  std::vector<OvVertex> vertices;

  // Corners (x, y) in whole pixels, all at one depth and light value.
  TestPolygon(std::initializer_list<std::array<int32_t, 2>> corners, uint32_t color, uint8_t opacity = 255,
              int32_t depth = 1000, int32_t shade = 23 << 16) {
    vertices.reserve(corners.size());
    for (const auto& c : corners) {
      OvVertex v{};
      v.screenX = c[0] << 16;
      v.screenY = c[1] << 16;
      v.depth = depth;
      v.shade = shade;
      vertices.push_back(v);
    }
    finish(color, opacity);
  }
  TestPolygon(std::vector<OvVertex> vs, uint32_t color, uint8_t opacity = 255) : vertices(std::move(vs)) {
    finish(color, opacity);
  }
  TestPolygon(const TestPolygon&) = delete;
  void finish(uint32_t color, uint8_t opacity) {
    record.polygon.material.color = color;
    record.polygon.material.opacity = opacity;
    record.polygon.vertexCount = uint8_t(vertices.size());
    record.polygon.facetShade = 23;
    for (size_t i = 0; i < vertices.size(); ++i) record.pointers[i] = &vertices[i];
  }
  OvPolygon* get() { return &record.polygon; }
};

// A camera record with the fields the device reads.
inline OvCamera makeCamera(OvScreenRect viewport, uint32_t backColor = 0) {
  OvCamera c{};
  c.viewport = viewport;
  c.backColor = backColor;
  return c;
}

}  // namespace orvane::kvx::testing
