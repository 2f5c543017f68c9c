// The fighters, platforms and moves of the data set as the games meet them: found through the data-path
// files, read back by the scene library, posed from the move files as the game poses them (the test reads
// the files itself) and checked on the library's matrices for every fighter with every fighter's moves,
// framed by the closest automatic camera, and each fixture against its base.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/data_path_ini.h"
#include "dravik/moves.h"
#include "orvane/test_machine.h"
#include "platform/dos/dos.h"
#include "platform/dos/test_folder.h"
#include "tools/datagen/data_test_support.h"
#include "tools/datagen/game_dirs_test_support.h"
#include "tools/datagen/fighter_figures.h"
#include "tools/datagen/fighter_pictures.h"
#include "tools/datagen/runner.h"

namespace fighter_data_test {

using namespace datagen::testing;
using pc::testing::TestFolder;

// The four fighter letters. Every loop over fighters or move sets walks them in this order.
constexpr std::array<char, 4> kLetters = {'a', 's', 'b', 'h'};

// ---- The game's constants and the skeleton's parents, as the test knows them ------------------------------

struct LetterFacts {
  char letter;
  // The root's y in poseAs(), and the negative of the mount's y translation in each model.
  double height_offset;
  // The tags looked up per letter: the body for the camera height, the head for the first-person
  // camera.
  int body_tag, head_tag;
};
constexpr LetterFacts kFacts[] = {{'a', -0.10, 7, 21}, {'s', -0.01, 15, 5}, {'b', -0.09, 8, 14}, {'h', 0.0, 13, 8}};
// The search has no end check, so only letters present in kFacts may be asked for.
const LetterFacts& facts(char l) { return *std::find_if(std::begin(kFacts), std::end(kFacts), [l](auto& f) { return f.letter == l; }); }

// Each tag's parent tag (0: the untagged mount).
const std::map<int, int> kParent = {{13, 0},  {15, 13}, {7, 15}, {8, 7},  {14, 8},  {21, 14}, {5, 14},  {23, 14},
                                    {19, 7},  {20, 7},  {1, 7},  {4, 7},  {2, 1},   {6, 4},   {3, 2},   {9, 6},
                                    {22, 13}, {10, 13}, {16, 13}, {11, 10}, {17, 16}, {12, 11}, {18, 17}};

// ---- The move files, read by the test ---------------------------------------------------------------------

// One part's matrix in a frame: rotation rows, then the translation.
using Record = std::array<float, 12>;
using PoseFrame = std::map<int, Record>;  // by tag

// Reads little-endian. The loop starts at byte 3, so that byte ends up most significant: the bytes
// 0x17, 0, 0, 0 give 23.
int32_t le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
  return int32_t(v);
}

// The host name of a data-set file: lower case.
std::string hostName(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}
// The file name is the letter plus the group's part, lowered. For example 'a' with part "ps" gives
// aps.qel under the blood set.
fs::path qelPath(char l, const dravik::MoveGroup& g) {
  return data_dir() / "dravik-cd/qel/blood" / hostName(std::string(1, l) + std::string(g.part) + ".qel");
}

// A .qel file: F frames of 23 records, indices 0..F-1 ascending, tags 1..23 ascending; 8 + 1200 F bytes.
std::vector<PoseFrame> readQel(const fs::path& p, int frames) {
  // Each frame takes 4 bytes of index plus 23 records of a 4-byte tag and 48 bytes of floats: 4 +
  // 23 × 52 = 1200. Eleven frames make 8 + 13200 = 13208 bytes.
  const std::string b = read_file(p);
  std::vector<PoseFrame> out;
  EXPECT_EQ(b.size(), size_t(8 + 1200 * frames)) << p;
  // A wrong size gives an empty result after the failure, so the reads below never run past the
  // end of the buffer.
  if (b.size() != size_t(8 + 1200 * frames)) return out;
  EXPECT_EQ(le32(b, 0), frames) << p;
  EXPECT_EQ(le32(b, 4), 23) << p;
  size_t at = 8;
  for (int f = 0; f < frames; ++f) {
    EXPECT_EQ(le32(b, at), f) << p;
    at += 4;
    PoseFrame frame;
    for (int r = 0; r < 23; ++r) {
      const int tag = le32(b, at);
      EXPECT_EQ(tag, r + 1) << p << " frame " << f;
      Record rec;
      // The twelve floats are copied as raw bytes, so the host's float layout must be the one the
      // file was written with.
      std::memcpy(rec.data(), b.data() + at + 4, 48);
      frame[tag] = rec;
      at += 52;
    }
    out.push_back(frame);
  }
  return out;
}

// A .ovv script: "frame n" and 23 transform lines a frame, frames 0..F-1 in order.
std::vector<PoseFrame> readOvv(const fs::path& p, int frames) {
  std::istringstream in(read_file(p));
  std::vector<PoseFrame> out;
  std::string word;
  while (in >> word) {
    if (word == "frame") {
      int n = -1;
      in >> n;
      EXPECT_EQ(n, int(out.size())) << p;
      out.emplace_back();
    } else if (word == "transform" && !out.empty()) {
      int tag = 0;
      Record r{};
      in >> tag;
      for (float& v : r) in >> v;
      EXPECT_TRUE(in) << p;
      // A repeated tag overwrites the earlier record. Only a missing tag shows, through the count
      // check at the end.
      out.back()[tag] = r;
    } else {
      ADD_FAILURE() << p << ": unexpected " << word;
      break;
    }
  }
  EXPECT_EQ(int(out.size()), frames) << p;
  for (const PoseFrame& f : out) EXPECT_EQ(f.size(), 23u) << p;
  return out;
}

