// The knight demonstration's knights, moves, script and backdrop loaders, views and handlers.
#include "demos/tolvar/tolvar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/anim_script.h"
#include "platform/dos/dos.h"

namespace tolvar {

namespace {

using demos::draw_text_line;
using demos::skeleton;

// Drawn over the loader line before each message, so a shorter message leaves none of a longer
// one's tail behind.
constexpr char kBlank34[] = "                                  ";
constexpr char kCredits[] = "Models and motion by Ostrane Inc.";
// Messages are built into a buffer one longer than this, so snprintf cuts a long file name's
// message to this many characters.
constexpr size_t kMessageLength = 40;
// The observer orbits a point this far in front of it; knight_setup backs the camera off by the
// same distance, so the orbit runs around the scene's origin.
constexpr double kOrbitDistance = 2.2;
// At the start of a transition the eye's target sits this far from the head along x (plus for
// knight 1, minus for knight 2); the offset shrinks to zero as t reaches 1.
constexpr double kEyeOffset = 4.0;
// A full fade from 1 to 0, or back, takes about twenty frames at this step.
constexpr float kFadeStep = 0.05f;
constexpr int32_t kAnswerWindow = 15;  // an answer waits for the opponent's move to have fewer frames left
// The four status fields are kFieldWidth pixels each, so the kStatusWidth strip maps x / 64 to 0
// Demo, 1 Knight1, 2 Knight2, 3 Observer; x = 150 falls in field 2.
constexpr char kStatus[] = "Demo    Knight1 Knight2 Observer";
constexpr int32_t kFieldWidth = 64, kStatusWidth = 256;

// Demo::random lets a caller script the numbers; without it dos::rand supplies them.
int draw() {
  Demo& d = demo();
  return d.random ? d.random() : dos::rand();
}

// Same 24 rows that setup_objects leaves below the eye camera's picture.
int32_t loaderLineY() { return skeleton().height - 24; }

void showLine(const char* text) {
  draw_text_line(0, loaderLineY(), kBlank34, skeleton().white);
  draw_text_line(0, loaderLineY(), text, skeleton().white);
}

// Any number other than 1 or 2 gives null.
Knight* knightNumber(int n) { return n == 1 || n == 2 ? &demo().knights[size_t(n - 1)] : nullptr; }

// The knight placed by a turn about y, then a move, in the scene's frame.
void place(OvClump* knight, double degrees, double x, double y, double z) {
  OvMatrix m;
  OvIdentityMatrix(&m);
  OvRotateMatrix(&m, 0, 1, 0, degrees, OvReplace);
  // The turn is set first and the move post-concatenated, so the knight turns in place and is then
  // carried to (x, y, z).
  OvTranslateMatrix(&m, x, y, z, OvPostconcat);
  OvTransformClump(knight, &m, OvReplace);
}

// Used over a whole hierarchy so that no part keeps old data that keyframes_of or knight_of could
// match.
OvClump* clearData(OvClump* c) { return OvSetClumpData(c, 0); }

// frame points at the knight's frame number; parts without a list, or whose list is shorter than
// the frame, keep their last transform.
OvClump* applyFrame(OvClump* part, void* frame) {
  if (const KeyframeList* list = keyframes_of(part)) {
    const int32_t f = *static_cast<const int32_t*>(frame);
    if (f >= 0 && size_t(f) < list->size()) OvTransformClump(part, &(*list)[size_t(f)], OvReplace);
  }
  return part;
}

OvClump* applyOpacity(OvClump* part, double opacity) {
  OvForAllPolygonsInClumpReal(part, OvSetPolygonOpacity, opacity);
  return part;
}

void applyFrameMatrices(Knight& k) { OvForAllClumpsInHierarchyPointer(k.clump, applyFrame, &k.frame); }

void freeList(OvClump* part) {
  Demo& d = demo();
  const KeyframeList* list = keyframes_of(part);
  OvSetClumpData(part, 0);
  std::erase_if(d.lists, [list](const std::unique_ptr<KeyframeList>& l) { return l.get() == list; });
}

// The world position of a part's origin.
OvVector partOrigin(OvClump* part) {
  // The translation sits in the fourth row of the LTM.
  OvMatrix ltm;
  OvGetClumpLTM(part, &ltm);
  return {ltm.m[3][0], ltm.m[3][1], ltm.m[3][2]};
}

// Every view other than kEyes1 and kToKnight1 is taken as knight 2; transition_step calls this
// only during a transition.
int viewedKnight(int view) { return view == kEyes1 || view == kToKnight1 ? 1 : 2; }

// Views 1 and 2 take their knight out of the scene; leaving them puts it back.
void changeView(int view) {
  Demo& d = demo();
  if (view == d.view) return;
  if (d.view == kEyes1 || d.view == kEyes2) {
    if (Knight* k = knightNumber(d.view); k->clump) OvAddClumpToScene(skeleton().scene, k->clump);
  }
  if (view == kEyes1 || view == kEyes2) {
    if (Knight* k = knightNumber(view); k->clump) OvRemoveClumpFromScene(k->clump);
  }
  d.view = view;
  if (d.current) OvInvalidateCameraViewport(d.current);
}

// Moving forward, panning and moving back turns the camera about the point kOrbitDistance ahead of
// it rather than about itself.
void orbitObserver(double degrees) {
  Demo& d = demo();
  OvMoveCamera(d.observer, 0, 0, kOrbitDistance);
  OvPanCamera(d.observer, degrees);
  OvMoveCamera(d.observer, 0, 0, -kOrbitDistance);
  if (d.view == kObserver) update_backdrop_offset(d.observer);
}

}  // namespace

// One Demo for the process; reset_demo replaces every field with its default.
Demo& demo() {
  static Demo d;
  return d;
}

void reset_demo() { demo() = Demo{}; }

demos::DemoSetup knight_setup() {
  demos::DemoSetup s;
  // Run after the library opens, since the title needs its version string and the device's depth.
  s.titleAfterOpen = [] {
    std::array<char, 64> version{};
    int32_t bits = 0;
    OvGetLibraryInfo(1, version.data());
    OvDeviceInfo(OvInfoDepth, &bits);
    std::array<char, 96> title{};
    std::snprintf(title.data(), title.size(), "Tolvar V%s %d-bit Rendering", version.data(), int(bits));
    return std::string(title.data());
  };
  s.status = kStatus;
  // The same 0.4 window setup_objects gives the eye camera on its wider side.
  s.viewWindow = 0.4;
  s.moveZ = -kOrbitDistance;
  s.cameraName = "main camera";
  s.lightError = "Error creating the Orvane(tm) light\n\n";
  return s;
}

// ---- Knights and moves -----------------------------------------------------------------------------------

void AddMove(Knight& knight, const char* name, int32_t first, int32_t last, int32_t trigger) {
  Move m;
  // At most size - 1 characters are copied, so a longer name is cut.
  std::strncpy(m.name.data(), name, m.name.size() - 1);
  m.first = first;
  m.last = last;
  m.trigger = trigger;
  knight.moves.push_back(m);
}

std::vector<Move> move_table(int knightNumber) {
  struct Row {
    const char* name;
    int32_t first, last, trigger1, trigger2;
  };
  // Moves cover consecutive frame ranges of one script; the trigger frame is where react answers,
  // and for SLASH and PARRY knight 2 reacts two frames later than knight 1.
  static constexpr Row kRows[] = {{"BOB1", 0, 10, 5, 5},     {"SLASH", 10, 35, 12, 14}, {"BOB2", 35, 45, 40, 40},
                                  {"PARRY", 45, 60, 48, 50}, {"BOB3", 60, 70, 65, 65},  {"HIT", 70, 85, 85, 85}};
  // A scratch Knight lets the table go through AddMove's name copying.
  Knight k;
  for (const Row& r : kRows) AddMove(k, r.name, r.first, r.last, knightNumber == 1 ? r.trigger1 : r.trigger2);
  return k.moves;
}

// A knight's root clump carries the Knight's address as data; parts carry a keyframe list or 0, so
// only the roots match.
Knight* knight_of(OvClump* clump) {
  if (!clump) return nullptr;
  const intptr_t data = OvGetClumpData(clump);
  for (Knight& k : demo().knights)
    if (data == reinterpret_cast<intptr_t>(&k)) return &k;
  return nullptr;
}

// Knight 1's opponent is index 1; any other number gives index 0.
Knight& opponent(const Knight& k) { return demo().knights[k.number == 1 ? 1 : 0]; }

// Data is checked against the owned lists rather than cast, so a root whose data is a Knight
// pointer gives null.
KeyframeList* keyframes_of(OvClump* part) {
  const intptr_t data = part ? OvGetClumpData(part) : 0;
  if (!data) return nullptr;
  for (const auto& l : demo().lists)
    if (reinterpret_cast<intptr_t>(l.get()) == data) return l.get();
  return nullptr;
}

// Frame records set the current frame and each transform record appends a matrix to its tagged
// part's list, so a part needs one transform per frame in order: after frame 0, a part whose next
// record comes at frame 2 has two matrices against frame 2, its list is freed and 0 returned. A
// missing file also gives 0.
int LoadKnightScript(OvClump* knight, const char* fileName) {
  const char* path = OvFindShapeFile(fileName);
  dos::FILE* f = path ? dos::fopen(path, "r") : nullptr;
  if (!f) return 0;
  Demo& d = demo();
  common::ScriptRecord record;
  // Transforms before the first frame record have no frame to go to and are passed over.
  int32_t frame = -1;
  int result = 1;
  for (int kind = common::ReadScriptRecord(f, record); kind != common::kScriptEnd;
       kind = common::ReadScriptRecord(f, record)) {
    if (kind == common::kScriptFrame) {
      frame = record.number;
      continue;
    }
    if (frame < 0) continue;
    OvClump* part = OvFindTaggedClump(knight, record.number);
    // Tags the model lacks are passed over.
    if (!part) continue;
    KeyframeList* list = keyframes_of(part);
    if (!list) {
      d.lists.push_back(std::make_unique<KeyframeList>());
      list = d.lists.back().get();
      OvSetClumpData(part, reinterpret_cast<intptr_t>(list));
    }
    OvMatrix m;
    OvIdentityMatrix(&m);
    // reals 0 to 8 fill the 3x3 part row by row; reals 9 to 11 fill the fourth row, the
    // translation.
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t c = 0; c < 3; ++c) OvSetMatrixElement(&m, r, c, record.reals[size_t(3 * r + c)]);
    for (int32_t c = 0; c < 3; ++c) OvSetMatrixElement(&m, 3, c, record.reals[size_t(9 + c)]);
    list->push_back(m);
    if (int64_t(list->size()) - 1 != frame) {
      freeList(part);
      result = 0;
      break;
    }
  }
  dos::fclose(f);
  return result;
}

