// Textures: rasters of frames, frame stepping, masks, dictionaries with their search modes, the read
// settings and the packed texture coordinates of vertices.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "orvane/geometry_test_support.h"
#include "orvane/image_test_support.h"

namespace texture_test {

using orvane::testing::GeometryTest;

// A fixture on the geometry tests, with helpers for new textures, the pending error and the top
// dictionary.
struct Textures : GeometryTest {
  // A texture over a new 8-bit raster of 128 by `height`.
  static OvTexture* texture(int32_t height, int32_t depth = 8) {
    OvRaster* r = OvCreateRaster(OvTextureSize, height, depth);
    EXPECT_NE(r, nullptr);
    // The 0xAB fill makes cleared pixels (0) stand out and makes 16-bit words read 0xABAB.
    std::memset(r->pixels, 0xAB, size_t(r->stride) * size_t(height));
    OvTexture* t = OvCreateTexture(r);
    EXPECT_NE(t, nullptr);
    return t;
  }
  // The code of the pending error, also above the pending limit of 70.
  static int32_t takeError() {
    return OvGetError() != 0 ? OvGetRawError() : 0;
  }
  static OvTextureDictionary* top() {
    const auto& ts = orvane::state().textures;
    // Valid while the module is open, since it always keeps at least one dictionary.
    return ts.stack[ts.count - 1];
  }
};

TEST_F(Textures, FramesOfATallRaster_StepForwardAndBackwardWithWrap) {
  // 512 rows of 128 make 4 frames.
  OvTexture* t = texture(512);
  EXPECT_EQ(OvGetTextureFrameCount(t), 4);
  EXPECT_EQ(OvGetTextureFrame(t), 0);
  EXPECT_EQ(OvGetTextureFrameStep(t), 1);
  EXPECT_EQ(t->framePixels, t->raster->pixels);

  // Only frames 0 to 3 exist.
  EXPECT_EQ(OvSetTextureFrame(t, 4), nullptr);
  EXPECT_EQ(OvGetError(), OvErrBadTextureFrame);
  EXPECT_EQ(OvSetTextureFrame(t, -1), nullptr);
  EXPECT_EQ(OvGetError(), OvErrBadTextureFrame);

  ASSERT_EQ(OvSetTextureFrame(t, 2), t);
  // In 8 bits, frame 2 starts 2 frames of 128 rows of 128 bytes into the pixels.
  EXPECT_EQ(t->framePixels, t->raster->pixels + 2 * 128 * 128);
  ASSERT_EQ(OvSetTextureFrameStep(t, 3), t);
  ASSERT_EQ(OvNextTextureFrame(t), t);
  EXPECT_EQ(OvGetTextureFrame(t), 1);  // (2 + 3) mod 4

  OvSetTextureFrame(t, 0);
  OvSetTextureFrameStep(t, -1);
  OvNextTextureFrame(t);
  EXPECT_EQ(OvGetTextureFrame(t), 3);  // backwards from 0 wraps to the last frame
  EXPECT_EQ(t->framePixels, t->raster->pixels + 3 * 128 * 128);

  // With 4 frames, steps of ±4 are refused and -3 is accepted.
  EXPECT_EQ(OvSetTextureFrameStep(t, 4), nullptr);
  EXPECT_EQ(OvGetError(), OvErrBadFrameStep);
  EXPECT_EQ(OvSetTextureFrameStep(t, -4), nullptr);
  EXPECT_EQ(OvGetError(), OvErrBadFrameStep);
  EXPECT_EQ(OvSetTextureFrameStep(t, -3), t);
  EXPECT_EQ(OvGetTextureFrameStep(t), -3);

  // A record without a raster has no frames to step through.
  OvTexture* bare = OvCreateTextureRecord();
  EXPECT_EQ(OvNextTextureFrame(bare), nullptr);
  EXPECT_EQ(takeError(), OvErrNoTextureFrames);
  EXPECT_EQ(OvDestroyTexture(bare), 1);
  EXPECT_EQ(OvDestroyTexture(t), 1);
}

TEST_F(Textures, FrameOffset_FollowsTheRasterStride_ForDeviceRastersWithWiderRows) {
  // A 16-bit raster whose rows are twice as long as the frame: frame 1 starts 128 such rows down.
  OvRaster* r = OvCreateRaster(256, 256, 16);
  // The width is narrowed after creation, so the stride stays that of 256 pixels of 2 bytes: 512
  // bytes. Frame 1 starts 128 rows of 512 bytes in.
  r->width = OvTextureSize;
  OvTexture* t = OvCreateTexture(r);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(OvSetTextureFrame(t, 1), t);
  EXPECT_EQ(t->framePixels, r->pixels + 128 * 512);
  OvDestroyTexture(t);
}

TEST_F(Textures, SetTextureRaster_RefusesWrongShapesAndForeignRasters_AndOwnsItsRaster) {
  // The block count here must come back by the end: every raster made or replaced below is freed.
  const size_t before = liveBlocks();
  OvTexture* a = texture(128);
  OvTexture* b = texture(256);
  EXPECT_EQ(OvSetTextureRaster(a, a->raster), a);  // its own raster: nothing changes
  // b's raster belongs to b.
  EXPECT_EQ(OvSetTextureRaster(a, b->raster), nullptr);
  EXPECT_EQ(OvGetError(), OvErrRasterInUse);

  struct Case {
    int32_t width, height, error;
  };
  // The width must be exactly 128, and 127 rows are too few.
  for (const Case& c : {Case{64, 128, OvErrTextureWidth}, Case{256, 128, OvErrTextureWidth},
                        Case{128, 127, OvErrTextureHeight}}) {
    OvRaster* r = OvCreateRaster(c.width, c.height, 8);
    EXPECT_EQ(OvSetTextureRaster(a, r), nullptr);
    EXPECT_EQ(OvGetError(), c.error) << c.width << "x" << c.height;
    EXPECT_EQ(OvCreateTexture(r), nullptr);  // the caller keeps the raster
    EXPECT_EQ(OvGetError(), c.error);
    // A refused raster stays unattached, so the caller can destroy it.
    EXPECT_EQ(OvDestroyRaster(r), 1);
  }

  // A raster that a texture uses cannot be destroyed by itself.
  EXPECT_EQ(OvDestroyRaster(b->raster), 0);
  EXPECT_EQ(OvGetError(), OvErrRasterInUse);
  // A refused destroy leaves the pixels intact.
  EXPECT_EQ(b->raster->pixels[0], 0xAB);

  // A new raster replaces the old one, which is destroyed; 200 rows make one frame.
  OvRaster* tall = OvCreateRaster(128, 200, 8);
  // Replacing destroys b's old 256-row raster. 200 rows hold one whole frame of 128.
  ASSERT_EQ(OvSetTextureRaster(b, tall), b);
  EXPECT_EQ(OvGetTextureRaster(b), tall);
  EXPECT_EQ(OvGetTextureFrameCount(b), 1);
  // The raster points back to the texture that owns it.
  EXPECT_EQ(tall->texture, b);

  OvSetTextureData(a, 77);
  EXPECT_EQ(OvGetTextureData(a), 77);
  EXPECT_EQ(OvDestroyTexture(a), 1);
  EXPECT_EQ(OvDestroyTexture(b), 1);
  EXPECT_EQ(liveBlocks(), before);

  // Null arguments fail and set OvErrNullArgument.
  EXPECT_EQ(OvDestroyTexture(nullptr), 0);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);
  EXPECT_EQ(OvGetTextureFrame(nullptr), -1);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);
}