// ---- The library's view of a model ------------------------------------------------------------------------

struct V {
  double x, y, z;
};
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V unit(V a) {
  const double n = std::sqrt(dot(a, a));
  // A zero vector divides by zero here and yields NaN components. Callers pass non-degenerate
  // directions.
  return {a.x / n, a.y / n, a.z / n};
}

// Record values 0-8 fill the rotation rows. Values 9-11 fill row 3, the translation row that
// worldOrigin() reads back.
OvMatrix matrixOf(const Record& r) {
  OvMatrix m;
  OvIdentityMatrix(&m);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) OvSetMatrixElement(&m, i, j, r[size_t(i * 3 + j)]);
  for (int j = 0; j < 3; ++j) OvSetMatrixElement(&m, 3, j, r[size_t(9 + j)]);
  return m;
}

// A clump's vertices in the world, through its local-to-world matrix.
std::vector<V> worldVertices(OvClump* c) {
  // Uses the stored local-to-world matrix, so the hierarchy's matrices must be updated first, as
  // poseAs() and the platform test do. Vertex indices run from 1.
  OvMatrix ltm;
  OvGetClumpLTM(c, &ltm);
  std::vector<V> out;
  for (int i = 1; i <= OvGetClumpNumVertices(c); ++i) {
    OvVector v;
    OvGetClumpVertex(c, i, &v);
    OvTransformPoint(&v, &ltm);
    out.push_back({v.x, v.y, v.z});
  }
  return out;
}
V worldOrigin(OvClump* c) {
  OvMatrix ltm;
  OvGetClumpLTM(c, &ltm);
  return {ltm.m[3][0], ltm.m[3][1], ltm.m[3][2]};
}
// The world direction of a local direction of the clump.
V worldAxis(OvClump* c, V local) {
  OvMatrix ltm;
  OvGetClumpLTM(c, &ltm);
  OvVector v{float(local.x), float(local.y), float(local.z)};
  OvTransformVector(&v, &ltm);
  return unit({v.x, v.y, v.z});
}

// Depth-first, parent before children, each sibling's subtree in turn.
void every(OvClump* c, const std::function<void(OvClump*)>& fn) {
  fn(c);
  for (OvClump* k = OvGetClumpFirstChild(c); k; k = OvGetClumpNextSibling(k)) every(k, fn);
}

// Poses a fighter as the game does: each tagged part's matrix replaced by its pool matrix, the root placed at
// (x, the letter's height offset, z) turned to face along (fx, fz).
void poseAs(OvClump* root, char model, const PoseFrame& pose, double x = 0, double z = 0, double fx = 0, double fz = 1) {
  // Only tags 1-27 with a record in the pose are replaced. The untagged root and mount keep their
  // own matrices.
  every(root, [&](OvClump* c) {
    const int tag = OvGetClumpTag(c);
    if (tag >= 1 && tag <= 27 && pose.contains(tag)) {
      const OvMatrix m = matrixOf(pose.at(tag));
      OvTransformClump(c, &m, OvReplace);
    }
  });
  OvMatrix place;
  OvIdentityMatrix(&place);
  // Facing +z needs no turn, so the rotation is skipped near fz = 1. Values just above -1 are
  // clamped to -1 for the cosine.
  if (fz < 0.99999) OvRotateMatrixCos(&place, 0, 1, 0, fz >= -0.99999 ? fz : -1.0, fx, OvReplace);
  // Postconcatenated, so the fighter turns about its own origin before moving to (x, offset, z).
  OvTranslateMatrix(&place, x, facts(model).height_offset, z, OvPostconcat);
  OvTransformClump(root, &place, OvReplace);
  // Updating the local-to-world matrices here is what lets worldVertices() and worldOrigin() see
  // the new pose.
  OvUpdateHierarchyLTM(root);
}

struct FighterFiles : orvane::testing::LibraryTest {
  void SetUp() override {
    // The drives must be set on config before the base SetUp, which starts the machine. D: is the
    // CD set and E: the second set, both read-only.
    config.drive('D', (data_dir() / "dravik-cd").string(), "ro").drive('E', (data_dir() / "dravik2").string(), "ro");
    LibraryTest::SetUp();
    ASSERT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1);
  }
  // On failure the test continues with a null clump, and the message carries the library's error.
  static OvClump* read(const std::string& dos) {
    OvClump* c = OvReadShape(dos.c_str());
    EXPECT_NE(c, nullptr) << dos << " error " << OvGetError();
    return c;
  }
  static OvClump* fighter(char l) { return read(std::string("D:\\OVX\\BLOOD\\") + l + "ps.ovx"); }
  static std::vector<PoseFrame> moves(char l, const dravik::MoveGroup& g) {
    // Moves are read from the host files by the test's own reader, not through the library.
    return readQel(qelPath(l, g), g.frames);
  }
};

// ---- Where the files are ---------------------------------------------------------------------------------

