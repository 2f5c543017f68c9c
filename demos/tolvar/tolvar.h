// The knight demonstration: two sword-fighting knights in front of a castle panorama. Each knight is a
// clump hierarchy whose tagged parts take one keyframe matrix per frame from an animation script; the
// knights play named moves, answer each other's moves at trigger frames, fade out when hit and fade back
// in. An observer camera orbits the scene and can fly into either knight's eyes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "demos/common/demo.h"

namespace tolvar {

// One entry of a knight's move table.
struct Move {
  std::array<char, 16> name{};  // 15 characters and a NUL
  int32_t first = 0, last = 0, trigger = 0;
};

enum KnightState : int { kPlaying = 1, kFadingOut = 2, kFadingIn = 3 };

// What a knight's root clump carries as its user data.
struct Knight {
  OvClump* clump = nullptr;
  int number = 0;  // 1 or 2
  int state = kPlaying;
  float opacity = 1.0f;
  int32_t frame = 0;
  int current = -1, queued = -1;  // indices into the move table, -1 for none
  std::vector<Move> moves;
};

// A part's keyframes, one matrix per frame (the part clump's user data points at it).
using KeyframeList = std::vector<OvMatrix>;

enum View : int { kObserver = 0, kEyes1 = 1, kEyes2 = 2, kToKnight1 = 3, kToKnight2 = 4 };
inline constexpr int kTransitionSteps = 30;
inline constexpr int kFirstInterval = 200;
// The head part carries the eye; the parts a knight sees of itself in the eye view.
inline constexpr int32_t kHeadTag = 7;
inline constexpr std::array<int32_t, 4> kOwnViewTags = {14, 20, 6, 5};

struct Demo {
  std::array<Knight, 2> knights{};
  // Owner of every part's keyframe list.
  std::vector<std::unique_ptr<KeyframeList>> lists;
  OvCamera* observer = nullptr;
  OvCamera* eye = nullptr;
  OvCamera* current = nullptr;
  OvRaster* backdrop = nullptr;  // the observer's backdrop, shared with the eye camera
  int view = kObserver;
  int counter = 0, step = 0;  // the transition
  bool paused = false;
  int32_t frames = 0;
  int32_t interval = kFirstInterval;
  int dragMode = 0;
  int32_t lastX = 0, lastY = 0;
  // The random numbers (the run time's rand() unless a test scripts them).
  std::function<int()> random;
};
Demo& demo();
void reset_demo();

// The skeleton's setup of the observer camera, the light and the text lines.
demos::DemoSetup knight_setup();

// ---- Knights and moves -----------------------------------------------------------------------------------

// The move table of knight 1 or 2.
std::vector<Move> move_table(int knightNumber);
// Appends one entry.
void AddMove(Knight& knight, const char* name, int32_t first, int32_t last, int32_t trigger);
Knight* knight_of(OvClump* clump);
Knight& opponent(const Knight& k);

int LoadKnights(OvScene* scene);
// Appends the script's transforms to the knight's parts; 1 at the end of the script, 0 when a part's
// keyframe falls out of step with the frame numbers (that part's list is freed) or the file cannot be
// opened.
int LoadKnightScript(OvClump* knight, const char* fileName);
// The list a part carries, or null.
KeyframeList* keyframes_of(OvClump* part);
int LoadBackdrop(const char* fileName);
void StartMove(int knightNumber, const char* name);
void QueueKnightMove(Knight& knight, const char* name);
void StepKnights();
void StepKnight(OvClump* knight);

// The move a knight chooses once its move is over: "BOB1", or "SLASH" or "BOB1" by chance.
const char* next_move(const Knight& k);
// What a knight reaching its trigger frame does: fades when hit, else answers on the opponent (or null
// when no answer is drawn).
void react(Knight& k);
// The answer to a move, drawn from one random number.
const char* answer_to(const char* move, int random);

// ---- Views ------------------------------------------------------------------------------------------------

void SetView(int view);
// The demonstration's camera work of one pass: demo mode, then the transition or the eye view.
void view_step();
void demo_mode_step();
void transition_step();
void eye_view_step();
// The horizontal and vertical backdrop offsets for a camera looking along `look` at a backdrop of the
// given size through a viewport `viewportHeight` rows high.
std::array<int32_t, 2> backdrop_offset(const OvVector& look, int32_t backdropWidth, int32_t backdropHeight,
                                       int32_t viewportHeight);
void update_backdrop_offset(OvCamera* camera);
// The switch interval drawn from one random number.
int32_t interval_from(int random);

// ---- Handlers ---------------------------------------------------------------------------------------------

void click(int32_t x, int32_t y, int shift);
void right_press(int32_t x, int32_t y, int shift);
void release();
void motion(int32_t x, int32_t y);
void frame();
void overlay();
const char* setup_objects();
// Called at the end of every frame, once its picture is shown (tests follow the program with it); an
// empty function stops it.
void observe_frames(std::function<void()> observer);
void destroy_objects();

int tolvar_main(int argc, char** argv);

}  // namespace tolvar