TEST_F(Textures, Mask_ClearsTexturePixelsWhereTheMaskIsDark) {
  OvTexture* t = texture(128);
  OvRaster* mask = OvCreateRaster(128, 128, 8);
  std::memset(mask->pixels, 200, size_t(mask->stride) * 128);
  // For an 8-bit mask, 127 is dark enough to hide a pixel and 128 is not.
  mask->pixels[0] = 127;                 // hides
  mask->pixels[1] = 128;                 // shows
  mask->pixels[5 * mask->stride + 7] = 0;  // hides
  ASSERT_EQ(OvApplyTextureMask(t, mask), t);
  const uint8_t* p = t->raster->pixels;
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1], 0xAB);
  EXPECT_EQ(p[5 * 128 + 7], 0);
  size_t cleared = 0;
  for (int32_t i = 0; i < 128 * 128; ++i) cleared += p[i] == 0;
  // Only the two dark mask pixels cleared anything.
  EXPECT_EQ(cleared, 2u);
  OvDestroyRaster(mask);

  // A 16-bit mask hides where bit 4 of its pixel is clear; a 16-bit texture loses whole words.
  OvTexture* wide = texture(128, 16);
  OvRaster* mask16 = OvCreateRaster(128, 128, 16);
  auto* m = reinterpret_cast<uint16_t*>(mask16->pixels);
  for (int32_t i = 0; i < 128 * 128; ++i) m[i] = 0x0010;
  m[0] = 0xFFEF;  // bit 4 clear: hides, whatever the other bits
  // Bit 4 is set, so the pixel shows even though the low bit differs.
  m[3] = 0x0011;
  ASSERT_EQ(OvApplyTextureMask(wide, mask16), wide);
  const auto* w = reinterpret_cast<const uint16_t*>(wide->raster->pixels);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(w[1], 0xABAB);
  EXPECT_EQ(w[3], 0xABAB);

  // A mask with fewer rows than the texture is refused. An empty 0 by 0 raster reports a null
  // argument.
  OvRaster* small = OvCreateRaster(128, 64, 8);
  EXPECT_EQ(OvApplyTextureMask(wide, small), nullptr);
  EXPECT_EQ(OvGetError(), OvErrRasterTooSmall);
  OvRaster* empty = OvCreateRaster(0, 0, 0);
  EXPECT_EQ(OvApplyTextureMask(wide, empty), nullptr);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);
  for (OvRaster* r : {mask16, small, empty}) OvDestroyRaster(r);
  OvDestroyTexture(t);
  OvDestroyTexture(wide);
}