TEST(FighterData, EveryModelMoveAndPlatformIsFoundThroughTheDataPathFiles) {
  // The full game's path files must lead to every letter's two models, its platform and each
  // group's .qel, plus the menu models and the common platform.
  with_game_dirs([](const common::DataPathIni& dirs) {
    for (char l : kLetters) {
      for (const char* suffix : {"ps.ovx", "ps2.ovx"}) EXPECT_TRUE(found(dirs.dir(common::kModelsLine), l + std::string(suffix)));
      EXPECT_TRUE(found(dirs.dir(common::kPlatformsLine), l + std::string("plat.ovx"))) << l;
      for (const dravik::MoveGroup& g : dravik::kMoves)
        EXPECT_TRUE(found(dirs.dir(common::kAnimationsLine), l + std::string(g.part) + ".qel")) << l << g.part;
    }
    for (const char* f : {"pointer.ovx", "happy.ovx", "Starry.ovx"}) EXPECT_TRUE(found(dirs.dir(common::kModelsLine), f)) << f;
    EXPECT_TRUE(found(dirs.dir(common::kPlatformsLine), "plat0.ovx"));
  });
  // The self-running build holds only b and h. Its scripts are named by g.script with the first
  // character replaced by the letter.
  with_self_running_dirs([](const common::DataPathIni& dirs, const fs::path&) {
    for (const char* f : {"bps.ovx", "hps.ovx", "Starry.ovx"}) EXPECT_TRUE(found(dirs.dir(common::kModelsLine), f)) << f;
    EXPECT_TRUE(found(dirs.dir(common::kPlatformsLine), "bplat.ovx"));
    for (char l : {'b', 'h'})
      for (const dravik::MoveGroup& g : dravik::kMoves) {
        std::string name(g.script);
        name[0] = l;
        EXPECT_TRUE(found(dirs.dir(common::kAnimationsLine), name)) << name;
      }
  });
  // The sets without blood are the same files; the self-running build's models are the game's.
  EXPECT_TRUE(tree(data_dir() / "dravik-cd/ovx/noblood") == tree(data_dir() / "dravik-cd/ovx/blood"));
  EXPECT_TRUE(tree(data_dir() / "dravik-cd/qel/noblood") == tree(data_dir() / "dravik-cd/qel/blood"));
  // Lower-cased names on the CD side: "ovx/starry.ovx" is compared with blood/starry.ovx.
  for (const char* f : {"ovx/bps.ovx", "ovx/hps.ovx", "ovx/starry.ovx"})
    EXPECT_EQ(read_file(data_dir() / "dravik2" / f), read_file(data_dir() / "dravik-cd/ovx/blood" / fs::path(f).filename())) << f;
  EXPECT_EQ(read_file(data_dir() / "dravik2/platform/bplat.ovx"), read_file(data_dir() / "dravik-cd/platform/320/bplat.ovx"));
}

// ---- The models read back ---------------------------------------------------------------------------------

// Every polygon's corners lie in one plane and turn one way.
void expectConvexAndPlanar(OvClump* c, const std::string& what) {
  // The walk's callback gets its state only through the data pointer. It carries the clump for
  // vertex lookups.
  struct Walk {
    OvClump* clump;
    std::string what;
    int count = 0;
  } walk{c, what};
  OvForAllPolygonsInClumpPointer(
      c,
      [](OvPolygon* p, void* data) -> OvPolygon* {
        auto& w = *static_cast<Walk*>(data);
        ++w.count;
        std::array<int32_t, OvMaxPolygonVertices> idx{};
        const int n = OvGetPolygonVertexIndices(p, idx.data());
        std::vector<V> v;
        for (int i = 0; i < n; ++i) {
          OvVector q;
          OvGetClumpVertex(w.clump, idx[size_t(i)], &q);
          v.push_back({q.x, q.y, q.z});
        }
        EXPECT_GE(n, 3) << w.what;
        EXPECT_LE(n, 32) << w.what;
        V normal{0, 0, 0};
        // The normal is summed over all edges, so collinear corners do not spoil it, as they would
        // a single cross product.
        for (int i = 0; i < n; ++i) {  // Newell's normal
          const V a = v[size_t(i)], b = v[size_t((i + 1) % n)];
          normal = {normal.x + (a.y - b.y) * (a.z + b.z), normal.y + (a.z - b.z) * (a.x + b.x), normal.z + (a.x - b.x) * (a.y + b.y)};
        }
        const V u = unit(normal);
        for (int i = 0; i < n; ++i) {
          // Planar means every corner lies within 1e-4 of corner 0's plane along the unit normal.
          EXPECT_NEAR(dot(v[size_t(i)] - v[0], u), 0.0, 1e-4) << w.what << ": a corner off the plane";
          const V turn = cross(v[size_t((i + 1) % n)] - v[size_t(i)], v[size_t((i + 2) % n)] - v[size_t((i + 1) % n)]);
          // Convex means each pair of consecutive edges turns with the normal. A reflex corner
          // gives a negative dot, and collinear corners give zero, which passes.
          EXPECT_GE(dot(turn, u), -1e-9) << w.what << ": a corner turns the other way";
        }
        return p;
      },
      &walk);
}