// On a failed read the old backdrop stays on both cameras and only the message changes; on success
// the old raster is detached from both cameras before it is destroyed.
int LoadBackdrop(const char* fileName) {
  Demo& d = demo();
  showLine("Loading File...");
  OvRaster* raster = OvReadRaster(fileName, 0);
  if (!raster) {
    std::array<char, kMessageLength + 1> message{};
    const int32_t error = OvGetError();
    if (error == OvErrNoMemory)
      std::snprintf(message.data(), message.size(), "No memory to load %s", fileName);
    else if (error == OvErrFileNotOnPath || error == OvErrCannotOpenFile)
      std::snprintf(message.data(), message.size(), "Error opening %s", fileName);
    else
      std::snprintf(message.data(), message.size(), "Error reading the file %s", fileName);
    showLine(message.data());
    return 0;
  }
  if (d.backdrop) {
    OvSetCameraBackdrop(d.observer, nullptr);
    OvSetCameraBackdrop(d.eye, nullptr);
    OvDestroyRaster(d.backdrop);
  }
  d.backdrop = raster;
  OvSetCameraBackdrop(d.observer, raster);
  OvSetCameraBackdrop(d.eye, raster);
  showLine(kCredits);
  return 1;
}

// Knight 1 is turned -90 degrees at x = 1.3 and knight 2 +90 at x = -1.3, both 0.4 up, so they
// face each other; a failed model load returns 0, while the script's and the backdrop's results
// are not checked.
int LoadKnights(OvScene* scene) {
  Demo& d = demo();
  static constexpr const char* kFiles[2] = {"knight1.ovx", "knight2.ovx"};
  static constexpr double kTurn[2] = {-90, 90}, kX[2] = {1.3, -1.3};
  for (int i = 0; i < 2; ++i) {
    OvClump* c = demos::LoadDemoModel(kFiles[i], demos::LoaderVariant::Knights);
    if (!c) return 0;
    Knight& k = d.knights[size_t(i)];
    k = Knight{};
    k.clump = c;
    k.number = i + 1;
    OvAddClumpToScene(scene, c);
    place(c, kTurn[i], kX[i], 0.4, 0);
    // Clearing must come before the root gets its Knight pointer, or that pointer would be wiped.
    OvForAllClumpsInHierarchy(c, clearData);
    OvSetClumpData(c, reinterpret_cast<intptr_t>(&k));
  }
  for (Knight& k : d.knights) {
    // Both knights read the same script file.
    LoadKnightScript(k.clump, ".\\scripts\\knight.ovv");
    k.moves = move_table(k.number);
  }
  LoadBackdrop(skeleton().largeMode ? "castleB.bmp" : "castleS.bmp");
  return 1;
}

