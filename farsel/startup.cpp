// Start-up and shutdown of the tank game, its log file and the small routines the whole game uses.
#include "farsel/startup.h"

#include <cmath>
#include <cstdarg>
#include <numbers>

#include "farsel/fatal_exit.h"
#include "farsel/game_state.h"
#include "farsel/keyboard.h"
#include "farsel/load_values.h"
#include "farsel/objects.h"
#include "farsel/overlay.h"
#include "orvane/orvane.h"
#include "platform/pc.h"
#include "sound/snd.h"

namespace farsel {

dos::FILE* log_file = nullptr;

namespace {

// A relative name, so the log lands in whatever directory is current when it is opened.
constexpr const char* kLogName = "errfile";
constexpr uint32_t kBiosKeyboardFlags = 0x417;  // and 0x418 beside it

// Set once the sound library has been started, so that every way out shuts it down again.
int sound_started = 0;
FARSEL_LOAD_VALUES(log_file, sound_started);

// A failure inside the scene's set-up: the caller has released what its step made; the sound library
// goes too, then the message and exit code 1.
[[noreturn]] void startup_failure(const char* message) {
  if (sound_started || sound_ready) SndShutdown();
  sound_started = sound_ready = 0;
  dos::printf("%s", message);
  dos::exit(1);
}

void destroy_cameras() {
  if (TopCamera) OvDestroyCamera(TopCamera);
  if (BottomCamera) OvDestroyCamera(BottomCamera);
  TopCamera = BottomCamera = nullptr;
}

// Creates a camera over the full screen width; on failure closes the library and ends the program.
OvCamera* create_camera(int height, const char* no_memory, const char* other) {
  OvCamera* camera = OvCreateCamera(640, height, nullptr);
  if (!camera) {
    // Read right after the failed create, before any clean-up call runs, to choose which of the
    // two messages is printed.
    const bool out_of_memory = OvGetError() == OvErrNoMemory;
    destroy_cameras();
    OvClose();
    startup_failure(out_of_memory ? no_memory : other);
  }
  return camera;
}

// For TopCamera (height 82) the view window comes out as 0.5 by 0.0640625, and for BottomCamera
// (318) as 0.5 by 0.2484375.
void configure_camera(OvCamera* camera, int y, int height) {
  OvSetCameraViewport(camera, 0, y, 640, height);
  OvSetCameraNearClipping(camera, 0.05);
  OvSetCameraBackColor(camera, 0.0, 0.0, 0.0);
  // Half the viewport's height over its width.
  OvSetCameraViewwindow(camera, 0.5, 0.5 * height / 640.0);
}

// The tick clock as the ground's waves read it.
double ground_time() { return double(tick_clock); }

void beep(int count) {
  // 1193182 / 3000 truncates to 397, so the tone is near 3005 Hz; the divisor goes to PIT channel
  // 2 low byte first, and bits 0 and 1 of port 0x61 switch the speaker on and off.
  constexpr uint16_t kDivisor = uint16_t(1193182 / 3000);
  for (int i = 0; i < count; ++i) {
    pc::outp(0x43, 0xB6);
    pc::outp(0x42, uint8_t(kDivisor & 0xFF));
    pc::outp(0x42, uint8_t(kDivisor >> 8));
    pc::outp(0x61, uint8_t(pc::inp(0x61) | 0x03));
    wait_ticks(3);
    pc::outp(0x61, uint8_t(pc::inp(0x61) & ~0x03));
    // Gaps fall only between beeps; after the last beep the 10-tick pause below follows instead.
    if (i + 1 < count) wait_ticks(1);
  }
  wait_ticks(10);
}

}  // namespace

void open_log() {
  // Opening with "w" empties any earlier log; if the open fails, nothing is created.
  if (dos::FILE* f = dos::fopen(kLogName, "w")) dos::fclose(f);
}

void log_message(const char* format, ...) {
  // Reopened in append mode for each message; if it cannot be opened, the message is dropped.
  log_file = dos::fopen(kLogName, "a");
  if (!log_file) return;
  va_list ap;
  va_start(ap, format);
  dos::vfprintf(log_file, format, ap);
  va_end(ap);
  dos::fclose(log_file);
  log_file = nullptr;
}

void start_display() {
  setup_scene();
  for (OvCamera* camera : {TopCamera, BottomCamera}) {
    OvBeginCameraUpdate(camera);
    OvClearCameraViewport(camera);
    OvEndCameraUpdate(camera);
  }
  show_quellix();
  // The keyboard state starts from nothing held and no lock on; the BIOS is asked once whether a key waits.
  pc::poke<uint8_t>(kBiosKeyboardFlags, 0);
  pc::poke<uint8_t>(kBiosKeyboardFlags + 1, 0);
  pc::Regs r;
  r.eax = 0x0100;
  pc::int86(0x16, r);
  install_handlers();
  reset_key_queue();
}

void mark_sound_started() { sound_started = 1; }

void setup_scene() {
  // Installed before anything is opened, so it is in place for every later step.
  fatal_release = shutdown_game;
  OvOpenOption options[] = {{OvOptionWidth, 640}, {OvOptionHeight, 400}, {OvOptionDepth, 16}};
  if (!OvOpen("KVX", nullptr, 3, options)) {
    OvGetError();
    startup_failure("Unable to open KVX graphics libraries.\n");
  }
  OvDeviceControl(OvCtlSetDrawFlag, 1, nullptr);
  OvSetShapePath(".", 2);

  // The two cameras stack down the 400-line screen: 82 lines from y 0, then 318 lines from y 82.
  TopCamera = create_camera(82, "Insufficient memory to create TopCamera.\n", "Error creating TopCamera.\n");
  configure_camera(TopCamera, 0, 82);
  BottomCamera =
      create_camera(318, "Insufficient memory to create BottomCamera.\n", "Error creating BottomCamera.\n");
  configure_camera(BottomCamera, 82, 318);

  sky_raster = OvReadRaster("sky.bmp", 2);
  if (!sky_raster) {
    destroy_cameras();
    OvClose();
    startup_failure("Error loading the sky.\n");
  }
  OvSetCameraBackdropViewport(BottomCamera, 0, 126, 640, 66);
  OvSetCameraBackdropOffset(BottomCamera, 0, 0);

  game_scene = OvCreateScene();
  if (!game_scene) {
    destroy_cameras();
    OvClose();
    startup_failure("Error creating the scene\n");
  }
  sun_light = OvCreateLight(1, -71, -153, -192, 1.0);
  if (!sun_light) {
    // The scene already exists at this point, so it is destroyed and its pointer cleared along
    // with the cameras.
    OvDestroyScene(game_scene);
    game_scene = nullptr;
    destroy_cameras();
    OvClose();
    startup_failure("Error creating the light.\n");
  }
  OvAddLightToScene(game_scene, sun_light);
  build_ground();
}

void show_quellix() {
  OvRaster* eyes = OvReadRaster("eyes.bmp", 2);
  if (!eyes) fatal_exit("show_quellix: Could not load eyes.bmp.\n");
  OvBeginCameraUpdate(BottomCamera);
  put_picture(eyes, 70, 128);
  OvEndCameraUpdate(BottomCamera);
  show_view(BottomCamera, 0, 0, 640, 318);
  OvDestroyRaster(eyes);
}

void shutdown_game() {
  if (game_scene) OvDestroyScene(game_scene);
  game_scene = nullptr;
  ground_clump = nullptr;
  sun_light = nullptr;
  if (TopCamera) OvDestroyCamera(TopCamera);
  TopCamera = nullptr;
  if (BottomCamera) {
    if (OvRaster* backdrop = OvGetCameraBackdrop(BottomCamera)) {
      OvDestroyRaster(backdrop);
      // Keeps sky_raster from pointing at the raster just destroyed when that raster served as the
      // backdrop.
      if (backdrop == sky_raster) sky_raster = nullptr;
      OvSetCameraBackdrop(BottomCamera, nullptr);
    }
    OvDestroyCamera(BottomCamera);
    BottomCamera = nullptr;
  }
  OvClose();
  // Rasters, clumps and templates went with the library.
  sky_raster = nullptr;
  forget_library_objects();
  if (sound_ready || sound_started) SndShutdown();
  sound_ready = sound_started = 0;
  if (handlers_installed) remove_handlers();
}

void show_view(OvCamera* camera, int x, int y, int width, int height) {
  OvDamageCameraRect(camera, x, y, width, height);
  OvShowCameraImage(camera, nullptr);
}

// Index 0 gives -33, 11 gives 0 and 22 gives 33: 22 steps of 3 units each.
float ground_coordinate(int index) { return float(index) / 22.0f * 66.0f - 33.0f; }

void ground_height(float x, float* height, float z) {
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  // The height repeats every 50 ticks and every 20 units in x, and every 35 ticks and 15 units in
  // z; at t 0 with x = z = 0 it is ground_amplitude - 2.
  const double t = ground_time();
  *height = float(std::cos(kTwoPi * (t / 50.0 + x / 20.0)) * std::cos(kTwoPi * (t / 35.0 + z / 15.0)) *
                      ground_amplitude -
                  2.0);
}

void build_ground() {
  OvModelBegin();
  OvClumpBegin();
  OvModelAddHint(4);
  OvModelSurface(0.34, 0.64, 1.0);
  OvModelColor(0.0, 1.0, 1.0);
  OvModelOpacity(1.0);
  OvModelGeometrySampling(3);
  OvModelLightSampling(2);
  // Vertices go in row by row (z outer, x inner), 529 in all, so vertex i * 23 + j + 1 is row i,
  // column j, as ground_vertex gives.
  for (int i = 0; i < kGroundSide; ++i)
    for (int j = 0; j < kGroundSide; ++j) {
      const float x = ground_coordinate(j), z = ground_coordinate(i);
      float y = 0.0f;
      ground_height(x, &y, z);
      OvModelVertex(x, y, z);
    }
  for (int i = 0; i < kGroundSide - 1; ++i)
    for (int j = 0; j < kGroundSide - 1; ++j) {
      // d + 1 is vertex (i, j), d + 2 is (i, j + 1), d + 24 is (i + 1, j) and d + 25 is (i + 1, j
      // + 1): two triangles per cell over 22 x 22 cells, 968 in all.
      const int d = i * kGroundSide + j;
      OvModelTriangle(d + 1, d + 24, d + 25);
      OvModelTriangle(d + 1, d + 25, d + 2);
    }
  OvClumpEnd(&ground_clump);
  OvModelEnd();
  if (!ground_clump) fatal_exit("Error: Could not load ground.\n");
}

void animate_ground() {
  if (!ground_clump) return;
  for (int i = 0; i < kGroundSide; ++i)
    for (int j = 0; j < kGroundSide; ++j) {
      OvVector v{ground_coordinate(j), 0.0f, ground_coordinate(i)};
      ground_height(v.x, &v.y, v.z);
      OvSetClumpVertex(ground_clump, ground_vertex(i, j), &v);
    }
}

float degrees(float angle) {
  // One step counter serves both loops, so an angle about 200 × 360 = 72000 degrees out of range
  // ends the program; -1000 reaches 440 after four additions, then 80 after one subtraction.
  int steps = 0;
  // NaN compares false both ways and so also runs into the step limit.
  while (!(angle > 360.0f)) {
    if (++steps > 200) fatal_exit("Overflow in degrees().\n");
    angle += 360.0f;
  }
  while (!(angle < 360.0f)) {
    if (++steps > 200) fatal_exit("Overflow in degrees().\n");
    angle -= 360.0f;
  }
  return angle;
}

// An n below 1 returns 0 instead of taking a remainder by zero or by a negative number.
int random_below(int n) { return n < 1 ? 0 : dos::rand() % n; }

void beep1() { beep(1); }
void beep2() { beep(2); }
void beep3() { beep(3); }
void beep4() { beep(4); }
void beep5() { beep(5); }
void beep6() { beep(6); }

int largest_free_block() {
  uint32_t base = 0, found = 0;
  // A binary search for the size: each allocation of base + step that succeeds keeps step in base,
  // so the answer has 64-byte resolution, tops out at 0x7FFFFC0 and is 0 when even 64 bytes fail.
  for (uint32_t step = 0x4000000; step >= 64; step /= 2) {
    if (void* block = dos::malloc(base + step)) {
      dos::free(block);
      found = base + step;
      base += step;
    }
  }
  return int(found);
}

}  // namespace farsel
