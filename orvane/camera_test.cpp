// Cameras: damage cells and the runs that clear and show pass to the device, backdrop clearing and
// tiling, settings, orientation, the view matrix and pixel rays.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <random>
#include <vector>

#include "orvane/geometry_test_support.h"

namespace camera_test {

// One device call as the recorders log it; the defaulted == compares kind, rectangle, destination
// and argument, so EXPECT_EQ on a vector of calls checks both their order and every field.
struct Call {
  char kind;  // 'c' clearRect, 'b' drawBackdropRect (rect = source, at = destination), 's' showCamera
  OvScreenRect rect;
  int32_t atX = 0, atY = 0;
  void* argument = nullptr;
  friend bool operator==(const Call&, const Call&) = default;
};

// The recorders installed in SetUp capture nothing, so they reach this log through a
// function-local static that lives for the whole run; SetUp empties it before each test.
std::vector<Call>& calls() {
  static std::vector<Call> log;
  return log;
}

// Builds an expected clear with destination (0, 0) and a null argument, the same fields the
// clearRect recorder fills.
Call clear(int32_t x, int32_t y, int32_t w, int32_t h) { return {'c', {x, y, w, h}}; }
// The argument is part of the comparison, so expected shows can check the pointer that was handed
// to OvShowCameraImage.
Call show(int32_t x, int32_t y, int32_t w, int32_t h, void* arg = nullptr) {
  return {'s', {x, y, w, h}, 0, 0, arg};
}

// Lets gtest print each call when two call vectors differ.
std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << c.kind << "(" << c.rect.x << "," << c.rect.y << "," << c.rect.w << "," << c.rect.h << " @"
            << c.atX << "," << c.atY << ")";
}

// The NullDevice with the camera slots recorded.
struct CameraTest : orvane::testing::GeometryTest {
  void SetUp() override {
    GeometryTest::SetUp();
    OvDevice& d = *OvGetDevice();
    d.clearRect = [](OvCamera*, const OvScreenRect* r) { calls().push_back({'c', *r}); };
    // A backdrop piece is logged with its source in the raster as the rectangle and its screen
    // destination in atX and atY.
    d.drawBackdropRect = [](OvCamera*, const OvScreenRect* s, int32_t x, int32_t y) {
      calls().push_back({'b', *s, x, y});
    };
    d.showCamera = [](OvCamera*, const OvScreenRect* r, void* a) { calls().push_back({'s', *r, 0, 0, a}); };
    calls().clear();
  }
  // A camera whose viewport is its whole image, with nothing damaged.
  static OvCamera* quietCamera(int32_t w, int32_t h) {
    OvCamera* c = OvCreateCamera(w, h, nullptr);
    OvSetCameraViewport(c, 0, 0, w, h);
    // Setting the viewport damages all of it, so the damage and the calls it logged are wiped to
    // start each test from nothing.
    c->damage.fill(0);
    calls().clear();
    return c;
  }
  // Reads damage as 32 words, one per cell row, with bit b as column b; a set bit 1 in damage[1]
  // comes out as cell 33, and cells come out in ascending order.
  static std::vector<int> damagedCells(const OvCamera* c) {
    std::vector<int> cells;
    for (int r = 0; r < 32; ++r)
      for (int b = 0; b < 32; ++b)
        if ((c->damage[size_t(r)] >> b) & 1u) cells.push_back(r * 32 + b);
    return cells;
  }
};

