// The flight game's model and terrain files: the ".3ds" name rule, text -> converter -> loader round trips,
// the eight box corners, and every way a file is refused (the stop's text, exit 1, nothing left open).
#include "zephrin/r3obj.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos/test_folder.h"
#include "testing/headless_stop.h"

namespace r3obj_test {

using namespace zephrin;
using ::testing::HasSubstr;

// Little-endian bytes of a binary model, built from its parts.
struct ModelFile {
  // The four int32 counts that open the file, in the order vertex, normal, polygon, material. A
  // bad-file case changes one of them while the arrays below stay as they are, so the stated count
  // no longer fits the bytes.
  std::vector<int32_t> counts{2, 1, 1, 1};  // V, N, P, M as the file states them
  std::vector<Vec4> vertices{Vec4{{1, 2, 3, 1}}, Vec4{{-4, 5, -6, 1}}};
  std::vector<Vec4> normals{Vec4{{0, 1, 0, 0}}};
  // The one polygon uses vertices 0, 1, 1 and normal 0 throughout, so every index is inside its
  // array. Each index case below pushes one index to its array's count, or to -1.
  std::vector<R3Polygon> polygons{R3Polygon{{0, 1, 1}, 0, {0, 0, 0}, -2.0f, 0}};
  // The minimum's and the maximum's w differ (0.25 and 0.75), so the corner test can tell which of
  // the two each corner's w was taken from.
  Vec4 min{{-1, -2, -3, 0.25f}}, max{{4, 5, 6, 0.75f}};
  std::vector<R3Material> materials{{10, 20, 30}};

  // Sizes come from the vectors, not from `counts`, so an edited count leaves every byte after it
  // where it was. The default file is 16 + 32 + 16 + 36 + 16 + 16 + 3 = 135 bytes.
  std::string bytes() const {
    std::string out;
    auto put = [&](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
    put(counts.data(), 16);
    put(vertices.data(), 16 * vertices.size());
    put(normals.data(), 16 * normals.size());
    put(polygons.data(), 36 * polygons.size());
    // Minimum and maximum go out whole, w included, 16 bytes each, between the polygons and the
    // materials.
    put(&min, 16);
    put(&max, 16);
    put(materials.data(), 3 * materials.size());
    return out;
  }
};

// A terrain file's bytes: the three sizes, then `cells` cells of height z * 32 + x.
std::string terrain_bytes(int32_t w, int32_t d, int32_t s, int cells = GRID_SIZE * GRID_SIZE) {
  std::string out;
  // Header: width, depth and scale as three int32s, 12 bytes, then 48 bytes per cell. A full grid
  // is 12 + 1024 * 48 = 49164 bytes.
  for (int32_t v : {w, d, s}) out.append(reinterpret_cast<const char*>(&v), 4);
  for (int i = 0; i < cells; ++i) {
    // Height i, with cells in cells[z][x] order, so cell (z 2, x 1) reads back 65. Red is i % 256
    // to stay within a colour.
    const TerrainCell c{i, i % 256, 7, 200, Vec4{{0, 1, 0, 0}}, Vec4{{0.6f, 0.8f, 0, 0}}};
    out.append(reinterpret_cast<const char*>(&c), sizeof c);
  }
  return out;
}

// Members are built in declaration order: the folder first, then the machine whose drive C maps to
// it with current directory C:\, then the scope that makes that machine current for the test's
// body.
struct OnMachine : ::testing::Test {
  pc::testing::TestFolder c;
  pc::Machine m{pc::Config::headless().drive('C', c.str()).cwd("C:\\")};
  pc::Machine::Scope scope{m};
};

TEST(NameRule, EverythingFromTheLastDotBecomes3dsAndANameWithoutOneGetsIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"exps/ying00.exp", "exps/ying00.3ds"}, {"exps/surf.srf", "exps/surf.3ds"}, {"exps/a.b.c", "exps/a.b.3ds"},
      {"x", "x.3ds"},                         {"a.", "a.3ds"},                    {".hidden", ".3ds"},
  };
  // Examples: "a.b.c" keeps "a.b" and gives "a.b.3ds". ".hidden" has its dot at the start, so only
  // ".3ds" remains. "a." becomes "a.3ds".
  for (const auto& [in, out] : cases) EXPECT_EQ(model_file_name(in), out) << in;
}

