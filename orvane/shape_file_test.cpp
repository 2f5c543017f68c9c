// Reading named shape files: the dispatch by content, binary versions and malformed files, and
// round trips through the writers of all three formats.
#include <gtest/gtest.h>

#include <string>

#include "orvane/model_test_support.h"

namespace shape_file_test {

using orvane::testing::ModelTest;

// Fixture for named-file reads: sample() builds the reference clump, written() runs one writer
// into C:\OUT.TMP and returns its bytes, and expectSameShape checks a read-back clump against the
// reference.
struct ShapeFileReadTest : ModelTest {
  // A clump with a concave hexagon (split) and a triangle with its own material.
  OvClump* sample() {
    OvClump* c = OvCreateClump(0, 0);
    const float points[][3] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}, {0.5f, -1, 3}};
    for (const auto& p : points) OvAddClumpVertex(c, p[0], p[1], p[2]);
    const int32_t hexagon[] = {1, 2, 3, 4, 5, 6}, triangle[] = {1, 7, 2};
    OvAddPolygonToClump(c, 6, hexagon);
    OvPolygon* t = OvAddPolygonToClump(c, 3, triangle);
    // expectSameShape looks for these values on the last drawable item, so the triangle has to
    // stay the last polygon added.
    OvSetPolygonSurface(t, 0.25, 0.5, 0.75);
    OvSetPolygonColor(t, 0.5, 0.25, 1.0);
    return c;
  }

  template <class Write>
  std::string written(OvClump* c, const char* mode, Write write) {
    // Every call writes the same file, so each result is taken as a string before the next writer
    // runs.
    std::FILE* f = dos::fopen("C:\\OUT.TMP", mode);
    EXPECT_EQ(write(c, f), 1);
    dos::fclose(f);
    return folder.read("OUT.TMP");
  }

  // Vertices are compared by 1-based index within 1e-6; equal drawable counts show the concave
  // hexagon was split the same way.
  static void expectSameShape(OvClump* a, OvClump* b, const std::string& what) {
    ASSERT_NE(b, nullptr) << what << " error " << OvGetRawError();
    ASSERT_EQ(OvGetClumpNumVertices(a), OvGetClumpNumVertices(b)) << what;
    for (int32_t i = 1; i <= OvGetClumpNumVertices(a); ++i) {
      OvVector p, q;
      OvGetClumpVertex(a, i, &p);
      OvGetClumpVertex(b, i, &q);
      EXPECT_NEAR(p.x, q.x, 1e-6) << what;
      EXPECT_NEAR(p.y, q.y, 1e-6) << what;
      EXPECT_NEAR(p.z, q.z, 1e-6) << what;
    }
    ASSERT_EQ(OvGetClumpNumPolygons(a), OvGetClumpNumPolygons(b)) << what;
    EXPECT_EQ(a->drawable->count, b->drawable->count) << what;  // split the same way
    OvPolygon* last = static_cast<OvPolygon*>(b->drawable->items()[b->drawable->count - 1]);
    EXPECT_DOUBLE_EQ(OvGetPolygonDiffuse(last), 0.5) << what;
    OvVector colour;
    OvGetPolygonColor(last, &colour);
    EXPECT_FLOAT_EQ(colour.x, 0.5f) << what;
  }
};

TEST_F(ShapeFileReadTest, EveryWriterFormat_ReadsBackThroughTheDispatch) {
  OvClump* c = sample();
  folder.write("BIN.SHP", written(c, "wb", OvWriteBinaryShape));
  folder.write("TEXT.SHP", written(c, "w", OvWriteTextShape));
  folder.write("MODEL.OVX", written(c, "w", OvWriteModelScript));
  // Version 0 is version 1's layout; version -1 has a 12-byte header and 24-byte vertex entries.
  std::string v0 = folder.read("BIN.SHP");
  // Bytes 12 to 15 hold the "VN01" version word; setting its last digit to '0' gives "VN00",
  // version 0.
  v0[15] = '0';
  folder.write("V0.SHP", v0);
  std::string old = v0.substr(0, 12);
  // Fifteen slots are the eight corners and the seven points; each 12-byte entry gets 12 filler
  // bytes to make a 24-byte old entry, and the polygon records after the slots are copied
  // unchanged.
  for (size_t s = 0; s < 15; ++s) old += v0.substr(16 + s * 12, 12) + std::string(12, '\x7f');
  old += v0.substr(16 + 15 * 12);
  folder.write("OLD.SHP", old);
  for (const char* name : {"bin.shp", "V0.SHP", "OLD.SHP", "text.shp", "model.ovx"}) {
    OvClump* back = OvReadShape(name);
    expectSameShape(c, back, name);
    EXPECT_EQ(OvGetError(), 0) << name;
    if (back) OvDestroyClump(back);
  }
  // The binary builder's order-data step reads nothing and answers 1: with 0 no binary shape would read.
  std::FILE* bin = dos::fopen("C:\\BIN.SHP", "rb");
  ASSERT_NE(bin, nullptr);
  EXPECT_EQ(OvReadStoredPolygonOrder(c, bin, 1), 1);
  EXPECT_EQ(dos::ftell(bin), 0);
  dos::fclose(bin);
  // The named-file writer gives the same text as the stream writer.
  ASSERT_EQ(OvWriteShape("C:\\AGAIN.OVX", c), 1);
  EXPECT_EQ(folder.read("AGAIN.OVX"), folder.read("MODEL.OVX"));
  OvDestroyClump(c);
}