TEST_F(CameraTest, ClearAndShow_PassMergedRunsThenTheClosingEmptyRect) {
  OvCamera* c = quietCamera(640, 480);
  c->damage[0] = c->damage[1] = c->damage[2] = 0xF;  // bits 0..3 in three rows: one 128 x 96 run
  c->damage[3] = c->damage[4] = 0x5;                 // bits 0 and 2: two runs per row, never merged
  // At 640 x 480 the cells are 32 pixels; rows 0 to 2 share the run of bits 0..3 and are cleared
  // as one 128 x 96 rectangle.
  OvClearCameraViewport(c);
  const std::vector<Call> cleared = {clear(0, 0, 128, 96), clear(0, 96, 32, 32), clear(64, 96, 32, 32),
                                     clear(0, 128, 32, 32), clear(64, 128, 32, 32)};
  EXPECT_EQ(calls(), cleared);
  // Clearing moves each row's damage into previousDamage and leaves damage empty.
  EXPECT_EQ(c->damage[0], 0u);
  EXPECT_EQ(c->previousDamage[0], 0xFu);

  // The frame draws one more cell; show passes cleared and drawn cells, then (0, 0, 0, 0).
  calls().clear();
  // x 200 lies in column 200 >> 5 = 6, so cell 6 of row 0 is damaged, shown as (192, 0, 32, 32).
  OvDamageCameraRect(c, 200, 0, 10, 10);
  int token;
  // Show covers the cells cleared before and those drawn since; rows 3 and 4 appear here only
  // through previousDamage.
  OvShowCameraImage(c, &token);
  // Row 0 now holds two runs, so rows 1 and 2 merge without it.
  const std::vector<Call> shown = {show(0, 0, 128, 32, &token),   show(192, 0, 32, 32, &token),
                                   show(0, 32, 128, 64, &token),  show(0, 96, 32, 32, &token),
                                   show(64, 96, 32, 32, &token),  show(0, 128, 32, 32, &token),
                                   show(64, 128, 32, 32, &token), show(0, 0, 0, 0, &token)};
  EXPECT_EQ(calls(), shown);
  // After showing, nothing is left in previousDamage.
  for (uint32_t w : c->previousDamage) EXPECT_EQ(w, 0u);

  // While the camera is being updated it is not shown.
  calls().clear();
  // Between OvBeginCameraUpdate and OvEndCameraUpdate, showing passes nothing to the device, not
  // even the closing empty rectangle.
  OvBeginCameraUpdate(c);
  OvShowCameraImage(c, nullptr);
  EXPECT_TRUE(calls().empty());
  OvEndCameraUpdate(c);
  EXPECT_EQ(OvGetCurrentCamera(), nullptr);
}

TEST_F(CameraTest, NewCamera_HasAnEmptyViewport_AndShowsOnlyTheClosingRect) {
  OvCamera* c = OvCreateCamera(320, 200, nullptr);
  ASSERT_NE(c, nullptr);
  int32_t x = -1, y = -1, w = -1, h = -1;
  // A camera fresh from OvCreateCamera has a viewport of no extent, so damage falls outside it and
  // nothing is cleared.
  OvGetCameraViewport(c, &x, &y, &w, &h);
  EXPECT_EQ(OvScreenRect(x, y, w, h), OvScreenRect(0, 0, 0, 0));
  OvDamageCameraRect(c, 0, 0, 100, 100);
  OvClearCameraViewport(c);
  OvShowCameraImage(c, nullptr);
  EXPECT_EQ(calls(), std::vector<Call>{show(0, 0, 0, 0)});

  // Setting the viewport damages all of it: the whole image is cleared in runs cut at its edges.
  calls().clear();
  // 320 x 200 is 10 columns by 7 rows of 32 pixels; every row holds the same run, so all merge and
  // the last row is cut at y = 200, giving one clear.
  OvSetCameraViewport(c, 0, 0, 320, 200);
  OvClearCameraViewport(c);
  EXPECT_EQ(calls(), std::vector<Call>{clear(0, 0, 320, 200)});
}

TEST_F(CameraTest, Viewport_ClampsToTheImageAndChoosesTheCellShift) {
  struct Case {
    int32_t imageW, imageH, w, h;
    OvScreenRect stored;
    int32_t shift;
  } cases[] = {
      {1280, 1024, 1280, 1024, {0, 0, 1280, 1024}, 1}, {1024, 768, 1024, 768, {0, 0, 1024, 768}, 0},
      {1025, 10, 1025, 10, {0, 0, 1025, 10}, 1},       {2050, 10, 2050, 10, {0, 0, 2050, 10}, 2},
      {2049, 10, 2049, 10, {0, 0, 2049, 10}, 1},
  };
  for (const Case& k : cases) {
    OvCamera* c = OvCreateCamera(k.imageW, k.imageH, nullptr);
    OvSetCameraViewport(c, 0, 0, k.w, k.h);
    EXPECT_EQ(c->viewport, k.stored) << k.w << "x" << k.h;
    EXPECT_EQ(c->cellShift, k.shift) << k.w << "x" << k.h;
    OvDestroyCamera(c);
  }
  OvCamera* c = OvCreateCamera(640, 480, nullptr);
  // A width past the image is stored as the image width, and a negative height as 0.
  OvSetCameraViewport(c, 10, 10, 5000, -3);
  EXPECT_EQ(c->viewport, OvScreenRect(10, 10, 640, 0));
}