TEST_F(OnMachine, ModelTextsComeBackThroughTheConverterAndTheLoader) {
  // Comment lines stand between any two lines, and first and last.
  const std::string header = "Object Stats: VertexCount:%d NormalCount:%d PolygonCount:%d MaterialCount:%d\n";
  const struct {
    std::vector<std::string> lines;
    int v, n, p, m;
  } cases[] = {
      {{"Object Stats: VertexCount:1 NormalCount:1 PolygonCount:1 MaterialCount:1", "0.5 -1.25 2 1", "0 0 1 0",
        "0 0 0", "0 0 0 0", "-2", "0", "Min Bounds X: -1 Y: -2 Z: -3", "Max Bounds X: 1 Y: 2 Z: 3", "255 0 128"},
       1, 1, 1, 1},
      {{"Object Stats: VertexCount:3 NormalCount:2 PolygonCount:2 MaterialCount:2", "0 0 0 1", "10 0 0 1",
        "0 10 0 1", "0 0 1 0", "0 0 -1 0", "0 1 2", "0 0 0 0", "0", "1", "2 1 0", "1 1 1 1", "0", "0",
        "Min Bounds X: -10 Y: -10 Z: -1", "Max Bounds X: 10 Y: 10 Z: 1", "1 2 3", "4 5 6"},
       3, 2, 2, 2},
  };
  for (const auto& k : cases) {
    // Each case runs twice, once with '#' comments and once with ';' comments. The comments come
    // before the first line and after every line, so the converter must skip both kinds wherever
    // they stand.
    for (const char* comment : {"# a note", "; another"}) {
      std::string text = std::string(comment) + "\n";
      for (const std::string& l : k.lines) text += l + "\n" + comment + " between\n";
      c.write("M.TXT", text);
      R3Model scratch, model;
      // The converter reads M.TXT and writes M.3DS. The loader, given M.EXP, opens that same M.3DS
      // through the name rule.
      convert_model_text(scratch, "C:\\M.TXT");
      load_model(model, "C:\\M.EXP");
      // Counts (16), 16 per vertex and per normal, 36 per polygon, 32 for the minimum and maximum,
      // and 3 per material. The first case gives 16 + 32 + 36 + 32 + 3 = 119.
      EXPECT_EQ(c.read("M.3DS").size(), size_t(16 + 16 * (k.v + k.n) + 36 * k.p + 32 + 3 * k.m));
      ASSERT_EQ(model.vertex_count, k.v);
      ASSERT_EQ(model.normal_count, k.n);
      ASSERT_EQ(model.polygon_count, k.p);
      ASSERT_EQ(model.material_count, k.m);
      if (k.v == 1) {
        EXPECT_EQ(model.vertices[0].e, (std::array<float, 4>{0.5f, -1.25f, 2, 1}));
        EXPECT_EQ(model.polygons[0].d, -2.0f);
        EXPECT_EQ(model.materials[0].red, 255);
        EXPECT_EQ(model.materials[0].blue, 128);
      } else {
        EXPECT_EQ(model.vertices[1].e, (std::array<float, 4>{10, 0, 0, 1}));
        EXPECT_EQ(model.normals[1].e, (std::array<float, 4>{0, 0, -1, 0}));
        const R3Polygon& p = model.polygons[1];
        EXPECT_EQ(p.vertex, (std::array<int32_t, 3>{2, 1, 0}));
        EXPECT_EQ(p.face_normal, 1);
        EXPECT_EQ(p.corner_normal, (std::array<int32_t, 3>{1, 1, 1}));
        // In the second text, polygon 0's fourth line "1" is its material. Polygon 1 reads "2 1
        // 0", then "1 1 1 1" (face normal, then corner normals), then d 0 and material 0.
        EXPECT_EQ(model.polygons[0].material, 1);
        EXPECT_EQ(model.materials[1].green, 5);
      }
      // The converter gives both corners w 1.
      for (const Vec4& corner : model.corners) EXPECT_EQ(corner.e[3], 1.0f);
      // Corner 4 is the maximum, so its x is the "Max Bounds X" value: 1 in the first text, 10 in
      // the second.
      EXPECT_EQ(model.corners[4].e[0], k.v == 1 ? 1.0f : 10.0f);
    }
  }
}

