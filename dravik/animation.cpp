// Keyframe pools, the move-file reader and the per-frame animation of a fighter.
#include "dravik/animation.h"

#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include "dravik/game_state.h"
#include "dravik/sound_wrapper.h"
#include "orvane/clump_ops.h"
#include "orvane/geometry.h"
#include "orvane/orvane.h"
#include "platform/dos/dos.h"

namespace dravik {

// ---- Pools ----

void KeyframePoolDeleter::operator()(KeyframePool* pool) const {
  // A null pool is left alone; otherwise every slot holding a matrix is destroyed before the pool
  // itself is deleted.
  if (!pool) return;
  // Each slot is cleared as its matrix goes, so the pool never holds a pointer to a destroyed
  // matrix.
  for (OvMatrix*& m : pool->matrices)
    if (m) OvDestroyMatrix(std::exchange(m, nullptr));
  delete pool;
}

// Each move group takes `frames` consecutive slots starting at its poolOffset: a group with
// poolOffset 20 and 11 frames fills slots 20 to 30.
KeyframePoolPtr NewKeyframePool() {
  KeyframePoolPtr pool(new KeyframePool);
  for (const MoveGroup& g : kMoves)
    for (int32_t f = 0; f < g.frames; ++f) {
      OvMatrix* m = OvCreateMatrix();
      // The caller sees null rather than a pool with some slots never filled.
      if (!m) return nullptr;  // the deleter gives back what was made
      pool->matrices[size_t(g.poolOffset + f)] = m;
    }
  return pool;
}

// Overwrites every clump's data in the hierarchy, so a model bound before loses its old pools.
// Only pointers are stored: the pools stay owned by the span's elements and must outlive the
// binding, because SetPartKeyframe and PoseClump read them back from the clump data.
void BindKeyframePools(OvClump* model, std::span<const KeyframePoolPtr> pools) {
  if (!model) return;
  OvSetClumpTag(model, 0);
  struct Walk {
    OvClump* root;
    std::span<const KeyframePoolPtr> pools;
  } walk{model, pools};
  OvForAllClumpsInHierarchyPointer(
      model,
      [](OvClump* c, void* data) -> OvClump* {
        const auto& w = *static_cast<Walk*>(data);
        const int32_t tag = OvGetClumpTag(c);
        // Tag t picks pools[t - 1]: with two pools, tag 2 gets the second, while tag 0, a negative
        // tag or tag 3 gets null.
        KeyframePool* pool = c != w.root && tag >= 1 && size_t(tag) <= w.pools.size() ? w.pools[size_t(tag - 1)].get() : nullptr;
        OvSetClumpData(c, reinterpret_cast<intptr_t>(pool));
        return c;
      },
      &walk);
}

// ---- The move file ----

namespace {

// Little-endian: the bytes 01 00 00 80 give 0x80000001, a negative int32.
int32_t Le32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// On a short read `v` is left as it was and the caller sees false.
bool ReadInt(std::FILE* f, int32_t& v) {
  uint8_t b[4];
  if (dos::fread(b, 1, 4, f) != 4) return false;
  v = Le32(b);
  return true;
}

// A tag, a 3 x 3 rotation and a translation at 4 bytes each: 4 + 36 + 12, with the rotation at
// offset 4 and the translation at 40.
constexpr size_t kRecordSize = 52;

}  // namespace

// Each frame index in the file is followed by `records` records. With frames 2 and records 3, the
// calls return Frame, Record x3, Frame, Record x3, then End. With records 0, in_block stays false,
// so every call reads another frame index.
QelStep ReadQelRecord(QelFile& q) {
  if (!q.in_block) {
    if (q.frames_read >= q.frames || !ReadInt(q.file, q.frame_index)) return QelStep::kEnd;
    ++q.frames_read;
    q.records_read = 0;
    q.in_block = q.records > 0;
    return QelStep::kFrame;
  }
  uint8_t b[kRecordSize];
  if (dos::fread(b, 1, kRecordSize, q.file) != kRecordSize) return QelStep::kEnd;
  q.record.tag = Le32(b);
  // The 32 bits are reinterpreted as a float, not converted from an integer value.
  for (size_t i = 0; i < 9; ++i) q.record.rotation[i] = std::bit_cast<float>(uint32_t(Le32(b + 4 + 4 * i)));
  for (size_t i = 0; i < 3; ++i) q.record.translation[i] = std::bit_cast<float>(uint32_t(Le32(b + 40 + 4 * i)));
  if (++q.records_read >= q.records) q.in_block = false;
  return QelStep::kRecord;
}

namespace {

// The record as a local matrix: the rotation rows with a fourth column 0, the translation with 1.
void SetRecordMatrix(OvMatrix* m, const QelRecord& r) {
  for (int32_t row = 0; row < 3; ++row) {
    for (int32_t col = 0; col < 3; ++col) OvSetMatrixElement(m, row, col, r.rotation[size_t(row * 3 + col)]);
    OvSetMatrixElement(m, row, 3, 0.0);
  }
  // The translation goes in row 3, under the rotation, not in column 3.
  for (int32_t col = 0; col < 3; ++col) OvSetMatrixElement(m, 3, col, r.translation[size_t(col)]);
  OvSetMatrixElement(m, 3, 3, 1.0);
}

}  // namespace

// A tag the model lacks counts as success (1). A part with no pool, a slot outside 0..kPoolSlots -
// 1 or an empty slot gives 0, which stops the reader.
int32_t SetPartKeyframe(OvClump* model, const QelRecord& record, int32_t slot) {
  OvClump* part = OvFindTaggedClump(model, record.tag);
  if (!part) return 1;  // a part this model does not have
  auto* pool = reinterpret_cast<KeyframePool*>(OvGetClumpData(part));
  OvMatrix* m = pool && slot >= 0 && slot < kPoolSlots ? pool->matrices[size_t(slot)] : nullptr;
  if (!m) return 0;
  SetRecordMatrix(m, record);
  return 1;
}

namespace {

// Reads the blocks of an open file into the pools: the reader's result.
int32_t ReadQelBlocks(QelFile& q, OvClump* model, int32_t frame_count, const MoveGroup& group) {
  int32_t header[2];
  // Both header ints must be read for the file to set anything.
  if (!ReadInt(q.file, header[0]) || !ReadInt(q.file, header[1])) return 1;  // ended early: nothing to take
  q.frames = header[0];
  q.records = header[1];
  // Frames 0 or records 0 are accepted: the first case ends at once, the second reads frame
  // indices only.
  if (q.frames < 0 || q.records < 0) return 0;
  for (;;) {
    switch (ReadQelRecord(q)) {
      case QelStep::kEnd:
        // A file that ends mid-block still succeeds, keeping every keyframe already written.
        return 1;
      case QelStep::kFrame:
        // The index must fit both the caller's frame_count and the group. With poolOffset 20 and
        // 11 frames, index 10 writes slot 30 and index 11 fails the file.
        if (q.frame_index < 0 || q.frame_index >= frame_count || q.frame_index >= group.frames) return 0;
        break;
      case QelStep::kRecord:
        if (!SetPartKeyframe(model, q.record, group.poolOffset + q.frame_index)) return 0;
        break;
    }
  }
}

}  // namespace

int32_t ReadQelFile(OvClump* model, const char* path, int32_t frame_count, int32_t group) {
  // Returns 1 on success and 0 on bad arguments, an unopenable file or a bad block. The group
  // number indexes kMoves directly.
  if (!model || !path || group < 0 || size_t(group) >= kMoves.size()) return 0;
  std::FILE* f = dos::fopen(path, "rb");
  if (!f) return 0;
  QelFile q;
  q.file = f;
  const int32_t result = ReadQelBlocks(q, model, frame_count, kMoves[size_t(group)]);
  // Closed on every path once opened, whatever the reader returned.
  dos::fclose(f);
  return result;
}

// Loads one file per move group, named by the letter, the group's part and ".qel". The first
// failure returns 0, leaving earlier groups' keyframes in place.
int32_t LoadFighterMoves(OvClump* model, char letter) {
  for (const MoveGroup& g : kMoves) {
    // The hook runs once before each group's file.
    if (fight.hooks.loading_sign) fight.hooks.loading_sign();
    const std::string name = std::string(1, letter) + std::string(g.part) + ".qel";
    const std::string path = BuildDataPath(name.c_str(), DataDirectory(kAnimationsDir));
    if (path.empty() || !ReadQelFile(model, path.c_str(), g.frames, g.group)) return 0;
  }
  return 1;
}

// ---- Posing ----

namespace {

// The group a state plays, or null (lying keeps its last pose).
const MoveGroup* GroupOf(int32_t state) {
  if (state == kBeaten) state = kDazed;  // the dazed move from its frame 15
  for (const MoveGroup& g : kMoves)
    if (g.state == state) return &g;
  return nullptr;
}

// One pose routine per move group, applied to each clump of a hierarchy with the frame.
template <size_t G>
OvClump* PoseClump(OvClump* c, int32_t frame) {
  // G fixes the group at compile time because the hierarchy callback receives only the frame.
  constexpr const MoveGroup& g = kMoves[G];
  const auto* pool = reinterpret_cast<const KeyframePool*>(OvGetClumpData(c));
  if (pool && frame >= 0 && frame < g.frames)
    if (const OvMatrix* m = pool->matrices[size_t(g.poolOffset + frame)]) OvTransformClump(c, m, OvReplace);
  return c;
}

template <size_t... G>
constexpr std::array<OvClumpFnInt, sizeof...(G)> PoseRoutines(std::index_sequence<G...>) {
  return {PoseClump<G>...};
}
// kPoseRoutines[i] poses with kMoves[i]. PoseFighter indexes it by g->group, so each group's
// `group` must equal its position in kMoves.
constexpr auto kPoseRoutines = PoseRoutines(std::make_index_sequence<kMoves.size()>{});

}  // namespace

void PoseFighter(OvClump* model, int32_t state, int32_t frame) {
  const MoveGroup* g = GroupOf(state);
  // A state without a group, or a frame outside the group, leaves the model's pose unchanged.
  if (!model || !g || frame < 0 || frame >= g->frames) return;
  OvForAllClumpsInHierarchyInt(model, kPoseRoutines[size_t(g->group)], frame);
}

// ---- Blends ----

double FrameBlend(int32_t a, int32_t b, int32_t frame, double from, double to) {
  // The weights sum to b - a + 2, so the endpoints fall at frames a - 1 and b + 1. For a 3 and b
  // 6, frame 3 gives (4 from + 1 to) / 5, and frame 5 gives (2 from + 3 to) / 5.
  return (double(frame - a + 1) * to + double(b - frame + 1) * from) / double(b - a + 2);
}

// A zero divisor (a frame the blend does not cover) gives `from`, the position the blend starts from.
double BlendByFrame(int32_t a, int32_t b, int32_t c, double from, double to) {
  const int32_t d = b - c + 1;
  // The weights b - a + 2 and a - c - 1 sum to d, so the result is an affine mix: for a = c + 1 it
  // is exactly `from`, and a negative second weight extrapolates.
  return d == 0 ? from : (double(b - a + 2) * from + double(a - c - 1) * to) / double(d);
}

double BlendByFrameReverse(int32_t a, int32_t b, int32_t c, double from, double to) {
  const int32_t d = c - a + 1;
  // Here the weights also sum to d, and c = b + 1 gives exactly `from`.
  return d == 0 ? from : (double(b - a + 2) * from + double(c - b - 1) * to) / double(d);
}

// ---- Animation ----

namespace {

// Exact comparisons: any difference on either axis counts.
bool Moving(const Fighter& f) { return f.destination_x != f.start_x || f.destination_z != f.start_z; }

void BlendPosition(Fighter& f, int32_t a, int32_t b, int32_t frame) {
  f.x = FrameBlend(a, b, frame, f.start_x, f.destination_x);
  f.z = FrameBlend(a, b, frame, f.start_z, f.destination_z);
}
void AtStart(Fighter& f) { f.x = f.start_x, f.z = f.start_z; }
void AtDestination(Fighter& f) { f.x = f.destination_x, f.z = f.destination_z; }

// The victory move's shouts, by the fighter's own letter.
void Shout(const Fighter& f) {
  struct Shouts {
    char letter;
    int32_t atk;
    std::array<int32_t, 4> gm1;  // -1: none
  };
  static constexpr Shouts kShouts[] = {{'a', 20, {6, 12, 17, -1}},
                                       {'b', 26, {13, 20, -1, -1}},
                                       {'h', 25, {4, 8, 13, 18}},
                                       {'s', 10, {15, 20, 25, -1}}};
  // Only the entry for the fighter's own letter plays. For 'h', gm1 sounds at frames 4, 8, 13 and
  // 18.
  for (const Shouts& s : kShouts) {
    if (s.letter != f.letter) continue;
    if (f.frame == s.atk) Effect(f, "atk");
    for (int32_t at : s.gm1)
      if (at == f.frame) RichEffect(f, "gm1");
  }
}

// Step 3: where the fighter is in its move, and the edge of the platform under a walk.
void Position(Fighter& f) {
  const int32_t frame = f.frame;
  switch (f.state) {
    case kHit:
      if (frame <= 2) AtStart(f);
      else if (frame <= 5) BlendPosition(f, 3, 6, frame);
      else AtDestination(f);
      if (frame == 7) Effect(f, "thud");
      break;
    case kJumping:
      // Played backward, frame 8 blends as frame 3.
      if (Moving(f) && frame > 2) BlendPosition(f, 3, 8, f.forward ? frame : 11 - frame);
      else if (f.forward) AtStart(f);
      else AtDestination(f);
      break;
    case kJumpStrike:
    case kLeaping:
      if (frame < 3 || !Moving(f)) AtStart(f);
      else if (frame <= 10) BlendPosition(f, 3, 11, frame);
      else AtDestination(f);
      break;
    case kWalking:
    case kSideStepping: {
      BlendPosition(f, 0, 10, f.forward ? frame : 10 - frame);
      const bool at_edge_frame = f.forward ? frame == 4 : frame == 5;
      // Forward the test comes at frame 4 and backward at frame 5, both checking the destination
      // cell. An edge turns the fighter back toward its start and stops it where it stands.
      if (at_edge_frame && FieldTest(f.destination_x, f.destination_z) == -1) {
        const bool walked_forward = f.forward == 1;
        SetFacing(f, f.start_x - f.destination_x, f.start_z - f.destination_z);
        f.start_x = f.destination_x = f.x;
        f.start_z = f.destination_z = f.z;
        f.state = kTeetering;
        f.frame_count = 11;
        f.frame = 0;
        f.forward = 1;
        // Starting the count at 1 gives one repeat fewer: EndForwardMove repeats the teeter while
        // the count before its increment is below 11, so 0 gives 11 repeats before the fall and 1
        // gives 10.
        f.loop_counter = walked_forward ? 1 : 0;
      }
      break;
    }
    case kLying:
      if (frame <= 5) BlendPosition(f, 0, 5, frame);
      else AtDestination(f);
      break;
    case kFalling:
      BlendPosition(f, 0, 16, frame);
      // Frame 3 gives about -0.70 and frame 4 gives -1.25. This is below the -1.0 threshold that
      // FallWhenOffThePlatform checks.
      f.y = double(frame) * double(frame) * -0.078125;
      break;
    case kRecoiling:
      BlendPosition(f, 0, 6, frame);
      break;
    case kTeetering:
      if (frame <= 3) BlendPosition(f, 0, 3, frame);
      else AtDestination(f);
      break;
    default:
      AtStart(f);
      break;
  }
}

// Off the platform's edge a fighter that is not already below it falls, and the other side scores.
void FallWhenOffThePlatform(Fighter& f, bool with_effect) {
  if (FieldTest(f.start_x, f.start_z) != -1 || !(f.y > -1.0)) return;
  if (with_effect) RichEffect(f, "fall");
  StartMove(f, kFalling, 16, -1);
  OpponentScores(f);
}

// A move ends with the fighter on the centre of the cell it ends in: a landing adjustment can leave a
// destination between cells, and a fighter on its feet always stands on a centre.
void StandOnTheCell(Fighter& f, double x, double z) {
  f.start_x = f.destination_x = Snap(x);
  f.start_z = f.destination_z = Snap(z);
}

void EndForwardMove(Fighter& f) {
  const Fighter* other = f.opponent;
  // This relies on the states from kKnockedDownByA to kFalling being numbered consecutively.
  const bool other_down = other && other->state >= kKnockedDownByA && other->state <= kFalling;
  if (f.state == kJumping) {  // the landing: the jump played back
    // From frame 5 the jump runs backward to below 0, and EndBackwardMove then stands the fighter
    // on the destination.
    f.forward = 0;
    f.frame = 5;
  } else if (f.state == kVictory) {
    fight.round_over = true;
    // AnimateFighter advances the frame again on each call, so this branch runs on every call and
    // the pose holds.
    f.frame = f.frame_count - 1;  // the last pose holds until the round is reset
  } else if (other_down) {
    f.start_x = f.destination_x;
    f.start_z = f.destination_z;
    StartMove(f, kVictory, 31, -1);
  } else if (f.state == kHit && ((f.destination_x == f.start_x && f.destination_z == f.start_z) || f.blows_taken >= 8)) {
    RichEffect(f, "uhh");
    f.start_x = f.destination_x;
    f.start_z = f.destination_z;
    StartMove(f, kDazed, 15, -1);
    // Capped at 8, with the dazed loop counting down from -1.
    f.blows_taken = 8;
    f.loop_counter = -1;
  } else if ((f.state >= kKnockedDownByA && f.state <= kKnockedDownByS) || f.state == kBeaten) {
    f.destination_x = f.x;
    f.destination_z = f.z;
    f.state = kLying;
    f.frame_count = kLyingFrames;
  } else if (f.state == kFalling) {
    Effect(f, "thud");
    f.state = kLying;
    f.frame = 0;
    f.frame_count = kLyingFrames;
    f.start_x = f.x;
    f.start_z = f.z;
    if (other) {  // beside the opponent, to its right for player 1 and its left for player 2
      // The offset is the opponent's facing turned a quarter. With player 1 and an opponent facing
      // (1, 0), the destination is (other x, other z - 0.5).
      const double side = f.player == 1 ? 0.5 : -0.5;
      f.destination_x = other->x + side * other->facing_z;
      f.destination_z = other->z - side * other->facing_x;
    } else {
      f.destination_x = f.x;
      f.destination_z = f.z;
    }
  } else if (f.state == kTeetering) {
    if (f.loop_counter++ < 11) {
      RichEffect(f, "uhh");
      f.frame = 4;
      f.start_x = f.destination_x;
      f.start_z = f.destination_z;
    } else {
      RichEffect(f, "fall");
      FallFromEdge(f);
      OpponentScores(f);
    }
  } else if (f.state == kDazed) {
    // The counts -1 to -6 each repeat from frame 4, six times in all; at -7 the fighter is beaten.
    if (f.loop_counter-- >= -6) {
      RichEffect(f, "uhh");
      f.frame = 4;
    } else {
      f.state = kBeaten;  // the dazed move goes on from frame 15
      // The frame stays at 15, the dazed move's frame_count, so the beaten fighter plays the dazed
      // group's frames 15 to 20.
      f.frame_count = 21;
      f.loop_counter = 0;
      OpponentScores(f);
    }
  } else {
    StandOnTheCell(f, f.destination_x, f.destination_z);
    f.state = kStanding;
    f.frame = 0;
    f.frame_count = 11;
    f.hit_frame = -1;
    // Without the effect: the standing fighter falls silently when off the platform.
    FallWhenOffThePlatform(f, false);
  }
}

void EndBackwardMove(Fighter& f) {
  // Jumps, walks and side steps played backward still end at their destination; any other move
  // reversed returns to its start.
  if (f.state == kJumping || f.state == kWalking || f.state == kSideStepping) {
    StandOnTheCell(f, f.destination_x, f.destination_z);  // arrived
  } else {
    StandOnTheCell(f, f.start_x, f.start_z);  // returned
  }
  StartMove(f, kStanding, 11, -1);
  FallWhenOffThePlatform(f, true);
}

}  // namespace

// Each call poses the current frame, plays shouts, places the fighter, then advances. A switch
// made inside Position, such as to teetering at frame 0, is advanced here first, so the next call
// poses frame 1.
void AnimateFighter(OvClump* model, Fighter& f) {
  PoseFighter(model, f.state, f.frame);
  if (f.state == kVictory) Shout(f);
  Position(f);
  if (f.forward) {
    if (++f.frame >= f.frame_count) EndForwardMove(f);
  } else if (--f.frame < 0) {
    EndBackwardMove(f);
  }
}

}  // namespace dravik
