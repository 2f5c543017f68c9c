// Opening and closing the library on a headless machine: device choice, options, errors, settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "orvane/test_machine.h"
#include "platform/dos/dos.h"

namespace open_close_test {

using orvane::testing::LibraryTest;

// Adds nothing to LibraryTest; each test relies on that fixture's machine.
struct OpenClose : LibraryTest {};

TEST_F(OpenClose, OpenCases_GiveTheirResultsAndErrorCodes) {
  OvOpenOption width{OvOptionWidth, 640};
  OvOpenOption accepted{OvOptionAccepted, 0};
  struct Case {
    const char* what;
    const char* name;
    int32_t count;
    OvOpenOption* options;
    int32_t result, error;
  };
  const Case cases[] = {
      {"no options", "NullDevice", 0, nullptr, 1, 0},
      {"the pair that stands for none", "NullDevice", 1, &accepted, 1, 0},
      {"names compare case-sensitively", "nulldevice", 0, nullptr, 0, 0},
      {"a program that links no KVX device", "KVX", 0, nullptr, 0, 0},
      {"unknown device", "Plotter", 0, nullptr, 0, 0},
      {"an option the device does not accept", "NullDevice", 1, &width, 0, OvErrOptionRefused},
      {"negative option count", "NullDevice", -1, nullptr, 0, OvErrOutOfRange},
      {"options missing for a count", "NullDevice", 2, nullptr, 0, OvErrNullArgument},
      {"no name and no OVDEVICE", nullptr, 0, nullptr, 0, OvErrNoDeviceName},
  };
  for (const Case& c : cases) {
    // Resets the width pair so each case sees it unmarked, whatever an earlier open wrote into it.
    width.code = OvOptionWidth;
    // Unknown names, a case-sensitive mismatch and a KVX entry with no linked open all fail with
    // no error recorded, because chooseDevice and OvFindDevice return null without setting one.
    // The refused-width case fails in the final options loop after the device and modules are
    // open.
    EXPECT_EQ(OvOpen(c.name, nullptr, c.count, c.options), c.result) << c.what;
    EXPECT_EQ(OvGetError(), c.error) << c.what;
    // Closes after every case, failed ones included, since a failed open can leave the device and
    // some modules open.
    OvClose();
  }
  // OvOpenNoOptions hands count 0 and no options straight to OvOpenLibrary, without the substitute
  // pair that OvOpen passes.
  EXPECT_EQ(OvOpenNoOptions("NullDevice", nullptr), 1);
  EXPECT_EQ(OvGetError(), 0);
}

TEST_F(OpenClose, NoName_TakesTheDeviceFromOvdevice) {
  dos::putenv("OVDEVICE=NullDevice");
  EXPECT_EQ(OvOpen(nullptr, nullptr, 0, nullptr), 1);
  // 32 is not the 4 that the slot reset writes, so the NullDevice's own open ran.
  EXPECT_EQ(OvGetDevice()->maxPolygonVertices, 32);
}

// The first pair is accepted and the second is not, so the open runs all the way through the
// modules and fails only in the options loop.
TEST_F(OpenClose, RefusedOption_LeavesDeviceAndModulesOpen_UntilClose) {
  const size_t before = liveBlocks();
  OvOpenOption options[] = {{OvOptionAccepted, 0}, {OvOptionDepth, 16}};
  EXPECT_EQ(OvOpen("NullDevice", nullptr, 2, options), 0);
  EXPECT_EQ(OvGetError(), OvErrOptionRefused);
  EXPECT_EQ(options[1].code, OvOptionDepth);  // nobody marked it
  EXPECT_NE(OvGetTransformMatrix(), nullptr);  // modules stay open
  EXPECT_EQ(OvTableSqrt(4.0f), 2.0f);
  OvClose();
  // A null transform matrix after the close shows the matrix-stack module was closed.
  EXPECT_EQ(OvGetTransformMatrix(), nullptr);
  // Back to the starting block count: the close released everything the failed open allocated.
  EXPECT_EQ(liveBlocks(), before);
}

TEST_F(OpenClose, CloseAndReopen_ReleasesEverything_AndOpenWithoutCloseLeaksNothing) {
  const size_t before = liveBlocks();
  // Each later OvOpen finds the library open and calls OvClose first, so one close at the end is
  // enough.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1);
  OvClose();
  EXPECT_EQ(liveBlocks(), before);
  ASSERT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1);
  OvClose();
  OvClose();  // closing a closed library does nothing
  EXPECT_EQ(liveBlocks(), before);
}

