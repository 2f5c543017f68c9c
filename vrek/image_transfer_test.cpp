// Tests of the image calls on the reference card: put/get round trips over depths, alignments, widths and
// formats with guarded host buffers, the register rows of the load passes, screen copies against an
// overlap-safe reference, the synchronisation rules and refused arguments.
#include "vrek/image_transfer.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/kvx/kvx_card.h"
#include "platform/pc.h"
#include "vrek/engine_registers.h"
#include "vrek/testing/mode_machine.h"

namespace vrek {
namespace image_transfer_test {

constexpr uint32_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xA5;

struct ImageCalls : ::testing::Test {
  std::unique_ptr<pc::Machine> owned = std::make_unique<pc::Machine>(pc::Config::headless());
  pc::Machine& m = *owned;
  pc::Machine::Scope scope{m};
  pc::kvx::KvxCard& card = dynamic_cast<pc::kvx::KvxCard&>(*m.cards().front());
  std::mt19937 rng{12345};
  uint32_t rc = 0;
  uint32_t depth = 0, bpp = 1, pitch = 0, rows = 0;
  uint16_t windowSel = *m.desc().alloc(card.profile().window_base, 0x3FFF);

  // A mode of `depthCode` on the card, the board's RC selected with a drawing colour.
  void init(uint8_t depthCode, uint16_t p = 256, uint16_t h = 24) {
    EngineMode mode;
    mode.depthCode = depthCode;
    mode.pitch = p;
    mode.height = h;
    mode.window = {windowSel, 0};
    mode.revisionCode = 2;
    mode.rgb565 = card.ramdac().rgb565();
    ModeTiming timing;
    cvnInitEngine(&mode, &timing);
    depth = depthCode;
    bpp = bytesPerPixel(depthCode);
    pitch = p;
    rows = h;
    rc = cvnAllocRC();
    ASSERT_NE(rc, 0u);
    cvnSelectRC(rc);
    post([&](uint32_t q) { return cvnMakeSetColor(q, rc, 1.0f, 0.5f, 0.25f); });
  }

  template <class Build>
  void post(Build build) {
    uint32_t list = cvnAllocBuffer(64).off;
    cvnMakeEnd(list + build(list));
    ASSERT_EQ(cvnPostBuffer(list, pc::kFlatData), 1);
    cvnFreeBuffer(list);
  }

  RenderContext& ctx() { return *pc::ptr<RenderContext>(rc); }
  uint32_t pixelMask() const { return bpp == 4 ? 0xFFFFFFFFu : (1u << (8 * bpp)) - 1; }

  // Video memory of the mode's rows as pixel values.
  std::vector<uint32_t> screen() const {
    std::vector<uint32_t> px(size_t(pitch) * rows);
    const uint8_t* v = card.vram().data();
    for (size_t i = 0; i < px.size(); ++i) {
      uint32_t p = 0;
      std::memcpy(&p, v + i * bpp, bpp);
      px[i] = p;
    }
    return px;
  }
  void fillScreen() {
    uint8_t* v = card.vram_for_test().data();
    for (size_t i = 0; i < size_t(pitch) * rows * bpp; ++i) v[i] = uint8_t(rng());
  }
  void setScreen(const std::vector<uint32_t>& px) {
    uint8_t* v = card.vram_for_test().data();
    for (size_t i = 0; i < px.size(); ++i) std::memcpy(v + i * bpp, &px[i], bpp);
  }

  // Guest memory of `bytes` with guard bytes on both sides, starting `skew` bytes past a dword boundary.
  struct Guarded {
    uint32_t block, at, bytes;
  };
  Guarded guarded(uint32_t bytes, uint32_t skew) {
    uint32_t block = m.heap().alloc(bytes + 2 * kGuard + 4);
    std::memset(pc::ptr<uint8_t>(block), kGuardByte, bytes + 2 * kGuard + 4);
    return {block, block + kGuard + skew, bytes};
  }
  bool guardsIntact(const Guarded& g) {
    const uint8_t* p = pc::ptr<uint8_t>(g.block);
    for (uint32_t i = g.block; i < g.at; ++i)
      if (p[i - g.block] != kGuardByte) return false;
    for (uint32_t i = g.at + g.bytes; i < g.block + g.bytes + 2 * kGuard + 4; ++i)
      if (p[i - g.block] != kGuardByte) return false;
    return true;
  }

