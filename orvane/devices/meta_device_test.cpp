// The MetaDevice: which program routine each camera operation reaches with which image handle, the
// triangle block it fills, and the fan that carries a clipped polygon whole.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "orvane/test_machine.h"

namespace meta_device_test {

// Each entry of calls pairs with the handle at the same index of handles. The clear and show
// routines also append to rects.
struct Log {
  std::vector<std::string> calls;
  std::vector<void*> handles;
  std::vector<OvScreenRect> rects;
  std::vector<uint32_t> clearColors;
  std::vector<OvMetaTriangle> triangles;
  void* made = nullptr;  // what createImage answers
  // The raster address describeImage received, so a test can check it is the camera's own image
  // record.
  OvRaster* described = nullptr;
};
// The routines are captureless lambdas stored as plain function pointers, so they reach the
// current test's log only through this pointer, which SetUp sets.
Log* g_log = nullptr;

void note(const char* name, void* handle) {
  g_log->calls.emplace_back(name);
  g_log->handles.push_back(handle);
}

// packColor keeps the high byte of each 16-bit channel as 0xRRGGBB, and unpackColor reverses it.
// describeImage reports 320 x 200 whatever the camera's size, so a test can tell the program's
// description from the camera's own.
OvMetaCallbacks callbacks() {
  OvMetaCallbacks cb{};
  cb.shadeLevels = 64;
  // Answers whatever made holds, which is null by default, so camera creation fails unless a test
  // sets it.
  cb.createImage = [](int32_t w, int32_t h) {
    g_log->calls.push_back("create " + std::to_string(w) + "x" + std::to_string(h));
    g_log->handles.push_back(g_log->made);
    return g_log->made;
  };
  cb.describeImage = [](void* handle, OvRaster* image) {
    note("describe", handle);
    g_log->described = image;
    image->width = 320;
    image->height = 200;
  };
  cb.destroyImage = [](void* handle) { note("destroy", handle); };
  cb.packColor = [](const uint16_t* rgb) {
    return uint32_t(rgb[0] >> 8) << 16 | uint32_t(rgb[1] >> 8) << 8 | rgb[2] >> 8;
  };
  cb.unpackColor = [](uint32_t c, uint16_t* rgb) {
    rgb[0] = uint16_t(((c >> 16) & 0xFF) << 8);
    rgb[1] = uint16_t(((c >> 8) & 0xFF) << 8);
    rgb[2] = uint16_t((c & 0xFF) << 8);
  };
  cb.shadeColor = [](uint32_t c, int32_t shade) { return c ^ uint32_t(shade); };
  cb.begin = [](void* handle) { note("begin", handle); };
  cb.clear = [](void* handle, const OvScreenRect* r, uint32_t color) {
    note("clear", handle);
    g_log->rects.push_back(*r);
    g_log->clearColors.push_back(color);
  };
  // Answers the running triangle count, so the device's return value shows which call was last.
  cb.triangle = [](const OvMetaTriangle* block) {
    g_log->triangles.push_back(*block);
    return int32_t(g_log->triangles.size());
  };
  cb.end = [](void* handle) { note("end", handle); };
  cb.show = [](void* handle, const OvScreenRect* r) {
    note("show", handle);
    g_log->rects.push_back(*r);
  };
  return cb;
}

// A drawing record on the test's own storage.
struct Polygon {
  // The vertex pointers follow the polygon record in these bytes, with room for eight.
  alignas(OvPolygon) unsigned char bytes[sizeof(OvPolygon) + 8 * sizeof(OvVertex*)]{};
  std::array<OvVertex, 8> storage{};

