// The knights of the knight demonstration: one rig of 20 tagged parts under an untagged root (which the
// demonstration places), its key poses eased into 86 frames, the models of both knights in their colours,
// the animation script, and the two castle panoramas behind them.
//
// Model space: +z forward, +y up, +x the knight's left; feet at y -0.90, body axis at z 0.85. A joint's
// rotation is Ry(yaw) Rx(pitch) Rz(roll) on column vectors (pitch -90 swings a hanging limb forward level).
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/image_writer.h"
#include "formats/move_frames.h"
#include "orvane/orvane.h"

namespace datagen::knights {

inline constexpr int kParts = 20;
inline constexpr int kFrames = 86;  // 0 .. 85
inline constexpr double kSole = -0.90;

struct Vec {
  double x = 0, y = 0, z = 0;
};
// Columns are the part's axes in model space.
using Axes = std::array<std::array<double, 3>, 3>;

// Every part in model space: its axes and its pivot, by tag ([0] is the root).
struct Posed {
  std::array<Axes, kParts + 1> axes{};
  std::array<Vec, kParts + 1> pivot{};
  Vec point(int tag, Vec local) const;  // a point of a part's own frame in model space
};

// Frame f (0 .. 85) of the script.
Posed frame(int f);
// The local matrix of every part relative to its parent, tags ascending.
std::vector<move_frames::Record> records(const Posed& p);
// Every frame of the script.
std::vector<move_frames::Frame> script();

// The sword's tip and the blade's direction (from grip to tip) in model space.
Vec sword_tip(const Posed& p);
Vec blade_direction(const Posed& p);
// The lowest corner of the soles.
double lowest_sole(const Posed& p);
// Whether a model point shows inside the view window of the pose's eye (the eye camera's window: 0.4 to
// either side and 0.235 up or down at a depth of 1).
bool in_eye_window(const Posed& p, Vec point);

struct PoseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The poses' checks: soles on the floor, the guard's blade, the strike crossing the middle, the parry
// level, the follow-through above the floor. Throws PoseError naming the frame.
void check();

// Knight 1 or 2 built with the modelling calls (the library open); the caller destroys it.
OvClump* model(int knight);

// The castle courtyard panorama, periodic in its width.
image_writer::Image castle(int width, int height);

// Writes knight1.ovx and knight2.ovx into DIR, SCRIPTS\knight.ovv and TEXTURES\castles.bmp, castleb.bmp
// (the directories exist).
void write_all(const std::string& dos_dir);

}  // namespace datagen::knights
