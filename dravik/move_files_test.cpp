// The move-file reader on small files made with the data generator's writer (frame order, indices, early
// ends, unknown tags, parts without pools, files without records), and the generated fighters: every
// letter's moves on every letter's model, posed part by part against the files' own bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dravik/animation.h"
#include "dravik/game_state.h"
#include "dravik/moves.h"
#include "dravik/testing/dravik_test.h"
#include "dravik/testing/small_fighter.h"
#include "formats/qel_writer.h"
#include "orvane/clump_ops.h"
#include "orvane/geometry.h"
#include "orvane/test_machine.h"

namespace dravik {
namespace move_files_test {

using move_frames::Frame;
using move_frames::Record;

// A record whose every value tells its tag, frame and element apart.
Record RecordFor(int32_t tag, int32_t index) {
  // Each value is the tag times 100 plus the frame times 10, plus a step for its element. For tag
  // 2, frame 3 the rotation runs from 230 to 231 in steps of 0.125 and the translation from -230
  // to -230.5, so a filled slot shows which record wrote it.
  Record r{tag, {}, {}};
  for (size_t i = 0; i < 9; ++i) r.rotation[i] = float(tag * 100 + index * 10) + float(i) * 0.125f;
  for (size_t i = 0; i < 3; ++i) r.translation[i] = -float(tag * 100 + index * 10) - float(i) * 0.25f;
  return r;
}

// The matrix a record becomes.
std::array<std::array<float, 4>, 4> MatrixOf(const float* rotation, const float* translation) {
  // The nine rotation values fill the upper-left 3×3 row by row, and the translation goes into the
  // fourth row, where the library's matrices keep it. Column 3 stays 0 and the corner is set to 1.
  std::array<std::array<float, 4>, 4> m{};
  for (size_t r = 0; r < 3; ++r)
    for (size_t c = 0; c < 3; ++c) m[r][c] = rotation[r * 3 + c];
  for (size_t c = 0; c < 3; ++c) m[3][c] = translation[c];
  m[3][3] = 1;
  return m;
}
// Copies all sixteen entries, so that a pose read back from the library compares element by
// element with one built from a record.
std::array<std::array<float, 4>, 4> MatrixOf(const OvMatrix& in) {
  std::array<std::array<float, 4>, 4> m{};
  for (size_t r = 0; r < 4; ++r)
    for (size_t c = 0; c < 4; ++c) m[r][c] = in.m[r][c];
  return m;
}
// A slot the file did not write keeps this matrix, because the test resets every pool matrix to
// identity before each case.
const std::array<std::array<float, 4>, 4> kIdentity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

struct MoveFiles : orvane::testing::LibraryTest {
  void SetUp() override {
    config.drive('D', testing::data_set("dravik-cd").string(), "ro")
        .drive('E', testing::data_variant("qel-count", "dravik-cd").string(), "ro");
    LibraryTest::SetUp();
    ResetProgramState();
    ResetFightRecord();
    ASSERT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1);
  }
  // Pools are released before the root is destroyed. Tests that destroy the root themselves set it
  // to null, so it is not destroyed a second time here.
  void TearDown() override {
    pools = {};
    if (root) OvDestroyClump(root);
    ResetFightRecord();
    ResetProgramState();
    LibraryTest::TearDown();
  }