TEST_F(Textures, Coordinates_PackOneTexelInsideTheFrame_AndReadBack) {
  OvClump* c = orvane::testing::clumpWith({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  OvPolygon* p = orvane::testing::addPolygon(c, {1, 2, 3, 4});
  ASSERT_NE(p, nullptr);

  ASSERT_EQ(OvSetVertexTextureCoords(c, 1, 0.0, 1.0), c);
  const OvVertex* v1 = OvVertexAt(c->vertices, 1);
  // u = 0 packs to 0x100, texel 1 in 8.8. v = 1 packs to 0x7F00, texel 127.
  EXPECT_EQ(v1->u, 0x100);
  EXPECT_EQ(v1->v, 0x7F00);
  EXPECT_TRUE(v1->flags & OvVertexGivenUV);
  OvTexCoord back{};
  ASSERT_EQ(OvGetVertexTextureCoords(c, 1, &back), &back);
  // Reading back gives exactly 0 and 1.
  EXPECT_EQ(back.u, 0.0f);
  EXPECT_EQ(back.v, 1.0f);

  OvSetVertexTextureCoords(c, 2, 0.5, 0.25);
  // 0.5 gives 126 × 256 × 0.5 + 0x100 = 0x4000, and 0.25 gives 126 × 64 + 0x100 = 8320.
  EXPECT_EQ(OvVertexAt(c->vertices, 2)->u, 126 * 128 + 0x100);
  EXPECT_EQ(OvVertexAt(c->vertices, 2)->v, 126 * 64 + 0x100);

  struct Bad {
    int32_t vertex;
    double u, v;
    int32_t error;
  };
  // u or v outside 0..1 is out of range. Vertices count from 1, so 0 and 5 are bad in a clump of
  // four.
  for (const Bad& b : {Bad{1, 1.5, 0, OvErrOutOfRange}, Bad{1, 0, -0.01, OvErrOutOfRange},
                       Bad{0, 0.5, 0.5, OvErrBadVertexIndex}, Bad{5, 0.5, 0.5, OvErrBadVertexIndex}}) {
    EXPECT_EQ(OvSetVertexTextureCoords(c, b.vertex, b.u, b.v), nullptr);
    EXPECT_EQ(OvGetError(), b.error) << b.vertex << " " << b.u << " " << b.v;
  }
  EXPECT_EQ(OvGetVertexTextureCoords(c, 5, &back), nullptr);
  EXPECT_EQ(OvGetError(), OvErrBadVertexIndex);

  // By polygon: pairs in the polygon's vertex order, which here runs backwards through the vertices.
  OvPolygon* q = orvane::testing::addPolygon(c, {4, 3, 2, 1});
  // Pair i goes to the polygon's i-th vertex. Vertex 4 is first and gets u 1 (0x7F00); vertex 1 is
  // last and gets v 1 (0x7F00).
  const OvTexCoord set[4] = {{1, 0}, {0, 0}, {0, 1}, {1, 1}};
  ASSERT_EQ(OvSetPolygonTextureCoords(q, set), q);
  EXPECT_EQ(OvVertexAt(c->vertices, 4)->u, 0x7F00);
  EXPECT_EQ(OvVertexAt(c->vertices, 1)->v, 0x7F00);
  OvTexCoord got[4]{};
  // The pairs read back in the same polygon order.
  ASSERT_EQ(OvGetPolygonTextureCoords(q, got), got);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].u, set[i].u) << i;
    EXPECT_EQ(got[i].v, set[i].v) << i;
  }
  // One pair out of range refuses the whole call.
  const OvTexCoord bad[4] = {{0, 0}, {2, 0}, {0, 0}, {0, 0}};
  EXPECT_EQ(OvSetPolygonTextureCoords(q, bad), nullptr);
  EXPECT_EQ(OvGetError(), OvErrOutOfRange);
  OvDestroyClump(c);
}

