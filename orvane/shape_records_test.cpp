// Shape-file records: vertices and polygons written and read back in text and binary, the refused
// records, and writes that run out of disk.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "orvane/geometry_test_support.h"
#include "platform/dos/dos.h"

namespace shape_records_test {

// Big-endian record bytes for hand-made binary fixtures.
struct Bytes {
  // Accumulates the fixture bytes, most significant byte first, so each value appears in the order
  // the big-endian readers expect.
  std::string s;
  // Only the low 16 bits of v are kept, so u16(0xFFFF) gives FF FF and u16(0xFFF8) gives FF F8,
  // which the fixtures below use as the signed counts and indices -1 and -8.
  Bytes& u16(int v) {
    s.push_back(char((v >> 8) & 0xFF));
    s.push_back(char(v & 0xFF));
    return *this;
  }
  // Emits the four bytes at shifts 24, 16, 8 and 0, so u32(0x10000) gives 00 01 00 00.
  Bytes& u32(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(char((v >> shift) & 0xFF));
    return *this;
  }
  // Copies the float's bit pattern unchanged into a word, so a fixture carries exactly the float
  // that the test compares against.
  Bytes& f32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u32(u);
  }
  Bytes& floats(std::initializer_list<float> fs) {
    for (float f : fs) f32(f);
    return *this;
  }
};