  uint32_t reg(uint32_t offset) { return card.read(offset, 4); }
};

// 0x00RRGGBB in the pixel format of the depth, as the card converts RGB loads.
uint32_t rgbPixel(uint32_t depthCode, bool rgb565, uint32_t c) {
  uint32_t r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
  if (depthCode == 0) return (r >> 5) << 5 | (g >> 5) << 2 | b >> 6;
  if (depthCode == 1) return rgb565 ? (r >> 3) << 11 | (g >> 2) << 5 | b >> 3 : (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
  return c & 0xFFFFFF;
}

// Bit k of a one-bit image: stream bit k is bit 31 - (k mod 32) of the little-endian 32-bit word
// k div 32, and the image holds every word the stream touches.
bool streamBit(const std::vector<uint8_t>& bytes, uint64_t k) {
  const uint64_t at = k / 32 * 4;
  EXPECT_LE(at + 4, bytes.size()) << "bit " << k << " lies outside the image";
  if (at + 4 > bytes.size()) return false;
  const uint32_t word = uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                        uint32_t(bytes[at + 3]) << 24;
  return (word >> (31 - k % 32) & 1) != 0;
}

// Put one image in a format, read the rectangle back and compare both the screen and the read with a
// reference; both host buffers keep their guard bytes.
TEST_F(ImageCalls, PutThenGet_OverDepthsAlignmentsWidthsAndFormats_ReturnsTheReferencePixels) {
  const std::vector<uint32_t> widths = [] {
    std::vector<uint32_t> w;
    for (uint32_t i = 1; i <= 33; ++i) w.push_back(i);
    w.push_back(64);
    w.push_back(200);
    return w;
  }();
  for (uint8_t d : {0, 1, 2}) {
    init(d);
    const uint32_t fg = ctx().colorPixel & pixelMask();
    const uint16_t top = uint16_t(planeLimit(d) - 1);
    for (uint16_t format : {kImageOwnFormat, kImageRgb, kImageMono, uint16_t(3), top}) {
      for (uint32_t w : widths) {
        for (uint32_t h : {1u, 4u}) {
          for (int16_t x = 0; x < 8; ++x) {
            SCOPED_TRACE("depth " + std::to_string(d) + " format " + std::to_string(format) + " x " +
                         std::to_string(x) + " " + std::to_string(w) + "x" + std::to_string(h));
            const int16_t y = 5;
            const uint32_t bytes = uint32_t(imageBytes(d, w, h, format));
            Guarded src = guarded(bytes, uint32_t(x + w) % 4);
            std::vector<uint8_t> data(bytes);
            for (auto& b : data) b = uint8_t(rng());
            std::memcpy(pc::ptr<uint8_t>(src.at), data.data(), bytes);
            fillScreen();
            std::vector<uint32_t> want = screen();
            for (uint32_t r = 0; r < h; ++r)
              for (uint32_t c = 0; c < w; ++c) {
                uint32_t& px = want[(y + r) * pitch + x + c];
                uint64_t k = uint64_t(r) * w + c;
                if (format == kImageOwnFormat) {
                  px = 0;
                  std::memcpy(&px, data.data() + k * bpp, bpp);
                } else if (format == kImageRgb) {
                  uint32_t v;
                  std::memcpy(&v, data.data() + 4 * k, 4);
                  px = rgbPixel(d, card.ramdac().rgb565(), v);
                } else if (format == kImageMono) {
                  if (streamBit(data, k)) px = fg;
                } else {
                  uint32_t bit = 1u << format;
                  px = streamBit(data, k) ? px | bit : px & ~bit;
                }
              }
            cvnPutImage(x, y, uint16_t(w), uint16_t(h), format, src.at);
            ASSERT_EQ(screen(), want);
            EXPECT_EQ(reg(0x1CA0), 0u) << "clip left restored";

            Guarded dst = guarded(w * h * bpp, uint32_t(w) % 4);
            cvnGetImage(x, y, uint16_t(w), uint16_t(h), kImageAllPlanes, dst.at);
            std::vector<uint32_t> got(size_t(w) * h), rect(size_t(w) * h);
            for (uint32_t i = 0; i < w * h; ++i) {
              std::memcpy(&got[i], pc::ptr<uint8_t>(dst.at + i * bpp), bpp);
              got[i] &= pixelMask();
              rect[i] = want[(y + i / w) * pitch + x + i % w];
            }
            ASSERT_EQ(got, rect);
            ASSERT_TRUE(guardsIntact(src));
            ASSERT_TRUE(guardsIntact(dst));
            m.heap().free(src.block);
            m.heap().free(dst.block);
          }
        }
      }
    }
    EXPECT_EQ(card.diag().vram, 0u);
  }
}

// The registers of each load pass (clip left, left and right x, source end), the start and the data
// dwords that follow it, for the block, two-pass and row-by-row paths.
TEST_F(ImageCalls, HostLoad_PassesProgramTheSpanAndTheTemporaryClipLeft) {
  struct Case {
    uint8_t depth;
    int16_t x;
    uint16_t w, h;
    const char* passes;
  };
  const Case cases[] = {
      // 8-bit, x 4, width 20: pass 1 shifted by a lead-in dword, pass 2 the last dword of each row twice.
      {0, 4, 20, 3, "C0 C4 L0 R19 E19 S D16 | C20 L16 R23 E7 S D6 | C0"},
      {1, 2, 8, 2, "C0 L2 R9 E7 S D8 | C0"},  // not above 8 wide: one pass
      {1, 2, 10, 2, "C0 C2 L0 R9 E9 S D11 | C10 L8 R11 E3 S D4 | C0"},
      {0, 4, 6, 2, "C0 C4 L0 R9 E9 S D3 | C4 L0 R9 E9 S D3 | C0"},  // rows of part dwords: row by row
      {0, 8, 6, 2, "C0 L8 R13 E5 S D2 | L8 R13 E5 S D2 | C0"},
      {2, 3, 5, 2, "C0 L3 R7 E4 S D10 | C0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passes);
    init(c.depth);
    uint32_t image = m.heap().alloc(uint32_t(c.w) * c.h * bytesPerPixel(c.depth));
    card.log().enable(0x0000, 0x1DFF);
    card.log().clear();
    cvnPutImage(c.x, 0, c.w, c.h, kImageOwnFormat, image);
    std::string s;
    uint32_t data = 0;
    bool open = false;
    for (const auto& a : card.log().entries()) {
      if (!a.write) continue;
      auto field = [&](const char* n) { s += (s.empty() || s.back() == ' ' ? "" : " ") + std::string(n) + std::to_string(int32_t(a.value)); };
      if (a.offset < 0x1C00) {
        ++data;
        continue;
      }
      if (open && a.offset != 0x1D6C) {
        s += " D" + std::to_string(data) + " | ";
        open = false;
      }
      if (a.offset == 0x1CA0) field("C");
      if (a.offset == 0x1CA8) field("L");
      if (a.offset == 0x1CAC) field("R");
      if (a.offset == 0x1C60) field("E");
      if (a.offset == 0x1D6C) {
        s += " S";
        open = true;
        data = 0;
      }
    }
    EXPECT_EQ(s, c.passes);
    m.heap().free(image);
  }
}

// Control word, source end and start, skip and data of the one-bit cases: whole rows, one line of bits,
// realigned wide rows with a lead-in zero dword; plane loads add the plane mask and, above 8 bits, a
// complemented clearing pass.
TEST_F(ImageCalls, OneBitLoads_ChooseTheirCaseAndPlaneMask) {
  struct Case {
    uint8_t depth;
    uint16_t w, h, format;
    const char* regs;
  };
  const Case cases[] = {
      {0, 24, 4, kImageMono, "1C1C=FFFFFFFF 1C00=480C0089 1C50=0 1C60=5F 1C6C=0 1D24=* D3"},
      {0, 64, 4, kImageMono, "1C1C=FFFFFFFF 1C00=480C0009 1C50=0 1C60=3F 1C6C=0 1D24=* D8"},
      {0, 200, 2, kImageMono, "1C1C=FFFFFFFF 1C00=480C0009 1C50=180000 1C60=E7 1C6C=8 1D24=* D16"},
      {1, 33, 5, kImageMono, "1C1C=FFFFFFFF 1C00=480C0049 1C50=0 1C60=20 1C6C=0 1D24=* D10"},
      {0, 40, 4, 3, "1C1C=FFFFFFFF 1C00=80C0009 1C50=0 1C1C=8080808 1C60=27 1C6C=0 1D24=FFFFFFFF D8"},
      {1, 40, 4, 3,
       "1C1C=FFFFFFFF 1C00=480C0049 1C50=0 1C1C=80008 1C60=27 1C6C=0 1D24=0 D8 1C6C=0 1D24=FFFFFFFF D8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.regs);
    init(c.depth);
    uint32_t image = m.heap().alloc(uint32_t(imageBytes(c.depth, c.w, c.h, c.format)));
    card.log().enable(0x0000, 0x1DFF);
    card.log().clear();
    cvnPutImage(0, 0, c.w, c.h, c.format, image);
    std::string s;
    uint32_t data = 0;
    std::vector<uint32_t> firstOfRow;
    char buf[32];
    for (const auto& a : card.log().entries()) {
      if (!a.write) continue;
      if (a.offset < 0x1C00) {
        ++data;
        continue;
      }
      if (data) {
        s += " D" + std::to_string(data);
        data = 0;
      }
      bool shown = a.offset == 0x1C00 || a.offset == 0x1C50 || a.offset == 0x1C1C || a.offset == 0x1C60 ||
                   a.offset == 0x1C6C || a.offset == 0x1D24;
      if (!shown || (a.offset == 0x1C00 && (a.value & 0xF) != 9)) continue;
      if (a.offset == 0x1D24 && c.format == kImageMono)
        std::snprintf(buf, sizeof buf, "%s%X=*", s.empty() ? "" : " ", a.offset);
      else
        std::snprintf(buf, sizeof buf, "%s%X=%X", s.empty() ? "" : " ", a.offset, a.value);
      s += buf;
    }
    if (data) s += " D" + std::to_string(data);
    EXPECT_EQ(s, c.regs);
    m.heap().free(image);
  }
  // Wide rows: each row's data starts with a zero dword that the source skip passes over.
  init(0);
  uint32_t image = m.heap().alloc(52);  // 400 bits in 13 words
  std::memset(pc::ptr<uint8_t>(image), 0xFF, 52);
  card.log().clear();
  cvnPutImage(0, 0, 200, 2, kImageMono, image);
  auto data = card.log().writes(0x0000, 0x1BFF);
  ASSERT_EQ(data.size(), 16u);
  EXPECT_EQ(data[0].second, 0u);
  EXPECT_EQ(data[8].second, 0u);
  EXPECT_EQ(data[1].second, 0xFFFFFFFFu);
}

struct CopyCase {
  int16_t sx, sy, dx, dy;
  uint16_t w, h;
};

// Reference: the destination takes the source as it was before the copy, inside the clip only.
std::vector<uint32_t> copied(std::vector<uint32_t> px, uint32_t pitch, const CopyCase& c, int32_t x0 = 0,
                             int32_t y0 = 0, int32_t x1 = 1 << 20, int32_t y1 = 1 << 20) {
  const std::vector<uint32_t> before = px;
  for (int32_t r = 0; r < c.h; ++r)
    for (int32_t k = 0; k < c.w; ++k) {
      int32_t x = c.dx + k, y = c.dy + r;
      if (x < x0 || x > x1 || y < y0 || y > y1) continue;
      px[size_t(y) * pitch + size_t(x)] = before[size_t(c.sy + r) * pitch + size_t(c.sx + k)];
    }
  return px;
}

TEST_F(ImageCalls, CopyRect_OverlapInEveryDirection_EqualsAnOverlapSafeCopy) {
  const CopyCase cases[] = {
      {10, 10, 12, 20, 5, 5}, {10, 10, 12, 12, 9, 7}, {12, 12, 10, 10, 9, 7}, {10, 12, 13, 10, 9, 7},
      {13, 10, 10, 12, 9, 7}, {10, 10, 13, 10, 20, 4}, {13, 10, 10, 10, 20, 4}, {10, 10, 10, 13, 6, 8},
      {10, 13, 10, 10, 6, 8},
  };
  for (uint8_t d : {0, 1, 2}) {
    init(d, 64, 40);
    for (const CopyCase& c : cases) {
      SCOPED_TRACE("depth " + std::to_string(d) + " from " + std::to_string(c.sx) + "," + std::to_string(c.sy) +
                   " to " + std::to_string(c.dx) + "," + std::to_string(c.dy));
      fillScreen();
      std::vector<uint32_t> want = copied(screen(), pitch, c);
      cvnCopyRect(c.sx, c.sy, c.dx, c.dy, c.w, c.h, kImageAllPlanes);
      ASSERT_EQ(screen(), want);
    }
  }
}

TEST_F(ImageCalls, CopyRect_IsLimitedByTheClipList) {
  init(1, 64, 40);
  uint32_t cl = cvnAllocCL(1), list = cvnAllocBuffer(16).off;
  const int32_t rects[12] = {1, 0, 0, 0, 11, 12, 15, 16, 11, 12, 15, 16};
  std::memcpy(pc::ptr<int32_t>(list), rects, sizeof rects);
  ASSERT_EQ(cvnSetCL(rc, cl, list), 1);
  const CopyCase c{8, 8, 10, 11, 9, 9};
  fillScreen();
  std::vector<uint32_t> want = copied(screen(), pitch, c, 11, 12, 15, 16);
  cvnCopyRect(c.sx, c.sy, c.dx, c.dy, c.w, c.h, kImageAllPlanes);
  EXPECT_EQ(screen(), want);
}

TEST_F(ImageCalls, ScreenCopy_MovingDownAndRight_RunsFromTheBottomRight) {
  init(1, 64, 40);
  card.log().enable(0x1C00, 0x1DFF);
  card.log().clear();
  cvnCopyRect(10, 10, 12, 20, 5, 5, kImageAllPlanes);
  auto w = card.log().writes(0x1C00, 0x1DFF);
  const uint32_t s = 10 + 0 + 64 * 14;
  const std::vector<std::pair<uint32_t, uint32_t>> tail = {
      {0x1C74, uint32_t(-64)}, {0x1C58, 5}, {0x1CA8, 12}, {0x1CAC, 16}, {0x1C90, 24},
      {0x1C5C, 5},             {0x1C60, s}, {0x1D6C, s + 4}};
  ASSERT_GE(w.size(), tail.size());
  EXPECT_EQ(std::vector(w.end() - long(tail.size()), w.end()), tail);
}

// Raster operations that read the screen are honoured; the four others copy.
TEST_F(ImageCalls, ScreenCopy_RasterOperation_XorHonouredClearStillCopies) {
  init(0, 64, 40);
  const CopyCase c{0, 0, 20, 20, 8, 8};
  for (uint16_t rop : {uint16_t(6), uint16_t(0)}) {
    post([&](uint32_t q) { return cvnMakeSetRasterOp(q, rc, rop); });
    fillScreen();
    std::vector<uint32_t> before = screen(), want = copied(before, pitch, c);
    if (rop == 6)
      for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) want[(20 + r) * pitch + 20 + k] ^= before[(20 + r) * pitch + 20 + k];
    card.log().enable(0x1C00, 0x1C00);
    card.log().clear();
    cvnCopyRect(c.sx, c.sy, c.dx, c.dy, c.w, c.h, kImageAllPlanes);
    EXPECT_EQ(screen(), want) << "rop " << rop;
    ASSERT_FALSE(card.log().writes(0x1C00, 0x1C00).empty());
    EXPECT_EQ(card.log().writes(0x1C00, 0x1C00).front().second, rop == 6 ? 0x0C060018u : 0x0C0C0008u);
  }
}

// A plane copy sets the destination's pixels to the colour where the source has the plane's bit and
// leaves the others.
TEST_F(ImageCalls, PlaneCopy_ExpandsOneSourceBitToTheColour) {
  init(0, 64, 40);
  const uint32_t fg = ctx().colorPixel & 0xFF;
  fillScreen();
  std::vector<uint32_t> want = screen();
  for (int r = 0; r < 6; ++r)
    for (int k = 0; k < 7; ++k)
      if (want[(2 + r) * pitch + 3 + k] & 0x10) want[(20 + r) * pitch + 30 + k] = fg;
  cvnCopyRect(3, 2, 30, 20, 7, 6, 4);
  EXPECT_EQ(screen(), want);
}

// Which set-ups run an OpSync in front (the run marker and the idle wait) and which set-ups are skipped.
TEST_F(ImageCalls, Synchronisation_FollowsEachCallsListOfSetups) {
  init(0, 64, 40);
  uint32_t image = m.heap().alloc(64);
  card.log().enable(0x1C00, 0x1E18);
  auto step = [&](auto call) {
    card.log().clear();
    call();
    bool synced = !card.log().writes(0x1E18, 0x1E18).empty();
    bool setUp = !card.log().writes(0x1C00, 0x1C00).empty();
    return std::pair{synced, setUp};
  };
  engine().setupId = kOpPolyline;  // a polyline packet ran
  EXPECT_EQ(step([] { cvnCopyRect(0, 0, 10, 10, 4, 4, kImageAllPlanes); }), std::pair(true, true));
  EXPECT_EQ(step([] { cvnCopyRect(0, 0, 20, 10, 4, 4, kImageAllPlanes); }), std::pair(false, false));
  EXPECT_EQ(step([&] { cvnPutImage(0, 0, 4, 4, kImageOwnFormat, image); }), std::pair(false, true));
  // Every put reloads the RC and repeats its set-up.
  EXPECT_EQ(step([&] { cvnPutImage(0, 0, 4, 4, kImageOwnFormat, image); }), std::pair(false, true));
  EXPECT_EQ(step([&] { cvnPutImage(0, 0, 8, 4, kImageMono, image); }), std::pair(false, true));
  EXPECT_EQ(step([] { cvnCopyRect(0, 0, 10, 10, 4, 4, kImageAllPlanes); }), std::pair(true, true));
  EXPECT_EQ(step([&] { cvnGetImage(0, 0, 4, 4, kImageAllPlanes, image); }), std::pair(false, true));
}

TEST_F(ImageCalls, RefusedArguments_TouchNeitherTheCardNorTheSetup) {
  init(0, 64, 40);
  uint32_t image = m.heap().alloc(64);
  engine().setupId = kOpPolyline;
  card.log().enable_all();
  card.log().clear();
  cvnPutImage(0, 0, 4, 0, kImageOwnFormat, image);
  cvnPutImage(0, 0, 0, 4, kImageOwnFormat, image);
  cvnPutImage(0, 0, 4, 4, 8, image);  // no plane 8 at 8 bits
  cvnPutImage(0, 0, 4, 4, 0xFFFC, image);
  cvnPutImage(0, 0, 4, 4, kImageOwnFormat, 0);
  cvnPutImage(0, 0, 100, 100, kImageOwnFormat, image);  // larger than the caller's block
  cvnCopyRect(0, 0, 4, 4, 4, 4, 8);
  cvnCopyRect(0, 0, 4, 4, 0, 4, kImageAllPlanes);
  cvnGetImage(0, 0, 4, 4, 0xFFFE, image);
  cvnGetImage(0, 0, 100, 100, kImageAllPlanes, image);
  EXPECT_TRUE(card.log().entries().empty());
  EXPECT_EQ(engine().setupId, kOpPolyline);
}

TEST_F(ImageCalls, GetImage_OnePlane_LeavesTheBufferAndMakesTheBoardsRcCurrent) {
  init(0, 64, 40);
  uint32_t image = m.heap().alloc(16);
  std::memset(pc::ptr<uint8_t>(image), 0x5A, 16);
  engine().currentRc = kNone;
  cvnGetImage(0, 0, 4, 4, 3, image);
  for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(*pc::ptr<uint8_t>(image + i), 0x5A);
  EXPECT_EQ(engine().currentRc, rc);
}

// The first chip revision reads row by row and reads a row again while the engine was still busy at
// its last dword; the read-timing word is back to normal afterwards.
TEST_F(ImageCalls, HostReadByRows_RevisionZero_RepeatsABusyRowAndRestoresTheReadTiming) {
  init(0, 64, 40);
  fillScreen();
  const std::vector<uint32_t> px = screen();
  card.script().push(0x1E48, {0x5E3C0900});
  card.script().push(0x1E50, {0x00000400});
  card.script().push(0x1E16, {1, 1, 1, 1, 1, 0});  // busy when the first row's last dword is due
  Guarded dst = guarded(7 * 3, 1);
  card.log().enable(0x1C08, 0x1C08);
  card.log().clear();
  cvnGetImage(5, 2, 7, 3, kImageAllPlanes, dst.at);
  for (uint32_t i = 0; i < 21; ++i) ASSERT_EQ(*pc::ptr<uint8_t>(dst.at + i), px[(2 + i / 7) * pitch + 5 + i % 7]) << i;
  EXPECT_TRUE(guardsIntact(dst));
  EXPECT_EQ(card.script().pending(0x1E16), 0u);
  const std::vector<std::pair<uint32_t, uint32_t>> timing = {{0x1C08, 0xC4001000}, {0x1C08, 0xC4001110}};
  EXPECT_EQ(card.log().writes(0x1C08, 0x1C08), timing);
}

// An image that ends where an inaccessible page begins: any access past the image's last byte faults.
TEST_F(ImageCalls, ImageEndingAtAnInaccessiblePage_IsReadAndWrittenOnlyWithinItself) {
  struct Case {
    int16_t x;
    uint16_t w, h;
  };
  const Case shapes[] = {{4, 20, 3}, {2, 10, 2}, {4, 6, 3}, {1, 5, 1}, {0, 33, 5}, {0, 200, 2}, {3, 24, 4}};
  for (uint8_t d : {0, 1, 2}) {
    init(d);
    const uint32_t block = m.heap().alloc(8192, 4096), fence = block + 4096;
    ASSERT_NE(block, 0u);
    ASSERT_EQ(mprotect(pc::ptr<uint8_t>(fence), 4096, PROT_NONE), 0);
    for (const Case& c : shapes)
      for (uint16_t format : {kImageOwnFormat, kImageRgb, kImageMono, uint16_t(3)}) {
        uint32_t at = fence - uint32_t(imageBytes(d, c.w, c.h, format));
        cvnPutImage(c.x, 1, c.w, c.h, format, at);
        if (format == kImageOwnFormat) cvnGetImage(c.x, 1, c.w, c.h, kImageAllPlanes, at);
      }
    ASSERT_EQ(mprotect(pc::ptr<uint8_t>(fence), 4096, PROT_READ | PROT_WRITE), 0);
    m.heap().free(block);
  }
}

// After the library's own start-up in the 640x400 16-bit double-buffered mode: a full-screen own-format
// background, an RGB gradient, an own-format image at a lead-in position, a one-bit image in the colour
// and an overlapping copy are drawn into the back buffer and flipped; the shown picture and a read of
// it match a model, and the picture is written out as a PNG.
TEST(ImageCallsStartUp, ImagesAndACopyDrawnAndFlipped_ShowTheModelsPicture) {
  modetest::ModeMachine mm("reference");
  pc::Machine& m = mm.bm.m;
  ASSERT_NE(mm.table, nullptr);
  ASSERT_EQ(cvnSelectHw(&mm.table[0]), 1);
  HwMode* mode = modetest::ModeMachine::find(640, 400, 16, 0x10, 1);
  ASSERT_NE(mode, nullptr);
  ASSERT_EQ(cvnSelectHwMode(mode), 1);
  ASSERT_EQ(cvnSetDisplayMode(mode, 0x10001), 1);
  const uint32_t rc = cvnAllocRC(), list = cvnAllocBuffer(64).off;
  cvnSelectRC(rc);
  uint32_t p = list;
  p += cvnMakeSelectBuffers(p, rc, 1, 2);
  p += cvnMakeSetColor(p, rc, 1.0f, 0.0f, 0.0f);
  cvnMakeEnd(p);
  ASSERT_EQ(cvnPostBuffer(list, pc::kFlatData), 1);

  constexpr int W = 640, H = 400;
  auto rgb555 = [](uint32_t r, uint32_t g, uint32_t b) { return uint16_t((r >> 3) << 10 | (g >> 3) << 5 | b >> 3); };
  std::vector<uint16_t> model(size_t(W) * H);
  // Own-format background: diagonal bands.
  const uint32_t back = m.heap().alloc(W * H * 2);
  for (int i = 0; i < W * H; ++i) {
    int x = i % W, y = i / W;
    model[size_t(i)] = rgb555(uint32_t((x + y) % 64) * 4, 40, uint32_t(y % 50) * 5);
  }
  std::memcpy(pc::ptr<uint8_t>(back), model.data(), W * H * 2);
  cvnPutImage(0, 0, W, H, kImageOwnFormat, back);
  // RGB gradient.
  const uint32_t grad = m.heap().alloc(200 * 100 * 4);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) {
      uint32_t r = uint32_t(x * 255 / 199), g = uint32_t(y * 255 / 99), b = 128;
      wr32(grad + uint32_t(y * 200 + x) * 4, r << 16 | g << 8 | b);
      model[size_t(30 + y) * W + size_t(20 + x)] = rgb555(r, g, b);
    }
  cvnPutImage(20, 30, 200, 100, kImageRgb, grad);
  // Own-format tile at an x that takes the lead-in dword.
  const uint32_t tile = m.heap().alloc(64 * 48 * 2);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      uint16_t v = ((x / 8 + y / 8) % 2) ? rgb555(255, 255, 255) : rgb555(0, 0, 255);
      wr16(tile + uint32_t(y * 64 + x) * 2, v);
      model[size_t(40 + y) * W + size_t(302 + x)] = v;
    }
  cvnPutImage(302, 40, 64, 48, kImageOwnFormat, tile);
  // One-bit image: a ring in the RC colour; clear bits leave the background.
  const uint32_t ring = m.heap().alloc(40 * 20 / 8);
  std::memset(pc::ptr<uint8_t>(ring), 0, 40 * 20 / 8);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      int dx = x - 20, dy = 2 * (y - 10), d = dx * dx + dy * dy;
      if (d < 300 || d > 400) continue;
      uint32_t k = uint32_t(y * 40 + x), at = ring + (k / 32) * 4;
      wr32(at, rd32(at) | 1u << (31 - k % 32));
      model[size_t(200 + y) * W + size_t(400 + x)] = rgb555(255, 0, 0);
    }
  cvnPutImage(400, 200, 40, 20, kImageMono, ring);
  // Overlapping copy down and right.
  const std::vector<uint16_t> before = model;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x) model[size_t(50 + y) * W + size_t(50 + x)] = before[size_t(30 + y) * W + size_t(20 + x)];
  cvnCopyRect(20, 30, 50, 50, 100, 60, kImageAllPlanes);