TEST_F(FighterFiles, FightersStandOnTheCommonSkeletonUnderTheirUntaggedMount) {
  for (const std::string dir : {"D:\\OVX\\BLOOD\\", "E:\\OVX\\"})
    for (char l : kLetters)
      for (const char* suffix : {"ps.ovx", "ps2.ovx"}) {
        // E: holds only b and h, and only their first model, ps.ovx.
        if (dir[0] == 'E' && (l == 'a' || l == 's' || suffix[2] == '2')) continue;
        const std::string name = dir + l + suffix;
        SCOPED_TRACE(name);
        OvClump* root = read(name);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(OvGetClumpTag(root), 0);
        EXPECT_EQ(OvGetClumpNumVertices(root), 0);
        ASSERT_EQ(OvGetClumpNumChildren(root), 1);
        OvClump* mount = OvGetClumpFirstChild(root);
        EXPECT_EQ(OvGetClumpTag(mount), 0);
        EXPECT_EQ(OvGetClumpNumVertices(mount), 0);
        OvMatrix m;
        OvGetClumpMatrix(mount, &m);
        // For 'a' the offset is -0.10, so the mount sits at y 0.10. poseAs() then places the root
        // at -0.10, which puts the skeleton back on the floor.
        EXPECT_NEAR(m.m[3][1], -facts(l).height_offset, 1e-6) << "the mount lifts by the letter's offset";
        EXPECT_NEAR(m.m[3][0], 0.0, 1e-6);
        EXPECT_NEAR(m.m[3][2], 0.0, 1e-6);
        std::map<int, int> seen;
        int polygons = 0;
        every(root, [&](OvClump* c) {
          const int tag = OvGetClumpTag(c);
          EXPECT_LE(tag, 27);
          if (tag == 0) return;
          ++seen[tag];
          OvClump* parent = OvGetClumpParent(c);
          ASSERT_TRUE(kParent.contains(tag)) << tag;
          // The parent is checked by tag against kParent. Parts whose parent is 0 must hang
          // directly on the mount, not on the root.
          EXPECT_EQ(OvGetClumpTag(parent), kParent.at(tag)) << "parent of " << tag;
          if (kParent.at(tag) == 0) {
            EXPECT_EQ(parent, mount);
          }
          expectConvexAndPlanar(c, name + " part " + std::to_string(tag));
          struct Count {
            int n = 0;
          } count;
          OvForAllPolygonsInClumpPointer(
              c, [](OvPolygon* p, void* d) -> OvPolygon* { ++static_cast<Count*>(d)->n; return p; }, &count);
          polygons += count.n;
        });
        for (int tag = 1; tag <= 23; ++tag) EXPECT_EQ(seen[tag], 1) << "tag " << tag;
        EXPECT_EQ(seen.size(), 23u);
        EXPECT_TRUE(OvFindTaggedClump(root, facts(l).body_tag)) << "body tag";
        EXPECT_TRUE(OvFindTaggedClump(root, facts(l).head_tag)) << "head tag";
        // The bounds are on the whole fighter, summed over all its parts.
        EXPECT_GE(polygons, 450);
        EXPECT_LE(polygons, 600);
        OvDestroyClump(root);
      }
}

TEST_F(FighterFiles, PlatformsStarAndPointersAreWhatThePicturesNeed) {
  // A platform's top is the floor: -5..5 at y 0, its slab below, its rails along z = +-5 only.
  for (const char* name : {"aplat", "splat", "bplat", "hplat", "plat0"}) {
    SCOPED_TRACE(name);
    OvClump* p = read(std::string("D:\\PLATFORM\\320\\") + name + ".ovx");
    ASSERT_NE(p, nullptr);
    // The platforms are never posed, so their matrices are updated here before worldVertices()
    // reads them.
    OvUpdateHierarchyLTM(p);
    double lowX = 1e9, highX = -1e9, lowY = 1e9, highY = -1e9;
    for (const V& v : worldVertices(p)) {
      lowX = std::min(lowX, v.x), highX = std::max(highX, v.x), lowY = std::min(lowY, v.y), highY = std::max(highY, v.y);
      if (v.y > 1e-6) {
        EXPECT_GT(std::abs(v.z), 4.9) << "only the rails stand above the floor";
      }
    }
    EXPECT_NEAR(lowX, -5, 1e-5);
    EXPECT_NEAR(highX, 5, 1e-5);
    EXPECT_NEAR(lowY, -0.4, 1e-5);
    // Only plat0, the one name starting with 'p', has nothing above the floor. The others' rails
    // rise to 0.15.
    EXPECT_NEAR(highY, name[0] == 'p' ? 0.0 : 0.15, 1e-5);
    expectConvexAndPlanar(p, name);
    OvDestroyClump(p);
  }
  OvClump* star = read("D:\\OVX\\BLOOD\\Starry.ovx");
  OvClump* pointer = read("D:\\OVX\\BLOOD\\pointer.ovx");
  OvClump* happy = read("D:\\OVX\\BLOOD\\happy.ovx");
  ASSERT_TRUE(star && pointer && happy);
  for (OvClump* c : {star, pointer, happy}) {
    OvUpdateHierarchyLTM(c);
    expectConvexAndPlanar(c, "menu model");
  }
  // Lit by their ambient alone: the star at full light, the pointers at the level that shows their colour.
  OvForAllPolygonsInClump(star, [](OvPolygon* p) -> OvPolygon* {
    EXPECT_GE(OvGetMaterialAmbient(&p->material), 255.0 / 256);
    return p;
  });
  for (OvClump* c : {pointer, happy})
    OvForAllPolygonsInClump(c, [](OvPolygon* p) -> OvPolygon* {
      // The pointers' ambient must be 0.79 give or take two 1/256 steps, with no diffuse light.
      EXPECT_NEAR(OvGetMaterialAmbient(&p->material), 0.79, 2.0 / 256);
      EXPECT_EQ(OvGetMaterialDiffuse(&p->material), 0.0);
      return p;
    });
  double reach = 0, tip = -1e9, tail = 1e9;
  // The star's reach is measured in the x-y plane from its origin.
  for (const V& v : worldVertices(star)) reach = std::max(reach, std::hypot(v.x, v.y));
  EXPECT_NEAR(reach, 0.012, 1e-6);
  for (const V& v : worldVertices(pointer)) tip = std::max(tip, v.x), tail = std::min(tail, v.x);
  EXPECT_NEAR(tip - tail, 0.45, 1e-5) << "an arrow 0.45 long";
  EXPECT_GT(tip, 0.0);
  for (OvClump* c : {star, pointer, happy}) OvDestroyClump(c);
}