TEST_F(CameraTest, Damage_MarksEveryTouchedCellInsideTheViewport) {
  OvCamera* c = quietCamera(640, 480);
  struct Case {
    OvScreenRect r;
    // For {32, 32, 64, 33}, x 32..95 spans columns 1 and 2 and y 32..64 spans rows 1 and 2, giving
    // cells 33, 34, 65 and 66.
    std::vector<int> cells;  // row * 32 + column
  } cases[] = {
      {{0, 0, 1, 1}, {0}},
      {{31, 0, 2, 1}, {0, 1}},
      {{-40, -40, 50, 50}, {0}},               // cut at the top-left corner
      {{630, 470, 100, 100}, {14 * 32 + 19}},  // cut at the viewport's far edges
      {{640, 0, 10, 10}, {}},
      {{5, 5, 0, 10}, {}},
      {{32, 32, 64, 33}, {33, 34, 65, 66}},
  };
  for (const Case& k : cases) {
    // Each case starts with no damage so its cells are the only ones set.
    c->damage.fill(0);
    OvDamageCameraRect(c, k.r.x, k.r.y, k.r.w, k.r.h);
    EXPECT_EQ(damagedCells(c), k.cells) << k.r.x << "," << k.r.y << "," << k.r.w << "," << k.r.h;
  }

  // With cells of 64 pixels a one-pixel rectangle at an odd x still marks its cell.
  OvCamera* wide = quietCamera(1280, 1024);
  ASSERT_EQ(wide->cellShift, 1);
  OvDamageCameraRect(wide, 33, 1, 1, 1);
  EXPECT_EQ(damagedCells(wide), std::vector<int>{0});
  OvDamageCameraRect(wide, 127, 0, 2, 1);  // pixels 127 and 128: cells 1 and 2 at shift 1
  EXPECT_EQ(damagedCells(wide), (std::vector<int>{0, 1, 2}));

  // Undamage keeps the cells only partly inside.
  c->damage.fill(0);
  OvDamageCameraRect(c, 0, 0, 128, 32);
  c->previousDamage[0] = 0xF;
  // Pixels 10..99 hold cells 1 (32..63) and 2 (64..95) whole; cells 0 and 3 are only partly
  // covered and stay. previousDamage loses the same bits, 0xF becoming 0x9.
  OvUndamageCameraRect(c, 10, 0, 90, 32);  // covers cells 1 and 2 whole
  EXPECT_EQ(damagedCells(c), (std::vector<int>{0, 3}));
  EXPECT_EQ(c->previousDamage[0], 0x9u);
}

