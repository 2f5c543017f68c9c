// Shape-file reads: a named file found on the shape path and read by its content as a binary shape,
// a simple text shape or a model script.
#include <array>
#include <cstring>

#include "orvane/library_state.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"

namespace {

constexpr uint32_t kBinaryMagic = 0x4B4D5754;  // "KMWT"
constexpr uint32_t kVersionMark = 0x564E;      // "VN" in the upper half of the version word
constexpr int32_t kVersionDigits = 0x3030;     // "00"

// Smallest sizes on file: a vertex entry, and a polygon of three indices with its six reals.
constexpr long kVertexBytes = 12;
constexpr long kOldVertexBytes = 24;
constexpr long kSmallestPolygonBytes = 2 + 3 * 2 + 6 * 4;

// A stream closed on every way out.
struct Stream {
  std::FILE* f;
  ~Stream() {
    pc::StopHold hold;
    if (f) dos::fclose(f);
  }
};

long fileLength(std::FILE* f) {
  const long at = dos::ftell(f);
  if (dos::fseek(f, 0, SEEK_END) != 0) return -1;
  const long length = dos::ftell(f);
  dos::fseek(f, at, SEEK_SET);
  return length;
}

}  // namespace

OvClump* OvReadBinaryShape(const char* path) {
  if (orvane::nullArgument(path)) return nullptr;
  Stream s{dos::fopen(path, "rb")};
  if (!s.f) {
    OvSetError(OvErrCannotOpenFile);
    return nullptr;
  }
  std::array<uint32_t, 4> header{};
  const int32_t got = OvReadSwapped(s.f, header.data(), 16, 4);
  if (got < 12) {
    OvSetError(OvErrReadFailed);
    return nullptr;
  }
  int32_t version = -1;
  long start = 16;
  if (got == 16 && (header[3] >> 16) == kVersionMark) {
    version = int32_t(header[3] & 0xFFFF) - kVersionDigits;
  } else {
    start = 12;
    dos::fseek(s.f, start, SEEK_SET);
  }
  if (version < -1 || version > 1) {
    OvSetError(OvErrBadShapeVersion);
    return nullptr;
  }
  // Counts the file cannot hold are refused before anything is allocated for them.
  const int64_t slots = int32_t(header[1]), polygons = int32_t(header[2]);
  const long length = fileLength(s.f);
  const int64_t room = int64_t(length) - start;
  const int64_t needed = slots * (version == -1 ? kOldVertexBytes : kVertexBytes) + polygons * kSmallestPolygonBytes;
  if (slots < OvCornerSlots || polygons < 0 || length < 0 || needed > room) {
    OvSetError(OvErrReadFailed);
    return nullptr;
  }
  OvVertexArray* array = OvReadBinaryVertices(s.f, int32_t(slots), version);
  if (!array) return nullptr;
  return OvBuildBinaryShapeClump(s.f, array, int32_t(polygons), version);
}

OvClump* OvReadShape(const char* name) {
  if (orvane::nullArgument(name)) return nullptr;
  const char* found = OvFindShapeFile(name);
  if (!found) {
    OvSetError(OvErrFileNotOnPath);
    return nullptr;
  }
  // The found-path buffer is the next search's: a script this file includes searches again.
  std::array<char, OvFoundPathSize> path{};
  std::strncpy(path.data(), found, path.size() - 1);
  uint32_t magic = 0;
  {
    Stream s{dos::fopen(path.data(), "rb")};
    if (!s.f) {
      OvSetError(OvErrCannotOpenFile);
      return nullptr;
    }
    if (OvReadSwapped(s.f, &magic, 4, 4) != 4) {
      OvSetError(OvErrReadFailed);
      return nullptr;
    }
  }
  if (magic == kBinaryMagic) return OvReadBinaryShape(path.data());
  Stream s{dos::fopen(path.data(), "r")};
  if (!s.f) {
    OvSetError(OvErrCannotOpenFile);
    return nullptr;
  }
  int32_t vertices = -1, polygons = -1;
  if (OvScanInt(s.f, &vertices) && OvScanInt(s.f, &polygons) && vertices != -1 && polygons != -1) {
    if (vertices < 0 || polygons < 0) {
      OvSetError(OvErrReadFailed);
      return nullptr;
    }
    OvVertexArray* array = OvReadTextVertices(s.f, vertices);
    return array ? OvBuildTextShapeClump(s.f, array, polygons) : nullptr;
  }
  dos::rewind(s.f);
  return OvReadModelScript(s.f);
}
