// The vertex and polygon records of the shape files: text triples and index lines, big-endian slots
// and polygon records, each read into a new array or polygon and written back.
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "orvane/library_state.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"

using orvane::state;
using orvane::nullArgument;

namespace {

constexpr int32_t kMaxRecordIndices = 256;  // a polygon record holds at most this many indices
constexpr int32_t kSurfaceTailChars = 255;  // characters after the last index that may hold the reals


uint32_t floatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

float bitsFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// Reads exactly `bytes` bytes as big-endian units; a short read records OvErrReadFailed.
bool readExact(std::FILE* stream, void* buffer, int32_t bytes, int32_t unit) {
  if (OvReadSwapped(stream, buffer, bytes, unit) == bytes) return true;
  OvSetError(OvErrReadFailed);
  return false;
}

// Writes exactly `bytes` bytes as big-endian units; a short write or a stream error records
// OvErrWriteFailed.
bool writeExact(std::FILE* stream, void* buffer, int32_t bytes, int32_t unit) {
  if (OvWriteSwapped(stream, buffer, bytes, unit) == bytes && !dos::ferror(stream)) return true;
  OvSetError(OvErrWriteFailed);
  return false;
}

bool printed(std::FILE* stream, int result) {
  if (result >= 0 && !dos::ferror(stream)) return true;
  OvSetError(OvErrWriteFailed);
  return false;
}

// A polygon the reader made: freed unless released to the caller.
struct PolygonGuard {
  OvPolygon* p;
  ~PolygonGuard() {
    pc::StopHold hold;
    if (p) OvDestroyPolygon(p);
  }
  OvPolygon* release() { return std::exchange(p, nullptr); }
};

struct ArrayGuard {
  OvVertexArray* a;
  ~ArrayGuard() {
    pc::StopHold hold;
    OvFreeVertexArray(a);
  }
  OvVertexArray* release() { return std::exchange(a, nullptr); }
};

// Creation drops repeated indices and makes nothing of what is left when fewer than three remain,
// without an error of its own; for a file record that is a polygon with too few vertices.
OvPolygon* createRecordPolygon(int32_t count, OvVertexArray* array, const int32_t* indices) {
  const int32_t pendingBefore = OvPeekError();
  OvPolygon* p = OvCreatePolygon(count, array, indices);
  if (!p && pendingBefore == 0 && OvPeekError() == 0) OvSetError(OvErrTooFewVertices);
  return p;
}

bool checkCount(int32_t count) {
  if (count < 3) {
    OvSetError(OvErrTooFewVertices);
    return false;
  }
  if (count > kMaxRecordIndices) {
    OvSetError(OvErrTooManyVertices);
    return false;
  }
  return true;
}

// The rest of the current line, at most kSurfaceTailChars characters of it kept; the line end is
// consumed.
void readLineTail(std::FILE* stream, std::array<char, kSurfaceTailChars + 1>& out) {
  size_t n = 0;
  int c;
  while ((c = dos::fgetc(stream)) != EOF && c != '\n')
    if (n < size_t(kSurfaceTailChars)) out[n++] = char(c);
  out[n] = '\0';
}

void applySurface(OvPolygon* p, const double (&v)[6]) {
  OvSetPolygonSurface(p, v[0], v[1], v[2]);
  OvSetPolygonColor(p, v[3], v[4], v[5]);
}

// The 1-based indices of the polygon's vertices in `array`; false with OvErrBadVertexIndex when a
// vertex lies outside the array's slots in use.
bool indicesIn(const OvPolygon* p, const OvVertexArray* array, std::array<int32_t, OvMaxPolygonVertices>& out) {
  const OvVertex* first = array->slots();
  for (int32_t i = 0; i < p->vertexCount; ++i) {
    const OvVertex* v = p->vertices()[i];
    if (v < first || v >= first + array->length) {
      OvSetError(OvErrBadVertexIndex);
      return false;
    }
    out[size_t(i)] = OvVertexIndex(array, v);
  }
  return true;
}

const OvVertexArray* numberingArray(OvPolygon* p, const OvVertexArray* array) {
  if (array) return array;
  if (p->owner && p->owner->vertices) return p->owner->vertices;
  OvSetError(OvErrNullArgument);
  return nullptr;
}

void surfaceOf(OvPolygon* p, double (&v)[6]) {
  OvVector colour{};
  OvGetPolygonColor(p, &colour);
  v[0] = OvGetPolygonAmbient(p);
  v[1] = OvGetPolygonDiffuse(p);
  v[2] = OvGetPolygonSpecular(p);
  v[3] = colour.x;
  v[4] = colour.y;
  v[5] = colour.z;
}

}  // namespace