  // Vertex i sits at (i, 10i) pixels with depth 100 + i, so the depth of an emitted corner names
  // the vertex it came from.
  explicit Polygon(int count) {
    get()->vertexCount = uint8_t(count);
    get()->groupHead = get();
    for (int i = 0; i < count; ++i) {
      storage[size_t(i)].screenX = i << 16;
      storage[size_t(i)].screenY = (10 * i) << 16;
      storage[size_t(i)].depth = 100 + i;
      get()->vertices()[i] = &storage[size_t(i)];
    }
  }
  OvPolygon* get() { return reinterpret_cast<OvPolygon*>(bytes); }
};

struct MetaDevice : orvane::testing::LibraryTest {
  Log log;
  OvMetaCallbacks block = callbacks();
  // g_log is set before the open so that any routine called from then on logs into this test's
  // record.
  void SetUp() override {
    LibraryTest::SetUp();
    g_log = &log;
    ASSERT_EQ(OvOpen("MetaDevice", &block, 0, nullptr), 1);
  }
  // One frame of the 64 x 48 camera that only clears its viewport, shown, then the camera destroyed.
  static void clearShowAndDestroy(OvCamera* c) {
    OvSetCameraViewport(c, 0, 0, 64, 48);
    OvBeginCameraUpdate(c);
    OvClearCameraViewport(c);
    OvEndCameraUpdate(c);
    OvShowCameraImage(c, nullptr);
    OvDestroyCamera(c);
  }
};

TEST_F(MetaDevice, Open_InstallsTheProgramsRoutinesAndLeavesTheDepthSlotsToTheLibrary) {
  const OvDevice& d = *OvGetDevice();
  EXPECT_EQ(d.shadeLevels, 64);
  EXPECT_EQ(d.maxPolygonVertices, 3);
  EXPECT_EQ(d.packColor, block.packColor);
  EXPECT_EQ(d.unpackColor, block.unpackColor);
  EXPECT_EQ(d.shadeColor, block.shadeColor);
  // Points, wire, solid and textured list slots go to the device's routines, the other list slots
  // to the stub, and every depth slot stays the stub.
  const std::array<OvDrawFn, OvDrawPairCount> lists = {
      OvMetaDrawPointsFacet, OvMetaDrawPointsVertex, OvMetaDrawWireFacet, OvMetaDrawWireVertex,
      OvMetaDrawSolidFacet,  OvMetaDrawSolidVertex,  OvDeviceStub,        OvDeviceStub,
      OvMetaDrawSolidFacet,  OvMetaDrawSolidVertex,  OvDeviceStub,        OvDeviceStub};
  for (size_t i = 0; i < lists.size(); ++i) {
    EXPECT_EQ(d.drawPair(i).list, lists[i]) << "pair " << i;
    EXPECT_EQ(d.drawPair(i).depth, OvDeviceStub) << "pair " << i;
  }
  // The block was copied: changing the program's block afterwards changes nothing.
  block.triangle = nullptr;
  Polygon p(3);
  // A triangle still arrives because the device kept its own copy of the triangle routine.
  OvMetaDrawSolidFacet(p.get());
  EXPECT_EQ(log.triangles.size(), 1u);
}

TEST_F(MetaDevice, OpenWithoutACallbackBlock_FailsWithANullArgument) {
  // SetUp has already opened the device, so it is closed before the failing open.
  OvClose();
  EXPECT_EQ(OvOpen("MetaDevice", nullptr, 0, nullptr), 0);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);
}

TEST_F(MetaDevice, CameraWithItsOwnRaster_IsTheHandleOfEveryCall_AndNeverCreatedOrDestroyed) {
  OvRaster own{};
  OvCamera* c = OvCreateCamera(64, 48, &own);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(log.described, &c->image);
  clearShowAndDestroy(c);
  // At least describe, begin, clear, end and show are expected, each with the program's raster as
  // the handle.
  ASSERT_GE(log.calls.size(), 6u);
  EXPECT_EQ(log.calls.front(), "describe");
  for (size_t i = 0; i < log.calls.size(); ++i) {
    EXPECT_EQ(log.calls[i].find("create"), std::string::npos);
    EXPECT_NE(log.calls[i], "destroy");
    EXPECT_EQ(log.handles[i], &own) << log.calls[i];
  }
}