TEST_F(ShapeFileReadTest, ContentDecidesTheFormat_AndBadFilesGiveTheirCodes) {
  folder.write("EMPTY.SHP", "");
  // A polygon count of -1 is not a simple text header, so this file goes to the model-script
  // reader.
  folder.write("NEGONE.SHP", "3 -1\n0 0 0\n");
  folder.write("COMMENT.OVX", "# 3 1\nclumpbegin\nblock 1 1 1\nclumpend\n");
  folder.write("NOMAT.SHP", "3 1\n0 0 0 1 0 0 0 1 0\n3 1 2 3\n");
  folder.write("SHORT.SHP", "3 1\n0 0 0 1 0 0\n");
  folder.write("BADPOLY.SHP", "3 1\n0 0 0 1 0 0 0 1 0\n2 1 2\n");
  folder.write("BIGPOLY.SHP", "3 1\n0 0 0 1 0 0 0 1 0\n300 1 2 3\n");
  folder.write("BADINDEX.SHP", "3 1\n0 0 0 1 0 0 0 1 0\n3 1 2 4\n");
  // A negative vertex count in a text header is refused before any array is made.
  folder.write("MINUS.SHP", "-5 1\n");
  const std::string header("KMWT", 4);
  // Big-endian bytes, the order OvReadSwapped takes them in.
  auto be = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  const std::string corners(8 * 12, '\0');
  // Version 2 lies outside the accepted range of -1 to 1.
  folder.write("VN02.SHP", header + be(8) + be(0) + "VN02" + corners);
  // This slot count needs far more bytes than the file holds, so it is refused before anything is
  // allocated.
  folder.write("HUGEN.SHP", header + be(0x7FFFFFF0) + be(0) + "VN01" + corners);
  // Read as a signed count, 0xFFFFFFFF is -1 polygons.
  folder.write("NEGP.SHP", header + be(8) + be(0xFFFFFFFF) + "VN01" + corners);
  // Three slots are fewer than the eight corners.
  folder.write("FEWN.SHP", header + be(3) + be(0) + "VN01" + corners);
  // 100000 polygons of at least 32 bytes each exceed the bytes left after the header.
  folder.write("HUGEP.SHP", header + be(8) + be(100000) + "VN01" + corners);
  // The first two bytes are the big-endian count 300, above the 256-index record limit. The 624
  // bytes after them pass the size check: 128 bytes are needed and 722 remain. The count check is
  // therefore the one that fails.
  const std::string polygon300 = be(0x012C0000).substr(0, 2) + std::string(600 + 24, '\0');
  folder.write("POLY300.SHP", header + be(8) + be(1) + "VN01" + corners + polygon300);
  // Four bytes are fewer than the twelve a header needs.
  folder.write("KMWTONLY.SHP", header);
  struct Case {
    const char* name;
    int32_t error;
  };
  const Case cases[] = {
      {"NOFILE.SHP", 13}, {"EMPTY.SHP", 10},   {"NEGONE.SHP", 4},   {"SHORT.SHP", 10},  {"BADPOLY.SHP", 40},
      {"BIGPOLY.SHP", 41}, {"BADINDEX.SHP", 24}, {"MINUS.SHP", 10},   {"VN02.SHP", 74},   {"HUGEN.SHP", 10},
      {"NEGP.SHP", 10},   {"FEWN.SHP", 10},    {"HUGEP.SHP", 10},   {"POLY300.SHP", 41}, {"KMWTONLY.SHP", 10},
  };
  for (const Case& c : cases) {
    const auto before = snapshot();
    EXPECT_EQ(OvReadShape(c.name), nullptr) << c.name;
    // A raw code is compared only when OvGetError reports one; otherwise 0 is expected.
    EXPECT_EQ(OvGetError() != 0 ? OvGetRawError() : 0, c.error) << c.name;
    // A failed read must leave the state snapshot as it was.
    EXPECT_EQ(snapshot(), before) << c.name;
  }
  // A comment line first makes a model script; a polygon line without its six reals keeps the
  // current material.
  OvSetMaterialDiffuse(OvGetCurrentMaterial(), 0.75);
  for (const char* name : {"COMMENT.OVX", "NOMAT.SHP"}) {
    OvClump* c = OvReadShape(name);
    ASSERT_NE(c, nullptr) << name << " " << OvGetRawError();
    if (std::string(name) == "NOMAT.SHP") {
      EXPECT_DOUBLE_EQ(OvGetPolygonDiffuse(static_cast<OvPolygon*>(c->drawable->items()[0])), 0.75);
    }
    OvDestroyClump(c);
  }
  EXPECT_EQ(OvGetError(), 0);
}

}  // namespace shape_file_test