// Only the first 15 characters are compared and an unknown name does nothing; while a move plays
// the named one takes the single queued slot, replacing what was there, otherwise it starts at its
// first frame.
void QueueKnightMove(Knight& knight, const char* name) {
  for (size_t i = 0; i < knight.moves.size(); ++i) {
    if (std::strncmp(knight.moves[i].name.data(), name, 15) != 0) continue;
    if (knight.current >= 0) {
      knight.queued = int(i);
    } else {
      knight.current = int(i);
      knight.frame = knight.moves[i].first;
    }
    return;
  }
}

void StartMove(int knightNumber, const char* name) {
  // Every knight is set playing, including one still fading.
  for (Knight& k : demo().knights) k.state = kPlaying;
  if (Knight* k = tolvar::knightNumber(knightNumber)) QueueKnightMove(*k, name);
}

const char* next_move(const Knight& k) {
  // While the opponent fades in or out the knight only bobs.
  if (opponent(k).state != kPlaying) return "BOB1";
  // r is 0 for draws up to 16384 and 1 from 16385, so 10000 gives SLASH and 20000 gives BOB1.
  const int r = (draw() + 16383) >> 15;
  return r == 0 ? "SLASH" : "BOB1";
}

const char* answer_to(const char* move, int random) {
  // A SLASH is answered with HIT when random * 10 + 16383 shifted down by 15 is 7: 22938 gives
  // 245763 >> 15 = 7.
  if (std::strcmp(move, "SLASH") == 0) return (random * 10 + 16383) >> 15 == 7 ? "HIT" : "PARRY";
  // Other moves map random * 5 the same way: 0 gives 0 and SLASH, 32767 gives 180218 >> 15 = 5 and
  // BOB3.
  switch ((random * 5 + 16383) >> 15) {
    case 0:
    case 1: return "SLASH";
    case 2: return "BOB1";
    case 3: return "BOB2";
    default: return "BOB3";  // 4 or 5
  }
}