TEST_F(OnMachine, TheEightCornersComeFromTheMinimumAndMaximumWithTheirW) {
  // Written straight under the binary name, with no converter. Loading BOX.EXP finds it by the
  // name rule.
  c.write("BOX.3DS", ModelFile{}.bytes());
  R3Model model;
  load_model(model, "C:\\BOX.EXP");
  const float lo[3] = {-1, -2, -3}, hi[3] = {4, 5, 6};
  // Which file corner each coordinate (and w) comes from: 0 the minimum, 1 the maximum.
  const int from[8][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 1}, {0, 0, 1, 0},
                          {1, 1, 1, 1}, {1, 1, 0, 1}, {0, 1, 0, 0}, {0, 1, 1, 1}};
  for (int k = 0; k < 8; ++k) {
    for (int a = 0; a < 3; ++a) EXPECT_EQ(model.corners[size_t(k)].e[size_t(a)], from[k][a] ? hi[a] : lo[a]) << k;
    EXPECT_EQ(model.corners[size_t(k)].e[3], from[k][3] ? 0.75f : 0.25f) << k;
  }
}

TEST_F(OnMachine, ATerrainTextAndFileFillEveryCellAndLeaveTheMatrix) {
  // The header states 32 by 32 at scale 1000, which the loader's GRID check needs. Each cell is
  // four lines: height and colour, a comment, n1, n2.
  std::string text = "; made by hand\nSurface Desc: Width:32 Depth:32 Scale:1000\n";
  for (int i = 0; i < GRID_SIZE * GRID_SIZE; ++i)
    text += std::to_string(i % 600) + " 1 2 3\n# cell\n0 1 0 0\n0.6 0.8 0 0\n";
  c.write("SURF.SRF", text);
  Terrain scratch, terrain;
  convert_terrain_text(scratch, "C:\\SURF.SRF");
  EXPECT_EQ(c.read("SURF.3DS").size(), 49164u);
  // A translation set before loading must survive it, since load_terrain fills only the cells.
  terrain.matrix.m[0][3] = 77;
  load_terrain(terrain, "C:\\SURF.SRF");
  EXPECT_EQ(terrain.matrix.m[0][3], 77);
  EXPECT_EQ(terrain.cells[31][31].height, 1023 % 600);
  EXPECT_EQ(terrain.cells[1][2].height, 34);
  EXPECT_EQ(terrain.cells[5][5].blue, 3);
  EXPECT_EQ(terrain.cells[9][0].n2.e, (std::array<float, 4>{0.6f, 0.8f, 0, 0}));

  // Raw bytes with height i, read without the converter, to check the file layout on its own.
  c.write("RAW.3DS", terrain_bytes(32, 32, 1000));
  load_terrain(terrain, "C:\\RAW.SRF");
  EXPECT_EQ(terrain.cells[31][31].height, 1023);
  EXPECT_EQ(terrain.cells[2][1].height, 65);
}

// A file the program reads, which loader reads it, and the text the program stops with.
struct BadFile {
  const char* what;
  std::string file;
  bool terrain;
  const char* text;
};

// A default ModelFile with one edit applied, for the refused-file cases.
ModelFile changed(const std::function<void(ModelFile&)>& change) {
  ModelFile f;
  change(f);
  return f;
}