TEST_F(CameraTest, Backdrop_ClearedAndTiledPiecesCoverTheRectangleOnce) {
  OvRaster* raster = OvCreateRaster(128, 64, 8);
  OvCamera* c = quietCamera(400, 300);
  OvSetCameraBackdrop(c, raster);
  std::mt19937 rng(21);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Each round draws a backdrop viewport B, an offset and a rectangle r, then checks that the
  // pieces cover each pixel of r exactly once, with backdrop pieces exactly where B is and plain
  // clears elsewhere.
  for (int round = 0; round < 300; ++round) {
    const OvScreenRect b{pick(-50, 300), pick(-50, 200), pick(0, 300), pick(0, 250)};
    const int32_t ox = pick(-400, 400), oy = pick(-200, 200);
    OvSetCameraBackdropViewport(c, b.x, b.y, b.w, b.h);
    OvSetCameraBackdropOffset(c, ox, oy);
    const OvScreenRect r{pick(0, 350), pick(0, 250), pick(1, 120), pick(1, 90)};
    calls().clear();
    OvClearCameraRect(c, &r);

    std::vector<int> cover(size_t(r.w * r.h), 0);
    for (const Call& k : calls()) {
      // A clear's destination is its own rectangle; a backdrop piece's destination is atX, atY.
      const int32_t x0 = k.kind == 'c' ? k.rect.x : k.atX, y0 = k.kind == 'c' ? k.rect.y : k.atY;
      ASSERT_GT(k.rect.w, 0);
      ASSERT_GT(k.rect.h, 0);
      if (k.kind == 'b') {  // the source lies in the raster
        ASSERT_GE(k.rect.x, 0);
        ASSERT_GE(k.rect.y, 0);
        ASSERT_LE(k.rect.x + k.rect.w, 128);
        ASSERT_LE(k.rect.y + k.rect.h, 64);
      }
      for (int32_t y = y0; y < y0 + k.rect.h; ++y)
        for (int32_t x = x0; x < x0 + k.rect.w; ++x) {
          ASSERT_TRUE(x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) << "outside r, round " << round;
          const bool inB = x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h;
          ASSERT_EQ(k.kind == 'b', inB) << "round " << round;
          if (k.kind == 'b') {  // each pixel shows the raster pixel of its place in B
            const int32_t sx = k.rect.x + (x - x0), sy = k.rect.y + (y - y0);
            // The second % gives a remainder that is never negative: x - b.x + ox = -10 gives -10
            // % 128 = -10, then (-10 + 128) % 128 = 118.
            ASSERT_EQ(sx, (((x - b.x + ox) % 128) + 128) % 128);
            ASSERT_EQ(sy, (((y - b.y + oy) % 64) + 64) % 64);
          }
          ++cover[size_t((y - r.y) * r.w + (x - r.x))];
        }
    }
    for (int n : cover) ASSERT_EQ(n, 1) << "round " << round;
  }

  // An offset of -10 starts the tiling at column 118.
  OvSetCameraBackdropViewport(c, 0, 0, 400, 300);
  // The first 10 columns come from raster columns 118..127; the tiling then wraps to column 0 at
  // destination x 10.
  OvSetCameraBackdropOffset(c, -10, 0);
  calls().clear();
  const OvScreenRect r{0, 0, 20, 10};
  OvClearCameraRect(c, &r);
  const std::vector<Call> tiled = {{'b', {118, 0, 10, 10}, 0, 0}, {'b', {0, 0, 10, 10}, 10, 0}};
  EXPECT_EQ(calls(), tiled);
  // The backdrop is detached before the raster is destroyed.
  OvSetCameraBackdrop(c, nullptr);
  OvDestroyRaster(raster);
}

TEST_F(CameraTest, Backdrop_OfNoExtentIsNoBackdrop) {
  OvRaster* empty = OvCreateRaster(0, 64, 8);
  OvCamera* c = quietCamera(64, 64);
  OvSetCameraBackdrop(c, empty);
  OvSetCameraBackdropViewport(c, 0, 0, 64, 64);
  calls().clear();
  OvClearCameraViewport(c);
  // A raster of zero width is treated as no backdrop, so the viewport is cleared plainly.
  EXPECT_EQ(calls(), std::vector<Call>{clear(0, 0, 64, 64)});
  OvDestroyRaster(empty);
}

TEST_F(CameraTest, Settings_RoundTripAndRefuseBadValues) {
  OvCamera* c = OvCreateCamera(320, 200, nullptr);
  // The default distance is 0.05, read back as the float rounding of 0.05 / 65536 scaled by 65536.
  EXPECT_DOUBLE_EQ(OvGetCameraNearClipping(c), double(float(0.05 / 65536)) * 65536);
  // A distance below 0.025 is refused, yet the camera is still returned and 0.05 stays.
  EXPECT_EQ(OvSetCameraNearClipping(c, 0.02), c);
  EXPECT_NEAR(OvGetCameraNearClipping(c), 0.05, 1e-7);
  OvSetCameraNearClipping(c, 2.5);
  EXPECT_NEAR(OvGetCameraNearClipping(c), 2.5, 1e-6);

  EXPECT_EQ(OvSetCameraViewwindow(c, 0.0, 1.0), nullptr);
  EXPECT_EQ(OvGetError(), 0);
  OvSetCameraViewwindow(c, 2.0, 0.5);
  float w, h;
  OvGetCameraViewwindow(c, &w, &h);
  EXPECT_EQ(w, 2.0f);
  EXPECT_EQ(h, 0.5f);

  // An unknown projection returns null with OvErrBadProjection and leaves projection 1 in place.
  EXPECT_EQ(OvSetCameraProjection(c, 3), nullptr);
  EXPECT_EQ(OvGetError(), OvErrBadProjection);
  EXPECT_EQ(OvGetCameraProjection(c), 1);

  // Each component is clamped to 0..1 and stored as a byte, red highest: 1.0 gives 0xFF, 0.5 gives
  // 0x80 and -2.0 gives 0, packed as 0xFF800000.
  OvSetCameraBackColor(c, 1.0, 0.5, -2.0);
  float rgb[3];
  OvGetCameraBackColor(c, rgb);
  EXPECT_EQ(c->backColor, 0xFF800000u);
  // Reading back scales the byte by 256 / 65536, so 0xFF comes out as 0xFF00 / 65536 rather than
  // 1.0.
  EXPECT_FLOAT_EQ(rgb[0], 0xFF00 / 65536.0f);
  EXPECT_FLOAT_EQ(rgb[1], 0.5f);
  EXPECT_EQ(rgb[2], 0.0f);

  OvSetCameraData(c, 77);
  OvSetCameraViewport(c, 5, 6, 100, 50);
  OvSetCameraPosition(c, 1, 2, 3);
  // The duplicate takes the data, viewport, back colour and position, but a change counter of its
  // own.
  OvCamera* d = OvDuplicateCamera(c, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(OvGetCameraData(d), 77);
  EXPECT_EQ(d->viewport, OvScreenRect(5, 6, 100, 50));
  EXPECT_EQ(d->backColor, c->backColor);
  EXPECT_EQ(d->position.z, 3.0f);
  EXPECT_NE(d->changeCounter, c->changeCounter);

  // A null camera gives -1 and sets OvErrNullArgument.
  EXPECT_EQ(OvGetCameraNearClipping(nullptr), -1.0);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);
  OvBeginCameraUpdate(d);
  // Destroying the camera that is being updated returns 1 and leaves no current camera.
  EXPECT_EQ(OvDestroyCamera(d), 1);
  EXPECT_EQ(OvGetCurrentCamera(), nullptr);
}