TEST_F(OpenClose, FailingModule_FailsTheOpenWithNoMemory) {
  // The vector module opens first, so the first allocation belongs to it.
  faults().heap.fail_nth(1);  // the first square-root table
  EXPECT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 0);
  EXPECT_EQ(OvGetError(), OvErrNoMemory);
  faults().heap.fail_nth(3);  // float tables, 16.16 table, then the transform stack's record
  // No close is needed between these opens: the failed open left modulesOpen above 0, so this
  // OvOpen closes first.
  EXPECT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 0);
  EXPECT_EQ(OvGetError(), OvErrNoMemory);
  faults().heap.clear();
  EXPECT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1);
}

// OvPrepareDevice writes the default gamma at each open, while nothing in open or close writes the
// trace mode.
TEST_F(OpenClose, Gamma_ReturnsToItsDefaultAtEveryOpen_TraceKeepsItsValue) {
  ASSERT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1);
  EXPECT_EQ(orvane::bitsOf(OvGetGamma()), 0x400E38DAu);
  OvSetGamma(3.0);
  EXPECT_EQ(OvGetGamma(), 3.0f);
  // The test !(value > 0) rejects zero, negatives and NaN alike, because every comparison with NaN
  // is false.
  for (double bad : {0.0, -1.0, std::nan("")}) {
    OvSetGamma(bad);
    EXPECT_EQ(OvGetError(), OvErrPendingLimit);
    EXPECT_EQ(OvGetRawError(), OvErrBadGamma);
    // The rejected value never reaches the state, so the gamma stays at 3.0.
    EXPECT_EQ(OvGetGamma(), 3.0f);
  }
  EXPECT_EQ(OvGetTraceMode(), OvTraceOff);
  EXPECT_EQ(OvSetTraceMode(OvTraceOn), OvTraceOn);
  OvClose();
  ASSERT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1);
  EXPECT_EQ(orvane::bitsOf(OvGetGamma()), 0x400E38DAu);
  EXPECT_EQ(OvGetTraceMode(), OvTraceOn);
}

TEST_F(OpenClose, LibraryInfo_AnswersNumbers1To6) {
  char text[32] = {};
  EXPECT_EQ(OvGetLibraryInfo(1, text), 1);
  // Number 1 formats major, minor and variant into one string.
  EXPECT_STREQ(text, "1.3 KVX Only");
  int32_t v = -1;
  // 2 and 3 give the version numbers; 5 and 6 fall to the default case and give 0.
  for (auto [number, expected] : {std::pair{2, 1}, {3, 3}, {5, 0}, {6, 0}}) {
    EXPECT_EQ(OvGetLibraryInfo(number, &v), 1);
    EXPECT_EQ(v, expected) << number;
  }
  char variant[12];
  std::memset(variant, 'x', sizeof variant);
  EXPECT_EQ(OvGetLibraryInfo(4, variant), 1);
  // Number 4 copies sizeof OvLibraryVariant bytes, so the bytes after the terminator keep their
  // 'x'.
  EXPECT_EQ(std::memcmp(variant, "KVX Only\0xxx", 12), 0);  // exactly 9 bytes
  for (int32_t bad : {0, 7}) {
    v = 42;
    // The number is checked before anything is written, so v keeps 42.
    EXPECT_EQ(OvGetLibraryInfo(bad, &v), 0);
    EXPECT_EQ(OvGetError(), OvErrBadInfoType);
    EXPECT_EQ(v, 42);
  }
}

TEST_F(OpenClose, Ovshapepath_ReplacesTheShapePath_AndAnOverlongOneKeepsTheOld) {
  char path[1024];
  ASSERT_EQ(OvSetShapePath("C:\\OLD", 1), 1);
  dos::putenv("OVSHAPEPATH=C:\\MODELS;C:\\PICS");
  ASSERT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1);
  EXPECT_STREQ(OvGetShapePath(path), "C:\\MODELS;C:\\PICS");
  OvClose();

  // 1023 characters is one more than a replacement holds. OvOpenLibrary ignores what
  // OvSetShapePath returns, so the open still succeeds with PathTooLong recorded and the old path
  // kept.
  const std::string longPath(1023, 'A');
  dos::putenv(("OVSHAPEPATH=" + longPath).c_str());
  EXPECT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1);
  EXPECT_EQ(OvGetError(), OvErrPathTooLong);
  EXPECT_STREQ(OvGetShapePath(path), "C:\\MODELS;C:\\PICS");
}

