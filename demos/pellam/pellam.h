// The target-shooting demonstration: targets are thrown up from a tray in volleys; a click while the
// pointer lies on one bursts it into small tetrahedral bits that fall and bounce on the tray, and a target
// nobody shoots bursts by itself after bouncing too often. The status line counts the targets thrown,
// the hits and the shots; the cursor shows what lies under the pointer.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "demos/common/camera_drag.h"
#include "demos/common/demo.h"

namespace pellam {

using Vec3 = std::array<double, 3>;

inline constexpr int kTargetSlots = 5, kBitSlots = 80, kModelCount = 9;
inline constexpr int kBurstOnLanding = 15, kBurstOnHit = 20;
inline constexpr int kShotFrames = 4;
inline constexpr double kFall = -0.002;      // added to the upward motion every frame
inline constexpr double kBounce = 2.0 / 3.0;  // of the speed a bounce keeps
inline constexpr double kBitFloor = 0.1, kTargetFloor = 0.5, kLost = -8.0;

// The nine target models, in throwing order.
inline constexpr std::array<std::string_view, kModelCount> kModelFiles = {
    "banana.ovx", "ball.ovx", "c.ovx", "table.ovx", "slab.ovx", "torus.ovx", "banana.ovx", "lampshad.ovx",
    "dummy.ovx"};

struct ThrowConfig {
  double maxUp = 0.15, minUp = 0.04;
  double sideX = 0.01, sideZ = 0.01;
  double spread = 0.05;
  int volleySize = 2;
  int targetDelayMin = 20, targetDelaySpan = 20;
  int volleyDelayMin = 100, volleyDelaySpan = 50;
  std::array<OvClump*, kModelCount> models{};
  int nextModel = 0;
  int bounceLimit = 4;
  int volleyCountdown = 0, targetDelay = 0, targetsLeft = 0;
};

enum Kind : int { kTarget = 0, kBit = 1 };

struct MovingObject {
  int count = 0;  // 0 free, else active and counting its bounces
  int kind = kTarget;
  OvClump* clump = nullptr;
  Vec3 position{0, 0, 0};
  Vec3 motion{0, 0, 0};  // per frame
  OvMatrix orientation{};
  OvMatrix spin{};
};

// The cursors: over the tray, over a target, anywhere else.
enum Cursor : int { kArrow = 0, kFire = 1, kRing = 2, kNoCursor = -1 };
struct CursorPicture {
  int width, height, hotX, hotY;
  std::string_view rows;  // `height` rows separated by ';', each at least `width` characters
};
extern const std::array<CursorPicture, 3> kCursors;
// The picture as `width` x `height` cells, row after row: the first `width` characters of each row.
std::string cursor_cells(const CursorPicture& picture);

struct Game {
  ThrowConfig config;
  std::array<MovingObject, kTargetSlots> targets;
  std::array<MovingObject, kBitSlots> bits;
  OvClump* tray = nullptr;
  int thrown = 0, hits = 0, shots = 0;
  int shotCountdown = 0;
  uint32_t frame = 1;
  bool overTray = false;  // what the last pick found
  demos::CameraDrag drag;
  std::array<uint32_t, 3> cursorRecords{};  // the device's cursor records
  int cursor = kNoCursor;
  int stripe = 0;  // the turn of the striped recolouring
  // The random numbers: the run time's rand() unless a test scripts them.
  int (*random)() = nullptr;
};
Game& game();
void reset_game();
int next_random();

// The marker the tray carries as its user data.
intptr_t tray_marker();

demos::DemoSetup pellam_setup();

bool BuildTray(OvScene* scene);
// The nine models, read from the shape path or replaced by a copy of a default sphere, all scaled.
bool LoadTargets(ThrowConfig& config);
// False after "Unable to duplicate bit clump." would be due.
bool CreateBits(std::span<MovingObject> bits);
void LaunchTarget(ThrowConfig& config, OvClump* model);
void ScheduleLaunches(ThrowConfig& config);
void Burst(const Vec3& position, const Vec3& motion, int n);
void MoveObjects(std::span<MovingObject> records, const ThrowConfig& config);
void RemoveObject(MovingObject& record);

void show_counters();
// The pick under the pointer at (x, y): the cursor, and a burst while a shot is on.
void pick(int32_t x, int32_t y);
void left_press(int32_t x, int32_t y, int shift);
void frame();
void destroy_objects();
const char* setup_objects();

// The program's handlers for the skeleton's loop.
demos::DemoHandlers pellam_handlers();
int pellam_main(int argc, char** argv);

}  // namespace pellam