  p = list;
  p += cvnMakeSelectBuffers(p, rc, 2, 1);
  cvnMakeEnd(p);
  ASSERT_EQ(cvnPostBuffer(list, pc::kFlatData), 1);
  const pc::Frame frame = m.display().current();
  ASSERT_EQ(frame.width, W);
  ASSERT_EQ(frame.height, H);
  std::filesystem::create_directories("vrek_test_output");
  EXPECT_TRUE(pc::write_png("vrek_test_output/image_calls_startup.png", frame));
  auto expand = [](uint32_t c) { return c << 3 | c >> 2; };
  int wrong = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint32_t v = model[size_t(y) * W + size_t(x)];
      wrong += frame.pixel(x, y) != (expand(v >> 10 & 31) << 16 | expand(v >> 5 & 31) << 8 | expand(v & 31));
    }
  EXPECT_EQ(wrong, 0);

  const uint32_t readBack = m.heap().alloc(151 * 90 * 2);
  cvnGetImage(41, 40, 151, 90, kImageAllPlanes, readBack);
  int misread = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 151; ++x) misread += rd16(readBack + uint32_t(y * 151 + x) * 2) != model[size_t(40 + y) * W + size_t(41 + x)];
  EXPECT_EQ(misread, 0);
  EXPECT_EQ(mm.card().diag().unexpected(), 0u);
}

