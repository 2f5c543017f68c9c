// Fuzz support for shape-file and model-script reads: one machine with the library open, seeds made
// by the library's three writers, and a read that must give back everything it changed.
#pragma once

#include <string>
#include <vector>

#include "orvane/library_state.h"
#include "orvane/orvane.h"
#include "platform/core/machine.h"
#include "platform/dos/dos.h"
#include "platform/dos/test_folder.h"
#include "testing/fuzz_target.h"

namespace orvane::fuzzing {

struct Environment {
  pc::testing::TestFolder folder;
  pc::Machine machine{pc::Config::headless().drive('C', folder.str())};
  pc::Machine::Scope scope{machine};
  Environment() {
    OvOpen("NullDevice", nullptr, 0, nullptr);
    OvSetShapePath("C:\\", 1);
    // A file scripts can include.
    folder.write("TRI.SHP", "3 1\n0 0 0\n1 0 0\n0 1 0\n3 1 2 3\n");
  }
};

inline Environment& environment() {
  static Environment e;
  return e;
}

// What a read must leave as it found it, failed or not.
struct Snapshot {
  int32_t transform, joint, material, trace, texture, bulk, contexts;
  size_t blocks;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Stack slots above the tops are kept for later pushes: they are let go first, so that only what a
// read left behind counts.
inline Snapshot snapshot() {
  OvTrimMatrixStack(state().transformStack);
  OvTrimMatrixStack(model().jointStack);
  OvTrimMaterialStack();
  OvTrimMatrixStack(state().scratchStack);
  OvFreeSplitWork();
  return {OvGetTransformStackIndex(), OvGetMatrixStackIndex(model().jointStack), OvGetMaterialStackDepth(),
          OvGetTraceMode(), OvGetTextureSettings(), geo().bulkLoad, contextCount(),
          environment().machine.heap().live_blocks()};
}

// Runs one read; a changed stack, setting, flag or a block left behind stops the run.
template <class Read>
void checkedRead(Read read) {
  const Snapshot before = snapshot();
  if (OvClump* c = read()) OvDestroyClump(c);
  OvGetError();
  if (!(snapshot() == before)) __builtin_trap();
}

// A hierarchy of two clumps built with the modelling calls: transforms, a joint, tags, hints, an
// alignment, vertices with normals and coordinates, tagged polygons with their own materials, and
// primitives.
inline OvClump* sampleModel() {
  OvModelBegin();
  OvModelTranslate(1, 2, 3);
  OvClumpBegin();
  OvModelTag(4);
  OvModelAddHint(OvHintContainer);
  OvModelAxisAlignment(3);
  const double uv[2] = {0.25, 0.5}, normal[3] = {0, 1, 0};
  OvModelVertexExt(0, 0, 0, uv, normal);
  OvModelVertexExt(1, 0, 0, nullptr, normal);
  OvModelVertexExt(1, 1, 0, uv, nullptr);
  OvModelVertex(0, 1, 0);
  OvModelVertex(0.5, 2, 0);
  OvModelColor(0.5, 0.25, 0.75);
  OvModelTriangleExt(1, 2, 3, 7);
  OvModelSurface(0.25, 0.5, 0.75);
  OvModelTextureModes(3);
  OvModelOpacity(0.5);
  const int32_t five[] = {1, 2, 3, 5, 4};
  OvModelPolygon(5, five);
  OvModelQuadExt(1, 2, 3, 4, 2);
  OvModelRotateJoint(0, 0, 1, 30);
  OvModelScale(2, 2, 2);
  OvClumpBegin();
  OvModelCylinder(1, 0.5, 0.25, 5);
  OvModelSphere(1, 1);
  OvClumpEnd(nullptr);
  OvClump* c = OvClumpEnd(nullptr);
  OvModelEnd();
  OvGetError();
  return c;
}

inline std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// The sample written by the model-script writer and by the two shape-file writers.
inline std::vector<std::vector<std::uint8_t>> writerSeeds() {
  Environment& e = environment();
  std::vector<std::vector<std::uint8_t>> seeds;
  OvClump* c = sampleModel();
  if (!c) return seeds;
  auto keep = [&](const char* name, const char* mode, int32_t (*write)(OvClump*, std::FILE*)) {
    std::FILE* f = dos::fopen(name, mode);
    if (!f) return;
    write(c, f);
    dos::fclose(f);
    seeds.push_back(bytesOf(e.folder.read(name + 3)));
  };
  keep("C:\\SEED.OVX", "w", OvWriteModelScript);
  keep("C:\\SEED.TXT", "w", OvWriteTextShape);
  keep("C:\\SEED.BIN", "wb", OvWriteBinaryShape);
  OvDestroyClump(c);
  OvGetError();
  return seeds;
}

// Scripts that reach the statements the writer never writes.
// A polygon statement of 256 indices over 255 vertices, closed by its first.
inline std::vector<std::uint8_t> polygon256() {
  std::string s = "clumpbegin\n", polygon = "polygon 256";
  for (int i = 0; i < 255; ++i) {
    s += "vertex " + std::to_string(i % 16) + " " + std::to_string(i / 16) + " 0\n";
    polygon += " " + std::to_string(i + 1);
  }
  s += polygon + " 1\nclumpend\n";
  return fuzz::text_seed(s.c_str());
}

inline std::vector<std::vector<std::uint8_t>> handSeeds() {
  return {
      fuzz::text_seed("modelbegin\nprotobegin \"a \\\"b\\\"\"\nblock 1 2 3\nprotoend\nclumpbegin\n"
                      "protoinstance \"a \\\"b\\\"\"\nprotoinstancegeometry \"a \\\"b\\\"\"\ninclude tri.shp\n"
                      "includegeometry tri.shp\ncone 1 1 5\ndisc 1 1 5\nhemisphere 1 2\nsurface Intrinsic\n"
                      "hints null\nremovehint hs\ntrace on\ntexturedithering auto\ntexturegammacorrection off\n"
                      "texture null mask m.bmp\nmaterialbegin\nspecular 0.5\nambient 0.25\nmaterialend\n"
                      "transformbegin\nrotate 0 1 0 45\nidentity\ntransformend\njointtransformbegin\n"
                      "identityjoint\njointtransformend\npolygon 2 1 2\npolygon 300 1\nclumpend\nmodelend\n"),
      fuzz::text_seed("clumpbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ntriangle 1 2 3 tag 5\nclumpend\n"),
      // Densities and segment counts whose vertex or polygon counts would overflow an int.
      fuzz::text_seed("clumpbegin\nhemisphere 1 200000\n"),
      fuzz::text_seed("clumpbegin\nsphere 1 23171\n"),
      fuzz::text_seed("clumpbegin\ncylinder 1 1 1 1073741824\n"),
      fuzz::text_seed("clumpbegin\ncone 1 1 2147483647\n"),
      polygon256(),
  };
}

}  // namespace orvane::fuzzing