// Called at a move's trigger frame. An opponent 13 frames from its move's end (22 of SLASH's 35)
// is inside the window and takes the answer; one with more frames left never receives it.
void react(Knight& k) {
  const Move& move = k.moves[size_t(k.current)];
  if (std::strcmp(move.name.data(), "HIT") == 0) {
    k.state = kFadingOut;
    return;
  }
  const char* answer = answer_to(move.name.data(), draw());
  Knight& other = opponent(k);
  // An opponent without a move takes the answer at once.
  if (other.current < 0 || other.moves[size_t(other.current)].last - other.frame < kAnswerWindow)
    QueueKnightMove(other, answer);
}

void StepKnight(OvClump* clump) {
  // Parts have a parent, so only a knight's root is stepped.
  if (!clump || OvGetClumpParent(clump)) return;
  Knight* kp = knight_of(clump);
  if (!kp) return;
  Knight& k = *kp;
  switch (k.state) {
    case kPlaying: {
      if (k.current >= 0) {
        // A copy, since queueing can change current during the step.
        const Move move = k.moves[size_t(k.current)];
        const bool forwards = move.first < move.last;
        k.frame += forwards ? 1 : -1;
        // The frame is advanced before the comparison, so a trigger equal to a move's first frame
        // never fires.
        if (k.frame == move.trigger) react(k);
        if (forwards ? k.frame >= move.last : k.frame <= move.last) {
          if (k.queued >= 0) {
            k.current = k.queued;
            k.queued = -1;
            k.frame = k.moves[size_t(k.current)].first;
          } else {
            // current is still set, so this fills the queued slot; the next move starts on the
            // following step, and the knight holds its last frame meanwhile.
            QueueKnightMove(k, next_move(k));
          }
        }
      }
      applyFrameMatrices(k);
      break;
    }
    // The frame does not advance while fading, so the knight stays on its last pose; the move
    // queued once it is invisible takes over after it is playing again.
    case kFadingOut:
      k.opacity = std::max(0.0f, k.opacity - kFadeStep);
      OvForAllClumpsInHierarchyReal(k.clump, applyOpacity, k.opacity);
      if (k.opacity <= 0.0f) {
        QueueKnightMove(k, next_move(k));
        applyFrameMatrices(k);
        k.state = kFadingIn;
      }
      break;
    case kFadingIn:
      k.opacity = std::min(1.0f, k.opacity + kFadeStep);
      OvForAllClumpsInHierarchyReal(k.clump, applyOpacity, k.opacity);
      if (k.opacity >= 1.0f) k.state = kPlaying;
      break;
    default: break;
  }
}