// ---- Vertices ---------------------------------------------------------------------------------------------

OvVertexArray* OvReadTextVertices(std::FILE* stream, int32_t count) {
  if (nullArgument(stream)) return nullptr;
  if (count < 0 || count > INT32_MAX - OvCornerSlots) {
    OvSetError(OvErrReadFailed);
    return nullptr;
  }
  ArrayGuard array{OvCreateVertexArray(count)};
  if (!array.a) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    double x, y, z;
    if (!OvScanReal(stream, &x) || !OvScanReal(stream, &y) || !OvScanReal(stream, &z)) {
      OvSetError(OvErrReadFailed);
      return nullptr;
    }
    if (!OvAppendVertex(array.a, x, y, z)) return nullptr;
  }
  return array.release();
}

OvVertexArray* OvReadBinaryVertices(std::FILE* stream, int32_t slotCount, int32_t version) {
  if (nullArgument(stream)) return nullptr;
  if (version < -1 || version > 1) {
    OvSetError(OvErrBadShapeVersion);
    return nullptr;
  }
  if (slotCount < OvCornerSlots) {  // the eight corners always come first
    OvSetError(OvErrReadFailed);
    return nullptr;
  }
  // A file without vertices still gets room for one, so that the array has a vertex slot to grow from.
  ArrayGuard array{OvCreateVertexArray(slotCount > OvCornerSlots ? slotCount - OvCornerSlots : 1)};
  if (!array.a) return nullptr;
  const uint8_t flags = state().geometry.bulkLoad ? OvVertexDeferred : 0;
  const int32_t words = version == -1 ? 6 : 3;  // version -1 also stores the projected x, y and depth
  for (int32_t s = 0; s < slotCount; ++s) {
    uint32_t w[6];
    if (!readExact(stream, w, words * 4, 4)) return nullptr;
    OvVertex& v = array.a->slots()[s];
    v.x = bitsFloat(w[0]);
    v.y = bitsFloat(w[1]);
    v.z = bitsFloat(w[2]);
    if (version == -1) {
      v.screenX = int32_t(w[3]);
      v.screenY = int32_t(w[4]);
      v.depth = int32_t(w[5]);
    }
    if (s >= OvCornerSlots) v.flags = flags;
  }
  array.a->length = slotCount;
  return array.release();
}

int32_t OvWriteTextVertices(std::FILE* stream, const OvVertexArray* array) {
  if (nullArgument(stream) || nullArgument(array)) return 0;
  for (int32_t s = OvCornerSlots; s < array->length; ++s) {
    const OvVertex& v = array->slots()[s];
    if (!printed(stream, dos::fprintf(stream, "%f %f %f\n", double(v.x), double(v.y), double(v.z)))) return 0;
  }
  return 1;
}

int32_t OvWriteBinaryVertices(std::FILE* stream, const OvVertexArray* array) {
  if (nullArgument(stream) || nullArgument(array)) return 0;
  for (int32_t s = 0; s < array->length; ++s) {
    const OvVertex& v = array->slots()[s];
    uint32_t w[3] = {floatBits(v.x), floatBits(v.y), floatBits(v.z)};
    if (!writeExact(stream, w, sizeof w, 4)) return 0;
  }
  return 1;
}

// ---- Polygons ---------------------------------------------------------------------------------------------

