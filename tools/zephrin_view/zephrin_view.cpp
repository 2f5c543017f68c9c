/*
 * Loads the terrain and every model set's explosion frames, turns placements() into drawable
 * objects, then runs an endless frame loop until Esc. Each frame reads keys (V prints state,
 * F1..F4 change speed) and the mouse, then turns the camera by the pointer's offset from the
 * view's centre and moves it forward. The world is then shifted so the camera stays over x = z =
 * 0, and the frame is drawn as objects, terrain, centre box and status panel. Each frame waits for
 * the next BIOS tick. state_line gives the text that V prints for each matrix.
 */
#include "tools/zephrin_view/zephrin_view.h"

#include <cmath>
#include <cstdio>

#include "platform/dos/dos.h"
#include "platform/pc.h"
#include "vrek/vrek.h"
#include "zephrin/display.h"
#include "zephrin/game.h"
#include "zephrin/input.h"
#include "zephrin/r3obj.h"

namespace zephrin_view {

namespace {

using common::Mat4;
using common::Vec4;
using zephrin::kvx_cmd_buf;

// Indexed by Placement::set; file names are "exps/" plus the set's name (at most six characters),
// a two-digit frame number and ".exp".
constexpr std::array<const char*, 4> kSets = {"ying", "yang", "yung", "shot"};
constexpr int kFrames = 32;

// An identity matrix with the position in column 3, then rotated by rx, ry, rz through rotate_xyz
// into out.
Mat4 placed(float x, float y, float z, float rx, float ry, float rz) {
  Mat4 m;
  common::mat_identity(m);
  m.m[0][3] = x, m.m[1][3] = y, m.m[2][3] = z;
  Mat4 out;
  return common::rotate_xyz(m, rx, ry, rz, out);
}

// BIOS time-of-day service 0: the tick count comes back with its high word in CX and its low word
// in DX.
uint32_t bios_ticks() {
  pc::Regs r;
  r.eax = 0;
  pc::int86(0x1A, r);
  return uint32_t(r.cx()) << 16 | r.dx();
}

// A position kept within the 128000-unit world that repeats around the viewer.
float wrap(float v) {
  // Only one period is added or subtracted, e.g. 64500 becomes -63500 and -64001 becomes 63999.
  if (v >= 64000.0f) return v - 128000.0f;
  if (v < -64000.0f) return v + 128000.0f;
  return v;
}

// Camera first, then terrain, then each object in placements() order; a reader can start a new
// record at each "camera" line.
void print_state(const Mat4& camera, const zephrin::Terrain& terrain, const std::vector<zephrin::R3Object>& objects) {
  auto line = [](const char* label, const Mat4& m) { dos::printf("%s\n", state_line(label, m).c_str()); };
  line("camera", camera);
  line("terrain", terrain.matrix);
  for (const auto& o : objects) line("object", o.matrix);
}

}  // namespace

// Only rows 0..2 are written; row 3 of the matrix never appears.
std::string state_line(const char* label, const Mat4& m) {
  std::string out = label;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) {
      // The axis components lie within -1 and 1: six places is about a float's precision there. The
      // position is in world units, to two places.
      const int decimals = c < 3 ? kAxisDecimals : kPositionDecimals;
      const double v = double(m.m[size_t(r)][size_t(c)]);
      // A value that rounds to zero is shown as 0, never as -0.
      const double shown = std::fabs(v) < 0.5 * std::pow(10.0, -decimals) ? 0.0 : v;
      char number[48];
      // The precision is passed as an argument. For example, with two places the zero threshold is
      // 0.005, so -0.004 prints " 0.00" but -0.006 prints " -0.01".
      std::snprintf(number, sizeof number, " %.*f", decimals, shown);
      out += number;
    }
  return out;
}

// At (500, 2000, -10500) with no rotation.
Mat4 start_camera() { return placed(500.0f, 2000.0f, -10500.0f, 0, 0, 0); }

std::vector<Placement> placements() {
  std::vector<Placement> out;
  // Ahead of the camera: the three ship types in rows, each intact and in four explosion frames.
  constexpr std::array<int, 5> frames = {0, 4, 10, 20, 28};
  // 3 types × 5 frames gives 15 entries, plus the close ship and the shot for 17. Take type 1, i =
  // 0 as an example: x = -2×1300+500 = -2100, y = 1850, z = -3300, yaw 2.6.
  for (int type = 0; type < 3; ++type)
    for (size_t i = 0; i < frames.size(); ++i)
      out.push_back({type, frames[i],
                     placed(float(int(i) - 2) * 1300.0f + 500.0f, 1300.0f + 550.0f * float(type),
                            -10500.0f + 5000.0f + 2200.0f * float(type), 0.2f * float(type), 2.6f + 0.15f * float(i),
                            0.1f)});
  // A ship so close that its box crosses the near plane and the right side of the view.
  out.push_back({0, 0, placed(500.0f + 260.0f, 2000.0f - 60.0f, -10500.0f + 120.0f, 0.0f, 0.4f, 0.0f)});
  // A shot, coloured as an enemy's.
  out.push_back({3, 0, placed(500.0f - 400.0f, 1900.0f, -10500.0f + 2500.0f, 0.0f, 0.0f, 0.0f)});
  return out;
}

