// The KVX device on a board of the first chip class, whose two display buffers share every pixel (one
// per half): the shown picture of its frames and shows, and text written into both buffers.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/font8x8.h"
#include "orvane/devices/kvx_control.h"
#include "orvane/devices/kvx_device_test_support.h"

namespace orvane::kvx::testing {
namespace kvx_device_halves_test {

using Lines = std::vector<std::string>;

constexpr int kWidth = 640, kHeight = 480;
// 640-wide modes take the setup image's 640 x 400 timing, so 400 of the mode's 480 lines are shown.
constexpr int kShownLines = 400;

// The board the library finds as a first-class chip (revision 0, its own RAMDAC, the double-buffer
// window), with the mode stand-in that gives it a depth mode without buffer flags.
class KvxHalfPixelBoard : public KvxDeviceTest {
 public:
  std::string card() const override { return "ISA0"; }
  KvxHalfPixelBoard() { config.set("capture.frames", "all"); }
  void SetUp() override {
    KvxDeviceTest::SetUp();
    vrek::BoardRoutines r = vrek::boards().routines;
    r.filterModeList = offerUnflaggedDepthMode;
    vrek::InstallBoardRoutines(r);
    ASSERT_EQ(open(kWidth, kHeight, 16), 1);
    ASSERT_EQ(device().halfPixelBuffers, 1);
    take();
  }

  // The picture on the card now, and the one the machine captured at the card's last present, after
  // the time of two frames.
  pc::Frame shown() { return machine->display().current(); }
  pc::Frame captured() {
    machine->advance_to(machine->clock().now() + pc::ms_to_ticks(30));
    return machine->frames().empty() ? pc::Frame{} : machine->frames().rbegin()->second;
  }
  uint64_t presents() const { return machine->display().presents(); }

