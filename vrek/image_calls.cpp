// cvnPutImage, cvnCopyRect and cvnGetImage: argument checks, the synchronisation in front of a transfer
// and the choice between a transfer's set-up and the routine the last set-up returned.
#include <algorithm>
#include <array>
#include <span>

#include "vrek/engine_registers.h"
#include "vrek/image_transfer.h"

namespace vrek {

namespace {

// Set-up ids each call may follow without waiting for the engine: the image transfers' own, as each
// call lists them.
constexpr std::array<int32_t, 8> kPutNoSync = {setup::kPlaneLoad, setup::kHostLoad,  setup::kMonoLoad,
                                               setup::kRgbLoad,   setup::kPlaneRead, setup::kHostRead,
                                               setup::kPlaneCopy, setup::kScreenCopy};
constexpr std::array<int32_t, 6> kCopyNoSync = {setup::kPlaneCopy, setup::kScreenCopy, setup::kPlaneRead,
                                                setup::kHostRead,  setup::kPlaneLoad,  setup::kHostLoad};
constexpr std::array<int32_t, 6> kReadNoSync = {setup::kPlaneRead, setup::kHostRead, setup::kPlaneLoad,
                                                setup::kHostLoad,  setup::kPlaneCopy, setup::kScreenCopy};

constexpr uint32_t kSyncScratch = 128;  // the OpSync list within the library's scratch area

bool listed(std::span<const int32_t> ids, int32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// The engine is set up for a mode and the board's RC can be used.
bool ready(uint32_t rc) {
  return engine().window.sel != 0 && rc != 0 && rc % 4 == 0 && guestRange(rc, kRenderContextSize);
}

// Waits for the engine to finish and forgets the cached engine state, through an OpSync list.
void synchronise(std::span<const int32_t> noSync) {
  if (listed(noSync, engine().setupId)) return;
  uint32_t list = lib().statics.scratch + kSyncScratch;
  cvnMakeEnd(list + cvnMakeSync(list));
  cvnRunPacketList(list);
}

// Step 6 or 7: the cached transfer when its set-up is in place for the board's RC, else the set-up.
template <class Args, class Transfer, class Setup>
void run(const Args& a, uint32_t rc, int32_t id, Transfer& cached, Setup setupRoutine) {
  EngineState& e = engine();
  if (e.setupId == id && e.loadedRc == rc && cached) {
    cached(a);
    return;
  }
  e.currentRc = rc;
  cached = setupRoutine(a);
}

}  // namespace

}  // namespace vrek

using namespace vrek;

void cvnPutImage(int16_t x, int16_t y, uint16_t width, uint16_t height, uint16_t format, uint32_t image) {
  Library& L = lib();
  const EngineState& e = L.engine;
  if (width == 0 || height == 0) return;
  const bool plane = format < planeLimit(e.depthCode);
  if (!plane && format != kImageOwnFormat && format != kImageMono && format != kImageRgb) return;
  const uint32_t rc = cvnSelectedRC();
  const uint64_t bytes = imageBytes(e.depthCode, width, height, format);
  if (!ready(rc) || image == 0 || bytes > 0xFFFFFFFFu || !guestRange(image, uint32_t(bytes))) return;
  synchronise(kPutNoSync);
  const ImageArgs a{x, y, width, height, format, image};
  switch (format) {
    case kImageOwnFormat:
      return run(a, rc, setup::kHostLoad, L.image.put, SetupHostLoad);
    case kImageMono:
      return run(a, rc, setup::kMonoLoad, L.image.put, SetupMonoLoad);
    case kImageRgb:
      return run(a, rc, setup::kRgbLoad, L.image.put, SetupRgbLoad);
    default:
      return run(a, rc, setup::kPlaneLoad, L.image.put, SetupPlaneLoad);
  }
}

void cvnCopyRect(int16_t sx, int16_t sy, int16_t dx, int16_t dy, uint16_t width, uint16_t height, uint16_t plane) {
  Library& L = lib();
  const EngineState& e = L.engine;
  if (width == 0 || height == 0) return;
  if (plane != kImageAllPlanes && plane >= planeLimit(e.depthCode)) return;
  const uint32_t rc = cvnSelectedRC();
  if (!ready(rc)) return;
  synchronise(kCopyNoSync);
  const CopyArgs a{sx, sy, dx, dy, width, height, plane};
  if (plane == kImageAllPlanes)
    run(a, rc, setup::kScreenCopy, L.image.copy, SetupScreenCopy);
  else
    run(a, rc, setup::kPlaneCopy, L.image.copy, SetupPlaneCopy);
}

void cvnGetImage(int16_t x, int16_t y, uint16_t width, uint16_t height, uint16_t plane, uint32_t image) {
  Library& L = lib();
  const EngineState& e = L.engine;
  // Reads address the first buffer: its origin is added to x, as a 16-bit position.
  x = int16_t(uint16_t(uint16_t(x) + uint16_t(e.originA)));
  if (width == 0 || height == 0) return;
  if (plane != kImageAllPlanes && plane >= planeLimit(e.depthCode)) return;
  const uint32_t rc = cvnSelectedRC();
  if (!ready(rc)) return;
  if (plane == kImageAllPlanes) {
    const uint64_t bytes = imageBytes(e.depthCode, width, height, kImageOwnFormat);
    if (image == 0 || bytes > 0xFFFFFFFFu || !guestRange(image, uint32_t(bytes))) return;
  }
  synchronise(kReadNoSync);
  const ImageArgs a{x, y, width, height, plane, image};
  if (plane == kImageAllPlanes)
    run(a, rc, setup::kHostRead, L.image.read, SetupHostRead);
  else
    run(a, rc, setup::kPlaneRead, L.image.read, SetupNoPlaneRead);
}