// One-bit images whose stream ends inside a word, with every bit set, in the colour and as plane loads
// after the library's own start-up: every pixel of each rectangle is drawn on the shown picture and
// nothing around it.
TEST(ImageCallsStartUp, OneBitImagesWithEveryBitSet_DrawEveryPixelMonoAndPlane) {
  modetest::ModeMachine mm("reference");
  pc::Machine& m = mm.bm.m;
  ASSERT_NE(mm.table, nullptr);
  ASSERT_EQ(cvnSelectHw(&mm.table[0]), 1);
  HwMode* mode = modetest::ModeMachine::find(640, 400, 16, 0x10, 1);
  ASSERT_NE(mode, nullptr);
  ASSERT_EQ(cvnSelectHwMode(mode), 1);
  ASSERT_EQ(cvnSetDisplayMode(mode, 0x10001), 1);
  const uint32_t rc = cvnAllocRC(), list = cvnAllocBuffer(64).off;
  cvnSelectRC(rc);
  uint32_t p = list;
  p += cvnMakeSetColor(p, rc, 1.0f, 0.0f, 0.0f);
  cvnMakeEnd(p);
  ASSERT_EQ(cvnPostBuffer(list, pc::kFlatData), 1);
  constexpr int W = 640, H = 400;
  const uint32_t black = m.heap().alloc(W * H * 2);
  std::memset(pc::ptr<uint8_t>(black), 0, W * H * 2);
  cvnPutImage(0, 0, W, H, kImageOwnFormat, black);

  struct Shape {
    uint16_t w, h;
  };
  const Shape shapes[] = {{10, 10}, {8, 3}, {20, 10}, {130, 3}, {32, 5}};
  constexpr uint16_t kPlane = 4;
  std::vector<uint16_t> model(size_t(W) * H, 0);
  int16_t x = 4;
  for (const Shape& s : shapes) {
    const uint32_t bytes = (uint32_t(s.w) * s.h + 31) / 32 * 4;  // whole words
    const uint32_t image = m.heap().alloc(bytes);
    std::memset(pc::ptr<uint8_t>(image), 0xFF, bytes);
    cvnPutImage(x, 20, s.w, s.h, kImageMono, image);
    cvnPutImage(x, 200, s.w, s.h, kPlane, image);
    for (int r = 0; r < s.h; ++r)
      for (int c = 0; c < s.w; ++c) {
        model[size_t(20 + r) * W + size_t(x + c)] = 0x7C00;  // red in 5-5-5
        model[size_t(200 + r) * W + size_t(x + c)] = 1u << kPlane;
      }
    x = int16_t(x + s.w + 6);
  }

  const pc::Frame frame = m.display().current();
  ASSERT_EQ(frame.width, W);
  ASSERT_EQ(frame.height, H);
  auto expand = [](uint32_t c) { return c << 3 | c >> 2; };
  int wrong = 0;
  for (int y = 0; y < H; ++y)
    for (int xx = 0; xx < W; ++xx) {
      const uint32_t v = model[size_t(y) * W + size_t(xx)];
      const uint32_t want = expand(v >> 10 & 31) << 16 | expand(v >> 5 & 31) << 8 | expand(v & 31);
      if (frame.pixel(xx, y) != want) {
        if (++wrong <= 5) ADD_FAILURE() << "pixel " << xx << "," << y << " is " << std::hex << frame.pixel(xx, y);
      }
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(mm.card().diag().unexpected(), 0u);
}

}  // namespace image_transfer_test
}  // namespace vrek