void StepKnights() {
  for (Knight& k : demo().knights) StepKnight(k.clump);
}

// ---- Views ------------------------------------------------------------------------------------------------

std::array<int32_t, 2> backdrop_offset(const OvVector& look, int32_t backdropWidth, int32_t backdropHeight,
                                       int32_t viewportHeight) {
  // The horizontal offset comes from the heading angle on the ground plane, negated when z is
  // negative and centred at half the width: looking along +x gives c = 1, angle 0, x = width / 2.
  const double length = std::sqrt(double(look.x) * look.x + double(look.z) * look.z);
  // Looking straight up or down leaves no direction on the ground: taken as along +x.
  const double c = length > 0 ? std::clamp(double(look.x) / length, -1.0, 1.0) : 1.0;
  const double a = std::acos(c);
  double turn = std::trunc(backdropWidth * a * 0.1591545709192768);
  if (length > 0 && look.z < 0) turn = -turn;
  const int32_t x = backdropWidth / 2 + int32_t(turn);
  // look.y = 0 aims at the middle row: backdrop 480 and viewport 456 give 240 - 228 = 12; the
  // clamps then keep the window inside the raster, and 0 wins when the viewport is taller.
  int32_t y = int32_t(std::trunc(backdropHeight * 0.5 * (1.0 - double(look.y)))) - viewportHeight / 2;
  y = std::min(y, backdropHeight - viewportHeight);
  y = std::max(y, 0);
  return {x, y};
}

void update_backdrop_offset(OvCamera* camera) {
  const Demo& d = demo();
  // Without a backdrop (its file could not be read) there is nothing to scroll.
  if (!d.backdrop || !camera) return;
  float look[3] = {0, 0, 0};
  OvGetCameraLookAt(camera, look);
  int32_t vx = 0, vy = 0, vw = 0, vh = 0;
  OvGetCameraViewport(camera, &vx, &vy, &vw, &vh);
  const auto o = backdrop_offset({look[0], look[1], look[2]}, d.backdrop->width, d.backdrop->height, vh);
  OvSetCameraBackdropOffset(camera, o[0], o[1]);
}

// The observer view is taken at once; a knight view starts a transition counting up from 1 when
// leaving the observer, or down from kTransitionSteps - 1 when leaving that knight's eyes.
void SetView(int view) {
  Demo& d = demo();
  if (view == kObserver) {
    d.current = d.observer;
    changeView(kObserver);
    update_backdrop_offset(d.observer);
    return;
  }
  if (view != kToKnight1 && view != kToKnight2) return;
  if (d.view == kObserver) {
    d.current = d.eye;
    d.step = 1;
    d.counter = 1;
  } else if (d.view == kEyes1 || d.view == kEyes2) {
    d.step = -1;
    d.counter = kTransitionSteps - 1;
  } else {
    return;  // a transition runs to its end
  }
  changeView(view);
}