// The base fixture supplies `folder`, which backs drive C: and lets a test write fixtures and read
// back what the library wrote.
struct ShapeRecords : orvane::testing::GeometryTest {
  dos::FILE* openFile(const std::string& name, const char* mode) {
    dos::FILE* f = dos::fopen(("C:\\" + name).c_str(), mode);
    // EXPECT rather than ASSERT, so a failed open is reported against the file name and the helper
    // still returns; callers that must not go on with null assert themselves.
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  // Writes the raw bytes straight into the backing folder, then opens them in binary mode so the
  // DOS layer translates no line ends.
  dos::FILE* fixture(const std::string& name, const std::string& bytes) {
    folder.write(name, bytes);
    return openFile(name, "rb");
  }
  // The array is created with room for exactly the given points, then filled in order, so vertex i
  // of the list is vertex i + 1 of the array.
  static OvVertexArray* arrayOf(std::initializer_list<OvVector> points) {
    OvVertexArray* a = OvCreateVertexArray(int32_t(points.size()));
    for (const OvVector& p : points) OvAppendVertex(a, p.x, p.y, p.z);
    return a;
  }
  static std::vector<int32_t> indicesIn(const OvVertexArray* a, const OvPolygon* p) {
    std::vector<int32_t> out;
    // Maps each vertex pointer of the polygon back to its index in `a`, so the checks compare the
    // same numbers that are written in the records.
    for (int32_t i = 0; i < p->vertexCount; ++i) out.push_back(OvVertexIndex(a, p->vertices()[i]));
    return out;
  }
  // Compares every slot, the bounding-box corners included, so a wrong rebuild of the bounds fails
  // as surely as a wrong position.
  static void expectSameSlots(const OvVertexArray* a, const OvVertexArray* b) {
    ASSERT_EQ(a->length, b->length);
    for (int32_t s = 0; s < a->length; ++s) {
      EXPECT_EQ(a->slots()[s].x, b->slots()[s].x) << s;
      EXPECT_EQ(a->slots()[s].y, b->slots()[s].y) << s;
      EXPECT_EQ(a->slots()[s].z, b->slots()[s].z) << s;
    }
  }
  static void expectSameMaterial(const OvPolygon* a, const OvPolygon* b) {
    EXPECT_EQ(a->material.ambient, b->material.ambient);
    EXPECT_EQ(a->material.diffuse, b->material.diffuse);
    EXPECT_EQ(a->material.specular, b->material.specular);
    EXPECT_EQ(a->material.color, b->material.color);
  }
};

// Positions that print exactly with six decimals, so the text form loses nothing.
const std::initializer_list<OvVector> kPoints = {{0, 0, 0}, {2.5f, 0, -1}, {2.5f, 4, 0.125f}, {-3, 4, 8}};

TEST_F(ShapeRecords, TextVertices_WrittenAndReadBack_GiveTheSamePositionsAndBounds) {
  OvVertexArray* written = arrayOf(kPoints);
  dos::FILE* f = openFile("V.TXT", "w");
  EXPECT_EQ(OvWriteTextVertices(f, written), 1);
  dos::fclose(f);
  // Opened in text mode, each line ends in CR LF on disk; the 30 characters cover the first point
  // with six decimals, its line end and the start of the second line.
  EXPECT_EQ(folder.read("V.TXT").substr(0, 30), "0.000000 0.000000 0.000000\r\n2.");  // DOS text lines

  f = openFile("V.TXT", "r");
  // The text reader is given the number of points to read, 4 here, with no corners counted.
  OvVertexArray* read = OvReadTextVertices(f, 4);
  dos::fclose(f);
  ASSERT_NE(read, nullptr);
  expectSameSlots(written, read);  // corners included: the bounds are rebuilt from the same points
  OvFreeVertexArray(read);
  OvFreeVertexArray(written);
}

TEST_F(ShapeRecords, BinaryVertices_WriteEverySlotCornersFirst_AndReadBackEqual) {
  OvVertexArray* written = arrayOf(kPoints);
  dos::FILE* f = openFile("V.BIN", "wb");
  EXPECT_EQ(OvWriteBinaryVertices(f, written), 1);
  dos::fclose(f);
  const std::string bytes = folder.read("V.BIN");
  // 12 slots of 12 bytes: the 8 bounding-box corners and then the 4 points, each slot three
  // big-endian floats.
  ASSERT_EQ(bytes.size(), size_t(12 * 12));
  // -3 is the smallest x among kPoints, so a first slot holding it shows that the corners come
  // first.
  EXPECT_EQ(bytes.substr(0, 4), Bytes().f32(-3).s);  // corner 0: smallest x
  // 8 * 12 skips the corners and the next 12 bytes skip vertex 1 at {0, 0, 0}, which leaves vertex
  // 2, {2.5, 0, -1}.
  EXPECT_EQ(bytes.substr(8 * 12 + 12, 12), Bytes().floats({2.5f, 0, -1}).s);  // vertex 2

  // Versions 0 and 1 read the same 12-byte entries here.
  for (int32_t version : {0, 1}) {
    f = openFile("V.BIN", "rb");
    // The binary reader's count includes the 8 corners, 12 for four points, and the result's
    // capacity equals that count.
    OvVertexArray* read = OvReadBinaryVertices(f, 12, version);
    dos::fclose(f);
    ASSERT_NE(read, nullptr);
    expectSameSlots(written, read);
    EXPECT_EQ(read->capacity, 12);
    OvFreeVertexArray(read);
  }
  OvFreeVertexArray(written);
}

TEST_F(ShapeRecords, BinaryVerticesOfVersionMinusOne_TakeTheProjectionWordsFrom24ByteEntries) {
  Bytes b;
  // Nine 24-byte entries: three floats and then three words, 0x10000 * s, 7 and all ones, one
  // entry for each s.
  for (int s = 0; s < 9; ++s) b.floats({float(s), float(-s), 0.5f}).u32(0x10000u * uint32_t(s)).u32(7).u32(0xFFFFFFFFu);
  dos::FILE* f = fixture("OLD.BIN", b.s);
  OvVertexArray* read = OvReadBinaryVertices(f, 9, -1);
  dos::fclose(f);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->length, 9);
  // Vertex 1 is the entry after the 8 corners, s = 8: x 8, y -8, screenX 0x80000, screenY 7, and
  // an all-ones depth read as -1.
  const OvVertex& v = *OvVertexAt(read, 1);
  EXPECT_EQ(v.x, 8.0f);
  EXPECT_EQ(v.y, -8.0f);
  EXPECT_EQ(v.screenX, 0x80000);
  EXPECT_EQ(v.screenY, 7);
  EXPECT_EQ(v.depth, -1);
  OvFreeVertexArray(read);
}