TEST_F(OpenClose, ShapePath_ModesReplacePrependAppend_WithTheirLimits) {
  char path[1024];
  EXPECT_EQ(OvSetShapePath("B", 3), 1);  // an empty path takes any mode as a replacement
  EXPECT_EQ(OvSetShapePath("A", 2), 1);
  EXPECT_EQ(OvSetShapePath("C", 3), 1);
  // Mode 2 puts text in front and mode 3 after, joined by ';'.
  EXPECT_STREQ(OvGetShapePath(path), "A;B;C");
  EXPECT_EQ(OvSetShapePath("D", 4), 0);
  EXPECT_EQ(OvGetError(), OvErrBadMode);
  EXPECT_EQ(OvSetShapePath(nullptr, 1), 0);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);
  EXPECT_EQ(OvSetShapePath(std::string(1023, 'x').c_str(), 1), 0);  // a replacement holds 1022
  EXPECT_EQ(OvGetError(), OvErrPathTooLong);
  EXPECT_EQ(OvSetShapePath(std::string(1018, 'x').c_str(), 1), 1);
  // 1018 + ';' + 4 = 1023.
  EXPECT_EQ(OvSetShapePath("abcd", 3), 1);  // exactly 1023
  EXPECT_EQ(std::strlen(OvGetShapePath(path)), 1023u);
  // The path is already at its 1023 limit, so even an empty prepend is refused.
  EXPECT_EQ(OvSetShapePath("", 2), 0);
  EXPECT_EQ(OvGetError(), OvErrPathTooLong);
}

// A device that fills every slot with its own routines, to show what a later open leaves behind.
void otherDraw(OvPolygon*) {}
void otherDepth(const OvScreenRect*) {}
int32_t otherFacing(OvVertex* const*) { return 7; }
int32_t otherInfo(int32_t, int32_t* out) { return *out = 99, 1; }
// Writes its own routine into every slot it touches, and marks each width option accepted.
int32_t fullDeviceOpen(OvDevice* d, void*, int32_t count, OvOpenOption* options) {
  for (size_t i = 0; i < OvDrawPairCount; ++i) d->drawPair(i) = {otherDraw, otherDraw};
  d->clearDepthRect = otherDepth;
  d->frontFacing = otherFacing;
  d->info = otherInfo;
  d->shadeLevels = 5;
  for (int32_t i = 0; i < count; ++i)
    if (options[i].code == OvOptionWidth) options[i].code = OvOptionAccepted;
  return 1;
}
// A device that fills only what the preparation does not.
int32_t sparseDeviceOpen(OvDevice*, void*, int32_t, OvOpenOption*) { return 1; }

// Shows which markDraw instance ran last.
int g_drawnBy = -1;
// Each N is a separate function with its own address, so the slots can be told apart.
template <int N>
void markDraw(OvPolygon*) {
  g_drawnBy = N;
}

// The material code reaches the draw slots by pair index; each index reaches the two slots of its name,
// painter order first, both ways round.
TEST(DrawSlots, EachPairIndexReachesTheTwoSlotsOfItsName) {
  OvDevice d{};
  // Listed in pair-index order, the painter-order slot before the depth slot, so entry 2 x pair is
  // a pair's list routine.
  OvDrawFn OvDevice::* const named[] = {
      &OvDevice::drawPointsFacet,           &OvDevice::drawPointsFacetDepth,
      &OvDevice::drawPointsVertex,          &OvDevice::drawPointsVertexDepth,
      &OvDevice::drawWireFacet,             &OvDevice::drawWireFacetDepth,
      &OvDevice::drawWireVertex,            &OvDevice::drawWireVertexDepth,
      &OvDevice::drawSolidFacet,            &OvDevice::drawSolidFacetDepth,
      &OvDevice::drawSolidVertex,           &OvDevice::drawSolidVertexDepth,
      &OvDevice::drawTranslucentFacet,      &OvDevice::drawTranslucentFacetDepth,
      &OvDevice::drawTranslucentVertex,     &OvDevice::drawTranslucentVertexDepth,
      &OvDevice::drawTexturedFacet,         &OvDevice::drawTexturedFacetDepth,
      &OvDevice::drawTexturedVertex,        &OvDevice::drawTexturedVertexDepth,
      &OvDevice::drawTexturedTranslucentFacet, &OvDevice::drawTexturedTranslucentFacetDepth,
      &OvDevice::drawTexturedTranslucentVertex, &OvDevice::drawTexturedTranslucentVertexDepth,
  };
  const OvDrawFn marks[] = {markDraw<0>,  markDraw<1>,  markDraw<2>,  markDraw<3>,  markDraw<4>,  markDraw<5>,
                            markDraw<6>,  markDraw<7>,  markDraw<8>,  markDraw<9>,  markDraw<10>, markDraw<11>,
                            markDraw<12>, markDraw<13>, markDraw<14>, markDraw<15>, markDraw<16>, markDraw<17>,
                            markDraw<18>, markDraw<19>, markDraw<20>, markDraw<21>, markDraw<22>, markDraw<23>};
  static_assert(std::size(named) == 2 * OvDrawPairCount && std::size(marks) == 2 * OvDrawPairCount);
  for (size_t i = 0; i < std::size(named); ++i) d.*named[i] = marks[i];
  for (int32_t pair = 0; pair < OvDrawPairCount; ++pair) {
    // std::as_const selects the const overload, which returns the two routines by value.
    const OvDrawPair read = std::as_const(d).drawPair(size_t(pair));
    read.list(nullptr);
    EXPECT_EQ(g_drawnBy, 2 * pair) << pair;
    read.depth(nullptr);
    EXPECT_EQ(g_drawnBy, 2 * pair + 1) << pair;
  }
  // Set by index, read by name.
  d.drawPair(OvPairTexturedFacet) = OvDrawPair{markDraw<30>, markDraw<31>};
  d.drawTexturedFacet(nullptr);
  EXPECT_EQ(g_drawnBy, 30);
  d.drawTexturedFacetDepth(nullptr);
  EXPECT_EQ(g_drawnBy, 31);
  // Slots-to-slots assignment copies the routines through OvDrawPair and does not rebind the
  // references. After it, the points-facet depth slot holds markDraw<5>, the wire-facet depth
  // routine.
  d.drawPair(OvPairPointsFacet) = d.drawPair(OvPairWireFacet);
  d.drawPointsFacetDepth(nullptr);
  EXPECT_EQ(g_drawnBy, 5);
}

