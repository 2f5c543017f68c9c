// farsel-probe: probes of the tank game's modules on the virtual PC.
//   farsel-probe input [chain]   installs the game's keyboard and tick handlers and prints, with the tick
//                                clock, every change of a key state and every key code queued, until Esc
//                                is queued; "chain" also passes each keyboard interrupt on to the BIOS.
//   farsel-probe view            the game's real start-up (scene, splash, handlers), its pictures, level files,
//                                configuration and templates, then every template and level shape in a ring
//                                round the player's tank, three tanks at headings 0, 90 and 180 beside it, and
//                                the status strip. A key leaves the splash; then the arrows drive, Tab cycles
//                                cockpit, chase, overhead and map, S changes every value of the strip, Esc ends.
//   farsel-probe demo [SECONDS]  the game itself in demo mode for SECONDS of virtual time (600 unless given),
//                                its object table checked every tick; prints what the demonstration did, and
//                                exits 3 with the first failed check.
#include <algorithm>
#include <array>
#include <vector>
#include <cstdlib>
#include <cstring>

#include <cmath>
#include <numbers>

#include "farsel/config_file.h"
#include "farsel/demo_watch.h"
#include "farsel/game_state.h"
#include "farsel/keyboard.h"
#include "farsel/level_file.h"
#include "farsel/objects.h"
#include "farsel/overlay.h"
#include "farsel/startup.h"
#include "orvane/orvane.h"
#include "platform/core/machine.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"

