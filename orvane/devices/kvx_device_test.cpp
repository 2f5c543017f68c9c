// The KVX device's open and close, its frame cycle on the reference board (packet lists and the
// shown picture), raster conversion, backdrops and its colour format.
#include <vector>

#include "orvane/devices/kvx_device_test_support.h"
#include "orvane/image.h"
#include "vrek/hw_modes.h"
#include "vrek/register_window.h"

namespace orvane::kvx::testing {
namespace kvx_device_test {

using Lines = std::vector<std::string>;

// A 5:5:5 channel as the reference board's scan-out shows it (expanded to 8 bits).
uint32_t shown555(uint32_t r, uint32_t g, uint32_t b) {
  auto e = [](uint32_t c) { return (c >> 3) << 3 | (c >> 3) >> 2; };
  return e(r) << 16 | e(g) << 8 | e(b);
}

Lines openLists() {
  Lines l = {"clip @frame viewport 0 0 1 1",
             "clip @frame screen 0 0 639 399",
             "clip @clear clear 0 0 639 399",
             // The first free region, grown by the depth buffer right below it.
             "clip @transfer transfer 0 800 639 2037",
             "SelectBuffers 1 2 @frame",
             "SelectBuffers 1 2 @clear",
             "SelectBuffers 1 1 @half1",
             "SelectBuffers 1 2 @half2",
             "SetZBuffer 1 mode 1 @frame",
             "Clear 1 rgb 0 0 0 depth 1 @frame",
             "SelectBuffers 2 1 @frame",
             "Clear 1 rgb 0 0 0 depth 1 @frame",
             "SelectBuffers 1 2 @frame",
             "SetNoRetraceWait 1 @frame",
             "SetNoRetraceWait 1 @clear"};
  if (kPageCopyBuild) {
    l.push_back("SetNoRetraceWait 1 @half1");
    l.push_back("SetNoRetraceWait 1 @half2");
  }
  return l;
}

TEST_F(KvxDeviceTest, Open_PostsBothBuffersBlackAndTheDrawnBufferSelected) {
  ASSERT_EQ(open(640, 400, 16), 1);
  EXPECT_EQ(take(), openLists());
  const KvxDeviceState& k = device();
  EXPECT_EQ(k.halfPixelBuffers, 0);
  EXPECT_EQ(k.pageCopyBuffers, 0);
  EXPECT_EQ(k.shownBuffer, 1);
  EXPECT_EQ(k.drawnBuffer, 2);
  EXPECT_EQ(k.backBufferOffset.x, 0);
  EXPECT_EQ(k.backBufferOffset.y, 400);  // the second display buffer's first line
  EXPECT_EQ(k.cursor.present, 1);
  const OvDevice& d = *OvGetDevice();
  EXPECT_EQ(d.rasterDepth, 16);
  EXPECT_EQ(d.shadeLevels, 32);
  EXPECT_EQ(d.maxPolygonVertices, 32);
  const pc::Frame f = machine->display().current();
  ASSERT_EQ(f.width, 640);
  ASSERT_EQ(f.height, 400);
  for (int y = 0; y < 400; y += 7)
    for (int x = 0; x < 640; x += 7) ASSERT_EQ(f.pixel(x, y) & 0xFFFFFF, 0u) << x << "," << y;
}

TEST_F(KvxDeviceTest, Options_KeepTheirValuesForTheNextOpen_AndUnknownCodesFailTheLibraryOpen) {
  ASSERT_EQ(open(640, 400, 16), 1);
  OvClose();
  // No options: the sizes of the last open.
  ASSERT_EQ(OvOpen("KVX", nullptr, 0, nullptr), 1);
  EXPECT_EQ(device().settings.screenWidth, 640);
  EXPECT_EQ(OvGetDevice()->rasterDepth, 16);
  OvClose();
  std::array<OvOpenOption, 3> accepted{{{2, 77}, {3, -1}, {1004, 5}}};
  ASSERT_EQ(OvOpen("KVX", nullptr, 3, accepted.data()), 1);
  for (const OvOpenOption& o : accepted) EXPECT_EQ(o.code, OvOptionAccepted);
  OvClose();
  std::array<OvOpenOption, 1> unknown{{{1005, 1}}};
  EXPECT_EQ(OvOpen("KVX", nullptr, 1, unknown.data()), 0);
  EXPECT_EQ(OvGetError(), OvErrOptionRefused);
}

TEST_F(KvxDeviceTest, OpenWithoutOptions_AsksForEightHundredBySixHundredAtEightBits) {
  ASSERT_EQ(OvOpenNoOptions("KVX", nullptr), 1);
  EXPECT_EQ(device().hardwareMode->width, 800);
  EXPECT_EQ(device().hardwareMode->height, 600);
  EXPECT_EQ(device().hardwareMode->depth, 8);
  EXPECT_EQ(device().hardwareMode->flags, 0x10);
  // At 8 bits a backdrop copy lands 1 MB beyond its position: the second buffer starts on line 600.
  EXPECT_EQ(device().backBufferOffset.y, 599);
  EXPECT_EQ(device().backBufferOffset.x, 0x100000 - 800 * 599);
}

TEST_F(KvxDeviceTest, Close_FreesEverythingTheOpenTook_AndAFailedOpenKeepsNothing) {
  ASSERT_EQ(open(640, 400, 16), 1);
  OvClose();
  const size_t before = liveBlocks();
  ASSERT_EQ(open(640, 400, 16), 1);
  OvClose();
  EXPECT_EQ(device().shadeTable, nullptr);
  EXPECT_EQ(liveBlocks(), before);
  // No mode of this size: the open fails without an error of its own, the table is gone again.
  EXPECT_EQ(open(123, 45, 16), 0);
  EXPECT_EQ(OvGetError(), 0);
  EXPECT_EQ(device().shadeTable, nullptr);
}

TEST_F(KvxDeviceTest, FailedShadeTable_RecordsNoMemoryAndFailsTheOpen) {
  machine->faults().heap.fail_if([](uint32_t size) { return size == sizeof(ShadeTable); });
  EXPECT_EQ(open(640, 400, 16), 0);
  EXPECT_EQ(OvGetError(), OvErrNoMemory);
}

// Selects the mode as the library does during initialisation, then breaks the board's memory layout so
// that the device's own selection fails after it has left pass-through.
int selectThenBreakLayout(HwMode* m) {
  const int r = cvnSelectHwMode(m);
  vrek::boards().layout[size_t(vrek::currentIndex())] = 9;
  return r;
}

TEST_F(KvxDeviceTest, FailedModeSelection_RestoresTheNativeModeOfBeforeTheOpen) {
  vrek::BoardRoutines r = vrek::boards().routines;
  r.selectHwMode = selectThenBreakLayout;
  vrek::InstallBoardRoutines(r);
  EXPECT_EQ(open(640, 400, 16), 0);
  EXPECT_EQ(device().savedNativeMode, 0);
  EXPECT_EQ(cvnGetNativeMode(), 0);
  EXPECT_FALSE(kvxCard().active());  // the text console is shown again
}

TEST_F(KvxDeviceTest, EveryFailedAllocationOfTheOpen_FreesWhatTheOpenTook) {
  // The accelerator library keeps some blocks for the program's life once it has run.
  ASSERT_EQ(open(640, 400, 16), 1);
  OvClose();
  const size_t before = liveBlocks();
  for (uint64_t n = 1;; ++n) {
    machine->faults().heap.fail_nth(n);
    const int32_t ok = open(640, 400, 16);
    machine->faults().heap.clear();
    OvClose();
    EXPECT_EQ(liveBlocks(), before) << "allocation " << n;
    EXPECT_EQ(device().shadeTable, nullptr);
    if (ok) break;
    ASSERT_LT(n, 200u);
  }
}

// On a machine where the library has not run yet, each allocation of the first open fails in turn: the
// open fails (0), or goes on without what it could not have (the mouse), instead of ending the run with a
// guest fault; an open after it succeeds.
TEST_F(KvxDeviceTest, EveryFailedAllocationOfAFirstOpen_FailsTheOpenAndTheNextOneSucceeds) {
  int32_t failedOpens = 0;
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(::testing::Message() << "allocation " << n);
    OvClose();
    scope.reset();
    machine = std::make_unique<pc::Machine>(config);
    scope = std::make_unique<pc::Machine::Scope>(*machine);
    orvane::resetState();
    uint64_t allocations = 0;
    machine->faults().heap.fail_if([&](uint32_t) { return ++allocations == n; });
    int32_t ok = -1;
    EXPECT_NO_THROW(ok = open(640, 400, 16));
    machine->faults().heap.clear();
    if (allocations < n) {
      EXPECT_EQ(ok, 1) << "nothing failed";
      break;
    }
    EXPECT_TRUE(ok == 0 || ok == 1) << ok;
    failedOpens += ok == 0;
    OvClose();
    EXPECT_EQ(open(640, 400, 16), 1);
    ASSERT_LT(n, 200u);
  }
  EXPECT_GT(failedOpens, 0);
}

class KvxFrameTest : public KvxDeviceTest {
 protected:
  void SetUp() override {
    KvxDeviceTest::SetUp();
    ASSERT_EQ(open(640, 400, 16), 1);
    take();
  }
  // A frame: begin, clear the viewport, one flat quad, end.
  void frame(OvCamera& c, std::array<int32_t, 4> quad, uint32_t color) {
    OvKvxBeginUpdate(&c);
    const OvScreenRect all{0, 0, c.viewport.w, c.viewport.h};
    OvKvxClearRect(&c, &all);
    TestPolygon p({{quad[0], quad[1]}, {quad[2], quad[1]}, {quad[2], quad[3]}, {quad[0], quad[3]}}, color);
    OvKvxDrawFlatNoDepth(p.get());
    OvKvxEndUpdate(&c);
  }
};

TEST_F(KvxFrameTest, FrameAndShow_PostTheirListsAndTwoShowsFlipOnce) {
  OvCamera c = makeCamera({100, 50, 200, 100}, 0x20406000);
  frame(c, {10, 10, 50, 30}, 0xFF800000);
  const std::string bg = "Clear 1 rgb " + num(float(0x20 * 0.00392156862745098)) + " " +
                         num(float(0x40 * 0.00392156862745098)) + " " + num(float(0x60 * 0.00392156862745098)) +
                         " depth 1 @clear";
  EXPECT_EQ(take(), (Lines{"clip @frame viewport 100 50 299 149", "SetZBuffer 1 mode 1 @frame",
                           "SetMaterial 0 0 0 0 0 0 0 0 0 0 0 0 0 1 @frame", "clip @clear clear 100 50 299 149", bg,
                           "SetZBuffer 0 mode 1 @frame", "Triangles 2 @frame", "Sync"}));
  const OvScreenRect none{0, 0, 0, 0}, run{0, 0, 200, 100};
  OvKvxShow(&c, &run, nullptr);
  OvKvxShow(&c, &none, nullptr);
  EXPECT_EQ(take(), (Lines{"SelectBuffers 2 1 @frame", "SelectBuffers 2 1 @clear"}));
  // Showing again without a new frame changes nothing.
  OvKvxShow(&c, &run, nullptr);
  EXPECT_EQ(take(), Lines{});
  frame(c, {100, 40, 150, 90}, 0x00F80000);
  take();
  OvKvxShow(&c, &run, nullptr);
  EXPECT_EQ(take(), (Lines{"SelectBuffers 1 2 @frame", "SelectBuffers 1 2 @clear"}));
}

TEST_F(KvxFrameTest, SecondFrame_ShowsOnlyWhatItDrew) {
  OvCamera c = makeCamera({100, 50, 200, 100}, 0x20406000);
  const OvScreenRect run{0, 0, 200, 100};
  const uint32_t background = shown555(0x20, 0x40, 0x60);
  frame(c, {10, 10, 50, 30}, 0xFF800000);  // level 23: red 252, green 132, blue 4
  // Nothing is shown before the show.
  EXPECT_EQ(machine->display().current().pixel(120, 70), 0u);
  OvKvxShow(&c, &run, nullptr);
  pc::Frame f = machine->display().current();
  EXPECT_EQ(f.pixel(110, 60), shown555(252, 132, 4));   // the quad's first pixel
  EXPECT_EQ(f.pixel(149, 79), shown555(252, 132, 4));   // and its last
  EXPECT_EQ(f.pixel(150, 60), background);              // right of it
  EXPECT_EQ(f.pixel(110, 80), background);              // below it
  EXPECT_EQ(f.pixel(99, 60), 0u);                       // outside the viewport
  EXPECT_EQ(f.pixel(299, 149), background);
  EXPECT_EQ(f.pixel(300, 149), 0u);

  frame(c, {100, 40, 150, 90}, 0x00F80000);  // green 252
  OvKvxShow(&c, &run, nullptr);
  f = machine->display().current();
  EXPECT_EQ(f.pixel(110, 60), background);  // the first frame's quad is gone
  EXPECT_EQ(f.pixel(200, 90), shown555(4, 252, 4));
  EXPECT_EQ(f.pixel(249, 139), shown555(4, 252, 4));
  EXPECT_EQ(f.pixel(250, 139), background);
}

TEST_F(KvxFrameTest, Clears_AreRelativeToTheViewport_AndEmptyOnesPostNothing) {
  OvCamera c = makeCamera({100, 50, 200, 100}, 0xFF000000);
  OvKvxBeginUpdate(&c);
  take();
  const OvScreenRect empty{5, 5, 0, 10}, r{0, 0, 10, 10};
  OvKvxClearRect(&c, &empty);
  OvKvxClearDepthRect(&empty);
  EXPECT_EQ(take(), Lines{});
  OvKvxClearRect(&c, &r);
  OvKvxClearDepthRect(&r);
  EXPECT_EQ(take(), (Lines{"clip @clear clear 100 50 109 59", "Clear 1 rgb 1 0 0 depth 1 @clear",
                           "clip @clear clear 100 50 109 59", "Clear 2 rgb 0 0 0 depth 1 @clear"}));
}

TEST(KvxColor, PackAndUnpack_KeepTheHighByteOfEachComponent) {
  const uint16_t rgb[3] = {0xFFFF, 0x8000, 0};
  EXPECT_EQ(OvKvxPackColor(rgb), 0xFF800000u);
  uint16_t back[3];
  OvKvxUnpackColor(0xFF800000u, back);
  EXPECT_EQ(back[0], 0xFF00);
  EXPECT_EQ(back[1], 0x8000);
  EXPECT_EQ(back[2], 0);
}

// A 2 MB board: at 640 x 480 x 8 its two buffers are the halves of 16-bit cells.
class KvxTwoMegabyteTest : public KvxDeviceTest {
 protected:
  std::string card() const override { return "L7T9"; }
};

TEST_F(KvxTwoMegabyteTest, PageCopyBuffers_OnlyInTheSecondBuild_FlipBothHalvesAndRedrawWholeFrames) {
  ASSERT_EQ(open(640, 480, 8), 1);
  const KvxDeviceState& k = device();
  EXPECT_EQ(k.pageCopyBuffers, kPageCopyBuild ? 1 : 0);
  if (!kPageCopyBuild) {
    // The first build offsets backdrop copies into the second buffer's megabyte.
    EXPECT_EQ(k.backBufferOffset.y, 479);
    EXPECT_EQ(k.backBufferOffset.x, 0x100000 - 640 * 479);
    return;
  }
  EXPECT_EQ(k.backBufferOffset.x, 0);
  EXPECT_EQ(k.backBufferOffset.y, 0);
  const Lines opened = take();
  ASSERT_GE(opened.size(), 4u);
  EXPECT_EQ(opened[3], "clip @transfer transfer 0 960 639 1637");  // the first region, not grown at 8 bits
  EXPECT_EQ(Lines(opened.end() - 4, opened.end()),
            (Lines{"SetNoRetraceWait 1 @frame", "SetNoRetraceWait 1 @clear", "SetNoRetraceWait 1 @half1",
                   "SetNoRetraceWait 1 @half2"}));

  OvCamera c = makeCamera({0, 0, 640, 480}, 0x20406000);
  const OvScreenRect all{0, 0, 640, 480}, none{0, 0, 0, 0};
  auto frame = [&](std::array<int32_t, 4> q, uint32_t color) {
    OvKvxBeginUpdate(&c);
    OvKvxClearRect(&c, &all);
    TestPolygon p({{q[0], q[1]}, {q[2], q[1]}, {q[2], q[3]}, {q[0], q[3]}}, color);
    OvKvxDrawFlatNoDepth(p.get());
    OvKvxEndUpdate(&c);
    take();
    c.damage.fill(0);
    OvKvxShow(&c, &all, nullptr);
    OvKvxShow(&c, &none, nullptr);
  };
  frame({10, 10, 50, 30}, 0xFF800000);
  EXPECT_EQ(k.shownBuffer, 2);
  EXPECT_EQ(k.drawnBuffer, 1);
  pc::Frame f = machine->display().current();
  const uint32_t quad = f.pixel(20, 20), background = f.pixel(300, 300);
  EXPECT_NE(quad, background);
  EXPECT_EQ(f.pixel(49, 29), quad);
  EXPECT_EQ(f.pixel(50, 29), background);
  // The last show of the frame marks the whole viewport for the next frame.
  EXPECT_NE(c.damage[0], 0u);

  frame({100, 40, 150, 90}, 0xFF800000);
  EXPECT_EQ(k.shownBuffer, 1);
  EXPECT_EQ(k.drawnBuffer, 2);
  f = machine->display().current();
  EXPECT_EQ(f.pixel(20, 20), background);
  EXPECT_EQ(f.pixel(120, 60), quad);

  // The show's list: both half contexts clipped to the viewport and selected first.
  OvKvxBeginUpdate(&c);
  OvKvxEndUpdate(&c);
  take();
  OvKvxShow(&c, &all, nullptr);
  EXPECT_EQ(take(), (Lines{"clip @half1 viewport 0 0 639 479", "clip @half2 viewport 0 0 639 479",
                           "SelectBuffers 2 1 @half1", "SelectBuffers 2 2 @half2", "SelectBuffers 2 1 @frame",
                           "SelectBuffers 2 1 @clear"}));
  // The frame's last show flips nothing more, but still marks the viewport for a whole redraw.
  c.damage.fill(0);
  OvKvxShow(&c, &none, nullptr);
  EXPECT_EQ(take(), Lines{});
  EXPECT_NE(c.damage[0], 0u);
}

// A 24-bit image raster whose pixel (x, y) is `color(x, y)` (0x00RRGGBB).
template <class F>
OvRaster* image24(int32_t w, int32_t h, F color) {
  OvRaster* r = OvCreateRaster(w, h, 24);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t c = color(x, y);
      uint8_t* p = r->pixels + size_t(y) * size_t(r->stride) + 3 * size_t(x);
      p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c);
    }
  return r;
}