TEST_F(OpenClose, PrepareDevice_ResetsEverySlot_SoNoRoutineOfAnEarlierDeviceSurvives) {
  OvDevice& d = *OvGetDevice();
  OvOpenOption width{OvOptionWidth, 640};
  ASSERT_EQ(OvPrepareDevice(&d, fullDeviceOpen, nullptr, 1, &width), 1);
  EXPECT_EQ(width.code, OvOptionAccepted);
  // The sparse open writes nothing, so every value checked below comes from the slot reset alone.
  ASSERT_EQ(OvPrepareDevice(&d, sparseDeviceOpen, nullptr, 0, nullptr), 1);
  for (size_t i = 0; i < OvDrawPairCount; ++i) {
    const OvDrawPair p = d.drawPair(i);
    EXPECT_EQ(p.list, &OvDeviceStub);
    EXPECT_EQ(p.depth, &OvDeviceStub);
  }
  EXPECT_NE(d.clearDepthRect, &otherDepth);
  EXPECT_EQ(d.frontFacing, &OvIntegerFrontFacing);
  EXPECT_EQ(d.maxPolygonVertices, 4);
  EXPECT_EQ(d.rasterDepth, 8);
  EXPECT_EQ(d.clumpHook, nullptr);
  int32_t out = 0;
  // answerNothing answers 0 and leaves out alone.
  EXPECT_EQ(d.info(1, &out), 0);
  EXPECT_EQ(d.control(1009, 0, nullptr), 0);
  EXPECT_EQ(OvGetError(), OvErrControlNotSupported);
  EXPECT_EQ(d.convertRaster(nullptr, 0), nullptr);
  const uint64_t stubs = orvane::state().stubDraws;
  // OvDeviceStub counts each call in stubDraws.
  d.drawPair(OvPairTranslucentFacet).list(nullptr);
  EXPECT_EQ(orvane::state().stubDraws, stubs + 1);
}

TEST_F(OpenClose, DeviceInfoAndControl_PassThroughToTheDevice) {
  ASSERT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1);
  int32_t v = 0;
  // The NullDevice's info answers 8 for OvInfoDepth.
  EXPECT_EQ(OvDeviceInfo(OvInfoDepth, &v), 1);
  EXPECT_EQ(v, 8);
  // OvDeviceControl forwards to the NullDevice's control routine, which answers 0 and records
  // ControlNotSupported for OvCtlNop.
  EXPECT_EQ(OvDeviceControl(OvCtlNop, 0, nullptr), 0);
  EXPECT_EQ(OvGetError(), OvErrControlNotSupported);
}

}  // namespace open_close_test

namespace open_close_test {

// Programs run one after another on one thread, each on its own machine (often at the address of the
// one before); one that ends with the library open must not leave the next one anything to release.
TEST(LibraryBinding, AProgramEndingWithTheLibraryOpen_LeavesNothingToTheNext) {
  orvane::resetState();
  for (int run = 0; run < 4; ++run) {
    // Every run gets a fresh headless machine; runs 0 to 2 end with the library still open.
    auto m = std::make_unique<pc::Machine>(pc::Config::headless());
    pc::Machine::Scope scope(*m);
    const size_t before = m->heap().live_blocks();
    ASSERT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1) << run;
    EXPECT_EQ(OvTableSqrt(9.0f), 3.0f);
    if (run == 3) {
      OvClose();
      // Only the last run closes, and its heap is back to its starting count.
      EXPECT_EQ(m->heap().live_blocks(), before);
    }
  }
  orvane::resetState();
}

}  // namespace open_close_test