namespace {

int usage() {
  dos::printf("usage: farsel-probe input [chain] | view | demo [SECONDS]\n");
  return 2;
}

int input_probe() {
  using namespace farsel;
  install_handlers();
  tick_clock = 0;
  dos::printf("farsel-probe input: tick, scan states and key codes until Esc\n");
  std::array<int, 128> shown{};
  for (;;) {
    pump_keyboard();
    for (int s = 0; s < 128; ++s)
      if (key_states[size_t(s)] != shown[size_t(s)]) {
        shown[size_t(s)] = key_states[size_t(s)];
        dos::printf("%4d  scan %02Xh  state %d\n", tick_clock, s, shown[size_t(s)]);
      }
    while (key_queue_read != key_queue_write) {
      const int code = get_key();
      if (code >= 32 && code < 127)
        dos::printf("%4d  key %d '%c'\n", tick_clock, code, code);
      else
        dos::printf("%4d  key %d\n", tick_clock, code);
      if (code == 27) {
        remove_handlers();
        dos::printf("farsel-probe input: Esc\n");
        return 0;
      }
    }
    // The states and the queue change only when an interrupt arrives.
    pc::idle();
  }
}

// ---- view ----------------------------------------------------------------------------------------------

constexpr int kEscape = 27, kTab = 9;
constexpr int kUp = 256 + 72, kDown = 256 + 80, kLeft = 256 + 75, kRight = 256 + 77;

int place(farsel::ObjectRecord* templ, float x, float y, float heading, int colour) {
  using namespace farsel;
  const int i = add_object(templ, x, y, 0.0f, heading, colour);
  objects[size_t(i)].active = 1;
  objects[size_t(i)].base_colour = uint8_t(colour);
  place_object(objects[size_t(i)]);
  return i;
}

// The player's tank at the centre, every template and level shape in a ring facing it, and three enemy
// tanks beside it at headings 0, 90 and 180.
void build_arena() {
  using namespace farsel;
  reset_objects();
  object_count = 0;
  participants[0].object = &objects[size_t(place(&templates[kPlayerTank], 0, 0, 0, 32))];
  local_participant = &participants[0];
  std::vector<ObjectRecord*> ring;
  for (ObjectRecord& t : templates)
    if (&t != &templates[kPlayerTank]) ring.push_back(&t);
  std::vector<int> level_ids;
  for (int row = 0; row < kLevelShapeRows; ++row)
    if (level_shapes[size_t(row)].clump) level_ids.push_back(kFirstLevelShape + row);
  const int count = int(ring.size() + level_ids.size());
  for (int k = 0; k < count; ++k) {
    const float a = 360.0f * float(k) / float(count);
    const float r = a * float(std::numbers::pi) / 180.0f;
    const float x = 300.0f * std::cos(r), y = 300.0f * std::sin(r);
    const float facing = degrees(a + 180.0f);
    if (k < int(ring.size())) {
      const int i = place(ring[size_t(k)], x, y, facing, 80);
      if (ring[size_t(k)] == &templates[kFlag]) {
        objects[size_t(i)].kind = 12;
        objects[size_t(i)].base_colour = 160;
        objects[size_t(i)].label = "A";
      }
    } else {
      const int i = place(&templates[kBigBox], x, y, facing, 80);
      set_object_shape(objects[size_t(i)], level_ids[size_t(k) - ring.size()]);
      place_object(objects[size_t(i)]);
    }
  }
  for (int k = 0; k < 3; ++k) place(&templates[kTank], -100.0f + 100.0f * float(k), 80.0f, 90.0f * float(k), 16);
  // The sky is in place from the first frame on (the game's frames set it for the next one).
  OvSetCameraBackdrop(BottomCamera, sky_raster);
}

// Every value the strip shows moves on.
void change_strip_values() {
  using namespace farsel;
  score += 12345;
  damage = std::min(damage + 7, damage_limit);
  ammo = std::max(ammo - 4, 0);
  jump_energy = std::max(jump_energy - 6, 0);
  time_bonus += 300;
  shot_count += 1;
  heavy_weapon = (heavy_weapon + 1) % 9;
  level += 1;
  lives = std::max(lives - 1, 0);
}

// One frame. The view's show flips the screen, and the strip flips it twice (header, then values), so
// each lands in another buffer; a second pass leaves the buffer shown holding this frame's view, header
// and values together.
void draw_frame(float x, float y, float heading) {
  using namespace farsel;
  const float r = heading * float(std::numbers::pi) / 180.0f;
  for (int pass = 0; pass < 2; ++pass) {
    switch (view_mode) {
      case 0: render_view(x, y, 9.0f, heading, 90.0f, 0.0f); break;
      case 1:
        render_view(x - view_distance[1] * std::cos(r), y - view_distance[1] * std::sin(r), 40.0f, heading, 100.0f,
                    0.0f);
        break;
      case 2: render_view(x, y, view_distance[2], 0.0f, 180.0f, 0.0f); break;
      default: draw_overhead_map(); break;
    }
    if (view_mode != 3) show_view(BottomCamera, 0, 0, 640, 318);
    draw_status_strip();
  }
}

int view_probe() {
  using namespace farsel;
  open_log();
  start_display();
  loadup_bitmaps();
  load_matrix("basic.mat");
  read_config();
  load_matrix("central.mat");
  build_objects();
  dos::printf("farsel-probe view: splash shown, a key goes on\n");
  get_key();
  build_arena();
  init_status_values();
  ObjectRecord& tank = *participants[0].object;
  for (;;) {
    draw_frame(tank.x, tank.y, tank.heading);
    dos::printf("farsel-probe view: view %d at %d, %d heading %d\n", view_mode, int(tank.x), int(tank.y),
                int(tank.heading));
    const int key = get_key();
    const float r = tank.heading * float(std::numbers::pi) / 180.0f;
    if (key == kEscape) break;
    if (key == kTab) view_mode = (view_mode + 1) % 4;
    if (key == 's' || key == 'S') change_strip_values();
    if (key == kLeft) tank.heading = degrees(tank.heading + 10.0f);
    if (key == kRight) tank.heading = degrees(tank.heading - 10.0f);
    if (key == kUp || key == kDown) {
      const float step = key == kUp ? 20.0f : -20.0f;
      tank.x += step * std::cos(r);
      tank.y += step * std::sin(r);
    }
    place_object(tank);
  }
  shutdown_game();
  dos::printf("farsel-probe view: %d objects, Esc\n", object_count);
  return 0;
}

int probe_main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "view") == 0) return view_probe();
  if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "demo") == 0) {
    char* end = nullptr;
    const long seconds = argc == 3 ? std::strtol(argv[2], &end, 10) : 600;
    if (argc == 3 && (*end != '\0' || seconds < 1 || seconds > 86400)) return usage();
    return farsel::run_demo(int(seconds));
  }
  if (argc < 2 || argc > 3 || std::strcmp(argv[1], "input") != 0) return usage();
  if (argc == 3) {
    if (std::strcmp(argv[2], "chain") != 0) return usage();
    farsel::chain_keyboard = 1;
  }
  return input_probe();
}

}  // namespace

int main(int argc, char** argv) { return pc::host_main(argc, argv, probe_main); }