// Distances from 0.025 up are taken (stored as a float of distance / 65536); nearer ones, and NaN, leave
// the distance as it was.
TEST_F(CameraTest, NearClipping_TakesDistancesFrom0025Up) {
  OvCamera* c = OvCreateCamera(320, 200, nullptr);
  const double kept = 1.0;
  const struct Case {
    double distance;
    bool taken;
  } cases[] = {
      {0.025, true},
      {std::nextafter(0.025, 1.0), true},
      {0.0251, true},
      {2.5, true},
      {std::nextafter(0.025, 0.0), false},
      {0.02, false},
      {0.0, false},
      {-0.025, false},
      {std::nan(""), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::setprecision(17) << k.distance);
    // Resetting to 1.0 each time makes a refused distance show up as 1.0 rather than as the
    // previous case's value.
    OvSetCameraNearClipping(c, kept);
    EXPECT_EQ(OvSetCameraNearClipping(c, k.distance), c);
    const double want = k.taken ? k.distance : kept;
    // Compared exactly, as the float of distance / 65536 scaled back by 65536.
    EXPECT_EQ(OvGetCameraNearClipping(c), double(float(want / 65536)) * 65536);
  }
  OvDestroyCamera(c);
}

TEST_F(CameraTest, Orientation_StaysOrthonormalAndTurnsOnAParallelLookAt) {
  OvCamera* c = OvCreateCamera(320, 200, nullptr);
  // Looking straight along y would put the look direction parallel to the up vector, which is
  // turned to +z.
  OvSetCameraLookAt(c, 0, 1, 0);
  EXPECT_EQ(c->lookAt.x, 0.0f);
  EXPECT_EQ(c->lookAt.y, 1.0f);
  EXPECT_EQ(c->lookUp.z, 1.0f);
  EXPECT_EQ(c->lookUp.y, 0.0f);

  const OvVector before = c->lookAt;
  const int32_t counter = c->changeCounter;
  // A zero up vector, negative zero included, is refused with OvErrZeroVector, and neither the
  // orientation nor the change counter moves.
  EXPECT_EQ(OvSetCameraLookUp(c, -0.0, 0.0, 0.0), nullptr);
  EXPECT_EQ(OvGetError(), OvErrZeroVector);
  EXPECT_EQ(c->lookAt.y, before.y);
  EXPECT_EQ(c->changeCounter, counter);

  OvResetCamera(c);
  OvPanCamera(c, 30);
  OvTiltCamera(c, -50);
  OvRollCamera(c, 100);
  OvSetCameraLookUp(c, 1, 1, 0);
  const OvVector a = c->lookAt, u = c->lookUp;
  // After pan, tilt, roll and a new up vector, both axes stay of unit length and perpendicular,
  // within 1e-4.
  EXPECT_NEAR(a.x * a.x + a.y * a.y + a.z * a.z, 1.0, 1e-4);
  EXPECT_NEAR(u.x * u.x + u.y * u.y + u.z * u.z, 1.0, 1e-4);
  EXPECT_NEAR(a.x * u.x + a.y * u.y + a.z * u.z, 0.0, 1e-4);

  // Pan by 90 degrees about the up axis turns -z to -x; move goes along the camera's own axes.
  OvResetCamera(c);
  OvPanCamera(c, 90);
  EXPECT_NEAR(c->lookAt.x, -1.0, 1e-6);
  // The move's z runs along the look direction, now -x, so moving 2 takes position x to -2.
  OvMoveCamera(c, 0, 0, 2);
  EXPECT_NEAR(c->position.x, -2.0, 1e-6);
  // From (-2, 0, 0), the point (-2, 5, 0) lies straight along +y.
  OvPointCamera(c, -2, 5, 0);
  EXPECT_NEAR(c->lookAt.y, 1.0, 1e-6);
}

