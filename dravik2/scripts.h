// The self-running build's animation scripts: the fighters' 24 move scripts (text keyframe records, read
// with the shared script reader) into the keyframe pools, and the per-clump frame lists it carries beside
// them.
#pragma once

#include <cstdint>
#include <memory>

struct OvClump;
struct OvMatrix;
struct OvScene;

namespace dravik2 {

// Reads the fighter's 24 move scripts ("?ps.ovv", ... with the letter for '?') from the animations
// directory into the pools its tagged parts carry: 1 when all were read; 0 at once when a script does not
// open, names a frame outside its move or reaches a part without a pool matrix.
int32_t LoadFighterScripts(OvClump* root, char letter);

// A clump's own list of modelling matrices, held as its user data and stepped frame by frame.
struct FrameList {
  int32_t frame_count = 0;
  int32_t current_frame = 0;
  std::unique_ptr<OvMatrix*[]> frames;  // frame_count matrices
};

// Every list of the hierarchy back to its first frame.
void RewindFrameLists(OvClump* hierarchy);
// Every clump of the scene with a list takes its current matrix, and the list moves on, from the last
// frame back to the first (looping) or not past the last (once).
void StepFrameListsLooping(OvScene* scene);
void StepFrameListsOnce(OvScene* scene);
// Destroys the clump's list and its matrices and clears its user data.
void FreeFrameList(OvClump* clump);

}  // namespace dravik2
