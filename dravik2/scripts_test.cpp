// The move-script loader as a table of small scripts read into a small fighter's pools (keyword case,
// comments, stray words, bad numbers, frame ranges, parts without pools, transforms before any frame),
// the generated fighters against the fighting game's move files of the same poses, datagen's broken
// copies, and the frame-list helpers on a small scene.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "dravik/animation.h"
#include "dravik/game_state.h"
#include "dravik/moves.h"
#include "dravik/testing/dravik_test.h"
#include "dravik/testing/small_fighter.h"
#include "dravik2/scripts.h"
#include "orvane/clump_ops.h"
#include "orvane/geometry.h"
#include "orvane/scene.h"
#include "orvane/test_machine.h"

namespace dravik2 {
namespace scripts_test {

using dravik::kMoves;
using dravik::testing::data_set;
using dravik::testing::data_variant;
using Reals = std::array<float, 12>;  // m00 .. m22, tx ty tz

// Twelve values that tell the tag and the pose apart, and the record that writes them.
Reals PoseOf(int tag, int pose) {
  // Each of the twelve values is pose * 100 + tag + i * 0.25, so tag 2 in pose 1 gives 102,
  // 102.25, … 104.75. Tags below 100 never share a value with another (tag, pose) pair, and
  // quarter fractions are exact in float.
  Reals r{};
  for (size_t i = 0; i < r.size(); ++i) r[i] = float(pose * 100 + tag) + float(i) * 0.25f;
  return r;
}
// Each value is written with a leading space through std::to_string, which writes six decimals ("
// 102.250000"). Quarter values read back as the same floats, so the exact comparison at 340 holds.
std::string Numbers(const Reals& r) {
  std::string out;
  for (float v : r) out += " " + std::to_string(v);
  return out;
}
// One record line: the keyword (any spelling a case wants to try), the tag, then the twelve reals
// of PoseOf(tag, pose).
std::string T(int tag, int pose, const char* keyword = "transform") {
  return std::string(keyword) + " " + std::to_string(tag) + Numbers(PoseOf(tag, pose)) + "\n";
}

// Rows 0 to 2, columns 0 to 2 are m00 .. m22, and row 3 holds tx ty tz. This gives the same order
// as Reals. The fourth column is checked apart at 341 and 342.
Reals SlotReals(const OvMatrix& m) {
  Reals r{};
  for (size_t row = 0; row < 4; ++row)
    for (size_t col = 0; col < 3; ++col) r[row * 3 + col] = m.m[row][col];
  return r;
}
// The comparison is exact, because a slot no record reached must still hold the pool's untouched
// identity.
bool IsIdentity(const OvMatrix& m) {
  for (size_t row = 0; row < 4; ++row)
    for (size_t col = 0; col < 4; ++col)
      if (m.m[row][col] != (row == col ? 1.0f : 0.0f)) return false;
  return true;
}

struct Scripts : orvane::testing::LibraryTest {
  // Drive D holds the generated self-running data and E the fighting game's data. F, G and H hold
  // the broken variants used at the end of the second test. All of them are read-only.
  void SetUp() override {
    config.drive('D', data_set("dravik2").string(), "ro")
        .drive('E', data_set("dravik-cd").string(), "ro")
        .drive('F', data_variant("ovv-frame11", "dravik2").string(), "ro")
        .drive('G', data_variant("tag28-script", "dravik2").string(), "ro")
        .drive('H', data_variant("tag28", "dravik2").string(), "ro");
    LibraryTest::SetUp();
    dravik::ResetProgramState();
    // The device must open before any test creates a clump or a matrix.
    ASSERT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1);
  }
  void TearDown() override {
    // The pools are released before the root is destroyed, and the program state is reset after
    // both.
    for (auto& m : models) {
      m.pools = {};
      if (m.root) OvDestroyClump(m.root);
    }
    dravik::ResetProgramState();
    LibraryTest::TearDown();
  }

