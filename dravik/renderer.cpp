// The renderer: the scene library on the card, the data-path file and shape path, the objects that live
// for the whole run, and the small display routines the rest of the game draws with.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/data_path_ini.h"
#include "dravik/program.h"
#include "dravik/sound_wrapper.h"
#include "orvane/orvane.h"
#include "platform/dos/dos.h"

namespace dravik {

// The one Renderer the game draws with; StartRenderer fills it and CloseRenderer empties it again.
Renderer renderer;

namespace {

// Loader lines are cut to this many characters, and cleared with as many blanks.
constexpr size_t kModelLine = 40;

// The program cannot go on without what failed: what exists is given back, and it ends with -1.
[[noreturn]] void RendererFails(const char* message) {
  dos::printf("%s", message);
  // Effect samples are freed before StopSound because both return at once when sound is off, and
  // StopSound turns it off; in the other order the effect buffers would never be freed.
  FreeEffectSamples();
  StopSound();
  dos::exit(-1);
}

// The device packs the three components into its own pixel value; DrawTextLine hands that value
// back unchanged.
uint32_t PackColour(float r, float g, float b) {
  float rgb[3] = {r, g, b};
  return uint32_t(OvDeviceControl(OvCtlPackColor, 0, rgb));
}

// If the data-path file cannot be read, game.data_dirs keep what they held and the shape path is
// left untouched.
void ReadDataPaths(const char* program_path, int lines) {
  const std::string ini = common::dataPathFileName(program_path ? program_path : "");
  common::DataPathIni read;
  if (!common::readDataPathFile(ini.c_str(), lines, read)) return;
  for (size_t i = 0; i < kDataDirs; ++i) {
    auto& dir = game.data_dirs[i];
    // Zero-filling first and copying at most size-1 characters keeps every directory terminated,
    // even when a line read is longer.
    dir.fill(0);
    std::strncpy(dir.data(), read.dirs[i].data(), dir.size() - 1);
  }
  OvSetShapePath(".", 1);
  // Models, pictures, platforms and movies are shapes; an empty or unread line adds nothing to the search.
  for (DataDir d : {kModelsDir, kPicturesDir, kPlatformsDir, kMoviesDir})
    if (*DataDirectory(d)) OvSetShapePath(DataDirectory(d), 3);
}

// SetRed and SetBlue set both colour and ambient 0.6 on one polygon, and give the polygon back as
// the per-polygon callback.
OvPolygon* SetRed(OvPolygon* p) {
  OvSetPolygonColor(p, 1, 0, 0);
  OvSetPolygonAmbient(p, 0.6);
  return p;
}
OvPolygon* SetBlue(OvPolygon* p) {
  OvSetPolygonColor(p, 0, 0, 1);
  OvSetPolygonAmbient(p, 0.6);
  return p;
}
// These change only the colour and keep the polygon's ambient, returning whatever
// OvSetPolygonColor returns.
OvPolygon* ColourRed(OvPolygon* p) { return OvSetPolygonColor(p, 1, 0, 0); }
OvPolygon* ColourGreen(OvPolygon* p) { return OvSetPolygonColor(p, 0, 1, 0); }

}  // namespace

// Returns 0 only when the device does not open; any later failure undoes what was made and ends
// the program through RendererFails. Data paths are read before any model is loaded, so LoadModel
// searches the shape path they set. Returns 1 once everything exists.
int StartRenderer(const char* program_path, const RendererBuild& build) {
  Renderer& r = renderer;
  r.build = &build;
  OvOpenOption options[] = {{OvOptionWidth, 640}, {OvOptionHeight, 400}, {OvOptionDepth, 16}};
  if (!OvOpen("KVX", nullptr, 3, options)) {
    dos::printf("%s", build.open_failure);
    return 0;
  }
  // 640 by 400 at depth 16 is only asked for; the real size is read back here and used for the
  // camera, backdrop and text row.
  OvDeviceInfo(OvInfoScreenHeight, &r.height);
  OvDeviceInfo(OvInfoScreenWidth, &r.width);
  if (build.draws_text) r.text_colour = PackColour(1.0f, 1.0f, 1.0f);
  ReadDataPaths(program_path, build.data_lines);

  r.camera = OvCreateCamera(r.width, r.height, nullptr);
  if (!r.camera) {
    // The error is read before OvClose so that it still describes the camera's creation.
    const bool short_of_memory = OvGetError() == OvErrNoMemory;
    OvClose();
    RendererFails(short_of_memory ? "Insufficient memory to create the Orvane(tm) camera\n"
                                  : "Error creating the Orvane(tm) camera\n");
  }
  OvSetCameraViewport(r.camera, 0, 0, r.width, r.height);
  OvSetCameraBackColor(r.camera, 0, 0, 0);
  // Camera and light both stand at z = 3, the camera looking down -z toward the origin with +y up.
  OvSetCameraPosition(r.camera, 0, 0, 3);
  OvSetCameraLookAt(r.camera, 0, 0, -1);
  OvSetCameraLookUp(r.camera, 0, 1, 0);
  OvSetCameraViewwindow(r.camera, 1.0, 0.75);

  r.scene = OvCreateScene();
  if (!r.scene) {
    OvDestroyCamera(r.camera);
    r.camera = nullptr;
    OvClose();
    RendererFails("Error creating the Orvane(tm) scene\n");
  }
  r.light = OvCreateLight(OvLightPoint, 0, 0, 3.0, 0.5);
  // Failing either to create the light or to add it to the scene ends the same way, with
  // everything torn down in reverse order of creation.
  if (!r.light || !OvAddLightToScene(r.scene, r.light)) {
    if (r.light) OvDestroyLight(r.light);
    r.light = nullptr;
    OvDestroyScene(r.scene);
    OvDestroyCamera(r.camera);
    r.scene = nullptr;
    r.camera = nullptr;
    OvClose();
    RendererFails("Error creating the Orvane(tm) light\n");
  }
  // game.light is the same light; CloseRenderer clears both.
  game.light = r.light;

  if (build.menu_models) {
    // Models are loaded only if not already held; a failed load leaves the pointer null and shows
    // its message.
    if (!r.menu_pointer) r.menu_pointer = LoadModel("pointer.ovx");
    if (!r.selection_pointer) r.selection_pointer = LoadModel("happy.ovx");
  }
  // Tags are capped at kPoolTags, and a pool_tags of zero or less creates none; each slot of
  // r.pools gets one new pool per tag.
  for (int tag = 0; tag < std::min(build.pool_tags, kPoolTags); ++tag)
    for (auto& slot : r.pools) slot[size_t(tag)] = NewKeyframePool();
  r.started = true;
  return 1;
}

// Each object is destroyed only if held and then set to null, before OvClose shuts the library.
void CloseRenderer() {
  Renderer& r = renderer;
  // The library's own objects go back while it is open: pools, pointers, the backdrop, the scratch matrix.
  for (auto& slot : r.pools)
    for (auto& pool : slot) pool.reset();
  for (OvClump** pointer : {&r.menu_pointer, &r.selection_pointer}) {
    if (*pointer) OvDestroyClump(*pointer);
    *pointer = nullptr;
  }
  if (r.camera) {
    if (OvRaster* backdrop = OvGetCameraBackdrop(r.camera)) {
      OvSetCameraBackdrop(r.camera, nullptr);
      OvDestroyRaster(backdrop);
    }
  }
  if (r.scratch) OvDestroyMatrix(r.scratch);
  r.scratch = nullptr;
  if (r.scene) OvDestroyScene(r.scene);
  if (r.camera) OvDestroyCamera(r.camera);
  r.scene = nullptr;
  r.camera = nullptr;
  r.light = nullptr;
  game.light = nullptr;
  OvClose();
  r.started = false;
}

// Uses the flags of the build that StartRenderer stored, so it must not be called before
// StartRenderer.
void SetBackdrop(const char* name) { SetBackdrop(name, renderer.build->backdrop_flags); }

void SetBackdrop(const char* name, int32_t flags) {
  Renderer& r = renderer;
  if (!r.camera) return;
  // Detached before it goes, so that no frame draws a freed picture.
  if (OvRaster* old = OvGetCameraBackdrop(r.camera)) {
    OvSetCameraBackdrop(r.camera, nullptr);
    OvDestroyRaster(old);
  }
  if (OvRaster* picture = OvReadRaster(name, flags)) {
    OvSetCameraBackdrop(r.camera, picture);
    OvSetCameraBackdropViewport(r.camera, 0, 0, r.width, r.height);
    OvSetCameraBackdropOffset(r.camera, 0, 0);
  } else {
    // A picture that fails to read leaves no backdrop and a plain black background.
    OvSetCameraBackColor(r.camera, 0, 0, 0);
  }
}

// One device call per character, x moving 8 pixels each time with y fixed and no wrapping; "ab" at
// x = 0 draws at 0 and 8. Casting through uint8_t keeps codes above 127 positive.
void DrawTextLine(int32_t x, int32_t y, const char* text, uint32_t colour) {
  if (!renderer.build->draws_text) return;
  for (const char* c = text; *c; ++c, x += 8) {
    int32_t block[4] = {x, y, int32_t(uint8_t(*c)), int32_t(colour)};
    OvDeviceControl(OvCtlDrawChar, 0, block);
  }
}

OvClump* LoadModel(const char* name) {
  if (OvClump* c = OvReadShape(name)) return c;
  const int32_t error = OvGetError();
  // The array of 41 chars cuts the message to 40 characters, the width that the blank line clears.
  std::array<char, kModelLine + 1> message{};
  if (error == OvErrNoMemory)
    std::snprintf(message.data(), message.size(), "Insufficient memory : %s", name);
  else
    std::snprintf(message.data(), message.size(), "Error in file %s <%i>", name, int(error));
  const std::string blank(kModelLine, ' ');
  // The 40 blanks wipe any earlier message first; with a height of 400 both lines go to y = 376.
  DrawTextLine(0, renderer.height - 24, blank.c_str(), renderer.text_colour);
  DrawTextLine(0, renderer.height - 24, message.data(), renderer.text_colour);
  return nullptr;
}

// Each call flips the phase and draws the other of two 12-character strings on the loading row;
// the trailing blanks cover what the longer one left.
void ToggleLoadingSign() {
  renderer.loading_phase = !renderer.loading_phase;
  DrawTextLine(0, renderer.height - 24, renderer.loading_phase ? "Qel         " : "os          ",
               renderer.text_colour);
}

// A null clump is ignored; the red and blue versions touch only that clump's polygons.
void PaintClumpRed(OvClump* clump) {
  if (clump) OvForAllPolygonsInClump(clump, SetRed);
}
void PaintClumpBlue(OvClump* clump) {
  if (clump) OvForAllPolygonsInClump(clump, SetBlue);
}
void PaintPointerRed(OvClump* clump) {
  // The pointer versions walk every clump in the hierarchy and change colour only.
  if (clump) OvForAllClumpsInHierarchy(clump, [](OvClump* c) { return OvForAllPolygonsInClump(c, ColourRed); });
}
void PaintPointerGreen(OvClump* clump) {
  if (clump) OvForAllClumpsInHierarchy(clump, [](OvClump* c) { return OvForAllPolygonsInClump(c, ColourGreen); });
}

void DrawFrame() {
  Renderer& r = renderer;
  if (!r.camera) return;
  // Clear, render and end happen inside the camera update; only then is the image shown.
  OvBeginCameraUpdate(r.camera);
  OvClearCameraViewport(r.camera);
  OvRenderScene(r.scene);
  OvEndCameraUpdate(r.camera);
  OvShowCameraImage(r.camera, nullptr);
}

}  // namespace dravik