TEST_F(MetaDevice, CameraWithoutARaster_GetsTheProgramsImage_AndFailsWhenThereIsNone) {
  int image = 0;
  log.made = &image;
  OvCamera* c = OvCreateCamera(64, 48, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->image.width, 320) << "the program describes the image";
  OvSetCameraBackColor(c, 1.0, 0.5, 0.0);
  clearShowAndDestroy(c);
  ASSERT_GE(log.calls.size(), 7u);
  EXPECT_EQ(log.calls.front(), "create 64x48");
  EXPECT_EQ(log.calls.back(), "destroy");
  for (void* h : log.handles) EXPECT_EQ(h, &image);
  ASSERT_FALSE(log.clearColors.empty());
  // The back colour (1.0, 0.5, 0.0) passes through the test's packColor as 0xFF8000.
  for (uint32_t color : log.clearColors) EXPECT_EQ(color, 0xFF8000u) << "the background's device colour";
  EXPECT_EQ(log.rects.back(), (OvScreenRect{0, 0, 0, 0})) << "a show ends with the empty rectangle";

  // A fresh log has made null, so createImage fails. The camera is then refused with no describe
  // call.
  log = Log{};
  EXPECT_EQ(OvCreateCamera(64, 48, nullptr), nullptr);
  EXPECT_EQ(log.calls, std::vector<std::string>{"create 64x48"});
}

TEST_F(MetaDevice, TriangleBlock_SplitsTheTextureWordAndAddsTheLightToTheColour) {
  int texture = 0;
  Polygon p(3);
  p.get()->material.color = 40;
  p.get()->material.texture = reinterpret_cast<OvTexture*>(&texture);
  p.get()->facetShade = 0x123456;
  p.storage[0].shade = 0x00050000;
  p.storage[1].shade = 0x0003FFFF;
  p.storage[2].shade = -0x00010000;
  p.storage[0].u = 0x8001;
  p.storage[0].v = 0x8002;
  // The textured vertex slot is the solid vertex routine: sampling 3 for geometry and 2 for light.
  OvGetDevice()->drawPair(OvPairTexturedVertex).list(p.get());
  OvGetDevice()->drawPair(OvPairTexturedVertex).depth(p.get());  // depth-buffered: never reaches the program
  ASSERT_EQ(log.triangles.size(), 1u);
  const OvMetaTriangle& t = log.triangles[0];
  EXPECT_EQ(t.geometrySampling, 3);
  EXPECT_EQ(t.lightSampling, 2);
  EXPECT_EQ(t.texture, reinterpret_cast<OvTexture*>(&texture));
  EXPECT_EQ(t.facetShade, 0x123456);
  // The fan of a triangle is the triangle itself: vertices 0, 2, 1.
  EXPECT_EQ(t.vertex[0].shade, 45u);
  EXPECT_EQ(t.vertex[0].u, 0x8001);
  EXPECT_EQ(t.vertex[0].v, -0x7FFE);
  EXPECT_EQ(t.vertex[0].x, 0);
  // Corner 1 is vertex 2: y 20 pixels, depth 102, and shade 40 - 1 = 39. Corner 2 is vertex 1,
  // with 40 + 3 = 43.
  EXPECT_EQ(t.vertex[1].shade, 39u);
  EXPECT_EQ(t.vertex[1].y, 20 << 16);
  EXPECT_EQ(t.vertex[1].depth, 102);
  EXPECT_EQ(t.vertex[2].shade, 43u);

  log.triangles.clear();
  // The wire facet slot gives samplings (2, 1), and the points vertex slot gives (1, 2).
  OvGetDevice()->drawPair(OvPairWireFacet).list(p.get());
  OvGetDevice()->drawPair(OvPairPointsVertex).list(p.get());
  ASSERT_EQ(log.triangles.size(), 2u);
  EXPECT_EQ(log.triangles[0].geometrySampling, 2);
  EXPECT_EQ(log.triangles[0].lightSampling, 1);
  EXPECT_EQ(log.triangles[1].geometrySampling, 1);
  EXPECT_EQ(log.triangles[1].lightSampling, 2);
}