// ---- The moves --------------------------------------------------------------------------------------------

TEST(FighterMoves, EveryQelFileHasItsGroupsFramesAndTheScriptsHoldTheSamePoses) {
  for (char l : kLetters)
    for (const dravik::MoveGroup& g : dravik::kMoves) {
      // Every letter's files are read, so their size and header checks run even where no script
      // exists.
      const auto qel = readQel(qelPath(l, g), g.frames);
      if (l != 'b' && l != 'h') continue;
      std::string name(g.script);
      name[0] = l;
      name = hostName(name);
      const auto ovv = readOvv(data_dir() / "dravik2/ovv" / name, g.frames);
      // readQel() returns nothing for a file of the wrong size, so this also stops on such a file
      // before indexing frames.
      ASSERT_EQ(qel.size(), ovv.size()) << name;
      for (size_t f = 0; f < qel.size(); ++f)
        for (const auto& [tag, r] : qel[f])
          for (size_t k = 0; k < 12; ++k) EXPECT_NEAR(r[k], ovv[f].at(tag)[k], 1e-5) << name << " frame " << f << " tag " << tag;
    }
}

bool grounded(const dravik::MoveGroup& g, int f) {
  const std::string_view n = g.part;
  // Jumps and knockdowns may leave the floor in every frame. S may leave it only from frame 16 on.
  if (n == "J" || n == "JA" || n == "DJA" || n == "JB" || n == "kba" || n == "kbb" || n == "kbh" || n == "kbs") return false;
  return !(n == "S" && f >= 16);
}
// The hand or foot a blow lands with: fists for a and b, feet for s and h; the rest kick with the right foot.
int strikingTag(char moves, const dravik::MoveGroup& g) {
  const bool kicks = moves == 's' || moves == 'h';
  if (g.part == "rb1") return kicks ? 12 : 3;
  if (g.part == "rb2" || g.part == "rb3") return kicks ? 18 : 9;
  return 18;
}

// The largest distance any part's origin moves between two frames.
double step(OvClump* root, char model, const PoseFrame& a, const PoseFrame& b) {
  std::map<OvClump*, V> before;
  poseAs(root, model, a);
  every(root, [&](OvClump* c) { before[c] = worldOrigin(c); });
  poseAs(root, model, b);
  double most = 0;
  every(root, [&](OvClump* c) {
    const V d = worldOrigin(c) - before[c];
    most = std::max(most, std::sqrt(dot(d, d)));
  });
  return most;
}