// Each case runs as its own program under run_stopping, in a fresh folder. The stop must give exit
// code 1, print the check's text, and leave nothing open or allocated.
TEST(BadFiles, EachStopsWithItsCheckExitCode1AndNothingOpen) {
  const std::string model = ModelFile{}.bytes();
  // P is 0, but the polygon's 36 bytes are still written, because bytes() follows the vectors.
  const std::string no_polygons = changed([](ModelFile& f) { f.counts[2] = 0; }).bytes();
  // Expected texts are matched as substrings, so a case may give only the tail or head of the stop
  // line.
  const BadFile cases[] = {
      // What the loaders always checked.
      {"no polygons", no_polygons, false, "assertion failed : r3obj : 99 : res == 3\n"},
      {"cut in the normals", model.substr(0, 16 + 32 + 8), false, "assertion failed : r3obj : 99 : res == 3\n"},
      {"grid 16", terrain_bytes(16, 32, 1000), true,
       "assertion failed : r3obj : 574 : w == GRID_SIZE && d == GRID_SIZE && s == GRID_SCALE\n"},
      {"scale 999", terrain_bytes(32, 32, 999), true, "r3obj : 574 : w == GRID_SIZE"},
      // Counts the file cannot hold, refused before anything is allocated.
      {"negative V", changed([](ModelFile& f) { f.counts[0] = -1; }).bytes(), false,
       ": V >= 0 && 16 * V <= file length\n"},
      {"huge P", changed([](ModelFile& f) { f.counts[2] = 0x40000000; }).bytes(), false,
       "P >= 0 && 36 * P <= file length\n"},
      {"negative M", changed([](ModelFile& f) { f.counts[3] = -5; }).bytes(), false, "M >= 0 && 3 * M <= file length\n"},
      // Indices outside their arrays.
      {"vertex index V", changed([](ModelFile& f) { f.polygons[0].vertex[2] = 2; }).bytes(), false,
       "0 <= vertex index && vertex index < V\n"},
      {"face normal -1", changed([](ModelFile& f) { f.polygons[0].face_normal = -1; }).bytes(), false,
       "0 <= face normal index && face normal index < N\n"},
      {"corner normal N", changed([](ModelFile& f) { f.polygons[0].corner_normal[1] = 1; }).bytes(), false,
       "0 <= corner normal index && corner normal index < N\n"},
      {"material M", changed([](ModelFile& f) { f.polygons[0].material = 1; }).bytes(), false,
       "0 <= material index && material index < M\n"},
      {"no materials", changed([](ModelFile& f) { f.counts[3] = 0, f.materials.clear(); }).bytes(), false,
       "0 <= material index && material index < M\n"},
      // Short reads past the polygons.
      {"cut in the corners", model.substr(0, model.size() - 3 - 8), false, "bres == 2\n"},
      {"cut in the materials", model.substr(0, model.size() - 1), false, "mres == M\n"},
      {"cut in the cells", terrain_bytes(32, 32, 1000, 1000), true, "cells == GRID_SIZE * GRID_SIZE\n"},
  };
  for (const BadFile& k : cases) {
    SCOPED_TRACE(k.what);
    pc::testing::TestFolder c;
    c.write("exps/bad.3ds", k.file);
    const pc::RunResult r = suite_testing::run_stopping(
        k.terrain ? pc::ProgramMain([](int, char**) -> int {
          // Static, so the roughly 49 KB grid is not a local of the program's main.
          static Terrain t;
          load_terrain(t, "exps/bad.srf");
          return 0;
        })
                  : pc::ProgramMain([](int, char**) -> int {
                      R3Model model;
                      load_model(model, "exps/bad.exp");
                      return 0;
                    }),
        c.str());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.console, HasSubstr(k.text));
    EXPECT_TRUE(r.leaks.none());
  }
  // A missing file: the C library's text for the file opened, without a key.
  pc::testing::TestFolder c;
  const pc::RunResult r = suite_testing::run_stopping(
      [](int, char**) -> int {
        R3Model model;
        load_model(model, "exps/none.exp");
        return 0;
      },
      c.str());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.console, HasSubstr("exps/none.3ds: No such file or directory\n"));
}

TEST(BadFiles, ConverterTextsStopAtTheLineThatIsMissingOrShort) {
  // This header declares one of each item. Each case below adds lines up to the read or parse that
  // fails.
  const std::string head = "Object Stats: VertexCount:1 NormalCount:1 PolygonCount:1 MaterialCount:1\n";
  // In order: an empty file fails the first line read, and a header with two counts fails the
  // count parse. Then a three-number vertex fails parse_vec4, a text ending after the vertex fails
  // the next read, and short polygon indices fail. After those, a non-number d, a one-value bound,
  // and a negative count are each refused.
  const std::pair<std::string, const char*> cases[] = {
      {"", "r3obj : 161 : fget_res != 0\n"},
      {"Object Stats: VertexCount:1 NormalCount:1\n", "r3obj : 166 : i == 4\n"},
      {head + "1 2 3\n", "r3obj : 1259 : cnt == 4\n"},
      {head + "1 2 3 1\n", "r3obj : 191 : fget_res != 0\n"},
      {head + "1 2 3 1\n0 1 0 0\n0 0\n", "r3obj : 205 : res == 3\n"},
      {head + "1 2 3 1\n0 1 0 0\n0 0 0\n0 0 0 0\nx\n", "r3obj : 220 : res == 1\n"},
      {head + "1 2 3 1\n0 1 0 0\n0 0 0\n0 0 0 0\n-1\n0\nMin Bounds X: 1\n", "r3obj : 239 : res == 3\n"},
      {"Object Stats: VertexCount:-1 NormalCount:1 PolygonCount:1 MaterialCount:1\n",
       "V >= 0 && N >= 0 && P >= 0 && M >= 0\n"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(expected);
    pc::testing::TestFolder c;
    c.write("M.TXT", text);
    const pc::RunResult r = suite_testing::run_stopping(
        [](int, char**) -> int {
          R3Model model;
          convert_model_text(model, "M.TXT");
          return 0;
        },
        c.str());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.console, HasSubstr(expected));
    // The converter's stops must also leave nothing open or allocated.
    EXPECT_TRUE(r.leaks.none());
  }
}

}  // namespace r3obj_test
