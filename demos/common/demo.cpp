// The demonstrations' skeleton: start-up, console and BIOS input, text lines, the model loader and the
// input loop.
#include "demos/common/demo.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "platform/pc.h"

namespace demos {

namespace {

// Printed by either failed open, before any library object exists.
constexpr char kOpenFailed[] = "Unable to access orvane!!\n";
// Loader messages are formatted into a buffer that holds 40 characters.
constexpr size_t kMessageLength = 40;

// Opens the KVX device at the given size with a depth of 16. The result is true when OvOpen
// returns nonzero.
bool openKvx(int32_t width, int32_t height) {
  OvOpenOption options[] = {{OvOptionWidth, width}, {OvOptionHeight, height}, {OvOptionDepth, 16}};
  return OvOpen("KVX", nullptr, 3, options) != 0;
}

// The device packs the float triple into its own pixel value, which draw_text_line then passes as
// the colour.
uint32_t packColour(float r, float g, float b) {
  float rgb[3] = {r, g, b};
  return uint32_t(OvDeviceControl(OvCtlPackColor, 0, rgb));
}

// The start-up failures after the open: the library is closed so the console shows the text.
int failStart(const char* message) {
  // Returns 0 so that each caller can hand back failStart's result as demo_start's failure.
  OvClose();
  dos::printf("%s", message);
  return 0;
}

}  // namespace

// Info item 1 fills the version text into the zeroed 64-character buffer. A nonzero item 5 picks "
// Fixed" over " Float".
std::string version_title(const char* name) {
  std::array<char, 64> version{};
  int32_t fixed = 0;
  OvGetLibraryInfo(1, version.data());
  OvGetLibraryInfo(5, &fixed);
  return std::string(name) + " V" + version.data() + (fixed ? " Fixed" : " Float");
}

// The two flags choose one of four suffixes, with debugging checked inside each fixed or float
// branch.
std::string library_kind(const char* name) {
  int32_t fixed = 0, debugging = 0;
  OvGetLibraryInfo(5, &fixed);
  OvGetLibraryInfo(6, &debugging);
  const char* kind = fixed ? (debugging ? " (Fixed & Debugging)" : " (Fixed Point)")
                           : (debugging ? " (Debugging)" : " (Floating Point)");
  return std::string(name) + kind;
}

DemoSetup wide_view_setup(const std::string& title) {
  DemoSetup s;
  s.title = title;
  s.viewWindow = 1.0;
  s.cameraMargin = 17;
  s.setBackColour = true;
  s.backColour = {0.0, 0.8, 0.8};
  s.moveZ = -7.0;
  s.lightDirection = {-0.5, -1, -1};
  s.lightBrightness = 1.2;
  return s;
}

// A function-local static gives one Skeleton for the process, made on the first call.
Skeleton& skeleton() {
  static Skeleton s;
  return s;
}

// Assigns a default Skeleton. The raw pointers are only overwritten; the objects they referred to
// are not destroyed.
void reset_skeleton() { skeleton() = Skeleton{}; }

// Mode 2 puts an entry in front of the path and mode 3 at its end. For "C:\KVXDEMO\VARNEL.EXE" the
// result is "TEXTURES;SCRIPTS;.;C:\KVXDEMO\TEXTURES;C:\KVXDEMO\SCRIPTS". The &= makes one zero
// result turn the whole result zero.
int set_demo_shape_path(const char* programPath) {
  int ok = OvSetShapePath(".", 2);
  // The directory keeps its trailing backslash, so "C:\VARNEL.EXE" gives "C:\" and then
  // "C:\TEXTURES".
  if (const char* slash = std::strrchr(programPath, '\\')) {
    const std::string directory(programPath, size_t(slash - programPath) + 1);
    ok &= OvSetShapePath((directory + "TEXTURES").c_str(), 3);
    ok &= OvSetShapePath((directory + "SCRIPTS").c_str(), 3);
  }
  ok &= OvSetShapePath("SCRIPTS", 2);
  ok &= OvSetShapePath("TEXTURES", 2);
  return ok;
}

int demo_start(const char* programPath, const DemoSetup& setup) {
  Skeleton& s = skeleton();
  if (!openKvx(640, 400)) {
    dos::printf("%s", kOpenFailed);
    return 0;
  }
  int32_t freeLines = 0;
  // The 800 by 600 mode is tried only when the query succeeds and reports more than 460 free
  // offscreen lines. If that reopen fails, the library stays closed.
  if (OvDeviceInfo(OvInfoOffscreenHeight, &freeLines) && freeLines > 460) {
    OvClose();
    if (!openKvx(800, 600)) {
      dos::printf("%s", kOpenFailed);
      return 0;
    }
    s.largeMode = true;
  }
  // A null path becomes "", which has no backslash, so only the relative entries are set.
  set_demo_shape_path(programPath ? programPath : "");
  OvDeviceInfo(OvInfoScreenWidth, &s.width);
  OvDeviceInfo(OvInfoScreenHeight, &s.height);
  s.white = packColour(1.0f, 1.0f, 1.0f);
  s.black = packColour(0.0f, 0.0f, 0.0f);
  const std::string title = setup.titleAfterOpen ? setup.titleAfterOpen() : setup.title;
  draw_text_line(0, s.height - 16, title.c_str(), s.white);
  draw_text_line(0, s.height - 8, setup.status.c_str(), s.white);

  // The viewport ends 24 rows short, leaving room for the three 8-pixel text rows at height - 24,
  // - 16 and - 8.
  const int32_t w = s.width, h = s.height - 24;
  // The camera's image height uses cameraMargin rather than 24. At 400 rows the wide view's margin
  // of 17 gives a 383-row image and a 376-row viewport.
  s.camera = OvCreateCamera(w, s.height - setup.cameraMargin, nullptr);
  if (!s.camera) {
    const std::string message = (OvGetError() == OvErrNoMemory ? "Insufficient memory to create the Orvane(tm) "
                                                                : "Error creating the Orvane(tm) ") +
                                setup.cameraName + "\n";
    return failStart(message.c_str());
  }
  OvSetCameraViewport(s.camera, 0, 0, w, h);
  OvSetCameraBackdropViewport(s.camera, 0, 0, w, h);
  if (setup.setBackColour)
    OvSetCameraBackColor(s.camera, setup.backColour[0], setup.backColour[1], setup.backColour[2]);
  if (setup.tilt != 0) OvTiltCamera(s.camera, setup.tilt);
  if (setup.moveZ != 0) OvMoveCamera(s.camera, 0, 0, setup.moveZ);
  // The longer side of the viewport gets k and the other side its share. For 640 by 376 with k =
  // 0.4 the window is 0.4 by 0.235.
  const double k = setup.viewWindow;
  if (w < h)
    OvSetCameraViewwindow(s.camera, double(w) / h * k, k);
  else
    OvSetCameraViewwindow(s.camera, k, double(h) / w * k);

  s.scene = OvCreateScene();
  // Objects made so far are destroyed in reverse order before failStart closes the library. The
  // pointers are reset so the skeleton holds none of them.
  if (!s.scene) {
    OvDestroyCamera(s.camera);
    s.camera = nullptr;
    return failStart("Error creating the Orvane(tm) scene\n");
  }
  const auto& d = setup.lightDirection;
  s.light = OvCreateLight(OvLightDirectional, d[0], d[1], d[2], setup.lightBrightness);
  if (!s.light || !OvAddLightToScene(s.scene, s.light)) {
    if (s.light) OvDestroyLight(s.light);
    OvDestroyScene(s.scene);
    OvDestroyCamera(s.camera);
    s.light = nullptr;
    s.scene = nullptr;
    s.camera = nullptr;
    return failStart(setup.lightError.c_str());
  }
  return 1;
}

int read_key() {
  pc::Regs r;
  r.eax = 0x0600;
  r.edx = 0xFF;
  pc::int86(0x21, r);
  // A set zero flag means no key was waiting.
  if (r.zf()) return 0;
  if (r.al() != 0) return r.al();
  // A zero character marks an extended key, whose code comes from a second read. A second code of
  // 0x48 is returned as 0xC8, and an empty second read gives 0x80.
  pc::Regs e;
  e.eax = 0x0600;
  e.edx = 0xFF;
  pc::int86(0x21, e);
  return (e.zf() ? 0 : e.al()) + 0x80;
}

int shift_state() {
  pc::Regs r;
  r.eax = 0x0200;
  pc::int86(0x16, r);
  return r.al();
}

int32_t elapsed_ms() {
  pc::Regs r;
  r.eax = 0;
  pc::int86(0x1A, r);
  // The tick count in CX:DX is joined into 32 bits and scaled by 55. For example, 18 ticks give
  // 990 ms.
  return int32_t((uint32_t(r.cx()) << 16 | r.dx()) * 55u);
}

void draw_text_line(int32_t x, int32_t y, const char* text, uint32_t colour) {
  for (const char* c = text; *c; ++c, x += 8) {
    // Each character is drawn 8 pixels right of the last. It is passed as an unsigned byte so that
    // codes above 127 stay positive.
    int32_t block[4] = {x, y, int32_t(uint8_t(*c)), int32_t(colour)};
    OvDeviceControl(OvCtlDrawChar, 0, block);
  }
}

void demo_shutdown(const std::function<void()>& destroyObjects) {
  Skeleton& s = skeleton();
  // The demonstration's objects go first, while the scene and camera they may use still exist. The
  // light is only forgotten here.
  if (destroyObjects) destroyObjects();
  if (s.scene) OvDestroyScene(s.scene);
  if (s.camera) OvDestroyCamera(s.camera);
  s.scene = nullptr;
  s.camera = nullptr;
  s.light = nullptr;
  OvClose();
}

namespace {
std::string g_model_failure;  // the loader's message about the last model it could not read
}  // namespace

const std::string& last_model_failure() { return g_model_failure; }

OvClump* LoadDemoModel(const char* fileName, LoaderVariant variant) {
  const Skeleton& s = skeleton();
  // Cleared at the start, so a successful load leaves last_model_failure empty.
  g_model_failure.clear();
  // The blank covers 34 cells for Knights and 40 for Viewer.
  const char* blank = variant == LoaderVariant::Knights ? "                                  "
                                                        : "                                        ";
  const int32_t y = s.height - 24;
  draw_text_line(0, y, blank, s.white);
  draw_text_line(0, y, "Loading File...", s.white);
  // Knights replaces "Loading File..." with its credit line, while Viewer just blanks it.
  auto loaded = [&](OvClump* c) {
    if (variant == LoaderVariant::Knights) {
      draw_text_line(0, y, blank, s.white);
      draw_text_line(0, y, "Models and motion by Ostrane Inc.", s.white);
    } else {
      draw_text_line(0, y, blank, s.white);
    }
    return c;
  };
  if (OvClump* c = OvReadShape(fileName)) return loaded(c);

  // 41 bytes hold 40 characters plus the terminator. A 300-character name therefore shows "Error
  // opening " followed by its first 26 characters.
  std::array<char, kMessageLength + 1> message{};
  const int32_t error = OvGetError();
  switch (error) {
    case OvErrNoMemory:
      std::snprintf(message.data(), message.size(), "Insufficient memory : %s", fileName);
      break;
    case OvErrUnknownKeyword:
    case OvErrScriptRead:
    case OvErrReadFailed:
    case OvErrFileNotOnPath:
    // The read errors fall back to loading the file as a texture, so an image becomes a one-square
    // sprite clump.
    case OvErrCannotOpenFile: {
      if (OvTexture* texture = OvGetTexture(fileName)) {
        if (OvClump* sprite = OvCreateSpriteClump(texture)) return loaded(sprite);
        const char* name = OvGetTextureName(texture);
        // The message uses the texture's name, such as "FRAMES", not the file name.
        std::snprintf(message.data(), message.size(), "Error texture->decal clump  %s", name ? name : "");
        break;
      }
      // The error is read again because OvGetTexture's failure chooses the message, not the first
      // read's.
      const int32_t again = OvGetError();
      if (again == OvErrNoMemory)
        std::snprintf(message.data(), message.size(), "No mem for texture %s", fileName);
      else if (again == OvErrFileNotOnPath || again == OvErrCannotOpenFile)
        std::snprintf(message.data(), message.size(), "Error opening %s", fileName);
      else
        std::snprintf(message.data(), message.size(), "Error reading file %s", fileName);
      break;
    }
    default:
      // Any other error shows its number, for example "<24>" for a polygon naming a missing
      // vertex.
      std::snprintf(message.data(), message.size(), "Error in file %s <%i>", fileName, int(error));
      break;
  }
  draw_text_line(0, y, blank, s.white);
  draw_text_line(0, y, message.data(), s.white);
  g_model_failure = message.data();
  return nullptr;
}

int transition_code(uint32_t previousButtons, uint32_t buttons) {
  // Bits 1 and 3 hold the current left and right buttons, and bits 0 and 2 the previous ones.
  // Right held before and left held now gives 2 | 4 = 6.
  return int((buttons & 0x0A) | ((previousButtons & 0x0A) >> 1));
}

Transition transition_events(int code) {
  using E = MouseEvent;
  // Where both buttons change, a release comes before a press. Two presses or two releases give
  // right first: 6 is RightRelease then LeftPress, and 10 is RightPress then LeftPress.
  switch (code & 15) {
    case 1:
    case 13: return {{E::LeftRelease}, 1};
    case 4:
    case 7: return {{E::RightRelease}, 1};
    case 5: return {{E::RightRelease, E::LeftRelease}, 2};
    case 2:
    case 14: return {{E::LeftPress}, 1};
    case 6: return {{E::RightRelease, E::LeftPress}, 2};
    case 8:
    case 11: return {{E::RightPress}, 1};
    case 9: return {{E::LeftRelease, E::RightPress}, 2};
    case 10: return {{E::RightPress, E::LeftPress}, 2};
    // These codes have no change of either button.
    default: return {};  // 0, 3, 12, 15
  }
}

void render_frame(const std::function<void()>& overlay) { render_frame(skeleton().camera, overlay); }

void render_frame(OvCamera* camera, const std::function<void()>& overlay) {
  OvBeginCameraUpdate(camera);
  OvClearCameraViewport(camera);
  OvRenderScene(skeleton().scene);
  // The overlay draws after the scene and inside the update, so it lands in the same image.
  if (overlay) overlay();
  OvEndCameraUpdate(camera);
  OvShowCameraImage(camera, nullptr);
}

bool read_mouse(int32_t& x, int32_t& y, uint32_t& buttons) {
  int32_t block[3] = {0, 0, 0};
  // On failure the outputs are left untouched. run_demo presets them to the last pass, so a device
  // without a mouse yields no button events and no motion.
  if (!OvDeviceControl(OvCtlReadMouse, 0, block)) return false;
  x = block[0];
  y = block[1];
  buttons = uint32_t(block[2]);
  return true;
}

int run_demo(const DemoHandlers& h) {
  Skeleton& s = skeleton();
  read_key();  // a key typed before the start is dropped
  if (h.setupObjects) {
    // The objects are destroyed and the library closed before the message is printed, so it stays
    // on the console.
    if (const char* failure = h.setupObjects()) {
      demo_shutdown(h.destroyObjects);
      dos::printf("%s", failure);
      return -1;
    }
  }
  // The starting buttons become the previous state, so a button already held at start gives no
  // press.
  read_mouse(s.previousX, s.previousY, s.previousButtons);
  // The pass that reads Escape still runs in full, so the key handler gets 27 and a frame is drawn
  // before the loop ends.
  for (int key = 0; key != kKeyEscape;) {
    int32_t x = s.previousX, y = s.previousY;
    uint32_t buttons = s.previousButtons;
    read_mouse(x, y, buttons);
    key = read_key();
    const int shift = shift_state();
    if (h.beforeEvents) h.beforeEvents(x, y);
    const Transition t = transition_events(transition_code(s.previousButtons, buttons));
    for (int i = 0; i < t.count; ++i) {
      switch (t.events[size_t(i)]) {
        case MouseEvent::LeftPress:
          if (h.leftPress) h.leftPress(x, y, shift);
          break;
        case MouseEvent::LeftRelease:
          if (h.leftRelease) h.leftRelease();
          break;
        case MouseEvent::RightPress:
          if (h.rightPress) h.rightPress(x, y, shift);
          break;
        case MouseEvent::RightRelease:
          if (h.rightRelease) h.rightRelease();
          break;
      }
    }
    // Motion comes after the button events. A press handler that records x and y, as CameraDrag
    // does, then sees zero deltas in the same pass.
    if ((x != s.previousX || y != s.previousY) && h.motion) h.motion(x, y);
    if (key != 0 && h.key) h.key(key);
    if (h.frame)
      h.frame();
    else
      render_frame();
    // The previous state advances only at the end of the pass, after all handlers have compared
    // against it.
    s.previousX = x;
    s.previousY = y;
    s.previousButtons = buttons;
  }
  demo_shutdown(h.destroyObjects);
  return 0;
}

}  // namespace demos