TEST_F(FighterFiles, EveryFighterWithEveryFightersMovesPassesTheMovesChecksOnTheLibrarysMatrices) {
  std::map<char, std::map<std::string_view, std::vector<PoseFrame>>> moves;
  for (char l : kLetters)
    for (const dravik::MoveGroup& g : dravik::kMoves) moves[l][g.part] = FighterFiles::moves(l, g);
  for (char model : kLetters) {
    OvClump* root = fighter(model);
    ASSERT_NE(root, nullptr);
    OvClump* feet[2] = {OvFindTaggedClump(root, 12), OvFindTaggedClump(root, 18)};
    OvClump* pelvis = OvFindTaggedClump(root, 13);
    for (char l : kLetters) {
      SCOPED_TRACE(std::string("model ") + model + ", moves of " + l);
      for (const dravik::MoveGroup& g : dravik::kMoves) {
        const auto& frames = moves[l][g.part];
        ASSERT_EQ(int(frames.size()), g.frames);
        for (int f = 0; f < g.frames; ++f) {
          poseAs(root, model, frames[size_t(f)]);
          double low = 1e9;
          for (OvClump* foot : feet)
            for (const V& v : worldVertices(foot)) low = std::min(low, v.y);
          // The lowest vertex of either sole must lie within 0.005 of y 0 when grounded, and no
          // lower than -0.005 otherwise.
          if (grounded(g, f)) {
            EXPECT_NEAR(low, 0.0, 0.005) << g.part << " frame " << f << ": the soles on the floor";
          } else {
            EXPECT_GT(low, -0.005) << g.part << " frame " << f << ": a sole below the floor";
          }
        }
        if (g.hitFrame >= 0) {
          // The root stands at the origin facing +z, so the blow must reach z 0.70 within 0.30 of
          // the centre line.
          poseAs(root, model, frames[size_t(g.hitFrame)]);
          V best{0, 0, -1e9};
          for (const V& v : worldVertices(OvFindTaggedClump(root, strikingTag(l, g))))
            if (v.z > best.z) best = v;
          EXPECT_GE(best.z, 0.70) << g.part << ": the blow reaches the opponent a cell away";
          EXPECT_LE(std::abs(best.x), 0.30) << g.part;
        }
        if (g.part.starts_with("kb") || g.part == "S") {
          // A knockdown's last frame must leave the pelvis at 0.10, front up, and every tagged
          // part but 21 below 0.16.
          poseAs(root, model, frames.back());
          EXPECT_NEAR(worldOrigin(pelvis).y, 0.10, 0.005) << g.part << ": lying";
          EXPECT_GT(worldAxis(pelvis, {0, 0, 1}).y, 0.999) << g.part << ": on the back, the front up";
          every(root, [&](OvClump* c) {
            if (OvGetClumpTag(c) != 21 && OvGetClumpTag(c) != 0) {
              EXPECT_LT(worldOrigin(c).y, 0.16) << g.part << ": part " << OvGetClumpTag(c) << " up";
            }
          });
        }
        if (g.part == "T" || g.part == "S") {
          // Looping back from the last frame to frame 4 is one step of the loop, like any other step.
          const int last = g.part == "T" ? 10 : 14;
          const double back = step(root, model, frames[size_t(last)], frames[4]);
          const double forward = step(root, model, frames[4], frames[5]);
          EXPECT_GT(back, 0.01) << g.part;
          EXPECT_NEAR(back, forward, 0.1 * forward) << g.part;
        }
      }
    }
    // The first-person camera rides the head part looking ahead, its up up (guard, facing +z).
    poseAs(root, model, moves[model]["ps"][0]);
    OvClump* head = OvFindTaggedClump(root, facts(model).head_tag);
    ASSERT_NE(head, nullptr);
    // The head's local axes differ by letter: h looks along its local +y, s along -y, the others
    // along +z.
    const V look = model == 'h' ? V{0, 1, 0} : model == 's' ? V{0, -1, 0} : V{0, 0, 1};
    const V up = model == 'h' || model == 's' ? V{0, 0, 1} : V{0, 1, 0};
    EXPECT_GT(worldAxis(head, look).z, 0.95) << model << " looks ahead";
    EXPECT_GT(worldAxis(head, up).y, 0.95) << model << " with its up up";
    OvDestroyClump(root);
  }
}

// ---- The closest automatic camera -------------------------------------------------------------------------

TEST_F(FighterFiles, TheClosestAutomaticCameraShowsBothFightersOfEveryPairButBAgainstBsShins) {
  // A at (0.5, 0.5) and B at (-0.5, 0.5) facing each other in the guard; the camera 0.9 from their midpoint
  // on the perpendicular, at the stored camera height, looking 0.1 up, through the 1.0 x 0.75 window. Heads,
  // bodies, arms and hips are in view in every pair; the knees too while the stored height is at most 0.75,
  // so that only the tall pairs lose their shins, b against b (0.85) all of them.
  for (char a : kLetters)
    for (char b : kLetters) {
      SCOPED_TRACE(std::string(1, a) + " against " + b);
      OvClump* fa = fighter(a);
      OvClump* fb = read(std::string("D:\\OVX\\BLOOD\\") + b + "ps2.ovx");
      ASSERT_TRUE(fa && fb);
      // A wears its first model and B its second, both in the first group's first frame.
      poseAs(fa, a, moves(a, dravik::kMoves[0])[0], 0.5, 0.5, -1, 0);
      poseAs(fb, b, moves(b, dravik::kMoves[0])[0], -0.5, 0.5, 1, 0);
      EXPECT_LT(worldAxis(OvFindTaggedClump(fa, 13), {0, 0, 1}).x, -0.99) << "A faces B";
      EXPECT_GT(worldAxis(OvFindTaggedClump(fb, 13), {0, 0, 1}).x, 0.99) << "B faces A";
      // The camera height is the mean height of the two body parts' origins.
      const double h = (worldOrigin(OvFindTaggedClump(fa, facts(a).body_tag)).y +
                        worldOrigin(OvFindTaggedClump(fb, facts(b).body_tag)).y) / 2;
      const V eye{0, h, 0.5 + 0.9};
      // The right axis comes from at and world up, and up from right and at, so the three are
      // orthogonal.
      const V at = unit({0, 0.1, -0.9}), right = unit(cross(at, {0, 1, 0})), up = cross(right, at);
      auto inView = [&](V p) {
        const V d = p - eye;
        // A point is in view when its sideways and upward offsets, each divided by its distance
        // along the view line, stay within 1.0 and 0.75.
        return std::abs(dot(d, right) / dot(d, at)) <= 1.0 && std::abs(dot(d, up) / dot(d, at)) <= 0.75;
      };
      bool knees = true;
      for (OvClump* f : {fa, fb}) {
        every(f, [&](OvClump* c) {
          const int tag = OvGetClumpTag(c);
          // The legs below the hips are left out of the full vertex check. Only the hip origins
          // must be in view, and the knees are judged together.
          if (tag == 0 || tag == 10 || tag == 11 || tag == 12 || tag == 16 || tag == 17 || tag == 18) return;
          for (const V& v : worldVertices(c)) EXPECT_TRUE(inView(v)) << "part " << tag;
        });
        for (int hip : {10, 16}) EXPECT_TRUE(inView(worldOrigin(OvFindTaggedClump(f, hip)))) << "hip " << hip;
        for (int knee : {11, 17}) knees = knees && inView(worldOrigin(OvFindTaggedClump(f, knee)));
      }
      // Knees are all-or-nothing across both fighters, and they must be in view exactly when the
      // height is at most 0.75.
      EXPECT_EQ(knees, h <= 0.75) << "stored camera height " << h;
      if (a == 'b' && b == 'b') {
        EXPECT_GT(h, 0.8);
        for (OvClump* f : {fa, fb})
          for (int knee : {11, 17}) EXPECT_FALSE(inView(worldOrigin(OvFindTaggedClump(f, knee))));
      }
      OvDestroyClump(fa);
      OvDestroyClump(fb);
    }
}