  // A small fighter: the root, part 1 under it, part 2 under part 1, and a crest tagged 28, which gets no pool.
  void SmallFighter() { root = testing::SmallFighter(std::span(pools.data(), 2)); }
  // Reads the model from the data set's drive, e.g. 'a' gives "D:\OVX\BLOOD\aps.ovx". Every one of
  // the 32 pools is then made and bound to it.
  void ModelOf(char letter) {
    root = OvReadShape((std::string("D:\\OVX\\BLOOD\\") + letter + "ps.ovx").c_str());
    ASSERT_NE(root, nullptr);
    for (auto& p : pools) p = NewKeyframePool();
    BindKeyframePools(root, pools);
  }
  // The buffer is zeroed and at most size - 1 characters are copied, so the last byte stays 0 even
  // when the directory name is cut short.
  static void UseAnimations(const char* dir) {
    auto& d = game.data_dirs[kAnimationsDir];
    d.fill(0);
    std::strncpy(d.data(), dir, d.size() - 1);
  }
  // Pools are indexed by tag - 1, and the slot is the group's offset plus the frame. For the
  // standing move (offset 0), frame f is slot f of pools[0] for tag 1.
  std::array<std::array<float, 4>, 4> Slot(int32_t tag, const MoveGroup& g, int32_t frame) const {
    return MatrixOf(*pools[size_t(tag - 1)]->matrices[size_t(g.poolOffset + frame)]);
  }

  OvClump* root = nullptr;
  std::array<KeyframePoolPtr, 32> pools{};
};

// expect is what ReadQelFile must return for the bytes.
struct FileCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int32_t expect;
  std::vector<std::pair<int32_t, int32_t>> filled;  // (tag, frame) slots the file wrote
};

// Uses the generator's own writer, so the test files have the same layout as the shipped ones.
std::vector<uint8_t> FileOf(std::vector<Frame> frames) { return qel_writer::write(frames); }
Frame FrameOf(int32_t index, std::initializer_list<int32_t> tags) {
  Frame f{index, {}};
  for (int32_t t : tags) f.records.push_back(RecordFor(t, index));
  return f;
}

TEST_F(MoveFiles, SmallFilesFillTheSlotsTheirIndicesName_AndRefuseWhatHasNoSlot) {
  // A record is 52 bytes, so cutting 30 bytes leaves the last record (tag 2 of frame 3)
  // incomplete. Only the records before it count as filled.
  std::vector<uint8_t> early = FileOf({FrameOf(0, {1, 2}), FrameOf(3, {1, 2})});
  early.resize(early.size() - 30);  // the last record cut short
  std::vector<uint8_t> negative = FileOf({FrameOf(0, {1})});
  // The first four bytes hold the frame count, and all 0xFF reads as -1.
  negative[0] = negative[1] = negative[2] = negative[3] = 0xFF;
  // The standing move has 11 frames, so index 11 has no slot. Refused input (a bad index, tag 0, a
  // part without a pool, a negative count) returns 0 and keeps the slots written before it. An
  // unknown tag is skipped and the read still returns 1.
  const FileCase cases[] = {
      {"frames out of order", FileOf({FrameOf(2, {1, 2}), FrameOf(0, {1, 2}), FrameOf(10, {2, 1})}), 1,
       {{1, 2}, {2, 2}, {1, 0}, {2, 0}, {1, 10}, {2, 10}}},
      {"an index equal to the count", FileOf({FrameOf(0, {1}), FrameOf(11, {1})}), 0, {{1, 0}}},
      {"a negative index", FileOf({FrameOf(-1, {1})}), 0, {}},
      {"an unknown tag", FileOf({FrameOf(4, {5, 1})}), 1, {{1, 4}}},
      {"tag 0, the root, which has no pool", FileOf({FrameOf(4, {1}), FrameOf(5, {0})}), 0, {{1, 4}}},
      {"a part without a pool", FileOf({FrameOf(4, {28})}), 0, {}},
      {"an early end", early, 1, {{1, 0}, {2, 0}, {1, 3}}},
      {"frame indices only", FileOf({FrameOf(0, {}), FrameOf(7, {}), FrameOf(3, {})}), 1, {}},
      {"frame indices only, one past the count", FileOf({FrameOf(0, {}), FrameOf(11, {})}), 0, {}},
      {"an empty file", {}, 1, {}},
      {"a negative frame count", negative, 0, {}},
  };
  SmallFighter();
  const MoveGroup& ps = kMoves[0];
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting before each case keeps slots filled by an earlier case from counting as filled in
    // this one.
    for (auto& p : pools)
      if (p)
        for (OvMatrix* m : p->matrices) OvIdentityMatrix(m);
    folder.write("MOVE.QEL", std::string(c.bytes.begin(), c.bytes.end()));
    EXPECT_EQ(ReadQelFile(root, "C:\\MOVE.QEL", ps.frames, ps.group), c.expect);
    // Only tags 1 and 2 are checked: the small fighter has pools for those two parts alone.
    for (int32_t tag = 1; tag <= 2; ++tag)
      for (int32_t f = 0; f < ps.frames; ++f) {
        const bool filled = std::find(c.filled.begin(), c.filled.end(), std::pair{tag, f}) != c.filled.end();
        const Record r = RecordFor(tag, f);
        EXPECT_EQ(Slot(tag, ps, f), filled ? MatrixOf(r.rotation.data(), r.translation.data()) : kIdentity)
            << "tag " << tag << " frame " << f;
      }
    // A refused file must not leave a library error pending.
    EXPECT_EQ(OvGetError(), 0);
  }
  EXPECT_EQ(ReadQelFile(root, "C:\\NONE.QEL", ps.frames, ps.group), 0) << "a missing file";
}