TEST_F(Textures, Dictionaries_FindByBaseNameWithinTheSearchScope_AndPopDestroysTheirTextures) {
  const size_t before = liveBlocks();
  OvTexture* bricks = texture(128);
  // top() is the module's bottom dictionary here, and the name is stored as given.
  ASSERT_EQ(OvAddOrReplaceTexture(top(), "bricks", bricks), bricks);
  EXPECT_STREQ(OvGetTextureName(bricks), "bricks");
  // Any directory, extension or letter case names the same texture.
  for (const char* name : {"bricks", "BRICKS.BMP", "C:\\art\\Bricks.ras", "tex\\bricks"})
    EXPECT_EQ(OvFindTexture(name), bricks) << name;
  // No prefix match. A miss sets no error.
  EXPECT_EQ(OvFindTexture("brick"), nullptr);
  EXPECT_EQ(OvGetError(), 0);

  // A second dictionary goes on top of the first.
  ASSERT_EQ(OvPushTextureDictionary(), 1);
  OvTexture* sky = texture(256);
  OvAddOrReplaceTexture(top(), "SKY", sky);
  // The default mode searches every dictionary.
  EXPECT_EQ(OvGetTextureSearchMode(), OvTextureSearchAll);
  EXPECT_EQ(OvFindTexture("bricks"), bricks);
  EXPECT_EQ(OvCountTextures(), 2);
  ASSERT_EQ(OvSetTextureSearchMode(OvTextureSearchTop), 1);
  EXPECT_EQ(OvFindTexture("bricks"), nullptr);  // below the top dictionary
  EXPECT_EQ(OvFindTexture("sky"), sky);
  // In top mode only the top dictionary is counted.
  EXPECT_EQ(OvCountTextures(), 1);
  // Only the two known modes are accepted.
  EXPECT_EQ(OvSetTextureSearchMode(3), 0);
  EXPECT_EQ(OvGetError(), OvErrBadSearchMode);
  OvSetTextureSearchMode(OvTextureSearchAll);

  // The same name in the top dictionary replaces (and destroys) the texture entered before.
  OvTexture* sky2 = texture(128);
  EXPECT_EQ(OvAddOrReplaceTexture(top(), "sky", sky2), sky2);
  EXPECT_EQ(OvFindTexture("Sky.tex"), sky2);
  EXPECT_STREQ(OvGetTextureName(sky2), "SKY");  // the entry keeps its name
  // sky2 already belongs to a dictionary, whatever the name.
  EXPECT_EQ(OvAddOrReplaceTexture(top(), "other", sky2), nullptr);
  EXPECT_EQ(takeError(), OvErrTextureInDictionary);
  OvTexture* loose = texture(128);
  // The name is taken, whatever its case.
  EXPECT_EQ(OvAddNewTexture(top(), "SKY", loose), nullptr);
  EXPECT_EQ(takeError(), OvErrTextureInDictionary);
  EXPECT_EQ(OvGetTextureName(loose), nullptr);  // in no dictionary: no name and no error
  EXPECT_EQ(OvGetError(), 0);

  // The pop destroys sky2 along with the dictionary.
  EXPECT_EQ(OvPopTextureDictionary(), 1);
  EXPECT_EQ(OvFindTexture("sky"), nullptr);
  EXPECT_EQ(OvPopTextureDictionary(), 0);  // the first dictionary stays
  EXPECT_EQ(OvGetError(), OvErrNoOpenBlock);

  // Destroying a texture takes it out of its dictionary.
  EXPECT_EQ(OvDestroyTexture(bricks), 1);
  // No textures remain in scope.
  EXPECT_EQ(OvCountTextures(), 0);
  OvDestroyTexture(loose);
  // Everything is freed, including the replaced sky and the popped sky2.
  EXPECT_EQ(liveBlocks(), before);
}