OvPolygon* OvReadTextPolygon(std::FILE* stream, OvVertexArray* array) {
  if (nullArgument(stream) || nullArgument(array)) return nullptr;
  int32_t count = 0;
  if (!OvScanInt(stream, &count)) {
    OvSetError(OvErrReadFailed);
    return nullptr;
  }
  if (!checkCount(count)) return nullptr;
  const int32_t vertexCount = array->length - OvCornerSlots;
  std::array<int32_t, kMaxRecordIndices> indices{};
  for (int32_t i = 0; i < count; ++i) {
    int32_t& index = indices[size_t(i)];
    if (!OvScanInt(stream, &index)) {
      OvSetError(OvErrReadFailed);
      return nullptr;
    }
    if (index < 1 || index > vertexCount) {  // the corners are not addressable in text
      OvSetError(OvErrBadVertexIndex);
      return nullptr;
    }
  }
  std::array<char, kSurfaceTailChars + 1> tail{};
  readLineTail(stream, tail);
  PolygonGuard p{createRecordPolygon(count, array, indices.data())};
  if (!p.p) return nullptr;
  double v[6];
  // The six reals come as a group; with fewer the polygon keeps the material it was made with.
  if (std::sscanf(tail.data(), "%lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6)
    applySurface(p.p, v);
  return p.release();
}

OvPolygon* OvReadBinaryPolygon(std::FILE* stream, OvVertexArray* array) {
  if (nullArgument(stream) || nullArgument(array)) return nullptr;
  uint16_t word = 0;
  if (!readExact(stream, &word, 2, 2)) return nullptr;
  const int32_t count = int16_t(word);
  if (!checkCount(count)) return nullptr;
  std::array<uint16_t, kMaxRecordIndices> raw{};
  if (!readExact(stream, raw.data(), count * 2, 2)) return nullptr;
  std::array<int32_t, kMaxRecordIndices> indices{};
  for (int32_t i = 0; i < count; ++i) indices[size_t(i)] = int16_t(raw[size_t(i)]);
  PolygonGuard p{createRecordPolygon(count, array, indices.data())};
  if (!p.p) return nullptr;
  uint32_t w[6];
  if (!readExact(stream, w, sizeof w, 4)) return nullptr;
  double v[6];
  for (int k = 0; k < 6; ++k) v[k] = bitsFloat(w[k]);
  applySurface(p.p, v);
  return p.release();
}

int32_t OvWriteTextPolygon(std::FILE* stream, OvPolygon* polygon, const OvVertexArray* array) {
  if (nullArgument(stream) || nullArgument(polygon)) return 0;
  array = numberingArray(polygon, array);
  std::array<int32_t, OvMaxPolygonVertices> indices{};
  if (!array || !indicesIn(polygon, array, indices)) return 0;
  if (!printed(stream, dos::fprintf(stream, "%d ", int(polygon->vertexCount)))) return 0;
  for (int32_t i = 0; i < polygon->vertexCount; ++i)
    if (!printed(stream, dos::fprintf(stream, " %d", int(indices[size_t(i)])))) return 0;
  double v[6];
  surfaceOf(polygon, v);
  return printed(stream, dos::fprintf(stream, " %f %f %f %f %f %f\n", v[0], v[1], v[2], v[3], v[4], v[5])) ? 1 : 0;
}

int32_t OvWriteBinaryPolygon(std::FILE* stream, OvPolygon* polygon, const OvVertexArray* array) {
  if (nullArgument(stream) || nullArgument(polygon)) return 0;
  array = numberingArray(polygon, array);
  std::array<int32_t, OvMaxPolygonVertices> indices{};
  if (!array || !indicesIn(polygon, array, indices)) return 0;
  std::array<uint16_t, OvMaxPolygonVertices + 1> record{};
  record[0] = uint16_t(polygon->vertexCount);
  for (int32_t i = 0; i < polygon->vertexCount; ++i) record[size_t(i) + 1] = uint16_t(int16_t(indices[size_t(i)]));
  if (!writeExact(stream, record.data(), (polygon->vertexCount + 1) * 2, 2)) return 0;
  double v[6];
  surfaceOf(polygon, v);
  uint32_t w[6];
  for (int k = 0; k < 6; ++k) w[k] = floatBits(float(v[k]));
  return writeExact(stream, w, sizeof w, 4) ? 1 : 0;
}
