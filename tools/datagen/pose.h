// The fighters' skeleton and their moves. One skeleton serves every fighter: 23 body parts tagged 1 to 23
// under an untagged root and an untagged mount that holds the fighter's lift, so that a fighter posed by
// another fighter's moves neither sinks nor floats. A move is a few key poses (angles of the pelvis,
// trunk, neck, shoulders, elbows, hips, knees and ankles) eased into each other by smoothstep, with the
// pelvis height solved so that the soles stand on the floor; `frames` turns a move into the local matrix
// of every part in every frame, as the move files hold them.
//
// Model space: +z forward, +y up, +x the fighter's left, feet at y 0, height 1. Angles are in degrees;
// a joint's rotation is Ry(yaw) Rx(pitch) Rz(roll) acting on column vectors (pitch -90 swings a hanging
// limb forward level, yaw + turns left, roll + swings it left).
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "dravik/moves.h"
#include "formats/move_frames.h"

namespace datagen::pose {

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

// A rotation acting on column vectors: m[row][column].
struct Mat3 {
  std::array<std::array<double, 3>, 3> m{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
};

Vec3 operator+(Vec3 a, Vec3 b);
Vec3 operator-(Vec3 a, Vec3 b);
Vec3 operator*(const Mat3& a, Vec3 v);
Mat3 operator*(const Mat3& a, const Mat3& b);
Mat3 transpose(const Mat3& a);
// Ry(yaw) Rx(pitch) Rz(roll), degrees.
Mat3 rotation(double pitch, double yaw, double roll);

// How a part's own axes lie in the model at rest.
enum class Axes {
  Model,  // the model's
  Neck,   // +y forward, +z up (x to the right): where the first-person camera of 'h' looks
  Jaw,    // -y forward, +z up: where the first-person camera of 's' looks
};

struct Part {
  int tag;
  int parent;  // tag; 0 for the mount
  Vec3 joint;  // at rest, in floor coordinates
  Axes axes;
  const char* name;
};

// Parents before children.
inline constexpr std::array<Part, 23> kParts = {{
    {13, 0, {0, 0.50, 0}, Axes::Model, "pelvis"},
    {15, 13, {0, 0.60, 0}, Axes::Model, "abdomen"},
    {7, 15, {0, 0.72, 0}, Axes::Model, "chest"},
    {8, 7, {0, 0.86, 0}, Axes::Neck, "neck"},
    {14, 8, {0, 0.91, 0}, Axes::Model, "head"},
    {21, 14, {0, 0.93, 0.07}, Axes::Model, "face"},
    {5, 14, {0, 0.88, 0.05}, Axes::Jaw, "jaw"},
    {23, 14, {0, 0.98, 0}, Axes::Model, "crest"},
    {19, 7, {0.18, 0.80, 0}, Axes::Model, "left pad"},
    {20, 7, {-0.18, 0.80, 0}, Axes::Model, "right pad"},
    {1, 7, {0.18, 0.80, 0}, Axes::Model, "left upper arm"},
    {4, 7, {-0.18, 0.80, 0}, Axes::Model, "right upper arm"},
    {2, 1, {0.18, 0.63, 0}, Axes::Model, "left forearm"},
    {6, 4, {-0.18, 0.63, 0}, Axes::Model, "right forearm"},
    {3, 2, {0.18, 0.47, 0}, Axes::Model, "left hand"},
    {9, 6, {-0.18, 0.47, 0}, Axes::Model, "right hand"},
    {22, 13, {0, 0.52, 0}, Axes::Model, "belt"},
    {10, 13, {0.09, 0.48, 0}, Axes::Model, "left thigh"},
    {16, 13, {-0.09, 0.48, 0}, Axes::Model, "right thigh"},
    {11, 10, {0.09, 0.26, 0}, Axes::Model, "left shin"},
    {17, 16, {-0.09, 0.26, 0}, Axes::Model, "right shin"},
    {12, 11, {0.09, 0.04, 0}, Axes::Model, "left foot"},
    {18, 17, {-0.09, 0.04, 0}, Axes::Model, "right foot"},
}};

const Part& part(int tag);
// The part's axes at rest as columns in model space.
Mat3 rest_axes(Axes a);

// The game's constants of each fighter: its model's height offset (the mount lifts the model by its
// negative), the part whose height steers the camera and the part that carries the first-person camera.
struct Letter {
  char letter;
  int body_tag, head_tag;
  double height_offset;
  double lift() const { return -height_offset; }
};
inline constexpr std::array<Letter, 4> kLetters = {{{'a', 7, 21, -0.10}, {'s', 15, 5, -0.01}, {'b', 8, 14, -0.09},
                                                   {'h', 13, 8, 0.0}}};
const Letter& letter(char l);

// Hands and feet are the same for every fighter: a sphere below the wrist, a block about the ankle whose
// sole is at the floor at rest.
inline constexpr double kHandRadius = 0.04, kHandDrop = 0.04;
inline constexpr double kFootHalfWidth = 0.04, kFootBottom = -0.04, kFootTop = 0.02, kFootBack = -0.04,
                        kFootFront = 0.10;

// Every part's place in floor coordinates: a local point p is at axes * p + origin.
struct Placed {
  Mat3 axes;
  Vec3 origin;
};
struct Posed {
  std::array<Placed, 24> parts{};  // by tag; [0] is the mount
  const Placed& operator[](int tag) const { return parts[size_t(tag)]; }
};

// The rest pose: limbs hanging, the model as it is authored.
Posed rest();
// Frame f of a move, as fighter `moves` performs it.
Posed frame(char moves, const dravik::MoveGroup& group, int f);
// Whether the move keeps the soles on the floor in that frame.
bool grounded(const dravik::MoveGroup& group, int f);

// The corners of the soles (both feet), and the lowest of them.
std::array<Vec3, 8> sole_corners(const Posed& p);
double lowest_sole(const Posed& p);
// The part that lands a move's blow in its hit frame, for fighter `moves` (3 or 9 a hand, 12 or 18 a foot).
int striking_part(char moves, const dravik::MoveGroup& group);
// The point of a hand or foot furthest ahead (+z) in a posed fighter.
Vec3 furthest_ahead(const Posed& p, int tag);

// The local matrix of every part as a move-file record, tags ascending (the pelvis relative to the mount).
std::vector<move_frames::Record> records(const Posed& p);
// Every frame of a move, indices ascending.
std::vector<move_frames::Frame> move(char moves, const dravik::MoveGroup& group);

struct PoseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The checks the moves must pass: soles on the floor in grounded frames, each blow's reach in its hit frame,
// the fallen lying on their backs, the loops one step wide. Throws PoseError naming the fighter, the move
// and the frame that fails.
void check(char moves);

}  // namespace datagen::pose
