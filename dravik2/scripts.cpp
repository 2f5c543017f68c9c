// The move scripts' loader and the frame-list helpers.
#include "dravik2/scripts.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/anim_script.h"
#include "dravik/animation.h"
#include "dravik/game_state.h"
#include "dravik/moves.h"
#include "dravik/sound_wrapper.h"
#include "orvane/clump_ops.h"
#include "orvane/geometry.h"
#include "orvane/orvane.h"
#include "orvane/scene.h"
#include "platform/dos/dos.h"

namespace dravik2 {

namespace {

// One open script into the move's slots: false when it must fail the load.
bool ReadMoveScript(dos::FILE* f, OvClump* root, const dravik::MoveGroup& move) {
  common::ScriptRecord record;
  // No frame until the script names one: a transform before it would land in a slot of another move's
  // choosing, so it is left out.
  std::optional<int32_t> frame;
  for (;;) {
    switch (common::ReadScriptRecord(f, record)) {
      case common::kScriptFrame:
        if (record.number < 0 || record.number >= move.frames) return false;
        frame = record.number;
        break;
      case common::kScriptTransform: {
        if (!frame) break;
        dravik::QelRecord keyframe;
        keyframe.tag = record.number;
        std::copy_n(record.reals.begin(), 9, keyframe.rotation.begin());
        std::copy_n(record.reals.begin() + 9, 3, keyframe.translation.begin());
        if (!dravik::SetPartKeyframe(root, keyframe, move.poolOffset + *frame)) return false;
        break;
      }
      default:
        return true;
    }
  }
}

FrameList* ListOf(OvClump* clump) { return reinterpret_cast<FrameList*>(OvGetClumpData(clump)); }

// The list's current matrix onto the clump, and the next frame: back to the first after the last when
// looping, else not past the end.
template <bool kLoop>
OvClump* StepList(OvClump* clump) {
  FrameList* list = ListOf(clump);
  if (!list) return clump;
  if (!kLoop && list->current_frame >= list->frame_count) return clump;
  if (list->current_frame >= 0 && list->current_frame < list->frame_count) {
    if (const OvMatrix* m = list->frames[size_t(list->current_frame)]) OvTransformClump(clump, m, OvReplace);
  }
  if (++list->current_frame >= list->frame_count && kLoop) list->current_frame = 0;
  OvSetClumpData(clump, reinterpret_cast<intptr_t>(list));
  return clump;
}

}  // namespace

int32_t LoadFighterScripts(OvClump* root, char letter) {
  if (!root) return 0;
  for (const dravik::MoveGroup& move : dravik::kMoves) {
    std::string name(move.script);
    name[0] = letter;
    const std::string path = dravik::BuildDataPath(name.c_str(), dravik::DataDirectory(dravik::kAnimationsDir));
    dos::FILE* f = path.empty() ? nullptr : dos::fopen(path.c_str(), "r");
    if (!f) return 0;
    const bool read = ReadMoveScript(f, root, move);
    dos::fclose(f);
    if (!read) return 0;
  }
  return 1;
}

void RewindFrameLists(OvClump* hierarchy) {
  OvForAllClumpsInHierarchy(hierarchy, [](OvClump* clump) {
    if (FrameList* list = ListOf(clump)) {
      list->current_frame = 0;
      OvSetClumpData(clump, reinterpret_cast<intptr_t>(list));
    }
    return clump;
  });
}

void StepFrameListsLooping(OvScene* scene) { OvForAllClumpsInScene(scene, StepList<true>); }
void StepFrameListsOnce(OvScene* scene) { OvForAllClumpsInScene(scene, StepList<false>); }

void FreeFrameList(OvClump* clump) {
  std::unique_ptr<FrameList> list(ListOf(clump));
  if (!list) return;
  for (int32_t i = 0; i < list->frame_count; ++i) {
    OvMatrix*& m = list->frames[size_t(i)];
    if (m) OvDestroyMatrix(m);
    m = nullptr;
  }
  OvSetClumpData(clump, 0);
}

}  // namespace dravik2