TEST_F(Textures, Dictionaries_GrowPastTheirFirstCapacities) {
  for (int32_t d = 0; d < 9; ++d) ASSERT_EQ(OvPushTextureDictionary(), 1);  // 4, 6, 9, 13 places
  for (int32_t i = 0; i < 30; ++i) {
    const std::string name = "t" + std::to_string(i);
    // Each index is the next position. Names are not checked, so duplicate texture names could
    // enter too.
    ASSERT_EQ(OvAddTextureEntry(top(), name.c_str(), texture(128)), i);
  }
  EXPECT_EQ(top()->capacity, 40);  // 8, 12, 18, 27, 40
  // After 30 entries, the valid indices are 0 to 29.
  EXPECT_EQ(OvRemoveTextureEntry(top(), 30), nullptr);
  OvTexture* t5 = OvRemoveTextureEntry(top(), 5);
  ASSERT_NE(t5, nullptr);
  EXPECT_EQ(t5->dictionary, nullptr);
  EXPECT_STREQ(top()->entries[5].name, "t6");  // the order is kept
  // The removed texture has no dictionary, so it has no index.
  EXPECT_EQ(OvFindTextureIndex(t5), -1);
  // The former entry 8 has moved down to index 7.
  EXPECT_EQ(OvFindTextureIndex(top()->entries[7].texture), 7);
  OvDestroyTexture(t5);
  // The other dictionaries are empty, so all mode counts the top one's 29.
  EXPECT_EQ(OvCountTextures(), 29);
}

// Records each texture visited. failAt is the call at which the callback sets an error.
struct Visits {
  std::vector<OvTexture*> seen;
  int32_t failAt = -1;
};

TEST_F(Textures, ForAll_VisitsTheScopeTopFirst_AndStopsAtAnError) {
  OvTexture* a = texture(128);
  OvAddOrReplaceTexture(top(), "a", a);
  OvPushTextureDictionary();
  OvTexture* b = texture(128);
  OvTexture* c = texture(128);
  OvAddOrReplaceTexture(top(), "b", b);
  OvAddOrReplaceTexture(top(), "c", c);

  static Visits visits;
  visits = {};
  // The error is set before recording, so the failing call is still counted among those seen.
  auto visit = [](OvTexture* t, void* data) -> OvTexture* {
    auto& v = *static_cast<Visits*>(data);
    if (int32_t(v.seen.size()) == v.failAt) OvSetError(OvErrBadState);
    v.seen.push_back(t);
    return t;
  };
  OvSetError(OvErrReadFailed);  // pending before: back afterwards
  EXPECT_EQ(OvForAllTexturesPointer(visit, &visits), 1);
  // The top dictionary comes first, in entry order, then the one below it.
  EXPECT_EQ(visits.seen, (std::vector<OvTexture*>{b, c, a}));
  EXPECT_EQ(OvGetError(), OvErrReadFailed);

  visits = {};
  visits.failAt = 1;
  // The walk ends after the second call, and the callback's error replaces the one pending before.
  EXPECT_EQ(OvForAllTexturesPointer(visit, &visits), 0);
  EXPECT_EQ(visits.seen.size(), 2u);
  EXPECT_EQ(OvGetError(), OvErrBadState);

  // A captureless lambda converts to the callback type, so the sum is kept in a static.
  static int32_t sum;
  sum = 0;
  EXPECT_EQ(OvForAllTexturesInt([](OvTexture* t, int32_t v) { sum += v; return t; }, 5), 1);
  // Three textures, each adding 5.
  EXPECT_EQ(sum, 15);
  EXPECT_EQ(OvForAllTextures(nullptr), 0);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);

  // Top mode over a fresh empty dictionary gives an empty scope.
  OvSetTextureSearchMode(OvTextureSearchTop);
  OvPushTextureDictionary();
  EXPECT_EQ(OvForAllTextures([](OvTexture*) -> OvTexture* { OvSetError(OvErrBadState); return nullptr; }), 1);
  EXPECT_EQ(OvGetError(), 0);  // an empty scope calls nothing
  OvSetTextureSearchMode(OvTextureSearchAll);
}