TEST_F(MoveFiles, TheSlotOfAFrameIsTheGroupsOffsetPlusItsIndex) {
  SmallFighter();
  // The victory move has 31 frames at offset 299, so frame 30 lands in slot 329, the pool's last.
  const MoveGroup& victory = *findMove("GM");
  folder.write("MOVE.QEL", [] {
    const auto b = FileOf({FrameOf(30, {1})});
    return std::string(b.begin(), b.end());
  }());
  ASSERT_EQ(ReadQelFile(root, "C:\\MOVE.QEL", victory.frames, victory.group), 1);
  const Record r = RecordFor(1, 30);
  EXPECT_EQ(MatrixOf(*pools[0]->matrices[kPoolSlots - 1]), MatrixOf(r.rotation.data(), r.translation.data()));
  // Read as group 0 with 11 frames, index 30 is out of range, so the same file is refused.
  EXPECT_EQ(ReadQelFile(root, "C:\\MOVE.QEL", 11, 0), 0) << "frame 30 is past the standing move";
}

TEST_F(MoveFiles, APoolWhoseMatrixCannotBeMade_IsNoneAndGivesBackTheMatricesMade) {
  const size_t before = liveBlocks();
  // With one allocation made to fail while the pool's matrices are being made, the pool comes back
  // null and every block made so far is freed.
  faults().heap.fail_nth(200);
  EXPECT_EQ(NewKeyframePool(), nullptr);
  faults().heap.clear();
  EXPECT_EQ(OvGetError(), OvErrNoMemory);
  EXPECT_EQ(liveBlocks(), before);
  const KeyframePoolPtr pool = NewKeyframePool();
  ASSERT_NE(pool, nullptr);
  // A complete pool holds exactly one block per slot, 330 in all.
  EXPECT_EQ(liveBlocks(), before + kPoolSlots);
}