int zephrin_view_main(int, char**) {
  zephrin::reset_display_state();
  zephrin::Terrain terrain;
  common::mat_identity(terrain.matrix);
  zephrin::load_terrain(terrain, "exps/surf.srf");
  zephrin::init_fog_tables();
  // 4 sets × 32 frames, so 128 models are loaded before any object is built.
  std::array<std::array<zephrin::R3Model, kFrames>, kSets.size()> sets;
  for (size_t s = 0; s < kSets.size(); ++s)
    for (int i = 0; i < kFrames; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "exps/%.6s%02d.exp", kSets[s], i);
      zephrin::load_model(sets[s][size_t(i)], name);
    }

  std::vector<zephrin::R3Object> objects;
  for (const Placement& p : placements()) {
    zephrin::R3Object o;
    o.model = sets[size_t(p.set)][size_t(p.frame)];
    o.matrix = p.matrix;
    // Intact ships (frame 0) are drawn one-sided and explosion frames two-sided.
    o.two_sided = p.frame > 0 ? 1 : 0;
    // The shot's first material becomes yellow; this is skipped if the model has no materials.
    if (p.set == 3 && !o.model.materials.empty()) o.model.materials[0] = {255, 255, 0};
    objects.push_back(o);
  }

  zephrin::init_display(kvx_cmd_buf);
  zephrin::Mouse mouse;
  zephrin::init_mouse(mouse);
  // The pointer is limited to the 3D viewport, so turns never exceed the edge rate.
  zephrin::mouse_set_range(mouse, kViewX0, kViewY0, kViewX1, kViewY1);

  Mat4 camera = start_camera();
  float speed = 0;
  const zephrin::Viewport viewport{kCentreX, kCentreY, kHalfWidth, kHalfHeight};
  const Mat4 projection = zephrin::projection(), inverse_projection = zephrin::inverse_projection();
  uint32_t last_tick = bios_ticks();
  for (int frame = 0;; ++frame) {
    while (dos::kbhit()) {
      const int key = dos::getch();
      if (key == 27) return 0;
      if (key == 'v' || key == 'V') print_state(camera, terrain, objects);
      // A zero key is followed by a scan code; 0x3B..0x3E are F1..F4, indexing the speed changes.
      // For example, at speed 20, F1 gives -20, which is clamped to 0; at 190, F4 gives 230, which
      // is clamped to 200.
      if (key == 0) {
        const int scan = dos::getch();
        if (scan >= 0x3B && scan <= 0x3E) {
          constexpr std::array<float, 4> change = {-40, -20, 20, 40};
          speed = std::fmin(200.0f, std::fmax(0.0f, speed + change[size_t(scan - 0x3B)]));
        }
      }
    }
    zephrin::InputState in;
    zephrin::read_input(mouse, in);
    cvnMoveCursor(in.x, in.y);
    const float k = float(kEdgeTurn);
    // At the viewport's right edge, x = 632 gives (312)·k/312 = k, the full 5 degrees; x = 420
    // gives 100/312·k, about -0.028 rad. The pointer at the centre gives no turn.
    const float roll = float(in.x - kCentreX) * k * float(1.0 / kHalfWidth);
    const float pitch = float(kCentreY - in.y) * k * float(1.0 / kHalfHeight);
    // Holding the button with bit value 2 turns off the yaw that otherwise follows the roll.
    const float yaw = (in.buttons & 2) ? 0.0f : -roll;
    Mat4 turned;
    common::rotate_xyz(camera, pitch, yaw, roll, turned);
    // The camera moves speed world units a frame along its own z axis.
    common::mat_translate_local_xyz(turned, 0, 0, speed, camera);
    // The world moves so that the camera stays over x = z = 0.
    const float dx = camera.m[0][3], dz = camera.m[2][3];
    camera.m[0][3] = 0, camera.m[2][3] = 0;
    // Only x and z are shifted, each wrapped into the repeating world; the camera keeps its
    // height.
    for (auto& o : objects) o.matrix.m[0][3] = wrap(o.matrix.m[0][3] - dx), o.matrix.m[2][3] = wrap(o.matrix.m[2][3] - dz);
    terrain.matrix.m[0][3] = wrap(terrain.matrix.m[0][3] - dx);
    terrain.matrix.m[2][3] = wrap(terrain.matrix.m[2][3] - dz);

    zephrin::flip_buffers(kvx_cmd_buf);
    zephrin::set_clip_rect(kvx_cmd_buf, kViewX0, kViewY0, kViewX1, kViewY1);
    zephrin::clear_view(kvx_cmd_buf);
    Mat4 inverse_camera, view, inverse_view;
    common::mat_rigid_inverse(camera, inverse_camera);
    // view maps world points to clip space: projection times the camera's rigid inverse.
    common::mat_mul(projection, inverse_camera, view);
    for (const auto& o : objects) zephrin::draw_object(o, view, camera, viewport);
    // inverse_view maps clip space back to the world; the terrain is drawn with both matrices.
    common::mat_mul(camera, inverse_projection, inverse_view);
    zephrin::draw_terrain(terrain, inverse_view, view, viewport);
    cvnSetColor(0x333333);
    // A 9×9 box around the view's centre (320, 153).
    zephrin::draw_box(kvx_cmd_buf, 316, 149, 324, 157);
    zephrin::post_buffer(kvx_cmd_buf);

    // The clip is widened to the whole 640×400 screen so the panel below y = 300 can be drawn.
    zephrin::set_clip_rect(kvx_cmd_buf, 0, 0, 639, 399);
    cvnSetColor(0);
    cvnFillRect(0, 300, 639, 399);
    cvnSetColor(0x00FF00);
    zephrin::draw_box(kvx_cmd_buf, 4, 304, 635, 395);
    zephrin::draw_text(kvx_cmd_buf, 16, 316, "SPEED %3d  POINTER %3d %3d", int(speed), in.x, in.y);
    zephrin::draw_text(kvx_cmd_buf, 16, 352, "zephrin-view \x80\xC1");

    // One frame a BIOS tick, as the game.
    while (bios_ticks() == last_tick) pc::idle();
    last_tick = bios_ticks();
  }
}

}  // namespace zephrin_view