TEST_F(ShapeRecords, Polygons_WrittenAndReadBack_KeepIndicesSurfaceAndColour) {
  OvClump* clump = OvCreateClump(0, 0);
  for (const OvVector& p : kPoints) OvAddClumpVertex(clump, p.x, p.y, p.z);
  // Indices are 1-based clump vertices; the triangle takes three of them in reverse order.
  const int32_t quad[] = {1, 2, 3, 4}, tri[] = {4, 2, 1};
  OvPolygon* a = OvAddPolygonToClump(clump, 4, quad);
  OvPolygon* b = OvAddPolygonToClump(clump, 3, tri);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  OvSetPolygonSurface(a, 0.5, 0.25, 0.75);
  OvSetPolygonColor(a, 0.5, 0.25, 1.0);
  OvSetPolygonSurface(b, 0.125, 1.0, 0.0);
  OvSetPolygonColor(b, 0.0, 0.75, 0.5);

  // One file form: its name, its modes, and readers and writers with matching signatures, so a
  // single loop body checks both forms.
  struct Format {
    const char* name;
    const char* writeMode;
    const char* readMode;
    std::function<int32_t(dos::FILE*, OvPolygon*)> write;
    std::function<OvPolygon*(dos::FILE*, OvVertexArray*)> read;
    std::function<int32_t(dos::FILE*, const OvVertexArray*)> writeVertices;
    std::function<OvVertexArray*(dos::FILE*)> readVertices;
  };
  const Format formats[] = {
      {"P.TXT", "w", "r", [](dos::FILE* f, OvPolygon* p) { return OvWriteTextPolygon(f, p, nullptr); },
       OvReadTextPolygon, OvWriteTextVertices, [](dos::FILE* f) { return OvReadTextVertices(f, 4); }},
      {"P.BIN", "wb", "rb", [](dos::FILE* f, OvPolygon* p) { return OvWriteBinaryPolygon(f, p, nullptr); },
       OvReadBinaryPolygon, OvWriteBinaryVertices, [](dos::FILE* f) { return OvReadBinaryVertices(f, 12, 1); }},
  };
  for (const Format& fmt : formats) {
    SCOPED_TRACE(fmt.name);
    dos::FILE* f = openFile(fmt.name, fmt.writeMode);
    // The vertices go first and the polygons after them in the same file, and the reads follow
    // that order, because the polygon readers resolve indices against the array just read.
    EXPECT_EQ(fmt.writeVertices(f, clump->vertices), 1);
    EXPECT_EQ(fmt.write(f, a), 1);
    EXPECT_EQ(fmt.write(f, b), 1);
    dos::fclose(f);

    f = openFile(fmt.name, fmt.readMode);
    // Text reads 4 points; binary reads 12 slots, corners included, as version 1.
    OvVertexArray* array = fmt.readVertices(f);
    ASSERT_NE(array, nullptr);
    OvPolygon* ra = fmt.read(f, array);
    OvPolygon* rb = fmt.read(f, array);
    EXPECT_EQ(fmt.read(f, array), nullptr);  // the end of the file
    // Running into the end of the file is recorded as OvErrReadFailed, the same code as a cut-off
    // record.
    EXPECT_EQ(OvGetError(), OvErrReadFailed);
    dos::fclose(f);
    ASSERT_NE(ra, nullptr);
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(indicesIn(array, ra), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(indicesIn(array, rb), (std::vector<int32_t>{4, 2, 1}));
    EXPECT_EQ(ra->normalZ, a->normalZ);
    expectSameMaterial(a, ra);
    expectSameMaterial(b, rb);
    OvDestroyPolygon(ra);
    OvDestroyPolygon(rb);
    OvFreeVertexArray(array);
  }
  // A text polygon line holds the count, two spaces, the indices and then six reals. 1.0 comes
  // back as 0.996094 in both the colour and the diffuse term, so all six values round-trip through
  // eight bits.
  EXPECT_EQ(folder.read("P.TXT").substr(folder.read("P.TXT").find("4  1 2 3 4")),
            "4  1 2 3 4 0.500000 0.250000 0.750000 0.500000 0.250000 0.996094\r\n"  // 8-bit device colour
            "3  4 2 1 0.125000 0.996094 0.000000 0.000000 0.750000 0.500000\r\n");
  OvDestroyClump(clump);
}

TEST_F(ShapeRecords, TextPolygonWithoutTheSixReals_KeepsTheCurrentMaterial) {
  OvVertexArray* array = arrayOf(kPoints);
  // The current material sets what a text polygon without a full group of six reals takes.
  OvSetMaterialSurface(OvGetCurrentMaterial(), 0.25, 0.5, 0.125);
  const OvMaterial before = *OvGetCurrentMaterial();
  // Five reals are not the group of six, and a comment after the indices is no surface. The reals
  // belong to the line that holds the last index, wherever the count and the first indices were.
  dos::FILE* f = fixture("P.TXT", "3 1 2 3 0.9 0.9 0.9 0.9 0.9\n3 2 3 4 # plain\n3\n1 3\n4 1 1 1 1 1 1\n");
  // Three polygons: five trailing reals, which are too few; a comment instead of reals; and a
  // record spread over three lines whose last line carries index 4 and six reals of 1.
  for (int k = 0; k < 3; ++k) {
    OvPolygon* p = OvReadTextPolygon(f, array);
    ASSERT_NE(p, nullptr) << k;
    const bool surfaced = k == 2;
    // Only the third polygon takes its own surface; a real of 1 is stored as 255.
    EXPECT_EQ(p->material.ambient, surfaced ? 255 : before.ambient) << k;
    EXPECT_EQ(p->material.diffuse, surfaced ? 255 : before.diffuse) << k;
    EXPECT_EQ(p->material.color == before.color, !surfaced) << k;
    if (surfaced) {
      EXPECT_EQ(indicesIn(array, p), (std::vector<int32_t>{1, 3, 4}));
    }
    OvDestroyPolygon(p);
  }
  dos::fclose(f);
  OvFreeVertexArray(array);
}

TEST_F(ShapeRecords, RefusedRecords_RecordTheirErrorAndLeaveNothingAllocated) {
  OvVertexArray* array = arrayOf(kPoints);  // four vertices
  // The six floats that follow the indices of a binary polygon record.
  const Bytes surface = Bytes().floats({0.5f, 0.5f, 0.5f, 1, 1, 1});
  enum Reader { TextVertices, BinaryVertices, TextPolygon, BinaryPolygon };
  struct Case {
    const char* what;
    Reader reader;
    std::string bytes;
    int32_t count, version;  // for the vertex readers
    int32_t error;
  };
  // Text index 0 is refused here, although binary corner indices such as -7 and 0 pass in
  // CornerIndicesOfBinaryPolygons. Repeated indices are dropped before the count is checked, so 1
  // 1 2 2 leaves two. The binary cases need 108 bytes for 9 slots but get 102, and a count of 7 is
  // below the 8 corners.
  const Case cases[] = {
      {"text triple cut short", TextVertices, "1 2 3\n4 5\n", 2, 0, OvErrReadFailed},
      {"negative text vertex count", TextVertices, "", -1, 0, OvErrReadFailed},
      {"binary version 2", BinaryVertices, Bytes().floats({1, 2, 3}).s, 8, 2, OvErrBadShapeVersion},
      {"binary version -2", BinaryVertices, Bytes().floats({1, 2, 3}).s, 8, -2, OvErrBadShapeVersion},
      {"binary slots cut short", BinaryVertices, std::string(8 * 12 + 6, '\0'), 9, 1, OvErrReadFailed},
      {"fewer slots than corners", BinaryVertices, std::string(100, '\0'), 7, 1, OvErrReadFailed},
      {"text count 2", TextPolygon, "2 1 2\n", 0, 0, OvErrTooFewVertices},
      {"text count 257", TextPolygon, "257 1 2 3\n", 0, 0, OvErrTooManyVertices},
      {"text index past the vertices", TextPolygon, "3 1 2 5\n", 0, 0, OvErrBadVertexIndex},
      {"text corner index", TextPolygon, "3 1 2 0\n", 0, 0, OvErrBadVertexIndex},
      {"text index no number", TextPolygon, "3 1 x 2\n", 0, 0, OvErrReadFailed},
      {"text indices end early", TextPolygon, "3 1 2", 0, 0, OvErrReadFailed},
      {"text empty", TextPolygon, "", 0, 0, OvErrReadFailed},
      {"text repeats leave two", TextPolygon, "4 1 1 2 2\n", 0, 0, OvErrTooFewVertices},
      {"binary count 2", BinaryPolygon, Bytes().u16(2).u16(1).u16(2).s + surface.s, 0, 0, OvErrTooFewVertices},
      {"binary count -1", BinaryPolygon, Bytes().u16(0xFFFF).s, 0, 0, OvErrTooFewVertices},
      {"binary count 300", BinaryPolygon, Bytes().u16(300).s + std::string(600, '\1'), 0, 0, OvErrTooManyVertices},
      {"binary index 5", BinaryPolygon, Bytes().u16(3).u16(1).u16(2).u16(5).s + surface.s, 0, 0, OvErrBadVertexIndex},
      {"binary index -8", BinaryPolygon, Bytes().u16(3).u16(1).u16(2).u16(0xFFF8).s + surface.s, 0, 0,
       OvErrBadVertexIndex},
      {"binary indices cut short", BinaryPolygon, Bytes().u16(3).u16(1).u16(2).s, 0, 0, OvErrReadFailed},
      {"binary surface cut short", BinaryPolygon, Bytes().u16(3).u16(1).u16(2).u16(3).floats({1, 1, 1, 1}).s, 0, 0,
       OvErrReadFailed},
      {"binary empty", BinaryPolygon, "", 0, 0, OvErrReadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh file, so no earlier case's read position or error carries over.
    dos::FILE* f = fixture("BAD.DAT", c.bytes);
    // Counted after the open, so the blocks of the file itself do not count as a leak.
    const size_t blocks = liveBlocks();
    void* made = nullptr;
    switch (c.reader) {
      case TextVertices: made = OvReadTextVertices(f, c.count); break;
      case BinaryVertices: made = OvReadBinaryVertices(f, c.count, c.version); break;
      case TextPolygon: made = OvReadTextPolygon(f, array); break;
      case BinaryPolygon: made = OvReadBinaryPolygon(f, array); break;
    }
    EXPECT_EQ(made, nullptr);
    // OvGetError caps the code at OvErrPendingLimit, while OvGetRawError keeps the exact code, so
    // both are checked.
    EXPECT_EQ(OvGetError(), std::min(c.error, OvErrPendingLimit));
    EXPECT_EQ(OvGetRawError(), c.error);
    // A refused record must free whatever it allocated before failing.
    EXPECT_EQ(liveBlocks(), blocks);
    dos::fclose(f);
  }
  OvFreeVertexArray(array);
}

TEST_F(ShapeRecords, CornerIndicesOfBinaryPolygons_AddressTheBoundingBox) {
  OvVertexArray* array = arrayOf(kPoints);
  // Count 3, indices 0xFFF9 (-7), 0 and 1, then a zero surface.
  dos::FILE* f = fixture("C.BIN", Bytes().u16(3).u16(0xFFF9).u16(0).u16(1).floats({0, 0, 0, 0, 0, 0}).s);
  OvPolygon* p = OvReadBinaryPolygon(f, array);
  dos::fclose(f);
  ASSERT_NE(p, nullptr);
  // -7 and 0 fall among the 8 corner slots, indices 0 to -7, while -8 was refused above; 1 is the
  // first point.
  EXPECT_EQ(indicesIn(array, p), (std::vector<int32_t>{-7, 0, 1}));
  OvDestroyPolygon(p);
  OvFreeVertexArray(array);
}

// Drive C: with room for 100 bytes only.
struct ShapeRecordsOnFullDisk : ShapeRecords {
  // Set in the constructor, which gtest runs before SetUp; drive C: keeps the same backing folder.
  ShapeRecordsOnFullDisk() { config = pc::Config::headless().drive('C', folder.str(), "free=100"); }
};

TEST_F(ShapeRecordsOnFullDisk, WritesThatRunOutOfRoom_RecordWriteFailed) {
  OvClump* clump = OvCreateClump(0, 0);
  for (const OvVector& p : kPoints) OvAddClumpVertex(clump, p.x, p.y, p.z);
  const int32_t quad[] = {1, 2, 3, 4};
  OvPolygon* p = OvAddPolygonToClump(clump, 4, quad);
  ASSERT_NE(p, nullptr);
  struct Writer {
    const char* name;
    std::function<int32_t(dos::FILE*)> write;
  };
  // One binary vertex write is 144 bytes, over the 100 free; the smaller writes are repeated four
  // times so each writer outruns the space.
  const Writer writers[] = {
      {"binary vertices", [&](dos::FILE* f) { return OvWriteBinaryVertices(f, clump->vertices); }},
      {"text vertices", [&](dos::FILE* f) {
         for (int k = 0; k < 4; ++k)
           if (!OvWriteTextVertices(f, clump->vertices)) return 0;
         return 1;
       }},
      {"binary polygons", [&](dos::FILE* f) {
         for (int k = 0; k < 4; ++k)
           if (!OvWriteBinaryPolygon(f, p, nullptr)) return 0;
         return 1;
       }},
      {"text polygons", [&](dos::FILE* f) {
         for (int k = 0; k < 4; ++k)
           if (!OvWriteTextPolygon(f, p, nullptr)) return 0;
         return 1;
       }},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    dos::FILE* f = openFile("OUT.DAT", "wb");
    ASSERT_NE(f, nullptr);
    dos::setvbuf(f, nullptr, _IONBF, 0);  // each record reaches the disk as it is written
    // The failing record must return 0 and not just lose bytes quietly.
    EXPECT_EQ(w.write(f), 0);
    EXPECT_EQ(OvGetError(), OvErrWriteFailed);
    dos::fclose(f);
    // Removing the file frees the space again for the next writer.
    dos::remove("C:\\OUT.DAT");
  }
  OvDestroyClump(clump);
}

}  // namespace shape_records_test