// A generated move file read by the test: each frame's records by tag.
std::vector<std::map<int32_t, std::array<std::array<float, 4>, 4>>> HostMoves(char letter, const MoveGroup& g) {
  // The letter and part are lowercased, e.g. 'a' with "GH1" gives "agh1.qel".
  std::string name = std::string(1, letter) + std::string(g.part) + ".qel";
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  const std::vector<uint8_t> b = testing::host_bytes(testing::data_set("dravik-cd") / "qel" / "blood" / name);
  auto le32 = [&](size_t at) {
    int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  std::vector<std::map<int32_t, std::array<std::array<float, 4>, 4>>> out(size_t(g.frames));
  if (b.size() < 8) return out;
  // The header is the frame count and the records per frame. Each frame is a 4-byte index followed
  // by 52-byte records: a tag, nine rotation floats and three translation floats. Both loops stop
  // where the bytes run out.
  const int32_t frames = le32(0), records = le32(4);
  size_t at = 8;
  for (int32_t f = 0; f < frames && at + 4 <= b.size(); ++f) {
    const int32_t index = le32(at);
    at += 4;
    for (int32_t k = 0; k < records && at + 52 <= b.size(); ++k, at += 52) {
      float v[12];
      std::memcpy(v, b.data() + at + 4, 48);
      // at() throws for an index beyond the group's frames, which fails the test instead of
      // writing out of range.
      out.at(size_t(index))[le32(at)] = MatrixOf(v, v + 9);
    }
  }
  return out;
}

TEST_F(MoveFiles, EveryLettersMovesLoadOnEveryLettersModel_AndPoseEachPartAsItsRecord) {
  UseAnimations("D:\\QEL\\BLOOD");
  int signs = 0;
  fight.hooks.loading_sign = [&] { ++signs; };
  for (char model : {'a', 's', 'b', 'h'}) {
    ModelOf(model);
    for (char moves : {'a', 's', 'b', 'h'}) {
      SCOPED_TRACE(std::string("model ") + model + ", moves of " + moves);
      signs = 0;
      ASSERT_EQ(LoadFighterMoves(root, moves), 1);
      // There is one sign per move group, 24 in all.
      EXPECT_EQ(signs, 24) << "the loading sign before each file";
      int compared = 0;
      for (const MoveGroup& g : kMoves) {
        const auto want = HostMoves(moves, g);
        for (int32_t f = 0; f < g.frames; ++f) {
          PoseFighter(root, g.state, f);
          for (int32_t tag = 1; tag <= kMoveRecords; ++tag) {
            OvMatrix m;
            OvGetClumpMatrix(OvFindTaggedClump(root, tag), &m);
            ASSERT_EQ(MatrixOf(m), want[size_t(f)].at(tag)) << g.part << " frame " << f << " tag " << tag;
            ++compared;
          }
        }
      }
      // The groups tile the pool, so the frames add up to 330, and with 23 parts each that makes
      // 7590 comparisons.
      EXPECT_EQ(compared, kPoolSlots * kMoveRecords);
    }
    // The animation poses through the same routines: the beaten fighter plays the dazed move from frame 15.
    Fighter f;
    f.state = kBeaten, f.frame = 16, f.frame_count = 21;
    AnimateFighter(root, f);
    // The moves of 'h' are the last ones loaded onto this model, so its dazed frames are the ones
    // in the pools.
    const auto dazed = HostMoves('h', *findMove("S"));
    OvMatrix m;
    OvGetClumpMatrix(OvFindTaggedClump(root, 13), &m);
    EXPECT_EQ(MatrixOf(m), dazed[16].at(13));
    // The pools are released and the root destroyed before the next model is read, and the null
    // keeps TearDown from destroying the root again.
    pools = {};
    OvDestroyClump(root);
    root = nullptr;
  }
}

TEST_F(MoveFiles, TheCountFixturesStandingMoveIsRefused_AndTheOtherLettersStillLoad) {
  // On this variant the standing move file of 'a' is refused. Loading stops at it, while the other
  // letters' files still load.
  UseAnimations("E:\\QEL\\BLOOD");
  ModelOf('a');
  int signs = 0;
  fight.hooks.loading_sign = [&] { ++signs; };
  EXPECT_EQ(LoadFighterMoves(root, 'a'), 0);
  EXPECT_EQ(signs, 1) << "the standing move is the first file";
  EXPECT_EQ(ReadQelFile(root, "E:\\QEL\\BLOOD\\aps.qel", 11, 0), 0);
  EXPECT_EQ(LoadFighterMoves(root, 's'), 1);
  UseAnimations("C:\\NOWHERE");
  EXPECT_EQ(LoadFighterMoves(root, 's'), 0) << "files that are not there";
}

}  // namespace move_files_test
}  // namespace dravik
