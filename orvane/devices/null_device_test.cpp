// The NullDevice's slots, colours, facing test, information and control answers.
#include <gtest/gtest.h>

#include <set>

#include "orvane/test_machine.h"

namespace null_device_test {

using orvane::testing::LibraryTest;

// Opens the NullDevice by name after the library's own setup. A failed open is a fatal assertion,
// so the test body never runs against an unopened device.
struct NullDevice : LibraryTest {
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1);
  }
  // The device the library holds after the open; each test reads its slots through this reference.
  OvDevice& d() { return *OvGetDevice(); }
};

TEST_F(NullDevice, Open_FillsTheValuesAndEveryDrawSlotWithItsEmptyRoutine) {
  EXPECT_EQ(d().rasterDepth, 8);
  EXPECT_EQ(d().shadeLevels, 255);
  EXPECT_EQ(d().maxPolygonVertices, 32);
  for (size_t i = 0; i < OvDrawPairCount; ++i) {
    const OvDrawPair p = d().drawPair(i);
    EXPECT_EQ(p.list, &OvNullDeviceNothing);
    EXPECT_EQ(p.depth, &OvNullDeviceNothing);
  }
  // Materials tell slots apart by address: the device's empty routine is not the library's stub.
  EXPECT_NE(&OvNullDeviceNothing, &OvDeviceStub);
  // Both counters are sampled so the call below can be shown to reach the device's routine, not
  // the library's stub.
  const uint64_t before = orvane::state().nullDraws, stubs = orvane::state().stubDraws;
  // A null polygon is enough here, because the routine only counts the call.
  d().drawPair(OvPairSolidVertex).depth(nullptr);
  EXPECT_EQ(orvane::state().nullDraws, before + 1);
  EXPECT_EQ(orvane::state().stubDraws, stubs);
}

TEST_F(NullDevice, PackColor_KeepsTheHighBytes_AndUnpackShadeFollowIt) {
  // 0xFFFF, 0x8000 and 0x00FF keep the high bytes FF, 80 and 00, giving 0xFF800000.
  const uint16_t rgb[3] = {0xFFFF, 0x8000, 0x00FF};
  EXPECT_EQ(d().packColor(rgb), 0xFF800000u);
  const uint16_t other[3] = {0x1234, 0xABCD, 0x5678};
  const uint32_t c = d().packColor(other);
  EXPECT_EQ(c, 0x12AB5600u);
  uint16_t back[3];
  d().unpackColor(c, back);
  EXPECT_EQ(back[0], 0x1200);
  EXPECT_EQ(back[1], 0xAB00);
  EXPECT_EQ(back[2], 0x5600);
  // 0x1F lands in the low byte that packing leaves zero, so nothing carries.
  EXPECT_EQ(d().shadeColor(0x12AB5600u, 0x1F), 0x12AB561Fu);
  EXPECT_EQ(d().shadeColor(0xFFFFFF00u, 0x100), 0u);  // wraps as a 32-bit word
}

// Three vertices at 16.16 screen positions.
struct Triangle {
  // Value-initialized vertices; only the screen positions are set afterwards.
  OvVertex v[3]{};
  // The pointer array in the form both facing tests take, pointing at this object's own vertices.
  OvVertex* p[3] = {&v[0], &v[1], &v[2]};
  // The three screen positions a, b and c in order, already in 16.16 units.
  Triangle(int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t cx, int32_t cy) {
    v[0].screenX = ax, v[0].screenY = ay, v[1].screenX = bx, v[1].screenY = by;
    v[2].screenX = cx, v[2].screenY = cy;
  }
};

TEST_F(NullDevice, FacingTests_AgreeOnWindingAndTreatCollinearAsBackFacing) {
  // One screen unit in 16.16 fixed point.
  constexpr int32_t k = 0x10000;
  struct Case {
    Triangle t;
    int32_t front;
  };
  // Screen y grows downwards: (0,0), (10,0), (0,10) turns clockwise on the screen.
  const Case cases[] = {
      {Triangle(0, 0, 10 * k, 0, 0, 10 * k), 0},
      {Triangle(0, 0, 0, 10 * k, 10 * k, 0), 1},
      {Triangle(0, 0, 5 * k, 5 * k, 10 * k, 10 * k), 0},
      {Triangle(-300 * k, 200 * k, 700 * k, -100 * k, 20 * k, 900 * k), 0},
      {Triangle(-300 * k, 200 * k, 20 * k, 900 * k, 700 * k, -100 * k), 1},
  };
  // Each case must give the same answer from both facing tests. The third case is collinear and so
  // back-facing, and the last two cases swap the final vertices, which reverses the winding.
  for (const Case& c : cases) {
    EXPECT_EQ(OvNullFrontFacing(c.t.p), c.front);
    EXPECT_EQ(OvIntegerFrontFacing(c.t.p), c.front);
  }
}