uint16_t pixel555(uint32_t c) { return uint16_t((c >> 19 & 31) << 10 | (c >> 11 & 31) << 5 | (c >> 3 & 31)); }
uint16_t devicePixel(const OvRaster* r, int32_t x, int32_t y) {
  uint16_t v;
  std::memcpy(&v, r->pixels + size_t(y) * size_t(r->stride) + 2 * size_t(x), 2);
  return v;
}

class KvxRasterTest : public KvxFrameTest {};

TEST_F(KvxRasterTest, Conversion_GoesThroughTheCardAndPacksTheRows) {
  auto color = [](int32_t x, int32_t y) { return uint32_t(x * 8) << 16 | uint32_t(y * 32) << 8 | 0x40u; };
  OvRaster* image = image24(5, 3, [&](int32_t x, int32_t y) { return x == 0 && y == 0 ? 0u : color(x, y); });
  OvRaster* d = OvKvxConvertRaster(image, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(take(), Lines{"clip @transfer transfer 0 800 639 2037"});
  EXPECT_EQ(d->depth, 16);
  EXPECT_EQ(d->stride, 10);  // packed, not rounded to 4 bytes
  EXPECT_EQ(devicePixel(d, 0, 0), 0);  // black: sent as 1, which is black in 5:5:5 too
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = (y == 0); x < 5; ++x) EXPECT_EQ(devicePixel(d, x, y), pixel555(color(x, y))) << x << "," << y;
  OvDestroyRaster(d);
  OvDestroyRaster(image);

  // Wider than the off-screen area: row by row in chunks of 512 through the 512 x 16 window.
  OvRaster* wide = image24(1100, 2, [](int32_t x, int32_t y) { return uint32_t(x & 0xFF) << 16 | uint32_t(y * 64) << 8; });
  d = OvKvxConvertRaster(wide, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(take(), Lines{"clip @transfer transfer 0 800 511 815"});
  EXPECT_EQ(d->stride, 2200);
  for (int32_t x : {1, 511, 512, 1023, 1024, 1099})
    for (int32_t y : {0, 1}) EXPECT_EQ(devicePixel(d, x, y), pixel555(uint32_t(x & 0xFF) << 16 | uint32_t(y * 64) << 8)) << x;
  OvDestroyRaster(d);
  OvDestroyRaster(wide);

  // A width of whole chunks ends each row with an empty one; an empty image transfers nothing.
  OvRaster* whole = image24(1024, 1, [](int32_t x, int32_t) { return uint32_t(x & 0xFF) << 8; });
  d = OvKvxConvertRaster(whole, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(devicePixel(d, 1023, 0), pixel555(0xFF00));
  OvDestroyRaster(d);
  OvDestroyRaster(whole);
  OvRaster* empty = OvCreateRaster(0, 0, 24);
  d = OvKvxConvertRaster(empty, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->width, 0);
  OvDestroyRaster(d);
  OvDestroyRaster(empty);
}

TEST_F(KvxRasterTest, FailedConversion_ReturnsNullAndKeepsNoRaster) {
  OvRaster* image = image24(8, 4, [](int32_t x, int32_t) { return uint32_t(x) << 16; });
  const size_t before = liveBlocks();
  // The 32-bit raster (record and pixels), then the device raster (record and pixels).
  for (uint64_t n = 1; n <= 4; ++n) {
    machine->faults().heap.fail_nth(n);
    EXPECT_EQ(OvKvxConvertRaster(image, 0), nullptr) << n;
    machine->faults().heap.clear();
    EXPECT_EQ(liveBlocks(), before) << n;
  }
  OvDestroyRaster(image);
}

TEST_F(KvxRasterTest, Backdrop_IsUploadedOnce_CopiedClippedToItsRectangle_AndNeverTakenForALaterRaster) {
  auto first = [](int32_t x, int32_t y) { return uint32_t(x * 4) << 16 | uint32_t(y * 8) << 8 | 0x80u; };
  auto second = [](int32_t x, int32_t y) { return uint32_t(y * 8) << 16 | uint32_t(0x80) << 8 | uint32_t(x * 4); };
  OvRaster* image = image24(64, 32, first);
  OvRaster* b = OvKvxConvertRaster(image, 0);
  ASSERT_NE(b, nullptr);
  OvCamera c = makeCamera({40, 20, 400, 300});
  c.backdrop = b;
  const OvScreenRect s{8, 4, 20, 10}, run{0, 0, 400, 300};
  auto draw = [&] {
    OvKvxBeginUpdate(&c);
    OvKvxDrawBackdrop(&c, &s, 100, 50);
    OvKvxEndUpdate(&c);
    OvKvxShow(&c, &run, nullptr);
  };
  auto expectShown = [&](auto color) {
    const pc::Frame f = machine->display().current();
    for (int32_t j = 0; j < 10; ++j)
      for (int32_t i = 0; i < 20; ++i) {
        const uint32_t want = color(8 + i, 4 + j);
        ASSERT_EQ(f.pixel(140 + i, 70 + j), shown555(want >> 16 & 0xFF, want >> 8 & 0xFF, want & 0xFF)) << i << "," << j;
      }
    EXPECT_EQ(f.pixel(139, 70), 0u);  // the clip list keeps the copy to its rectangle
    EXPECT_EQ(f.pixel(160, 70), 0u);
    EXPECT_EQ(f.pixel(140, 80), 0u);
  };
  take();
  draw();
  Lines l = take();
  // Uploaded into the off-screen area, then copied into the drawn buffer 400 lines below.
  EXPECT_EQ(Lines(l.begin() + 3, l.begin() + 5),
            (Lines{"clip @transfer transfer 0 800 639 2037", "clip @transfer transfer 140 470 159 479"}));
  expectShown(first);
  draw();
  l = take();
  EXPECT_EQ(l[3], "clip @transfer transfer 140 470 159 479");  // no upload this time
  EXPECT_EQ(l[4], "Sync");

  // A new raster in the old one's pixel block (as the heap gives it after a destroy): new pixels and
  // a device word of 0. It is uploaded again.
  OvRaster* image2 = image24(64, 32, second);
  OvRaster* b2 = OvKvxConvertRaster(image2, 0);
  std::memcpy(b->pixels, b2->pixels, size_t(b->stride) * size_t(b->height));
  b->deviceWord = 0;
  draw();
  expectShown(second);
  for (OvRaster* r : {image, b, image2, b2}) OvDestroyRaster(r);

  // A backdrop larger than the off-screen area is sent from memory every time.
  OvRaster* bigImage = image24(700, 4, first);
  OvRaster* big = OvKvxConvertRaster(bigImage, 0);
  c.backdrop = big;
  draw();
  EXPECT_EQ(device().cachedBackdrop, nullptr);
  OvDestroyRaster(big);
  OvDestroyRaster(bigImage);
}

TEST_F(KvxRasterTest, CameraImage_IsReadFromTheScreen) {
  OvCamera c = makeCamera({10, 20, 320, 200}, 0x20406000);
  const OvScreenRect all{0, 0, 320, 200};
  OvKvxBeginUpdate(&c);
  OvKvxClearRect(&c, &all);
  OvKvxEndUpdate(&c);
  OvKvxShow(&c, &all, nullptr);
  OvRaster* r = OvCreateRaster(400, 300, 16);
  ASSERT_EQ(OvKvxReadCameraImage(&c, r), r);
  EXPECT_EQ(r->width, 320);
  EXPECT_EQ(r->height, 200);
  EXPECT_EQ(r->stride, 640);
  EXPECT_EQ(devicePixel(r, 0, 0), pixel555(0x204060));
  EXPECT_EQ(devicePixel(r, 319, 199), pixel555(0x204060));
  OvDestroyRaster(r);
}

// The reference board as a chip of the first class: its buffers share every pixel, one per half.
class KvxHalfPixelTest : public KvxDeviceTest {
 protected:
  std::string card() const override { return "none"; }
  pc::kvx::KvxProfile profile = [] {
    pc::kvx::KvxProfile p = pc::kvx::reference_profile();
    p.name = "REF-CLASS0";
    p.chip_id = 0x5E3C0900;
    return p;
  }();
  void SetUp() override {
    KvxDeviceTest::SetUp();
    machine->attach_card(std::make_unique<pc::kvx::KvxCard>(*machine, profile));
    vrek::BoardRoutines r = vrek::boards().routines;
    r.filterModeList = offerUnflaggedDepthMode;
    vrek::InstallBoardRoutines(r);
  }
};

TEST_F(KvxHalfPixelTest, HalfPixelBuffers_FindAModeWithoutBufferFlags_AndDrawTheFramesIntoAlternateHalves) {
  ASSERT_EQ(open(640, 480, 16), 1);
  const KvxDeviceState& k = device();
  EXPECT_EQ(k.halfPixelBuffers, 1);
  EXPECT_EQ(k.pageCopyBuffers, 0);
  EXPECT_EQ(k.hardwareMode->flags, 0);  // the mode with two buffers is not taken on this board
  // The largest free region of full planes: between two of equal width the taller.
  EXPECT_EQ(k.offscreenArea, (OvScreenRect{0, 480, 640, 1158}));
  EXPECT_EQ(k.backBufferOffset.y, 0);
  Lines opened = take();
  ASSERT_GE(opened.size(), 4u);
  EXPECT_EQ(opened[3], "clip @transfer transfer 0 480 639 1637");

  OvCamera c = makeCamera({0, 0, 640, 480}, 0x20406000);
  const OvScreenRect all{0, 0, 640, 480}, none{0, 0, 0, 0};
  auto frame = [&](std::array<int32_t, 4> q, uint32_t color) {
    OvKvxBeginUpdate(&c);
    OvKvxClearRect(&c, &all);
    TestPolygon p({{q[0], q[1]}, {q[2], q[1]}, {q[2], q[3]}, {q[0], q[3]}}, color);
    OvKvxDrawFlatNoDepth(p.get());
    OvKvxEndUpdate(&c);
    take();
    OvKvxShow(&c, &all, nullptr);
    OvKvxShow(&c, &none, nullptr);
  };
  // Each 16-bit cell holds buffer 1's pixel in its low byte and buffer 2's in its high byte, each a
  // 3:3:2 colour.
  auto cell = [&](int x, int y) {
    const auto v = kvxCard().vram();
    const size_t at = size_t(y * 640 + x) * 2;
    return std::array<uint8_t, 2>{v[at], v[at + 1]};
  };
  const uint8_t quad = 0xF0, background = 0x29;  // (252, 132, 4) and (0x20, 0x40, 0x60)
  frame({10, 10, 50, 30}, 0xFF800000);
  const Lines shown = take();
  if (kPageCopyBuild)
    EXPECT_EQ(shown, (Lines{"clip @half1 viewport 0 0 639 479", "clip @half2 viewport 0 0 639 479",
                            "clip @clear screen 0 0 639 479", "SelectBuffers 2 1 @half1", "SelectBuffers 2 2 @half2",
                            "SelectBuffers 2 1 @frame", "SelectBuffers 2 1 @clear"}));
  else
    EXPECT_EQ(shown, (Lines{"clip @clear screen 0 0 639 479", "SelectBuffers 2 1 @frame", "SelectBuffers 2 1 @clear"}));
  EXPECT_EQ(pc::ptr<RenderContext>(k.frameContext)->bufferHalf, 1);
  // The first frame went into buffer 2; buffer 1 keeps the open's black.
  EXPECT_EQ(cell(20, 20), (std::array<uint8_t, 2>{0, quad}));
  EXPECT_EQ(cell(49, 29), (std::array<uint8_t, 2>{0, quad}));
  EXPECT_EQ(cell(50, 29), (std::array<uint8_t, 2>{0, background}));

  frame({100, 40, 150, 90}, 0xFF800000);
  EXPECT_EQ(k.shownBuffer, 1);
  EXPECT_EQ(k.drawnBuffer, 2);
  EXPECT_EQ(pc::ptr<RenderContext>(k.frameContext)->bufferHalf, 2);
  // The second frame went into buffer 1 without the first frame's quad; buffer 2 still has it.
  EXPECT_EQ(cell(20, 20), (std::array<uint8_t, 2>{background, quad}));
  EXPECT_EQ(cell(120, 60), (std::array<uint8_t, 2>{quad, background}));
  EXPECT_EQ(cell(300, 300), (std::array<uint8_t, 2>{background, background}));
}

// Page copy is a mode of the second build only.
#if OV_KVX_PAGE_COPY_BUILD
TEST_F(KvxTwoMegabyteTest, PageCopyRasters_HoldBothBuffersPixels) {
  ASSERT_EQ(open(640, 480, 8), 1);
  ASSERT_EQ(device().pageCopyBuffers, 1);
  // Both halves of every cell get the image's 3:3:2 colour.
  OvRaster* image = image24(5, 2, [](int32_t x, int32_t y) { return x == 4 ? 0xFF8004u : uint32_t(y * 0x20) << 16 | 0x4060u; });
  OvRaster* d = OvKvxConvertRaster(image, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->depth, 8);
  EXPECT_EQ(d->stride, 10);
  auto b332 = [](uint32_t c) { return uint16_t((c >> 16 & 0xE0) | (c >> 8 & 0xE0) >> 3 | (c & 0xFF) >> 6); };
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 5; ++x) {
      const uint16_t b = b332(x == 4 ? 0xFF8004u : uint32_t(y * 0x20) << 16 | 0x4060u);
      EXPECT_EQ(devicePixel(d, x, y), uint16_t(b | b << 8)) << x << "," << y;
    }
  OvDestroyRaster(d);
  OvDestroyRaster(image);

  // A camera image raster of one byte a pixel is enlarged to take both buffers' pixels.
  OvCamera c = makeCamera({10, 20, 64, 8}, 0x20406000);
  const OvScreenRect all{0, 0, 64, 8};
  OvKvxBeginUpdate(&c);
  OvKvxClearRect(&c, &all);
  OvKvxEndUpdate(&c);
  OvKvxShow(&c, &all, nullptr);
  OvRaster* r = OvCreateRaster(64, 8, 8);
  ASSERT_EQ(OvKvxReadCameraImage(&c, r), r);
  ASSERT_NE(r->pixels, nullptr);
  EXPECT_EQ(r->stride, 128);
  EXPECT_EQ(r->width, 64);
  // Buffer 2 was cleared to the background, and the flip copied it into the shown half.
  const uint16_t bg = b332(0x204060);
  EXPECT_EQ(devicePixel(r, 0, 0), uint16_t(bg | bg << 8));
  EXPECT_EQ(devicePixel(r, 63, 7), uint16_t(bg | bg << 8));
  OvDestroyRaster(r);
}
#endif

TEST_F(KvxFrameTest, DepthBufferedPolygons_ShowTheNearerWhicheverComesFirst) {
  OvCamera c = makeCamera({0, 0, 640, 400});
  const OvScreenRect all{0, 0, 640, 400};
  // The library's depth: larger is nearer.
  for (bool nearFirst : {true, false}) {
    OvKvxBeginUpdate(&c);
    OvKvxClearRect(&c, &all);
    OvKvxClearDepthRect(&all);
    TestPolygon nearQuad({{100, 100}, {200, 100}, {200, 200}, {100, 200}}, 0xF8000000, 255, 30000);
    TestPolygon farQuad({{150, 150}, {250, 150}, {250, 250}, {150, 250}}, 0x00F80000, 255, 1000);
    OvKvxDrawFlatDepth((nearFirst ? nearQuad : farQuad).get());
    OvKvxDrawFlatDepth((nearFirst ? farQuad : nearQuad).get());
    OvKvxEndUpdate(&c);
    OvKvxShow(&c, &all, nullptr);
    const pc::Frame f = machine->display().current();
    EXPECT_EQ(f.pixel(175, 175), shown555(252, 4, 4)) << nearFirst;  // the overlap
    EXPECT_EQ(f.pixel(225, 225), shown555(4, 252, 4)) << nearFirst;
    EXPECT_EQ(f.pixel(120, 120), shown555(252, 4, 4)) << nearFirst;
  }
  // Without the depth test the later polygon covers the earlier one.
  OvKvxBeginUpdate(&c);
  OvKvxClearRect(&c, &all);
  TestPolygon nearQuad({{100, 100}, {200, 100}, {200, 200}, {100, 200}}, 0xF8000000, 255, 30000);
  TestPolygon farQuad({{150, 150}, {250, 150}, {250, 250}, {150, 250}}, 0x00F80000, 255, 1000);
  OvKvxDrawFlatNoDepth(nearQuad.get());
  OvKvxDrawFlatNoDepth(farQuad.get());
  OvKvxEndUpdate(&c);
  OvKvxShow(&c, &all, nullptr);
  EXPECT_EQ(machine->display().current().pixel(175, 175), shown555(4, 252, 4));
}

}  // namespace kvx_device_test
}  // namespace orvane::kvx::testing