  OvCamera camera = makeCamera({0, 0, kWidth, kHeight}, 0x20406000);
  // A frame cleared inside `clear` with one flat quad (when given), not yet shown.
  void frame(const OvScreenRect& clear, std::optional<std::array<int32_t, 4>> quad = {}) {
    OvKvxBeginUpdate(&camera);
    OvKvxClearRect(&camera, &clear);
    if (quad) {
      const auto& q = *quad;
      TestPolygon p({{q[0], q[1]}, {q[2], q[1]}, {q[2], q[3]}, {q[0], q[3]}}, 0xFF800000);
      OvKvxDrawFlatNoDepth(p.get());
    }
    OvKvxEndUpdate(&camera);
  }
  void show() {
    const OvScreenRect all{0, 0, kWidth, kHeight};
    OvKvxShow(&camera, &all, nullptr);
  }
  void lastShow() {
    const OvScreenRect none{0, 0, 0, 0};
    OvKvxShow(&camera, &none, nullptr);
  }
};

// Each half holds a 3:3:2 colour; the card shows it with every channel widened by repeating its bits.
constexpr uint32_t kQuad = 0xFF9200;        // (252, 132, 4): the byte 0xF0
constexpr uint32_t kBackground = 0x244955;  // (0x20, 0x40, 0x60): the byte 0x29

TEST_F(KvxHalfPixelBoard, Frames_AreCapturedInTurnFromTheirHalves_OnlyAfterTheirShow_AndTwoShowsFlipOnce) {
  const OvScreenRect all{0, 0, kWidth, kHeight};
  // The freshly set mode shows black, which captures skip: frames count from the first picture.
  pc::Frame f = shown();
  ASSERT_EQ(f.width, kWidth);
  ASSERT_EQ(f.height, kShownLines);
  for (int y = 0; y < kShownLines; y += 9)
    for (int x = 0; x < kWidth; x += 9) ASSERT_EQ(f.pixel(x, y), 0u) << x << "," << y;  // both halves black
  EXPECT_TRUE(captured().rgb.empty());

  frame(all, std::array<int32_t, 4>{10, 10, 50, 30});
  EXPECT_EQ(shown().pixel(20, 20), 0u);  // drawn into the hidden half
  EXPECT_TRUE(captured().rgb.empty());
  const uint64_t before = presents();
  show();
  f = captured();
  EXPECT_EQ(presents(), before + 1);
  EXPECT_EQ(f.pixel(10, 10), kQuad);
  EXPECT_EQ(f.pixel(49, 29), kQuad);
  EXPECT_EQ(f.pixel(50, 29), kBackground);
  EXPECT_EQ(f.pixel(49, 30), kBackground);
  EXPECT_EQ(f.pixel(639, 399), kBackground);
  take();
  lastShow();
  EXPECT_EQ(take(), Lines{});  // the second show of the frame posts nothing
  EXPECT_EQ(captured().pixel(20, 20), kQuad);
  EXPECT_EQ(presents(), before + 1);  // and the card has nothing new to present

  frame(all, std::array<int32_t, 4>{100, 40, 150, 90});
  f = captured();  // still the first frame
  EXPECT_EQ(f.pixel(20, 20), kQuad);
  EXPECT_EQ(f.pixel(120, 60), kBackground);
  show();
  lastShow();
  f = captured();
  EXPECT_EQ(f.pixel(20, 20), kBackground);  // only the first frame drew there
  EXPECT_EQ(f.pixel(100, 40), kQuad);
  EXPECT_EQ(f.pixel(149, 89), kQuad);
  EXPECT_EQ(f.pixel(150, 89), kBackground);

  // The third frame goes back into the first frame's half, cleared.
  frame(all);
  show();
  f = captured();
  EXPECT_EQ(f.pixel(20, 20), kBackground);
  EXPECT_EQ(f.pixel(120, 60), kBackground);
  EXPECT_EQ(kvxCard().diag().unexpected(), 0u);
}

// Text at (300, 200) while the frames clear only `clear` of the camera's viewport: the character is
// shown at once, in its colour, from both buffers in turn, and characters without a glyph clear the
// cell in both. `beside` is what the screen shows left of the cell.
void expectTextInBothBuffers(KvxHalfPixelBoard& t, OvScreenRect viewport, OvScreenRect clear,
                             uint32_t beside) {
  t.camera = makeCamera(viewport, 0x20406000);
  const OvScreenRect all{0, 0, viewport.w, viewport.h};
  for (int i = 0; i < 2; ++i) {  // both buffers hold the background inside the viewport
    t.frame(all);
    t.show();
  }
  // Red 0xFF, green 0xC0, blue 0x40: the 3:3:2 byte 0xF9.
  const uint32_t colour = 0x0040C0FF, colourShown = 0xFFDB55;
  auto draw = [&](uint8_t character) {
    uint32_t block[4] = {300, 200, character, colour};
    return OvDeviceControl(OvCtlDrawChar, 0, block);
  };
  auto expectCell = [&](const common::FontGlyph& glyph, uint32_t want, const char* when) {
    const pc::Frame f = t.shown();
    expectGlyph([&](int x, int y) { return f.pixel(x, y); }, 300, 200, glyph, want, 0, when);
    EXPECT_EQ(f.pixel(299, 200), beside) << when;
    EXPECT_EQ(f.pixel(viewport.x + viewport.w - 1, viewport.y), kBackground) << when;  // the viewport
  };
  const common::FontGlyph& a = *common::Font8x8Glyph('A');
  ASSERT_EQ(draw('A'), 1);
  expectCell(a, colourShown, "drawn");
  for (const char* when : {"first flip", "second flip"}) {
    t.frame(clear, std::array<int32_t, 4>{10, 10, 50, 30});
    t.show();
    expectCell(a, colourShown, when);
  }
  for (uint8_t character : {uint8_t(31), uint8_t(200)}) {
    ASSERT_EQ(draw('A'), 1);
    ASSERT_EQ(draw(character), 1);
    expectCell(common::FontGlyph{0, 0}, 0, "no glyph");
    t.frame(clear);
    t.show();
    expectCell(common::FontGlyph{0, 0}, 0, "no glyph, flipped");
  }
  EXPECT_EQ(t.kvxCard().diag().unexpected(), 0u);
}

TEST_F(KvxHalfPixelBoard, Text_IsShownFromBothBuffersInItsColour_WhenTheFramesClearPartOfTheScreen) {
  expectTextInBothBuffers(*this, {0, 0, kWidth, kHeight}, {0, 0, kWidth, 100}, kBackground);
}

TEST_F(KvxHalfPixelBoard, Text_IsShownFromBothBuffersInItsColour_BesideASmallerViewport) {
  expectTextInBothBuffers(*this, {100, 50, 200, 100}, {0, 0, 200, 100}, 0);
}

}  // namespace kvx_device_halves_test
}  // namespace orvane::kvx::testing