// ---- The fixtures -----------------------------------------------------------------------------------------

// Lines of a text file, CR LF ends dropped.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}
// Drops leading spaces only. An all-space line becomes empty because the npos result is capped at
// the size.
std::string trimmed(const std::string& s) { return s.substr(std::min(s.find_first_not_of(' '), s.size())); }

TEST(FighterFixtures, EachDiffersFromItsBaseOnlyAsItSays) {
  struct Case {
    const char* fixture;
    std::vector<std::string> changed;
  };
  std::vector<std::string> scripts;
  for (const dravik::MoveGroup& g : dravik::kMoves) {
    std::string s(g.script);
    s[0] = 'b';
    scripts.push_back("dravik2/ovv/" + hostName(s));
  }
  std::vector<std::string> crest = scripts;
  crest.push_back("dravik2/ovx/bps.ovx");
  const Case cases[] = {
      {"qel-count", {"dravik-cd/qel/blood/aps.qel", "dravik-cd/qel/noblood/aps.qel"}},
      {"ovv-frame11", {"dravik2/ovv/bps.ovv"}},
      {"no-body-tag", {"dravik-cd/ovx/blood/aps.ovx", "dravik-cd/ovx/noblood/aps.ovx", "dravik2/ovx/bps.ovx"}},
      {"tag28", {"dravik2/ovx/bps.ovx"}},
      {"tag28-script", crest},
  };
  // The base is the whole generated data directory. Each fixture's output is compared with it file
  // by file.
  const auto base = tree(data_dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    TestFolder out;
    std::ostringstream err;
    datagen::Options o;
    o.out = out.str();
    o.fixture = c.fixture;
    o.base = data_dir().string();
    ASSERT_EQ(datagen::generate(o, err), 0) << err.str();
    const auto got = tree(out.path());
    for (const auto& [name, bytes] : got) {
      if (name == "manifest.sha256") continue;
      ASSERT_TRUE(base.contains(name)) << name;
      // A file must differ from the base exactly when the case lists it as changed.
      const bool changed = std::find(c.changed.begin(), c.changed.end(), name) != c.changed.end();
      EXPECT_EQ(bytes != base.at(name), changed) << name;
    }
    // Nothing of the base's folders is missing.
    std::set<std::string> folders;
    for (const auto& [name, bytes] : got)
      if (name.find('/') != std::string::npos) folders.insert(name.substr(0, name.find('/')));
    // Every base file under a top-level folder the fixture wrote must be present too. Files at the
    // base's root are not counted.
    size_t expected = 1;  // the manifest
    for (const auto& [name, bytes] : base)
      if (name.find('/') != std::string::npos && folders.contains(name.substr(0, name.find('/')))) ++expected;
    EXPECT_EQ(got.size(), expected);
    const std::string fixture = c.fixture;
    auto was = [&](const std::string& f) { return base.at(f); };
    auto now = [&](const std::string& f) { return got.at(f); };
    if (fixture == "qel-count") {
      for (const std::string& f : c.changed) {
        std::string expected = was(f);
        // Offset 8 + 1200 × 10 is the first byte of frame 10's index, its low byte, which becomes
        // 11.
        expected[8 + 1200 * 10] = 11;
        EXPECT_EQ(now(f), expected) << "the last frame numbered 11";
      }
    } else if (fixture == "ovv-frame11") {
      const auto before = lines(was(c.changed[0])), after = lines(now(c.changed[0]));
      // The 24 added lines are "frame 11" followed by a copy of the last frame's 23 transform
      // lines.
      ASSERT_EQ(after.size(), before.size() + 24);
      EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
      EXPECT_EQ(after[before.size()], "frame 11");
      EXPECT_TRUE(std::equal(before.end() - 23, before.end(), after.begin() + long(before.size()) + 1));
    } else {
      // Model scripts: one clump's tag statement changed (to 28) or gone (untagged); scripts: the crest's
      // records tagged 28.
      for (const std::string& f : c.changed) {
        const auto before = lines(was(f)), after = lines(now(f));
        std::vector<std::string> expected;
        for (const std::string& l : before) {
          if (f.ends_with(".ovv")) {
            // "transform 23 " is 13 characters, so the rest of the line is kept after the new tag.
            expected.push_back(l.starts_with("transform 23 ") ? "transform 28 " + l.substr(13) : l);
          } else if (fixture == "no-body-tag" && (trimmed(l) == (f.starts_with("dravik2") ? "Tag 8" : "Tag 7"))) {
            continue;
          } else if (fixture != "no-body-tag" && trimmed(l) == "Tag 23") {
            // The line keeps its indentation. Only its last two characters, "23", become "28".
            expected.push_back(l.substr(0, l.size() - 2) + "28");
          } else {
            expected.push_back(l);
          }
        }
        // No-body-tag must drop exactly one line. The other fixtures keep the line count.
        EXPECT_EQ(expected.size() + (fixture == "no-body-tag" ? 1 : 0), before.size()) << f;
        EXPECT_TRUE(after == expected) << f;
      }
    }
  }
}

