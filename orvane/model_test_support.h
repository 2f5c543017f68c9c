// Test support for model scripts: the library open with textures available, scripts read from text,
// and a snapshot of everything a read must give back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "orvane/image_test_support.h"
#include "platform/dos/dos.h"

namespace orvane::testing {

struct ModelTest : ImageTest {
  void SetUp() override {
    ImageTest::SetUp();
    ASSERT_EQ(OvSetShapePath("C:\\", 1), 1);
    // An 8-bit device: textures convert to rasters of the image's shape.
    OvGetDevice()->convertRaster = [](OvRaster* image, int32_t) {
      return OvCreateRaster(image->width, image->height, 8);
    };
  }

  // Reads the text as a model script from C:\name.
  OvClump* readScript(const std::string& text, const std::string& name = "S.OVX") {
    folder.write(name, text);
    std::FILE* f = dos::fopen(("C:\\" + name).c_str(), "r");
    EXPECT_NE(f, nullptr);
    if (!f) return nullptr;
    OvClump* c = OvReadModelScript(f);
    dos::fclose(f);
    return c;
  }

  // The clump written as a model script, as text.
  std::string writeScript(OvClump* c) {
    std::FILE* f = dos::fopen("C:\\W.OVX", "wb");  // the writer's own line ends, untranslated
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(OvWriteModelScript(c, f), 1);
    dos::fclose(f);
    return folder.read("W.OVX");
  }

  // What a read, failed or not, must leave as it found it.
  struct Snapshot {
    int32_t transform, joint, material, trace, texture, bulk, contexts;
    size_t blocks;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };
  // Stack slots above the tops are kept for later pushes: they are let go first, so that only what
  // a read left behind counts.
  Snapshot snapshot() {
    OvTrimMatrixStack(orvane::state().transformStack);
    OvTrimMatrixStack(orvane::model().jointStack);
    OvTrimMaterialStack();
    OvTrimMatrixStack(orvane::state().scratchStack);
    OvFreeSplitWork();
    return {OvGetTransformStackIndex(), OvGetMatrixStackIndex(orvane::model().jointStack), OvGetMaterialStackDepth(),
            OvGetTraceMode(), OvGetTextureSettings(), orvane::geo().bulkLoad, orvane::contextCount(), liveBlocks()};
  }
};

}  // namespace orvane::testing
