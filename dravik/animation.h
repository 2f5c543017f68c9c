// Keyframe animation: every body part's pool of ready-made local matrices for the 24 moves, the move files
// (.qel) that fill them, and the per-frame animation that poses a fighter, moves it between its cells and
// decides what follows when a move ends.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

#include "dravik/fighter.h"
#include "dravik/moves.h"

struct OvMatrix;
struct OvClump;

namespace dravik {

// One body part's local matrix for every frame of every move: move group g's frame f is
// matrices[kMoves[g].poolOffset + f]. A clump carries its pool as user data.
struct KeyframePool {
  std::array<OvMatrix*, kPoolSlots> matrices{};
};
// Gives the matrices back to the scene library, which must still be open.
struct KeyframePoolDeleter {
  void operator()(KeyframePool* pool) const;
};
using KeyframePoolPtr = std::unique_ptr<KeyframePool, KeyframePoolDeleter>;

// A pool of identity matrices; none when a matrix cannot be created (those made are given back).
KeyframePoolPtr NewKeyframePool();

// Binds a fighter's model to its pools: the root gets tag 0 and no user data, and every clump tagged
// 1..pools.size() gets the pool of its tag (pools[tag - 1], which may be none). Other clumps keep nothing.
void BindKeyframePools(OvClump* model, std::span<const KeyframePoolPtr> pools);

// ---- The move file ----

// One part record of a frame block: a body-part tag, then its local matrix.
struct QelRecord {
  int32_t tag = 0;
  std::array<float, 9> rotation{};     // rows 0..2
  std::array<float, 3> translation{};  // row 3
};

// A move file being read: int32 F frames and int32 R records a frame, then F blocks of an int32 frame index
// and R records of 52 bytes, all little-endian.
struct QelFile {
  std::FILE* file = nullptr;
  int32_t frames = 0;   // F
  int32_t records = 0;  // R
  int32_t frames_read = 0;
  int32_t records_read = 0;  // in the current frame block
  bool in_block = false;     // the next item is a part record
  int32_t frame_index = 0;   // of the current block
  QelRecord record;          // the record read last
};

enum class QelStep {
  kFrame,   // a block's frame index was read into frame_index
  kRecord,  // a part record was read into record
  kEnd,     // all F blocks were read, or the file ended
};

// The next step of the reading: a frame index, each of its R records, the next frame index, ... With R = 0
// the blocks are frame indices only.
QelStep ReadQelRecord(QelFile& file);

// Sets the keyframe at pool slot `slot` of the model's part tagged record.tag from the record (rotation rows
// with a fourth column 0, the translation with 1): 1 when set or when no clump carries the tag (a record to
// skip), 0 when the part has no pool matrix in that slot.
int32_t SetPartKeyframe(OvClump* model, const QelRecord& record, int32_t slot);

// Reads one move file into the pools of the model's parts for move group `group`: 1, also when the file
// ends early; 0 when it does not open, its counts are negative, a frame index is outside
// 0..frame_count - 1, or a record's part (tag 0 is the root) has no pool matrix for the slot. Records of a
// tag no clump carries are skipped.
int32_t ReadQelFile(OvClump* model, const char* path, int32_t frame_count, int32_t group);

// Reads the 24 move files of a letter ("?ps.qel", "?rb1.qel", ...) from the animations directory into the
// model's pools, flipping the loading sign before each: 1 when all were read, 0 at the first failure.
int32_t LoadFighterMoves(OvClump* model, char letter);

// ---- Animation ----

// Replaces the local matrix of every clump of the model that has a pool by the pool's matrix for the
// state's move at the frame (nothing for lying, or a frame outside the move).
void PoseFighter(OvClump* model, int32_t state, int32_t frame);

// One frame: pose, victory shouts, position, the next frame and, when the move ends, what follows.
void AnimateFighter(OvClump* model, Fighter& f);

// from at frame a - 1, to at frame b + 1, in a straight line between.
double FrameBlend(int32_t a, int32_t b, int32_t frame, double from, double to);
// The two blends the landing adjustment uses to choose a start or destination for a given position.
double BlendByFrame(int32_t a, int32_t b, int32_t c, double from, double to);
double BlendByFrameReverse(int32_t a, int32_t b, int32_t c, double from, double to);

}  // namespace dravik