  // pools[tag - 1] is the pool bound to parts with that tag, as the slot lookups at 332 and 365
  // index it.
  struct Model {
    OvClump* root = nullptr;
    std::array<dravik::KeyframePoolPtr, dravik::kHighestPoolTag> pools{};
  };
  // Two models let the second test load the same fighter by two loaders and compare them slot by
  // slot.
  std::array<Model, 2> models;

  // The root, part 1 under it, part 2 under part 1, and a crest tagged 28, which gets no pool.
  OvClump* SmallFighter() {
    // Only the first two pools are handed over, so tags 1 and 2 get pools and the crest tagged 28
    // gets none.
    models[0].root = dravik::testing::SmallFighter(std::span(models[0].pools.data(), 2));
    return models[0].root;
  }
  // A model read from a drive, with pools on the tags 1 to 27.
  OvClump* ModelFrom(size_t which, const std::string& path) {
    Model& m = models[which];
    m.root = OvReadShape(path.c_str());
    if (!m.root) return nullptr;
    // Every tag gets a fresh pool before binding, so tags 1 to 27 all start from identity slots.
    for (auto& p : m.pools) p = dravik::NewKeyframePool();
    dravik::BindKeyframePools(m.root, m.pools);
    return m.root;
  }
  // The entry is zeroed first and strncpy copies at most size - 1 characters. The path therefore
  // stays terminated even when it is cut short.
  static void UseAnimations(const char* dir) {
    auto& d = dravik::game.data_dirs[dravik::kAnimationsDir];
    d.fill(0);
    std::strncpy(d.data(), dir, d.size() - 1);
  }
  // Letter 'x''s 24 scripts in C:\S: the given texts by move group, the others empty; `missing` not at all.
  void WriteScripts(const std::map<int, std::string>& texts, int missing = -1) {
    // The test folder's "s" directory is the one the loader is pointed at through C:\S at 267.
    const auto dir = folder.path() / "s";
    std::filesystem::create_directories(dir);
    for (const dravik::MoveGroup& g : kMoves) {
      std::string name(g.script);
      name[0] = 'x';
      for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
      // Each file is removed first so that a script from an earlier case never survives, above all
      // for the `missing` group.
      std::filesystem::remove(dir / name);
      if (g.group == missing) continue;
      // Binary mode keeps "\r\n" as written for the CrLf case. A group with no text gets an empty
      // file, which ends at once with nothing read and does not fail the load.
      std::ofstream(dir / name, std::ios::binary) << (texts.contains(g.group) ? texts.at(g.group) : "");
    }
    UseAnimations("C:\\S");
  }
};

// An expected slot: the part's tag, the move group, the frame inside that move, and the twelve
// reals.
struct Written {
  int tag, group, frame;
  Reals reals;
};
struct ScriptCase {
  const char* name;
  std::map<int, std::string> texts;  // by move group
  int32_t result;
  std::vector<Written> written;  // every other slot of parts 1 and 2 stays identity
  int missing = -1;
};

// This is the pose the StrayWord case expects once the stray "x" is skipped: a scale of 2 with
// translation (1, 2, 3).
Reals Scaled2At123() { return {2, 0, 0, 0, 2, 0, 0, 0, 2, 1, 2, 3}; }
Reals WithTz(Reals r, float tz) {
  r[11] = tz;
  return r;
}

TEST_F(Scripts, SmallScriptsFillTheSlotsTheirRecordsName) {
  // Eleven reals, one short of a full record. The reader then takes the next line's keyword and
  // number to complete it.
  const std::string eleven_reals = " 1 0 0 0 1 0 0 0 1 0 0";
  // Frame 10 loads and frame 11 fails in move 0, so that move has 11 frames. A failing case still
  // keeps the slots written before the failure.
  const ScriptCase cases[] = {
      {"KeywordsInAnyCase", {{0, "FRAME 1\n" + T(1, 1) + "Frame 2\n" + T(2, 2, "TransForm")}}, 1,
       {{1, 0, 1, PoseOf(1, 1)}, {2, 0, 2, PoseOf(2, 2)}}},
      {"CrLfLineEnds", {{0, "frame 1\r\n" + T(1, 1) + "\r\n"}}, 1, {{1, 0, 1, PoseOf(1, 1)}}},
      {"CommentWhereTheFrameNumberIsExpected", {{0, "frame # the second pose\n 2\n" + T(1, 3)}}, 1,
       {{1, 0, 2, PoseOf(1, 3)}}},
      {"CommentWhereAKeywordIsExpected_EndsTheScript", {{0, "# poses\nframe 0\n" + T(1, 1)}}, 1, {}},
      {"StrayWordAmongTheReals_IsSkipped", {{0, "frame 0\ntransform 1 x 2 0 0 0 2 0 0 0 2 1 2 3\n"}}, 1,
       {{1, 0, 0, Scaled2At123()}}},
      // An eleven-real record skips the next keyword and takes the frame number as its last real.
      {"ShortRecord_SwallowsTheNextKeyword", {{0, "frame 0\ntransform 1" + eleven_reals + "\nframe 5\n" + T(2, 1)}}, 1,
       {{1, 0, 0, WithTz({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 5)}, {2, 0, 0, PoseOf(2, 1)}}},
      {"TagNotAnInteger_EndsTheScript", {{0, "frame 0\ntransform abc" + Numbers(PoseOf(1, 1)) + "\n" + T(1, 2)}}, 1, {}},
      {"NumberWithTrailingLetters_ReadsItsNumber", {{0, "frame 4abc\n" + T(1, 1)}}, 1, {{1, 0, 4, PoseOf(1, 1)}}},
      {"LastFrameOfTheFirstMove", {{0, "frame 10\n" + T(1, 1)}}, 1, {{1, 0, 10, PoseOf(1, 1)}}},
      {"FrameBeyondTheMove_FailsTheLoad", {{0, "frame 10\n" + T(1, 1) + "frame 11\n" + T(1, 2)}}, 0,
       {{1, 0, 10, PoseOf(1, 1)}}},
      {"NegativeFrame_FailsTheLoad", {{0, "frame -1\n" + T(1, 1)}}, 0, {}},
      {"PartWithoutAPool_FailsTheLoad", {{0, "frame 0\n" + T(1, 1) + T(28, 1)}}, 0, {{1, 0, 0, PoseOf(1, 1)}}},
      {"TagNoPartCarries_IsIgnored", {{0, "frame 0\n" + T(9, 1) + T(2, 2)}}, 1, {{2, 0, 0, PoseOf(2, 2)}}},
      {"RecordCutShortAtTheEnd_EndsQuietly", {{0, "frame 0\ntransform 1 1 2 3"}, {1, "frame 0\n" + T(1, 1)}}, 1,
       {{1, 1, 0, PoseOf(1, 1)}}},
      // The frame of one script does not carry over into the next.
      {"TransformBeforeTheFirstFrame_IsIgnored", {{0, "frame 3\n" + T(1, 1)}, {1, T(2, 2) + "frame 0\n" + T(1, 4)}},
       1, {{1, 0, 3, PoseOf(1, 1)}, {1, 1, 0, PoseOf(1, 4)}}},
      {"EachMoveIntoItsOwnSlots", {{23, "frame 30\n" + T(2, 5)}, {14, "frame 5\n" + T(1, 6)}}, 1,
       {{2, 23, 30, PoseOf(2, 5)}, {1, 14, 5, PoseOf(1, 6)}}},
      {"MissingScript_FailsTheLoadKeepingWhatWasRead", {{0, "frame 0\n" + T(1, 1)}}, 0, {{1, 0, 0, PoseOf(1, 1)}}, 23},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new fighter. std::exchange nulls the root so that TearDown does not
    // destroy it a second time.
    for (auto& m : models) {
      m.pools = {};
      if (m.root) OvDestroyClump(std::exchange(m.root, nullptr));
    }
    OvClump* root = SmallFighter();
    WriteScripts(c.texts, c.missing);
    EXPECT_EQ(LoadFighterScripts(root, 'x'), c.result);
    // Every slot of parts 1 and 2 in every move is visited at poolOffset + frame, the index the
    // loader writes. A slot with no Written entry must be identity.
    for (int tag : {1, 2})
      for (const dravik::MoveGroup& g : kMoves)
        for (int32_t f = 0; f < g.frames; ++f) {
          const OvMatrix& m = *models[0].pools[size_t(tag - 1)]->matrices[size_t(g.poolOffset + f)];
          const Written* w = nullptr;
          for (const Written& x : c.written)
            if (x.tag == tag && x.group == g.group && x.frame == f) w = &x;
          if (!w) {
            EXPECT_TRUE(IsIdentity(m)) << "part " << tag << " move " << g.group << " frame " << f;
            continue;
          }
          // Only the twelve record values are compared. The fourth column must remain 0, 0, 0, 1
          // as a keyframe leaves it.
          EXPECT_EQ(SlotReals(m), w->reals) << "part " << tag << " move " << g.group << " frame " << f;
          EXPECT_EQ(m.m[0][3], 0.0f);
          EXPECT_EQ(m.m[3][3], 1.0f);
        }
  }
}

TEST_F(Scripts, TheGeneratedFightersPoseAsTheFightingGamesMoveFilesAndBrokenCopiesFail) {
  for (char letter : {'b', 'h'}) {
    SCOPED_TRACE(letter);
    for (auto& m : models) {
      m.pools = {};
      if (m.root) OvDestroyClump(std::exchange(m.root, nullptr));
    }
    // Both models are the same letter's fighter: one from the generated data set and one from the
    // fighting game's files.
    OvClump* scripted = ModelFrom(0, std::string("D:\\OVX\\") + letter + "ps.ovx");
    OvClump* filed = ModelFrom(1, std::string("E:\\OVX\\BLOOD\\") + letter + "ps.ovx");
    ASSERT_NE(scripted, nullptr);
    ASSERT_NE(filed, nullptr);
    // Each loader reads the animations directory when it is called, so the entry is switched just
    // before each load.
    UseAnimations("D:\\OVV");
    ASSERT_EQ(LoadFighterScripts(scripted, letter), 1);
    UseAnimations("E:\\QEL\\BLOOD");
    ASSERT_EQ(dravik::LoadFighterMoves(filed, letter), 1);
    int posed = 0;
    // Every tag up to kMoveRecords and every pool slot is compared with a 2e-6 tolerance, which
    // allows for the text round trip of the reals.
    for (int32_t tag = 1; tag <= dravik::kMoveRecords; ++tag)
      for (int32_t slot = 0; slot < dravik::kPoolSlots; ++slot) {
        const OvMatrix& a = *models[0].pools[size_t(tag - 1)]->matrices[size_t(slot)];
        const OvMatrix& b = *models[1].pools[size_t(tag - 1)]->matrices[size_t(slot)];
        posed += !IsIdentity(a);
        for (size_t r = 0; r < 4; ++r)
          for (size_t col = 0; col < 4; ++col)
            ASSERT_NEAR(a.m[r][col], b.m[r][col], 2e-6f) << "part " << tag << " slot " << slot;
      }
    // This guards against both models staying all identity and matching trivially.
    EXPECT_GT(posed, 1000);
  }

  // Broken copies: a frame past the end of a move, and a crest tagged 28 (no pool) in the model and in its
  // scripts, fail; the crest tagged 28 in the model alone leaves its records to no part.
  const std::tuple<const char*, const char*, int32_t> broken[] = {
      {"F:\\OVX\\bps.ovx", "F:\\OVV", 0}, {"G:\\OVX\\bps.ovx", "G:\\OVV", 0}, {"H:\\OVX\\bps.ovx", "H:\\OVV", 1}};
  // F has a frame past a move's end and G has tag 28 in the model and in the scripts, so both give
  // 0. H has tag 28 only in the model, so its scripts still load and give 1.
  for (const auto& [model, dir, result] : broken) {
    for (auto& m : models) {
      m.pools = {};
      if (m.root) OvDestroyClump(std::exchange(m.root, nullptr));
    }
    OvClump* root = ModelFrom(0, model);
    ASSERT_NE(root, nullptr) << model;
    UseAnimations(dir);
    EXPECT_EQ(LoadFighterScripts(root, 'b'), result) << dir;
  }
}

// ---- Frame lists ----

OvMatrix* Translation(float x) {
  OvMatrix* m = OvCreateMatrix();
  OvTranslateMatrix(m, x, 0, 0, OvReplace);
  return m;
}
// Ownership of the list passes to the clump's user data as an integer. FreeFrameList takes it back
// and deletes it. The raw pointer is returned so the test can read current_frame.
FrameList* AttachList(OvClump* clump, std::initializer_list<float> xs) {
  auto list = std::make_unique<FrameList>();
  list->frame_count = int32_t(xs.size());
  list->frames = std::make_unique<OvMatrix*[]>(xs.size());
  size_t i = 0;
  for (float x : xs) list->frames[i++] = Translation(x);
  FrameList* raw = list.release();
  OvSetClumpData(clump, reinterpret_cast<intptr_t>(raw));
  return raw;
}
// Row 3 holds the translation, so m[3][0] is the x that the last stepped frame placed.
float XOf(OvClump* clump) {
  OvMatrix m{};
  OvGetClumpMatrix(clump, &m);
  return m.m[3][0];
}

TEST_F(Scripts, FrameListsStepLoopingOrOnceRewindAndFree) {
  OvScene* scene = OvCreateScene();
  OvClump* walker = OvCreateClump(0, 0);
  OvClump* still = OvCreateClump(0, 0);
  OvClump* arm = OvCreateClump(0, 0);  // a child: the scene steps top-level clumps only
  OvAddChildToClump(walker, arm);
  OvAddClumpToScene(scene, walker);
  OvAddClumpToScene(scene, still);
  // The count is taken after the scene and clumps exist, so the check at 453 covers only the lists
  // and their matrices.
  const size_t blocks_before = liveBlocks();
  FrameList* list = AttachList(walker, {1, 2, 3});
  FrameList* arm_list = AttachList(arm, {7, 8});

  std::vector<float> xs;
  // With frames 1, 2, 3, each step applies the current frame and then advances. After the third
  // step the index wraps to 0, so five steps give 1, 2, 3, 1, 2 and leave current_frame at 2.
  for (int i = 0; i < 5; ++i) {
    StepFrameListsLooping(scene);
    xs.push_back(XOf(walker));
  }
  EXPECT_EQ(xs, (std::vector<float>{1, 2, 3, 1, 2}));
  EXPECT_EQ(list->current_frame, 2);
  // A clump without a list keeps its matrix and its zero user data.
  EXPECT_EQ(XOf(still), 0.0f);
  EXPECT_EQ(OvGetClumpData(still), 0);

  // The arm is never stepped through the scene. A non-zero index here shows that the rewind
  // reaches children of the hierarchy.
  arm_list->current_frame = 1;
  RewindFrameLists(walker);
  EXPECT_EQ(list->current_frame, 0);
  EXPECT_EQ(arm_list->current_frame, 0);
  xs.clear();
  // Stepping once, the index reaches 3 after the third step. Later steps return early, so the
  // clump keeps x = 3.
  for (int i = 0; i < 5; ++i) {
    StepFrameListsOnce(scene);
    xs.push_back(XOf(walker));
  }
  EXPECT_EQ(xs, (std::vector<float>{1, 2, 3, 3, 3}));
  EXPECT_EQ(list->current_frame, 3);

  // FreeFrameList is called on two clumps with lists and one without, and the one without must be
  // a no-op.
  FreeFrameList(walker);
  FreeFrameList(arm);
  FreeFrameList(still);  // no list: nothing
  EXPECT_EQ(OvGetClumpData(walker), 0);
  EXPECT_EQ(OvGetClumpData(arm), 0);
  // The block count must match the one taken before the lists were attached.
  EXPECT_EQ(liveBlocks(), blocks_before) << "the matrices went back";
  OvDestroyScene(scene);
}

}  // namespace scripts_test
}  // namespace dravik2