TEST_F(MetaDevice, PolygonOfMoreThanThreeVertices_GoesOutAsAFan_AndFewerThanThreeAsNothing) {
  Polygon five(5);
  // Five vertices make three triangles, and the triangle routine answers its running count, 3.
  EXPECT_EQ(OvMetaEmitTriangle(five.get()), 3) << "the program's answer for the last triangle";
  ASSERT_EQ(log.triangles.size(), 3u);
  const int expected[3][3] = {{0, 4, 3}, {0, 3, 2}, {0, 2, 1}};
  for (size_t k = 0; k < 3; ++k)
    for (size_t j = 0; j < 3; ++j) EXPECT_EQ(log.triangles[k].vertex[j].depth, 100 + expected[k][j]);

  log.triangles.clear();
  // Polygons of 0, 1 and 2 vertices must not reach the program at all.
  for (int n : {0, 1, 2}) {
    Polygon small(n);
    OvMetaDrawSolidFacet(small.get());
  }
  EXPECT_TRUE(log.triangles.empty());
}

// Half the absolute cross product of two sides, in whole pixels.
double area(const OvMetaTriangle& t) {
  auto x = [&](int i) { return t.vertex[i].x / 65536.0; };
  auto y = [&](int i) { return t.vertex[i].y / 65536.0; };
  return 0.5 * std::fabs((x(1) - x(0)) * (y(2) - y(0)) - (x(2) - x(0)) * (y(1) - y(0)));
}

// Set by outlineThenDraw to the shoelace area of the last outline the clipper delivered.
double g_outlineArea = 0;

// Records the area of the clipped outline, then draws it through the device.
void outlineThenDraw(OvPolygon* p) {
  double twice = 0;
  // Shoelace sum over the closed outline, wrapping from the last vertex back to the first.
  for (int i = 0; i < p->vertexCount; ++i) {
    const OvVertex* a = p->vertices()[i];
    const OvVertex* b = p->vertices()[(i + 1) % p->vertexCount];
    twice +=
        (a->screenX / 65536.0) * (b->screenY / 65536.0) - (b->screenX / 65536.0) * (a->screenY / 65536.0);
  }
  g_outlineArea = std::fabs(twice) / 2;
  OvMetaDrawSolidFacet(p);
}

TEST_F(MetaDevice, TriangleCutByThreeViewportEdges_IsEmittedWhole) {
  // Sides of slope 1/2 and 1 through (-16, 8), (8, -8) and (64, 48) in a viewport 48 wide: what is
  // left is the pentagon (0, 0), (16, 0), (48, 32), (48, 40), (0, 16), of area 1344 - 512 = 832.
  Polygon p(3);
  const int32_t corners[3][2] = {{-16, 8}, {8, -8}, {64, 48}};
  for (size_t i = 0; i < 3; ++i) {
    p.storage[i].screenX = corners[i][0] << 16;
    p.storage[i].screenY = corners[i][1] << 16;
  }
  // The clipper hands its result to outlineThenDraw, so the outline's area is recorded before the
  // device fans it.
  OvSetClipTarget(outlineThenDraw, OvClipAllEdges, 48, 100);
  OvClipPolygon2D(p.get());
  EXPECT_NEAR(g_outlineArea, 832.0, 0.05) << "new vertices are within 16.16 rounding of the edges";
  ASSERT_EQ(log.triangles.size(), 3u) << "a pentagon";
  double total = 0;
  for (const OvMetaTriangle& t : log.triangles) total += area(t);
  // The fan's triangles reuse the outline's own vertices, so their areas sum to the outline's area
  // within floating-point error.
  EXPECT_NEAR(total, g_outlineArea, 1e-9) << "the fan covers the outline";
}

}  // namespace meta_device_test
