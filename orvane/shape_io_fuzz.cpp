// Fuzzes the shape builders: a whole file, binary (by its magic) or simple text, read as a shape
// reader does (header, vertex array, then the polygons through the builder).
#include <cstring>
#include <string>

#include "orvane/orvane.h"
#include "platform/core/machine.h"
#include "platform/dos/dos.h"
#include "platform/dos/test_folder.h"
#include "testing/fuzz_target.h"

namespace {

// One machine with drive C: on a temporary folder and the library open on the NullDevice, for the
// whole run.
struct Environment {
  pc::testing::TestFolder folder;
  pc::Machine machine{pc::Config::headless().drive('C', folder.str())};
  pc::Machine::Scope scope{machine};
  Environment() { OvOpen("NullDevice", nullptr, 0, nullptr); }
};

Environment& environment() {
  static Environment e;
  return e;
}

void readShape(const char* path) {
  std::FILE* f = dos::fopen(path, "rb");
  if (!f) return;
  uint32_t header[4] = {};
  const int32_t got = OvReadSwapped(f, header, 16, 4);
  OvClump* clump = nullptr;
  if (got >= 4 && header[0] == 0x4B4D5754) {  // "KMWT"
    int32_t version = -1;
    if ((header[3] >> 16) == 0x564E)
      version = int32_t(header[3] & 0xFFFF) - 0x3030;
    else
      dos::fseek(f, 12, SEEK_SET);
    if (got == 16 || version == -1) {
      if (OvVertexArray* array = OvReadBinaryVertices(f, int32_t(header[1]), version))
        clump = OvBuildBinaryShapeClump(f, array, int32_t(header[2]), version);
    }
    dos::fclose(f);
  } else {
    dos::fclose(f);
    f = dos::fopen(path, "r");
    int32_t vertices = -1, polygons = -1;
    if (f && OvScanInt(f, &vertices) && OvScanInt(f, &polygons) && vertices != -1 && polygons != -1) {
      if (OvVertexArray* array = OvReadTextVertices(f, vertices))
        clump = OvBuildTextShapeClump(f, array, polygons);
    }
    if (f) dos::fclose(f);
  }
  if (clump) {
    OvFinishClumpGeometry(clump);
    OvDestroyClump(clump);
  }
  OvGetError();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Environment& e = environment();
  e.folder.write("FUZZ.SHP", std::string(reinterpret_cast<const char*>(data), size));
  readShape("C:\\FUZZ.SHP");
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  Environment& e = environment();
  // A clump with a concave polygon (split into pieces), written by the library's own writers.
  OvClump* c = OvCreateClump(0, 0);
  const float points[][3] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}, {0.5f, -1, 3}};
  for (const auto& p : points) OvAddClumpVertex(c, p[0], p[1], p[2]);
  const int32_t hexagon[] = {1, 2, 3, 4, 5, 6}, triangle[] = {1, 7, 2};
  OvAddPolygonToClump(c, 6, hexagon);
  OvAddPolygonToClump(c, 3, triangle);
  std::vector<std::vector<std::uint8_t>> seeds;
  auto keep = [&](const char* name) {
    const std::string bytes = e.folder.read(name);
    seeds.emplace_back(bytes.begin(), bytes.end());
  };
  if (std::FILE* f = dos::fopen("C:\\SEED.TXT", "w")) {
    OvWriteTextShape(c, f);
    dos::fclose(f);
    keep("SEED.TXT");
  }
  if (std::FILE* f = dos::fopen("C:\\SEED.BIN", "wb")) {
    OvWriteBinaryShape(c, f);
    dos::fclose(f);
    keep("SEED.BIN");
  }
  OvDestroyClump(c);
  OvGetError();
  seeds.push_back(
      fuzz::text_seed("4 2 # a comment\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 1 2 3\n3 1 3 4 0.5 0.5 0.5 1 0 0\n"));
  return seeds;
}