void transition_step() {
  Demo& d = demo();
  const Knight& k = d.knights[size_t(viewedKnight(d.view) - 1)];
  OvClump* head = k.clump ? OvFindTaggedClump(k.clump, kHeadTag) : nullptr;
  if (head) {
    // counter 15 gives t of about 0.5: the eye sits halfway between the observer and the head, its
    // target offset by 2 units along x.
    const double t = d.counter * 0.0333333;
    OvVector eye = partOrigin(head);
    eye.x += float((1 - t) * (d.view == kToKnight1 ? kEyeOffset : -kEyeOffset));
    float from[3] = {0, 0, 0};
    OvGetCameraPosition(d.observer, from);
    OvSetCameraPosition(d.eye, from[0] + t * (eye.x - from[0]), from[1] + t * (eye.y - from[1]),
                        from[2] + t * (eye.z - from[2]));
    OvPointCamera(d.eye, 0, 0, 0);
    OvSetCameraLookUp(d.eye, 0, 1, 0);
    update_backdrop_offset(d.eye);
  }
  // Reaching kTransitionSteps enters the eye view; counting back to 0 returns to the observer.
  d.counter += d.step;
  if (d.counter >= kTransitionSteps)
    changeView(d.view == kToKnight1 ? kEyes1 : kEyes2);
  else if (d.counter <= 0)
    SetView(kObserver);
}

void eye_view_step() {
  Demo& d = demo();
  const Knight& k = d.knights[size_t(d.view - 1)];
  OvClump* head = k.clump ? OvFindTaggedClump(k.clump, kHeadTag) : nullptr;
  if (!head) return;
  // The camera is first set to look down -y with +z up, then carried by the head's LTM, so it
  // looks along the head's own -y.
  OvSetCameraPosition(d.eye, 0, 0, 0);
  OvSetCameraLookUp(d.eye, 0, 0, 1);
  OvSetCameraLookAt(d.eye, 0, -1, 0);
  OvMatrix ltm;
  OvGetClumpLTM(head, &ltm);
  OvTransformCamera(d.eye, &ltm);
  update_backdrop_offset(d.eye);
}

// random 0 gives 0 and 32767 gives 13123283 >> 15 = 400, so intervals run from 0 to 400 frames.
int32_t interval_from(int random) { return (random * 400 + 16483) >> 15; }

void demo_mode_step() {
  Demo& d = demo();
  // Frames are counted while paused too, and switches fall on multiples of the interval from this
  // count.
  ++d.frames;
  if (d.paused) return;
  orbitObserver(2);
  // An interval of 0 never divides the frame count: the switch waits for the next interval.
  if (d.interval == 0 || d.frames % d.interval == 0) {
    if (d.interval != 0) {
      // From the observer an odd interval starts knight 1's transition and an even one knight 2's:
      // interval 120 at frame 240 gives kToKnight2; from an eye view the same knight's transition
      // runs back.
      if (d.view == kObserver)
        SetView(d.interval % 2 ? kToKnight1 : kToKnight2);
      else if (d.view == kEyes1)
        SetView(kToKnight1);
      else if (d.view == kEyes2)
        SetView(kToKnight2);
    }
    d.interval = interval_from(draw());
  }
}

void view_step() {
  // The demo step may start a transition, which then takes its first step in the same frame.
  demo_mode_step();
  const int view = demo().view;
  if (view == kToKnight1 || view == kToKnight2)
    transition_step();
  else if (view == kEyes1 || view == kEyes2)
    eye_view_step();
}

// ---- Handlers ---------------------------------------------------------------------------------------------

void click(int32_t x, int32_t y, int /*shift*/) {
  Demo& d = demo();
  // Only the bottom 8 rows of the first 256 pixels act; the Observer field leaves an eye view and
  // does nothing otherwise.
  if (y > skeleton().height - 8 && x >= 0 && x < kStatusWidth) {
    switch (x / kFieldWidth) {
      case 0: d.paused = !d.paused; break;
      case 1: SetView(kToKnight1); break;
      case 2: SetView(kToKnight2); break;
      default:
        if (d.view == kEyes1)
          SetView(kToKnight1);
        else if (d.view == kEyes2)
          SetView(kToKnight2);
        break;
    }
  }
  // A left press during a right drag moves the drag's anchor to the press.
  if (d.dragMode != 0) {
    d.lastX = x;
    d.lastY = y;
  }
}

void right_press(int32_t x, int32_t y, int shift) {
  Demo& d = demo();
  // Ctrl turns the light instead of orbiting the observer.
  d.dragMode = (shift & demos::kShiftCtrl) ? 2 : 1;
  d.lastX = x;
  d.lastY = y;
}

void release() { demo().dragMode = 0; }