TEST_F(NullDevice, IntegerFacingTest_IsExactWhereFloatingPointIsNot) {
  // n * n against (n - 1) * (n + 1) with n = 2^30 + 1: equal as doubles, one apart exactly.
  const int32_t n = (1 << 30) + 1;
  // Here (q.x - p.x) * (q.y - r.y) is n * n, and (q.x - r.x) * (q.y - p.y) is (n - 1) * (n + 1).
  // The exact products differ by one, so the integer test reports front-facing.
  Triangle t(0, 0, n, n + 1, 1, 1);
  EXPECT_EQ(OvIntegerFrontFacing(t.p), 1);
  // A sweep of random triangles (coordinates within 2^27, so 64-bit products are exact).
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed, so the sweep is the same on every run; the
  // unsigned arithmetic wraps modulo 2^32.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 20000; ++i) {
    // The arithmetic shift by 4 keeps each coordinate's sign and bounds it to [-2^27, 2^27).
    Triangle r(int32_t(next()) >> 4, int32_t(next()) >> 4, int32_t(next()) >> 4, int32_t(next()) >> 4,
               int32_t(next()) >> 4, int32_t(next()) >> 4);
    const int64_t a = int64_t(r.v[1].screenX) - r.v[0].screenX, b = int64_t(r.v[1].screenY) - r.v[2].screenY;
    const int64_t c = int64_t(r.v[1].screenX) - r.v[2].screenX, dd = int64_t(r.v[1].screenY) - r.v[0].screenY;
    // The reference applies the same comparison to 64-bit integers, and the failing iteration's
    // index is printed.
    ASSERT_EQ(OvIntegerFrontFacing(r.p), a * b > c * dd ? 1 : 0) << i;
  }
}

TEST_F(NullDevice, Info_AnswersDepthAndNoPalette_ControlAlwaysRefuses) {
  struct Case {
    int32_t code, result, value;
  };
  // Codes 4 and 1001 fall outside 1..3, so the result is 0 and v keeps its -5.
  for (Case c : {Case{1, 1, 8}, Case{2, 1, 0}, Case{3, 1, 0}, Case{4, 0, -5}, Case{1001, 0, -5}}) {
    int32_t v = -5;
    EXPECT_EQ(OvDeviceInfo(c.code, &v), c.result) << c.code;
    EXPECT_EQ(v, c.value) << c.code;
  }
  EXPECT_EQ(OvGetError(), 0);
  // Each code is refused. Because OvGetError clears the pending code, every iteration records and
  // reads its own new error.
  for (int32_t code : {1, 253, 1005, 1009}) {
    EXPECT_EQ(OvDeviceControl(code, 0, nullptr), 0);
    EXPECT_EQ(OvGetError(), OvErrControlNotSupported);
  }
}

TEST_F(NullDevice, CameraBuffer_GetsNoPixels_AndRastersConvertToDepth8) {
  OvCamera camera{};
  // A nonzero stride shows that creating the buffer resets it.
  camera.image.stride = 99;
  EXPECT_EQ(d().createCameraBuffer(&camera, 320, 200), 1);
  EXPECT_EQ(camera.image.pixels, nullptr);
  EXPECT_EQ(camera.image.width, 320);
  EXPECT_EQ(camera.image.height, 200);
  EXPECT_EQ(camera.image.depth, 0);
  EXPECT_EQ(camera.image.stride, 0);

  OvRaster* image = OvCreateRaster(130, 7, 24);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->stride, 392);  // 390 bytes rounded up to a multiple of 4
  OvRaster* converted = d().convertRaster(image, 0);
  ASSERT_NE(converted, nullptr);
  EXPECT_EQ(converted->width, 130);
  EXPECT_EQ(converted->height, 7);
  EXPECT_EQ(converted->depth, 8);
  // 130 one-byte pixels round up to 132, the next multiple of 4.
  EXPECT_EQ(converted->stride, 132);
  // Reading the camera image hands back the raster it was given, and importing answers 0.
  EXPECT_EQ(d().readCameraImage(&camera, converted), converted);
  EXPECT_EQ(d().importImage(nullptr, 0, converted), 0);
  EXPECT_EQ(OvDestroyRaster(converted), 1);
  EXPECT_EQ(OvDestroyRaster(image), 1);
  // Destroying a null raster fails and records OvErrNullArgument, which the next line reads.
  EXPECT_EQ(OvDestroyRaster(nullptr), 0);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);
}

}  // namespace null_device_test