// ---- The fighters in the pictures -------------------------------------------------------------------------

struct Figure {
  // The fields follow the painter's arguments, so a recorded figure can be reposed and projected
  // as the page placed it.
  char letter;
  double cx, feet, height;
  bool second, victory;
};

TEST_F(FighterFiles, EveryRenderedFighterLiesWithinItsPosedModelsProjectedBounds) {
  namespace fp = datagen::fighter_pictures;
  const dravik::MoveGroup& victory = *dravik::findMove("GM");
  struct Page {
    std::string stem;
    bool slide;
  };
  std::vector<Page> pages;
  for (const char* s : fp::kPictures) pages.push_back({s, false});
  for (const char* s : fp::kSlides) pages.push_back({s, true});
  int figures = 0;
  for (const Page& page : pages) {
    SCOPED_TRACE(page.stem);
    // The page without its fighters, and where it puts them.
    std::vector<Figure> placed;
    // This painter records each figure instead of drawing it, so the page comes out bare and the
    // fighters' places are known.
    const fp::FigurePainter record = [&](datagen::Canvas&, char l, double cx, double feet, double h, bool second, bool win) {
      placed.push_back({l, cx, feet, h, second, win});
    };
    const datagen::Canvas bare = page.slide ? fp::slide(page.stem, record) : fp::picture(page.stem, record);
    const datagen::Canvas file =
        read_bmp24(data_dir() / (page.slide ? "dravik2/bmp" : "dravik-cd/bmp") / (page.stem + ".bmp"));
    // Each figure's posed model projected through its framing: the rectangle it may draw in.
    std::vector<std::array<double, 4>> boxes;  // x0, y0, x1, y1
    for (const Figure& f : placed) {
      OvClump* m = read(std::string("D:\\OVX\\BLOOD\\") + f.letter + (f.second ? "ps2.ovx" : "ps.ovx"));
      ASSERT_NE(m, nullptr);
      const auto frames = moves(f.letter, f.victory ? victory : dravik::kMoves[0]);
      // Victory figures take frame 20 of the GM group, the others the first group's first frame.
      poseAs(m, f.letter, frames[f.victory ? 20 : 0]);
      const auto framing = datagen::fighter_figures::framing(f.cx, f.feet, f.height);
      const auto& v = framing.view;
      std::array<double, 4> box{1e9, 1e9, -1e9, -1e9};
      every(m, [&](OvClump* c) {
        for (const V& p : worldVertices(c)) {
          // The camera looks down -z, so depth is the camera's z minus the point's.
          const double depth = v.position.z - p.z;
          // A point at p.x/depth equal to windowWidth lands on the rectangle's right edge, and at
          // its negative on the left edge.
          const double x = framing.rect.x + framing.rect.width / 2.0 * (1 + p.x / depth / v.windowWidth);
          const double y = framing.rect.y + framing.rect.height / 2.0 * (1 - (p.y - v.position.y) / depth / v.windowHeight);
          box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
        }
      });
      boxes.push_back(box);
      OvDestroyClump(m);
    }
    figures += int(placed.size());
    // Every pixel the renders changed lies in a box, and each box is filled to its top and bottom.
    std::vector<std::array<int, 4>> drawn(boxes.size(), {1 << 30, 1 << 30, -1, -1});
    int changed = 0;
    for (int y = 0; y < file.height(); ++y)
      for (int x = 0; x < file.width(); ++x) {
        if (file.at(x, y) == bare.at(x, y)) continue;
        ++changed;
        bool inside = false;
        for (size_t i = 0; i < boxes.size(); ++i) {
          const auto& b = boxes[i];
          // Pixel centres sit at +0.5, and each box gets one pixel of slack on every side.
          if (x + 0.5 >= b[0] - 1 && x + 0.5 <= b[2] + 1 && y + 0.5 >= b[1] - 1 && y + 0.5 <= b[3] + 1) {
            inside = true;
            drawn[i] = {std::min(drawn[i][0], x), std::min(drawn[i][1], y), std::max(drawn[i][2], x), std::max(drawn[i][3], y)};
          }
        }
        if (!inside) ADD_FAILURE() << "a changed pixel outside every fighter at (" << x << ", " << y << ")";
      }
    // A page with no figures must match its bare form exactly, and a page with figures must
    // differ.
    EXPECT_EQ(changed > 0, !placed.empty());
    for (size_t i = 0; i < boxes.size(); ++i) {
      const double tall = boxes[i][3] - boxes[i][1];
      // The drawn pixels must span more than 90% of the box's projected height.
      EXPECT_GT(drawn[i][3] - drawn[i][1], 0.9 * tall) << "fighter " << i << " fills its box";
    }
  }
  // The count is over all pictures and slides together.
  EXPECT_GE(figures, 20);
}

}  // namespace fighter_data_test