void motion(int32_t x, int32_t y) {
  Demo& d = demo();
  if (d.dragMode == 0) return;
  if (d.dragMode == 1) {
    // Pixels are used as degrees: a drag 10 pixels to the left orbits by 10.
    orbitObserver(d.lastX - x);
  } else {
    OvMatrix m;
    OvIdentityMatrix(&m);
    OvRotateMatrix(&m, 0, 1, 0, d.lastX - x, OvReplace);
    OvRotateMatrix(&m, 1, 0, 0, d.lastY - y, OvPostconcat);
    OvTransformLight(skeleton().light, &m);
  }
  // The anchor follows each event, so each motion applies only the change since the last one.
  d.lastX = x;
  d.lastY = y;
}

void overlay() {
  const Demo& d = demo();
  // In an eye view the knight is out of the scene, so the parts named by kOwnViewTags are rendered
  // directly, with the scene's light taken out while they draw and put back after.
  if (d.view != kEyes1 && d.view != kEyes2) return;
  const Knight& k = d.knights[size_t(d.view - 1)];
  if (!k.clump) return;
  OvRemoveLightFromScene(skeleton().light);
  for (int32_t tag : kOwnViewTags)
    if (OvClump* part = OvFindTaggedClump(k.clump, tag)) OvRenderClump(part);
  OvAddLightToScene(skeleton().scene, skeleton().light);
}

// A hook for a caller to see each finished frame.
std::function<void()>& frameObserver() {
  static std::function<void()> f;
  return f;
}

void observe_frames(std::function<void()> observer) { frameObserver() = std::move(observer); }

void frame() {
  // Knights are stepped first so the eye camera follows the head's new pose.
  StepKnights();
  view_step();
  demos::render_frame(demo().current, overlay);
  if (frameObserver()) frameObserver()();
}

// Returns null on success, or the message to print.
const char* setup_objects() {
  Demo& d = demo();
  const demos::Skeleton& s = skeleton();
  d.observer = s.camera;
  d.current = d.observer;
  const int32_t w = s.width, h = s.height - 24;
  d.eye = OvCreateCamera(w, h, nullptr);
  if (!d.eye) return "Error creating the Orvane(tm) eye camera\n";
  OvSetCameraViewport(d.eye, 0, 0, w, h);
  OvSetCameraBackdropViewport(d.eye, 0, 0, w, h);
  // The shorter side gets 0.4 and the longer one is scaled: 640 by 456 gives 0.4 wide and about
  // 0.285 high.
  if (w < h)
    OvSetCameraViewwindow(d.eye, double(w) / h * 0.4, 0.4);
  else
    OvSetCameraViewwindow(d.eye, 0.4, double(h) / w * 0.4);
  if (!LoadKnights(s.scene)) {
    // The loader's line goes with the screen when the library closes: the console keeps it.
    static std::string failure;
    failure = demos::last_model_failure() + "\n";
    return failure.c_str();
  }
  // Only knight 1 starts; at BOB1's trigger react gives knight 2, which has no move, its first
  // answer.
  StartMove(1, "BOB1");
  return nullptr;
}

void destroy_objects() {
  Demo& d = demo();
  if (d.backdrop) {
    if (d.observer) OvSetCameraBackdrop(d.observer, nullptr);
    if (d.eye) OvSetCameraBackdrop(d.eye, nullptr);
    OvDestroyRaster(d.backdrop);
    d.backdrop = nullptr;
  }
  // A knight whose eyes are viewed is out of the scene, which destroys only its own clumps.
  if (d.view == kEyes1 || d.view == kEyes2) {
    Knight& k = d.knights[size_t(d.view - 1)];
    if (k.clump) OvDestroyClump(k.clump);
    k.clump = nullptr;
  }
  if (d.eye) OvDestroyCamera(d.eye);
  d.eye = nullptr;
  d.current = d.observer;
  // Clearing the lists leaves every part's data pointing at freed lists, so this runs last.
  d.lists.clear();
}

int tolvar_main(int argc, char** argv) {
  demos::reset_skeleton();
  reset_demo();
  if (!demos::demo_start(argc > 0 ? argv[0] : "", knight_setup())) return -1;
  demos::DemoHandlers h;
  h.setupObjects = setup_objects;
  h.destroyObjects = destroy_objects;
  h.leftPress = click;
  h.rightPress = right_press;
  // Either button's release ends a drag.
  h.leftRelease = release;
  h.rightRelease = release;
  h.motion = motion;
  h.frame = frame;
  return demos::run_demo(h);
}

}  // namespace tolvar
