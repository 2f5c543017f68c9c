// The skeleton every scene-library demonstration runs on: the library opened on the KVX device, the
// shape search path, the title and status lines, a camera, a scene and a light, and the input loop
// that turns mouse button changes into press and release events and renders one frame per pass.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "orvane/orvane.h"

namespace demos {

// The mouse buttons in the device's button mask.
inline constexpr uint32_t kLeftButton = 2, kRightButton = 8;
// Shift flags of the BIOS keyboard.
inline constexpr int kShiftLeft = 2, kShiftCtrl = 4;
inline constexpr int kKeyEscape = 27;

// How one demonstration sets up its camera, light and text lines.
struct DemoSetup {
  std::string title;   // at (0, height - 16)
  // When set, gives the title once the library is open (for texts that need the device).
  std::function<std::string()> titleAfterOpen;
  std::string status;  // at (0, height - 8)
  // The view window: `viewWindow` times the aspect ratio of the viewport.
  double viewWindow = 0.4;
  // Rows of the screen below the camera's image (the viewport always leaves 24).
  int32_t cameraMargin = 24;
  bool setBackColour = false;
  std::array<double, 3> backColour{0, 0, 0};
  double tilt = 0;     // degrees, before the move
  double moveZ = 0;    // the camera's move along its own z
  std::array<double, 3> lightDirection{-1, -1, -1};
  double lightBrightness = 1.0;
  // How the start-up messages name the camera, and the light's failure message.
  std::string cameraName = "camera";
  std::string lightError = "Error creating the Orvane(tm) light\n";
};

// The view of the n-body and target-shooting demonstrations: a camera image 17 rows short of the screen,
// a view window of the viewport's shape, a cyan background, the camera 7 back, a light of 1.2 from
// (-0.5, -1, -1).
DemoSetup wide_view_setup(const std::string& title);

// What the skeleton keeps for the running demonstration.
struct Skeleton {
  int32_t width = 0, height = 0;
  uint32_t white = 0, black = 0;
  bool largeMode = false;
  OvCamera* camera = nullptr;
  OvScene* scene = nullptr;
  OvLight* light = nullptr;
  int32_t previousX = 0, previousY = 0;
  uint32_t previousButtons = 0;
};
Skeleton& skeleton();
// Back to the state at program start (tests run several programs in one process).
void reset_skeleton();

// "NAME V<the library's version> Fixed" (or "Float"): the title of the programs that show the version.
std::string version_title(const char* name);
// "NAME (Fixed & Debugging)", "NAME (Fixed Point)", "NAME (Debugging)" or "NAME (Floating Point)" by the
// library's kind.
std::string library_kind(const char* name);

// Start-up; 1, or 0 after its message on the console (the library closed again where it was open).
int demo_start(const char* programPath, const DemoSetup& setup);
// The shape search path for a program path: ".", the program's directory with TEXTURES and SCRIPTS when
// the path holds a backslash, then "SCRIPTS" and "TEXTURES" in front.
int set_demo_shape_path(const char* programPath);
// The next key without waiting: 0 when none; an extended key's code plus 0x80.
int read_key();
// The BIOS shift flags.
int shift_state();
// The BIOS time of day in milliseconds (ticks of 55 ms).
int32_t elapsed_ms();
void draw_text_line(int32_t x, int32_t y, const char* text, uint32_t colour);
// Destroys the scene, the camera and the light's scene membership and closes the library; the
// demonstration's own objects go first through `destroyObjects` when given.
void demo_shutdown(const std::function<void()>& destroyObjects = {});

// Which program's variant of the model loader.
enum class LoaderVariant { Knights, Viewer };
// Reads one model file: its clump, or null after a message at (0, height - 24). An image file becomes a
// flat sprite clump.
OvClump* LoadDemoModel(const char* fileName, LoaderVariant variant);
// The message of the last LoadDemoModel that gave null ("Error opening knight1.ovx"); empty after one that
// read its model. A program that ends over it says it on the console too, where it outlasts the screen.
const std::string& last_model_failure();

// A change of the buttons between two passes.
enum class MouseEvent : uint8_t { LeftPress, LeftRelease, RightPress, RightRelease };
struct Transition {
  std::array<MouseEvent, 2> events{};
  int count = 0;
};
// (buttons AND 0x0A) OR ((previous AND 0x0A) >> 1).
int transition_code(uint32_t previousButtons, uint32_t buttons);
Transition transition_events(int code);

// The demonstration's handlers; an empty one is skipped.
struct DemoHandlers {
  // Null when the objects are made, else the message the console shows once the library is closed.
  std::function<const char*()> setupObjects;
  std::function<void()> destroyObjects;
  // Each pass, after the mouse is read and before its button changes are dispatched.
  std::function<void(int32_t x, int32_t y)> beforeEvents;
  std::function<void(int32_t x, int32_t y, int shift)> leftPress, rightPress;
  std::function<void()> leftRelease, rightRelease;
  std::function<void(int32_t x, int32_t y)> motion;
  std::function<void(int key)> key;
  // One frame: by default render_frame() with no overlay.
  std::function<void()> frame;
};

// Renders the scene into the camera: begin, clear, render, the overlay, end, show.
void render_frame(const std::function<void()>& overlay = {});
// The same through another of the demonstration's cameras.
void render_frame(OvCamera* camera, const std::function<void()>& overlay);
// Reads the mouse through the device: false when the device has no mouse.
bool read_mouse(int32_t& x, int32_t& y, uint32_t& buttons);

// The whole program after start-up: the first key read and dropped, the demonstration's objects, then
// passes until Escape. Returns the exit code (-1 when the objects cannot be made).
int run_demo(const DemoHandlers& handlers);

}  // namespace demos
