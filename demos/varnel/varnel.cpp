// The model viewer's state, loader, status line, prompt and handlers.
#include "demos/varnel/varnel.h"

#include <array>
#include <cstdio>

#include "platform/dos/dos.h"

namespace varnel {

namespace {

using demos::draw_text_line;
using demos::skeleton;

constexpr char kBlank40[] = "                                        ";
constexpr char kBlank32[] = "                                ";
// File names typed at the prompt stop at 25 characters; further printable keys are read but
// neither echoed nor stored.
constexpr size_t kNameLimit = 25;
constexpr int kKeyEnter = 13, kKeyBackspace = 8;

void hideCursor() { OvDeviceControl(OvCtlHideCursor, 0, nullptr); }

// The status line's top row, 8 pixels above the bottom edge: on a 400-row screen, 392.
int32_t statusY() { return skeleton().height - 8; }

// A status text after a blank line, the cursor hidden first.
void showStatus(const char* text) {
  hideCursor();
  draw_text_line(0, statusY(), kBlank40, skeleton().white);
  draw_text_line(0, statusY(), text, skeleton().white);
}

// Reads one of the main camera's direction vectors through the given getter, starting from a zero
// vector.
OvVector cameraVector(OvCamera* (*get)(OvCamera*, float*)) {
  float v[3] = {0, 0, 0};
  get(skeleton().camera, v);
  return {v[0], v[1], v[2]};
}

// The clump moved by (dx, dy, dz) in its parent's frame.
void translateClump(OvClump* clump, double dx, double dy, double dz) {
  // If the matrix cannot be created the clump stays where it is.
  OvMatrix* m = OvCreateMatrix();
  if (!m) return;
  OvTranslateMatrix(m, dx, dy, dz, OvReplace);
  OvTransformClump(clump, m, OvPostconcat);
  OvDestroyMatrix(m);
}

// A model that fails to load is skipped, so nothing null reaches the scene.
void loadAndAdd(const char* name) {
  if (OvClump* c = demos::LoadDemoModel(name, demos::LoaderVariant::Viewer))
    OvAddClumpToScene(skeleton().scene, c);
}

}  // namespace

Viewer& viewer() {
  static Viewer v;
  return v;
}

void reset_viewer() { viewer() = Viewer{}; }

demos::DemoSetup viewer_setup() {
  demos::DemoSetup s;
  s.title = demos::version_title("Orvane(tm)");
  s.viewWindow = 0.6;
  s.setBackColour = true;
  s.backColour = {0.0, 0.0, 0.3};
  s.tilt = 0.0;
  s.moveZ = -7.0;
  return s;
}

// Both modifiers together mean destroy, so that case is tested before either alone; Shift drags in
// the view plane, Ctrl drags in depth, and no modifier rotates.
int left_press_mode(int shift) {
  const bool shifted = shift & demos::kShiftLeft, ctrl = shift & demos::kShiftCtrl;
  if (shifted && ctrl) return kDestroy;
  if (shifted) return kModeDrag;
  if (ctrl) return kModeDragDepth;
  return kModeRotate;
}

int right_press_mode(int shift) {
  // Ctrl is tested first, so Ctrl with Shift gives the light mode rather than tilt.
  if (shift & demos::kShiftCtrl) return kModeLight;
  if (shift & demos::kShiftLeft) return kModeTilt;
  return kModeOrbit;
}

int LoadModels(int argc, char** argv) {
  // argv[0] is the program itself, so models start at index 1; failed loads are skipped and the
  // result is 1 in every case.
  for (int i = 1; i < argc; ++i) loadAndAdd(argv[i]);
  return 1;
}

void ShowClumpInfo() {
  Viewer& v = viewer();
  hideCursor();
  // Only 32 columns are blanked before the counts are written; with nothing selected the line
  // stays blank.
  draw_text_line(0, statusY(), kBlank32, skeleton().white);
  if (!v.selected) return;
  std::array<char, 48> text{};
  std::snprintf(text.data(), text.size(), "%d polygons, %d vertices", int(OvGetClumpNumPolygons(v.selected)),
                int(OvGetClumpNumVertices(v.selected)));
  draw_text_line(0, statusY(), text.data(), skeleton().white);
}

std::string read_file_name() {
  const uint32_t white = skeleton().white;
  const int32_t y = statusY();
  hideCursor();
  draw_text_line(0, y, kBlank40, white);
  draw_text_line(0, y, "Filename :  @", white);
  std::string name;
  // Keys are read until Enter: characters 33 to 126 are appended (space is not), Backspace removes
  // the last one, and every other key is ignored. The '@' marks the cursor cell.
  for (int key = demos::read_key(); key != kKeyEnter; key = demos::read_key()) {
    // X of the next character cell: the prompt "Filename :  " is 12 cells of 8 pixels, 96; after
    // three characters the cell is at 120.
    const int32_t at = 96 + 8 * int32_t(name.size());
    if (key >= 33 && key <= 126) {
      if (name.size() >= kNameLimit) continue;
      const char cell[2] = {char(key), 0};
      draw_text_line(at, y, cell, white);
      draw_text_line(at + 8, y, "@", white);
      name.push_back(char(key));
    } else if (key == kKeyBackspace && !name.empty()) {
      name.pop_back();
      // at - 8 is the cell of the removed character: the marker moves back into it and its old
      // cell is blanked.
      draw_text_line(at - 8, y, "@ ", white);
    }
  }
  return name;
}

void left_press(int32_t x, int32_t y, int shift) {
  Viewer& v = viewer();
  // Any left press stops the free spin that frame() keeps running after a rotate drag.
  v.spinning = false;
  // A press in the bottom 16 rows (y > 384 on a 400-row screen) opens the file-name prompt instead
  // of picking.
  if (y > skeleton().height - 16) {
    const std::string name = read_file_name();
    if (!name.empty()) loadAndAdd(name.c_str());
  } else {
    OvPickResult pick{};
    OvPickScene(skeleton().scene, x, y, skeleton().camera, &pick);
    // Only a pick of kind 1 with a clump counts as a hit; anything else drops the selection and
    // mode.
    if (pick.kind != 1 || !pick.clump) {
      v.mode = kModeNone;
      v.selected = nullptr;
      showStatus("Stop Clump Rotation");
    } else {
      const int mode = left_press_mode(shift);
      if (mode == kDestroy) {
        // The selection may hang below the destroyed clump: it goes in every case.
        OvDestroyClump(pick.clump);
        v.mode = kModeNone;
        v.selected = nullptr;
        showStatus("Destroy Clump");
      } else {
        v.selected = pick.clump;
        v.mode = mode;
        showStatus(mode == kModeDrag ? "Drag Clump" : mode == kModeDragDepth ? "Drag Clump in Z" : "Rotate Clump");
      }
    }
  }
  // The press point becomes the origin of the first motion delta only when a drag mode is active.
  if (v.mode != kModeNone) {
    v.lastX = x;
    v.lastY = y;
  }
  ShowClumpInfo();
}

void right_press(int32_t x, int32_t y, int shift) {
  Viewer& v = viewer();
  v.mode = right_press_mode(shift);
  showStatus(v.mode == kModeLight ? "Pan Light" : v.mode == kModeTilt ? "Tilt Camera" : "Pan and Zoom Camera");
  v.lastX = x;
  v.lastY = y;
}

void release(bool left) {
  viewer().mode = kModeNone;
  hideCursor();
  draw_text_line(0, statusY(), kBlank40, skeleton().white);
  // The viewer's status text is empty: the left release puts it back.
  if (left) draw_text_line(0, statusY(), "", skeleton().white);
}

void motion(int32_t x, int32_t y) {
  Viewer& v = viewer();
  OvCamera* camera = skeleton().camera;
  const double dx = x - v.lastX, dy = y - v.lastY;
  switch (v.mode) {
    // The pivot offset and tilt are undone, the pan applied, then both redone, so the camera turns
    // about a point v.pivot ahead; 10 pixels up (dy = -10) adds 1 to the pivot distance.
    case kModeOrbit:
      OvMoveCamera(camera, 0, 0, -v.pivot);
      OvTiltCamera(camera, -v.tilt);
      OvPanCamera(camera, -dx);
      v.pivot += -dy * 0.1;
      OvTiltCamera(camera, v.tilt);
      OvMoveCamera(camera, 0, 0, v.pivot);
      break;
    case kModeTilt:
      OvMoveCamera(camera, 0, 0, -v.pivot);
      OvTiltCamera(camera, -v.tilt);
      v.tilt += -dy;
      OvTiltCamera(camera, v.tilt);
      OvMoveCamera(camera, 0, 0, v.pivot);
      break;
    case kModeRotate: {
      if (!v.selected || !v.spin) break;
      const OvVector up = cameraVector(OvGetCameraLookUp), right = cameraVector(OvGetCameraLookRight);
      // The spin matrix is rebuilt from this delta alone and stays in v.spin, so frame() can keep
      // repeating the last step after release.
      OvRotateMatrix(v.spin, up.x, up.y, up.z, dx, OvReplace);
      OvRotateMatrix(v.spin, right.x, right.y, right.z, dy, OvPostconcat);
      OvTransformClumpJoint(v.selected, v.spin, OvPostconcat);
      v.spinning = true;
      break;
    }
    case kModeDrag: {
      if (!v.selected) break;
      const OvVector up = cameraVector(OvGetCameraLookUp), right = cameraVector(OvGetCameraLookRight);
      // 0.02 units per pixel along the camera's right and up vectors; dy is negated because screen
      // y grows downward. A 50-pixel move right shifts the clump 1 unit.
      const double a = dx * 0.02, b = -dy * 0.02;
      translateClump(v.selected, right.x * a + up.x * b, right.y * a + up.y * b, right.z * a + up.z * b);
      break;
    }
    case kModeDragDepth: {
      if (!v.selected) break;
      OvVector at = cameraVector(OvGetCameraLookAt);
      // The view direction is taken into the parent's frame through the inverse of the parent's
      // LTM, since translateClump works in that frame; without a parent, or if inversion fails,
      // the camera's vector is used unchanged.
      if (OvClump* parent = OvGetClumpParent(v.selected)) {
        OvMatrix* ltm = OvCreateMatrix();
        OvMatrix* inverse = OvCreateMatrix();
        if (ltm && inverse && OvGetClumpLTM(parent, ltm) && OvInvertMatrix(ltm, inverse))
          OvTransformVector(&at, inverse);
        OvDestroyMatrix(ltm);
        OvDestroyMatrix(inverse);
      }
      const double d = -dy * 0.02;
      translateClump(v.selected, at.x * d, at.y * d, at.z * d);
      break;
    }
    case kModeLight: {
      OvMatrix* m = OvCreateMatrix();
      if (!m) break;
      OvRotateMatrix(m, 0, 1, 0, -dx, OvReplace);
      OvRotateMatrix(m, 1, 0, 0, -dy, OvPostconcat);
      OvTransformLight(skeleton().light, m);
      OvDestroyMatrix(m);
      break;
    }
    default: break;
  }
  // Updated for every motion, whatever the mode, so each delta is measured from the previous
  // event.
  v.lastX = x;
  v.lastY = y;
}

void frame() {
  Viewer& v = viewer();
  // Repeats the last rotation step each frame while idle; every 128 frames the joint matrix is
  // orthonormalized so the accumulated products stay a pure rotation.
  if (v.selected && v.spinning && v.mode == kModeNone && v.spin) {
    OvTransformClumpJoint(v.selected, v.spin, OvPostconcat);
    if (++v.spinCount % 128 == 0) {
      OvMatrix* joint = OvCreateMatrix();
      if (joint && OvGetClumpJointMatrix(v.selected, joint)) {
        OvOrthonormalizeMatrix(joint, joint);
        OvTransformClumpJoint(v.selected, joint, OvReplace);
      }
      OvDestroyMatrix(joint);
    }
  }
  OvForAllTextures(OvNextTextureFrame);
  const demos::Skeleton& s = skeleton();
  // The bottom 24 rows, holding the status text, are left out of the damaged area.
  OvDamageCameraRect(s.camera, 0, 0, s.width, s.height - 24);
  demos::render_frame();
  ShowClumpInfo();
}

void destroy_objects() {
  Viewer& v = viewer();
  // Only the spin matrix is owned here; the selected clump belongs to the scene and is just
  // forgotten.
  if (v.spin) OvDestroyMatrix(v.spin);
  v.spin = nullptr;
  v.selected = nullptr;
}

const char* setup_objects(int argc, char** argv) {
  Viewer& v = viewer();
  v.spin = OvCreateMatrix();
  // Only a failure to create the spin matrix aborts setup; models that fail to load do not.
  if (!v.spin) return "Error creating the Orvane(tm) matrix\n";
  LoadModels(argc, argv);
  return nullptr;
}

int varnel_main(int argc, char** argv) {
  demos::reset_skeleton();
  reset_viewer();
  if (!demos::demo_start(argc > 0 ? argv[0] : "", viewer_setup())) return -1;
  demos::DemoHandlers h;
  // argc and argv are captured by value for the later setup call.
  h.setupObjects = [argc, argv] { return setup_objects(argc, argv); };
  h.destroyObjects = destroy_objects;
  h.leftPress = left_press;
  h.rightPress = right_press;
  h.leftRelease = [] { release(true); };
  h.rightRelease = [] { release(false); };
  h.motion = motion;
  h.frame = frame;
  return demos::run_demo(h);
}

}  // namespace varnel