TEST_F(CameraTest, ViewMatrix_TranslatesRotatesShearsAndScales) {
  OvCamera* c = OvCreateCamera(200, 100, nullptr);
  OvSetCameraViewport(c, 0, 0, 200, 100);
  OvSetCameraPosition(c, 1, 2, 3);
  OvSetCameraViewOffset(c, 0.5, 0);
  const int32_t counter = c->changeCounter;
  // Rebuilding the matrix adds one to the change counter and clears changedFlag.
  OvUpdateCameraViewMatrix(c);
  EXPECT_EQ(c->changeCounter, counter + 1);
  EXPECT_EQ(c->changedFlag, 0);
  // (2, 2, 1): camera space (1, 0, 2); sheared x 1 + 0.5 (2 - 1) = 1.5; scaled by (100, -50, 1).
  OvVector p{2, 2, 1};
  OvTransformPoint(&p, &c->viewMatrix);
  EXPECT_EQ(p.x, 150.0f);
  EXPECT_EQ(p.y, 0.0f);
  EXPECT_EQ(p.z, 2.0f);
  OvVector q{1, 3.5f, 0};  // camera space (0, 1.5, 3): y scaled by -50
  OvTransformPoint(&q, &c->viewMatrix);
  EXPECT_EQ(q.y, -75.0f);
  EXPECT_EQ(q.x, 100.0f);  // (0 + 0.5 (3 - 1)) x 100
}

TEST_F(CameraTest, PixelRay_ThroughTheCentrePixelIsTheLookAt) {
  OvCamera* c = OvCreateCamera(101, 51, nullptr);
  OvSetCameraViewport(c, 0, 0, 101, 51);
  OvSetCameraPosition(c, 1, 2, 3);
  OvVector o, d;
  // The viewport is 101 x 51, so pixel (50, 25) is its centre and its ray is the look direction
  // -z; the call returns the direction pointer.
  EXPECT_EQ(OvGetCameraPixelRay(c, 50, 25, &o, &d), &d);
  EXPECT_EQ(d.x, 0.0f);
  EXPECT_EQ(d.y, 0.0f);
  EXPECT_EQ(d.z, -1.0f);
  // The right edge pixel's centre lies (w - 1) / w of the half window to the right.
  OvGetCameraPixelRay(c, 100, 25, &o, &d);
  // (100 - 50) / 50.5 = 100 / 101 of the half window; with projection 1 the ray starts at the
  // camera position.
  EXPECT_FLOAT_EQ(d.x, 100.0f / 101.0f);
  EXPECT_EQ(o.x, 1.0f);

  OvSetCameraProjection(c, 2);
  // With projection 2 every ray runs along -z and the pixel moves its origin instead: row 0 lies
  // (25 - 0) / 25.5 = 50 / 51 above the centre, hence y = 2 + 50 / 51.
  OvGetCameraPixelRay(c, 100, 0, &o, &d);
  EXPECT_EQ(d.x, 0.0f);
  EXPECT_EQ(d.z, -1.0f);
  EXPECT_FLOAT_EQ(o.x, 1.0f + 100.0f / 101.0f);
  EXPECT_FLOAT_EQ(o.y, 2.0f + 50.0f / 51.0f);

  c->projection = 7;
  // A projection value with no known kind gives no ray and OvErrUnknownKind.
  EXPECT_EQ(OvGetCameraPixelRay(c, 0, 0, &o, &d), nullptr);
  EXPECT_EQ(OvGetRawError(), OvErrUnknownKind);
  OvGetError();
}

}  // namespace camera_test