TEST_F(Textures, Settings_RefuseBadValues_AndSurviveCloseAndOpen) {
  EXPECT_EQ(OvGetTextureSettings(), 0x15);
  EXPECT_EQ(OvGetTextureDithering(), OvTextureDitherAuto);
  EXPECT_EQ(OvGetTextureGammaCorrection(), OvTextureGammaOn);
  struct Case {
    int32_t mode, settings;
  };
  // Each dithering mode shows in the settings word, with gamma on.
  for (const Case& c : {Case{1, 0x16}, Case{2, 0x14}, Case{3, 0x15}}) {
    ASSERT_EQ(OvSetTextureDithering(c.mode), 1);
    EXPECT_EQ(OvGetTextureDithering(), c.mode);
    EXPECT_EQ(OvGetTextureSettings(), c.settings);
  }
  // Dithering mode 0 is refused, and a gamma value of 3 is refused with OvErrBadState.
  EXPECT_EQ(OvSetTextureDithering(0), 0);
  EXPECT_EQ(OvGetError(), OvErrBadDitherMode);
  EXPECT_EQ(OvSetTextureGammaCorrection(3), 0);
  EXPECT_EQ(OvGetError(), OvErrBadState);

  ASSERT_EQ(OvSetTextureGammaCorrection(OvTextureGammaOff), 1);
  OvSetTextureDithering(OvTextureDitherOn);
  OvSetTextureSearchMode(OvTextureSearchTop);
  OvTexture* kept = texture(128);
  OvAddOrReplaceTexture(top(), "kept", kept);
  // A close and reopen keeps the settings and the search mode but not the dictionaries.
  OvClose();
  ASSERT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1);
  // Dithering on and gamma off read as 0x06.
  EXPECT_EQ(OvGetTextureSettings(), 0x06);
  EXPECT_EQ(OvGetTextureGammaCorrection(), OvTextureGammaOff);
  EXPECT_EQ(OvGetTextureSearchMode(), OvTextureSearchTop);
  EXPECT_EQ(OvCountTextures(), 0);  // the close destroyed the dictionaries and their textures
}

TEST_F(Textures, ModuleOpen_FailsWithNoMemory_AndLeavesNothingBehind) {
  OvClose();
  const size_t before = liveBlocks();
  for (uint64_t n = 1; n <= 3; ++n) {  // the stack, the first dictionary record, its entries
    // Each failed open leaves the stack null. Clearing the state makes every pass start alike.
    orvane::state().textures = {};
    // The n-th allocation fails.
    faults().heap.fail_nth(n);
    EXPECT_EQ(OvOpenTextureModule(), 0) << n;
    EXPECT_EQ(OvGetError(), OvErrNoMemory);
    faults().heap.clear();
    // Every failure point gives back all of its blocks.
    EXPECT_EQ(liveBlocks(), before) << n;
  }
  // With no fault set, the open succeeds and the close frees everything.
  ASSERT_EQ(OvOpenTextureModule(), 1);
  EXPECT_EQ(OvCloseTextureModule(), 1);
  EXPECT_EQ(liveBlocks(), before);
}

