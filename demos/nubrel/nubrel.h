// The n-body demonstration: ten small solids fall in a cage with a checkered floor, bounce off its walls
// and collide with each other, spinning after each collision. Gravity points along the camera's down
// direction; the camera follows the body chosen with the digit keys and turns and zooms with the mouse.
// "t" runs 150 frames against the BIOS clock and shows how long they took.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "demos/common/camera_drag.h"
#include "demos/common/demo.h"

namespace nubrel {

using Vec3 = std::array<double, 3>;

inline constexpr int kBodyCount = 10;
inline constexpr int kTimedFrames = 150;
inline constexpr double kCollisionDistance = 0.2;
inline constexpr double kWall = 0.9;
inline constexpr double kBounceDamping = 0.95;
inline constexpr double kMotionTransfer = 0.95;
inline constexpr double kSeparation = 0.5;
inline constexpr double kSpinScale1 = 720, kSpinScale2 = -4;
inline constexpr int kSpinFrames = 180;
inline constexpr double kGravity = -0.005;  // times the camera's up vector

struct Body {
  OvClump* clump = nullptr;
  int axes = 7;  // bit per axis (x 1, y 2, z 4): inside the walls along it in the last step
  double radius = 0.1;
  Vec3 position{0, 0, 0};
  Vec3 motion{0, 0, 0};  // per frame
  OvMatrix orientation{};
  OvMatrix spin{};
  double spinRate1 = 0, spinRate2 = 0;  // degrees per frame
  Vec3 spinAxis{0, 0, 0};
  int spinFrames = 0;
};

struct World {
  std::array<Body, kBodyCount> bodies;
  OvClump* cage = nullptr;
  int selected = 0;
  uint32_t frame = 1;
  demos::CameraDrag drag;
  int recolour = 0;  // the running index into the seven recolouring colours
};
World& world();
void reset_world();

// A body at rest at the origin with identity matrices and all axis flags set.
Body resting_body();

demos::DemoSetup nubrel_setup();

// The cage and floor clump, the bodies, body 0 selected, frame 1. False when a clump cannot be made.
bool BuildCage(OvScene* scene);
bool CreateBodies(OvScene* scene, std::span<Body> bodies);
void CollideAll(std::span<Body> bodies);
// 1 when bodies i and j collide (and their motions, spins and positions are changed), else 0.
int Collide(std::span<Body> bodies, int i, int j);
void Integrate(std::span<Body> bodies, const Vec3& gravity);

// Gravity along the camera's down direction.
Vec3 camera_gravity();
// One step of the simulation: collisions, gravity, integration; then the camera points at the selected
// body when `follow` holds, and the frame is rendered.
void step(bool follow);

void left_press(int32_t x, int32_t y, int shift);
void right_press(int32_t x, int32_t y, int shift);
void left_release();
void right_release();
void motion(int32_t x, int32_t y);
void key(int code);
void frame();
// The timed run of 150 frames; the milliseconds it took, as drawn on the status line.
int32_t timed_run();
void destroy_objects();
const char* setup_objects();

// The program's handlers for the skeleton's loop.
demos::DemoHandlers nubrel_handlers();
int nubrel_main(int argc, char** argv);

}  // namespace nubrel
