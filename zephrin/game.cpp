/*
 * Sets up the game and then runs it one frame per BIOS tick until exit. start_game resets the
 * world, reads the options, loads the sounds, terrain and models, shows the title pictures and
 * starts the music. After that, zephrin_main calls run_frame forever. Each frame steers and moves
 * the player, recentres the world on the player, updates the squadrons and shots, and draws
 * through draw_world. mission_states then acts on the two flags that draw_world set, showing a
 * message and restarting the level. All of these functions share state through the global world
 * and kvx_cmd_buf.
 */
#include "zephrin/game.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <tuple>

#include "common/fatal_error.h"
#include "common/jmisc.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"
#include "vrek/vrek.h"
#include "zephrin/display.h"
#include "zephrin/r3obj.h"
#include "zephrin/sound.h"
#include "zephrin/squads.h"

namespace zephrin {

namespace {

using common::Mat4;
using common::Vec4;

// Indices 0..2 name the three ship model sets loaded in start_game; kSetNames[kShotSet] names the
// shot set.
constexpr std::array<const char*, 4> kSetNames = {"ying", "yang", "yung", "shot"};
// In the same order as Effect; start_game loads each file into world.effects at its index.
constexpr std::array<const char*, kEffectCount> kEffectFiles = {"exps/laser1.raw", "exps/laser2.raw",
                                                                "exps/exploson.raw", "exps/hithi.raw",
                                                                "exps/hitlo.raw"};
constexpr Viewport kViewport{kViewCentreX, kViewCentreY, kViewHalfWidth, kViewHalfHeight};
constexpr int kEsc = 27;
constexpr uint16_t kImageNative = 0xFFFF;

// Does nothing when sound is off, which is also the case in which start_game loaded no effects.
void play(int channel, Effect effect) {
  if (world.sound) sb_play(channel, world.effects[effect].data, world.effects[effect].length);
}

// A key from getch, the sound kept going while none is there.
int wait_key() {
  while (!dos::kbhit()) {
    if (world.sound) sb_refill();
    pc::idle();
  }
  // An extended key comes as 0 and its scan code: both are one key press, which the wait takes whole, so
  // the scan code cannot answer the next question.
  const int key = dos::getch();
  if (key == 0) dos::getch();
  return key;
}

// Empties the keyboard buffer, so a key pressed during play cannot answer the message that
// follows.
void discard_keys() {
  while (dos::kbhit()) dos::getch();
}

// A full-screen picture: int32 width, int32 height (the low 16 bits of each), then its pixels, two bytes
// each in the game's mode. Only the rows the file holds are drawn.
void draw_picture(const char* name) {
  // A file shorter than 8 bytes leaves width at 0, so nothing is drawn but the cleared screen.
  long size = 0;
  void* image = common::load_file(name, &size);
  const uint32_t at = pc::lin(image);
  uint32_t width = 0, height = 0;
  if (size >= 8) {
    width = pc::peek<uint32_t>(at) & 0xFFFF;
    height = pc::peek<uint32_t>(at + 4) & 0xFFFF;
  }
  const uint32_t row_bytes = width * 2;
  // Limits the rows to those the data really holds: a 640-wide picture has 1280-byte rows, so a
  // 128008-byte file draws 100 rows whatever height it claims.
  if (row_bytes) height = std::min<uint32_t>(height, uint32_t(size - 8) / row_bytes);
  set_clip_rect(kvx_cmd_buf, 0, 0, 639, 399);
  clear_view(kvx_cmd_buf);
  if (width && height) cvnPutImage(0, 0, uint16_t(width), uint16_t(height), kImageNative, at + 8);
  dos::free(image);
}

// The player's position in its own frame's terms: (x, y, depth) of a world point.
Vec4 in_player_frame(const Vec4& point) {
  Mat4 inverse;
  common::mat_rigid_inverse(world.ships[0].matrix, inverse);
  Vec4 out;
  return common::mat_transform(inverse, point, out);
}

// Polls the BIOS keyboard without waiting: function 1 sets ZF when no key is ready, and otherwise
// function 0 takes the key, with its scan code in AH.
void read_keys() {
  pc::Regs r;
  r.eax = 0x0100;
  pc::int86(0x16, r);
  if (r.zf()) return;
  r = pc::Regs{};
  pc::int86(0x16, r);
  const int scan = r.ah();
  Ship& player = world.ships[0];
  if (scan >= 0x3B && scan <= 0x3E) {
    constexpr std::array<float, 4> change = {-40, -20, 20, 40};
    // Scan codes 3Bh..3Eh add -40, -20, +20 or +40, held to 0..200: at 190, +20 gives 200.
    player.speed = std::clamp(player.speed + change[size_t(scan - 0x3B)], 0.0f, float(kMaxPlayerSpeed));
  } else if (scan == 1) {
    draw_text(kvx_cmd_buf, 44, 100, "Press <esc> again to exit, any other to resume");
    flip_buffers(kvx_cmd_buf);
    // Any other key returns to play.
    if (wait_key() == kEsc) dos::exit(0);
  }
}

void recentre_world() {
  // Moves every live object by the player's x and z, so the player ends at x = z = 0 with y kept:
  // a player at (150, 30, -40) moves to (0, 30, 0), and everything else moves by (-150, 0, +40).
  const float dx = world.ships[0].matrix.m[0][3], dz = world.ships[0].matrix.m[2][3];
  auto shift = [dx, dz](Mat4& m) {
    m.m[0][3] -= dx;
    m.m[2][3] -= dz;
    wrap_position(m);
  };
  for (Ship& ship : world.ships)
    if (ship.state != kFree) shift(ship.matrix);
  for (Shot& shot : world.shots)
    if (shot.state != kFree) shift(shot.matrix);
  // The terrain is shifted too, so its grid stays in the same place relative to the ships.
  shift(world.terrain.matrix);
}

void show_message(std::initializer_list<std::tuple<int, int, const char*>> lines) {
  for (const auto& [x, y, text] : lines) draw_text(kvx_cmd_buf, x, y, "%s", text);
  flip_buffers(kvx_cmd_buf);
  discard_keys();
}

// Acts on draw_world's flags. A lost player restarts from level 0; a cleared level advances, and
// after the last level the game restarts at 0 unless Esc is pressed.
void mission_states(int player_destroyed, int all_destroyed) {
  if (player_destroyed) {
    show_message({{182, 100, "You have been destroyed"}, {182, 130, "Press a key to restart."}});
    wait_key();
    world.level = 0;
  }
  if (all_destroyed) {
    // When both flags are set in one frame, the level has just been set to 0, so this raises it to
    // 1.
    if (++world.level == kLevels) {
      show_message({{236, 100, "World secured."}, {146, 130, "Press <esc> to exit to DOS or"},
                    {170, 160, "any other key to restart."}});
      if (wait_key() == kEsc) dos::exit(0);
      world.level = 0;
    } else {
      show_message({{200, 100, "Mission accomplished"}, {248, 130, "Press a key."}});
      wait_key();
    }
  }
  // Any message restarts the level that world.level now holds, with no shots and the terrain back
  // at identity.
  if (player_destroyed || all_destroyed) {
    start_level(world.level);
    free_shots();
    common::mat_identity(world.terrain.matrix);
  }
}

}  // namespace

Mat4 projection() {
  Mat4 p;
  common::mat_identity(p);
  p.m[0][0] = float(1.0 / (625.0 * 10000.0 / 274.0));
  p.m[1][1] = 0.0001f;
  p.m[2][2] = 0.00005f;
  return p;
}

Mat4 inverse_projection() {
  Mat4 q;
  common::mat_identity(q);
  q.m[0][0] = float(625.0 * 10000.0 / 274.0);
  q.m[1][1] = 10000.0f;
  q.m[2][2] = 20000.0f;
  return q;
}

uint32_t bios_ticks() {
  pc::Regs r;
  r.eax = 0;
  pc::int86(0x1A, r);
  // CX holds the high word of the count and DX the low word.
  return uint32_t(r.cx()) << 16 | r.dx();
}

void read_options(int argc, char** argv) {
  // The usage is only recognised as the sole argument; among others, "/?" is reported as unknown.
  // Options are taken in order, so flags before an unknown one are already set when fatal_error
  // runs.
  if (argc == 2 && (std::string_view(argv[1]) == "/?" || common::compare_nocase(argv[1], "/help") == 0)) {
    dos::printf("usage : zephrin [options]\n/no_sound - disables all sound code.\n");
    dos::exit(1);
  }
  for (int i = 1; i < argc; ++i) {
    if (common::compare_nocase(argv[i], "/no_sound") == 0)
      world.sound = 0;
    else if (common::compare_nocase(argv[i], "/stick_it") == 0)
      world.relative_mouse = 1;
    else if (common::compare_nocase(argv[i], "/unhittable") == 0)
      world.unhittable = 1;
    else
      common::fatal_error("unknown option : %s\n", argv[i]);
  }
}

TurnRates turn_rates(const InputState& input, int relative_mouse) {
  TurnRates t;
  // Relative mode scales the mickeys by -1/256: dx = 256 gives a roll of -1 radian.
  if (relative_mouse) {
    t.roll = float(input.dx * -0.00390625);
    t.pitch = float(input.dy * -0.00390625);
  } else {
    constexpr double k = -0.0872664638888889;  // 5 degrees at the viewport's edge
    // Absolute mode scales the pointer's offset from the centre by the half size: x = 8 gives (8 -
    // 320) / 312 * k = +0.0873 radians of roll.
    t.roll = float(double(input.x - kViewCentreX) * k * (1.0 / kViewHalfWidth));
    t.pitch = float(double(kViewCentreY - input.y) * k * (1.0 / kViewHalfHeight));
  }
  // Unless the right button is held, yaw mirrors roll, so the pointer at the left edge rolls +5
  // degrees and yaws -5.
  t.yaw = (input.buttons & 2) ? 0.0f : -t.roll;
  return t;
}

void draw_gauge(float value, int x0, int y0, int x1, int y1) {
  cvnSetColor(0);
  cvnFillRect(x0, y0, x1, y1);
  const float v = std::clamp(value, 0.0f, 1.0f);
  // The bar grows towards x1 even when x1 < x0: with value 0.5, x0 = 271 and x1 = 95, xe = 271 -
  // 88 = 183.
  const int xe = int(float(x0) + v * float(x1 - x0));
  const float full_red = float(0.97 * 255), orange = float(0.52 * 255);
  const std::array<Vec4, 4> corner = {Vec4{{float(x0), float(y0), 0, 1}}, Vec4{{float(x0), float(y1 + 1), 0, 1}},
                                      Vec4{{float(xe), float(y0), 0, 1}}, Vec4{{float(xe), float(y1 + 1), 0, 1}}};
  const std::array<float, 3> start = {full_red, 255.0f, 0.0f}, end = {255.0f * v, orange * v, 0.0f};
  // Depth testing is off while the bar is drawn and on again afterwards, so the 3D scene's depths
  // cannot hide the bar.
  set_zbuffer(kvx_cmd_buf, 0);
  put_triangle(kvx_cmd_buf, {corner[0], corner[1], corner[2]}, {start, start, end});
  put_triangle(kvx_cmd_buf, {corner[1], corner[2], corner[3]}, {start, end, end});
  set_zbuffer(kvx_cmd_buf, 1);
  post_buffer(kvx_cmd_buf);
}

void draw_target_marker(const Vec4& point, uint32_t colour) {
  const Vec4 p = in_player_frame(point);
  // Points nearer than depth 10, or behind the player, are skipped before the divide.
  if (p.e[2] < 10.0f) return;
  // Focal length 274 about (320, 153): the point (100, 50, 1000) lands at (347, 139), truncated
  // from 347.4 and 139.3.
  const int sx = int(320.0f + 274.0f * p.e[0] / p.e[2]);
  const int sy = int(153.0f - 274.0f * p.e[1] / p.e[2]);
  if (sx < kViewX0 || sx > kViewX1 || sy < kViewY0 || sy > kViewY1) return;
  cvnSetColor(colour);
  draw_box(kvx_cmd_buf, sx - 8, sy - 8, sx + 8, sy + 8);
}

void show_vec3(int x, int y, const char* label, const Vec4& v) {
  draw_text(kvx_cmd_buf, x, y, "%s: %6.2f %6.2f %6.2f", label, double(v.e[0]), double(v.e[1]), double(v.e[2]));
}

void show_vec4(int x, int y, const char* label, const Vec4& v) {
  draw_text(kvx_cmd_buf, x, y, "%s: %6.2f %6.2f %6.2f %6.2f", label, double(v.e[0]), double(v.e[1]),
            double(v.e[2]), double(v.e[3]));
}

int restore_timer_rate() {
  pc::outp(0x43, 0x36);
  pc::outp(0x40, 0);
  pc::outp(0x40, 0);
  // Always returns 0.
  return 0;
}

void draw_world(int& player_destroyed, int& all_destroyed) {
  KvxCmdBuf& buf = kvx_cmd_buf;
  flip_buffers(buf);
  set_clip_rect(buf, kViewX0, kViewY0, kViewX1, kViewY1);
  clear_view(buf);
  const Mat4& camera = world.ships[0].matrix;
  Mat4 inverse, view;
  common::mat_rigid_inverse(camera, inverse);
  // view = projection * inverse(camera) takes world points into clip space; the camera is the
  // player ship's matrix.
  common::mat_mul(projection(), inverse, view);

  for (Shot& shot : world.shots) {
    if (shot.state == kFree) continue;
    color_shot(shot);
    draw_object(shot, view, camera, kViewport);
  }
  for (int j = 0; j < kShipSlots; ++j) {
    Ship& ship = world.ships[size_t(j)];
    // The player (slot 0) is not drawn while flying, only while exploding.
    if (ship.state == kFlying && j > 0) {
      draw_object(ship, view, camera, kViewport);
      Vec4 position;
      draw_target_marker(get_position(ship, position), 0x008000);
    } else if (ship.state == kExploding) {
      // Counts one model frame per call and repeats the last frame once counter reaches
      // kModelFrames - 1. When the count reaches kModelFrames the slot is freed, but its last
      // frame is still drawn this time.
      const int frame = std::min(++ship.counter, kModelFrames - 1);
      if (ship.counter >= kModelFrames) {
        if (j == 0) player_destroyed = 1;
        ship.two_sided = 0;
        ship.hit_points = 0;
        ship.counter = -1;
        ship.state = kFree;
      }
      copy_model(ship, world.sets[size_t(ship.type)][size_t(frame)]);
      draw_object(ship, view, camera, kViewport);
    }
    // Checked after freeing, so an enemy that finishes exploding this frame already counts as
    // gone.
    if (j > 0 && ship.state != kFree) all_destroyed = 0;
  }

  Mat4 to_terrain;
  // The terrain receives the way back from clip space to the world, from which it takes its grid
  // range.
  common::mat_mul(camera, inverse_projection(), to_terrain);
  draw_terrain(world.terrain, to_terrain, view, kViewport);
  cvnSetColor(0x333333);
  // The crosshair box is centred on the view centre (320, 153).
  draw_box(buf, 316, 149, 324, 157);
  post_buffer(buf);

  set_clip_rect(buf, 0, 0, 639, 399);
  // Speed 200 (kMaxPlayerSpeed) fills the speed bar; 20 hit points fill the other bar.
  draw_gauge(world.ships[0].speed * 0.005f, 271, 382, 95, 392);
  draw_gauge(float(world.ships[0].hit_points) * 0.05f, 368, 382, 544, 392);
}

void run_frame(Frame& f) {
  int player_destroyed = 0, all_destroyed = 1;
  if (world.sound) sb_refill();
  Ship& player = world.ships[0];
  // While the player explodes, there are no keys, steering or shots.
  if (player.state != kExploding) {
    read_keys();
    InputState input;
    read_input(f.mouse, input);
    cvnMoveCursor(input.x, input.y);
    const TurnRates t = turn_rates(input, world.relative_mouse);
    if ((input.buttons & 1) && fire_shot(player, nullptr)) play(kChannelPlayerGun, kLaser1);
    Mat4 turned;
    // Turns the player first, then moves it speed units along its new local z.
    common::rotate_xyz(player.matrix, t.pitch, t.yaw, t.roll, turned);
    common::mat_translate_local_xyz(turned, 0, 0, player.speed, player.matrix);
  }
  // Runs after the move, so the player is back at x = z = 0 before anything else is updated or
  // drawn.
  recentre_world();
  squad_update();
  update_shots();
  // Collisions are checked on about one frame in eight, whenever rand's low three bits are zero.
  if ((dos::rand() & 7) == 0) check_collisions();
  draw_world(player_destroyed, all_destroyed);
  mission_states(player_destroyed, all_destroyed);
  while (bios_ticks() == f.last_tick) pc::idle();
  f.last_tick = bios_ticks();
}

void start_game(int argc, char** argv, Frame& frame) {
  reset_world();
  reset_sb_state();
  reset_display_state();
  // Options are read before loading, so /no_sound skips loading the effects and starting the
  // music.
  read_options(argc, argv);

  if (world.sound) {
    dos::printf("Loading sound.\n");
    for (size_t i = 0; i < kEffectFiles.size(); ++i) {
      long size = 0;
      void* data = common::load_file(kEffectFiles[i], &size);
      world.effects[i] = {pc::lin(data), uint32_t(size)};
    }
  }
  dos::printf("Loading terrain.\n");
  common::mat_identity(world.terrain.matrix);
  load_terrain(world.terrain, "exps/surf.srf");
  init_fog_tables();
  dos::printf("Loading 3D models.\n");
  for (int set = 0; set < 3; ++set) load_ship_set(set, kSetNames[size_t(set)]);
  load_shot_set(kSetNames[kShotSet]);

  init_display(kvx_cmd_buf);
  cvnShowCursor(0);
  init_mouse(frame.mouse);
  mouse_set_range(frame.mouse, kViewX0, kViewY0, kViewX1, kViewY1);

  flip_buffers(kvx_cmd_buf);
  // Each title picture is shown, then held for delay(3000).
  for (const char* title : {"exps/title1.cvn", "exps/title2.cvn"}) {
    draw_picture(title);
    flip_buffers(kvx_cmd_buf);
    dos::delay(3000);
  }
  // Drawn into the buffer without a flip.
  draw_picture("exps/cockpit.cvn");

  if (world.sound) {
    sb_init();
    sb_start_music("exps/tool.raw");
  }
  // The pointer stays hidden when steering uses relative motion.
  if (!world.relative_mouse) cvnShowCursor(1);

  // Starting from the current tick makes the first frame wait for the next tick.
  frame.last_tick = bios_ticks();
}

int zephrin_main(int argc, char** argv) {
  Frame frame;
  start_game(argc, argv, frame);
  // Never returns; the game ends only through exit.
  for (;;) run_frame(frame);
}

}  // namespace zephrin