// Writes two 64 by 64 images as files under TEX, puts TEX on the shape path, and swaps the
// device's conversion for a counting one.
struct TextureFiles : orvane::testing::ImageTest {
  void SetUp() override {
    ImageTest::SetUp();
    const image_writer::Image im = image_writer::colourImage(64, 64, [](int32_t x, int32_t y) {
      return image_writer::Rgb{uint8_t(x), uint8_t(y), 9};
    });
    put("TEX/BRICKS.BMP", image_writer::writeBmp(im));
    put("TEX/SKY.RAS", image_writer::writeSun(im));
    // The files are reached through the second directory of the path.
    ASSERT_EQ(OvSetShapePath("C:\\MODELS;C:\\TEX", 1), 1);
    // An 8-bit device: the conversion counts itself and makes a raster of the image's shape.
    OvGetDevice()->convertRaster = [](OvRaster* image, int32_t mode) {
      lastMode = mode;
      ++conversions;
      return OvCreateRaster(image->width, image->height, 8);
    };
  }
};

TEST_F(TextureFiles, OneBaseName_IsReadOnce_WhateverItsCaseDirectoryOrExtension) {
  OvTexture* t = OvGetTexture("bricks.bmp");
  ASSERT_NE(t, nullptr);
  // One read makes one conversion.
  EXPECT_EQ(conversions, 1);
  EXPECT_EQ(lastMode, OvConvertDither | OvConvertRawComponents);  // the texture settings 0x15
  EXPECT_EQ(OvGetTextureRaster(t)->width, 128);
  // The texture is entered under its base name, without the extension.
  EXPECT_STREQ(OvGetTextureName(t), "bricks");
  for (const char* name : {"BRICKS", "C:\\ART\\Bricks.ras", "other\\bricks.tex"}) EXPECT_EQ(OvGetTexture(name), t) << name;
  // No further reads: every spelling found the entry.
  EXPECT_EQ(conversions, 1);

  // With the top dictionary alone searched, a new dictionary reads the file again.
  ASSERT_EQ(OvPushTextureDictionary(), 1);
  EXPECT_EQ(OvGetTexture("bricks"), t);  // every dictionary is searched by default
  OvSetTextureSearchMode(OvTextureSearchTop);
  // Top mode on an empty dictionary misses, so the file is read again into the top dictionary.
  OvTexture* again = OvGetTexture("bricks");
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, t);
  EXPECT_EQ(conversions, 2);
  const size_t withBoth = liveBlocks();
  ASSERT_EQ(OvPopTextureDictionary(), 1);  // destroys the second copy and its raster
  EXPECT_LT(liveBlocks(), withBoth);
  // The first dictionary's copy is found again.
  EXPECT_EQ(OvFindTexture("bricks"), t);

  // A texture read by itself is in no dictionary.
  OvTexture* loose = OvReadTexture("sky");
  ASSERT_NE(loose, nullptr);
  // A texture read directly has no name and no error.
  EXPECT_EQ(OvGetTextureName(loose), nullptr);
  EXPECT_EQ(OvGetError(), 0);
  // It was never entered, so lookup misses it.
  EXPECT_EQ(OvFindTexture("sky"), nullptr);
  OvDestroyTexture(loose);

  // Errors of the image read pass through.
  EXPECT_EQ(OvGetTexture("missing"), nullptr);
  // The read's error reaches the caller unchanged.
  EXPECT_EQ(takeError(), OvErrCannotOpenFile);
  EXPECT_EQ(OvGetTexture(nullptr), nullptr);
  // A null name is refused before any search.
  EXPECT_EQ(takeError(), OvErrNullArgument);
}

TEST_F(TextureFiles, TextureSettings_ReachTheConversion) {
  OvSetTextureDithering(OvTextureDitherOff);
  OvSetTextureGammaCorrection(OvTextureGammaOff);
  OvRaster* r = OvReadTextureRaster("sky");
  ASSERT_NE(r, nullptr);
  // Dithering off and gamma off give a conversion mode of 0.
  EXPECT_EQ(lastMode, 0);
  OvDestroyRaster(r);
  OvSetTextureDithering(OvTextureDitherOn);
  r = OvReadTextureRaster("sky");
  // Dithering on adds OvConvertDither.
  EXPECT_EQ(lastMode, OvConvertDither);
  OvDestroyRaster(r);
}

}  // namespace texture_test
