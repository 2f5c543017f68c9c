// The flight game's 3D objects and terrain: the model and terrain files, and their drawing into the game's
// packet buffer (transformation into clip space, lighting, culling, clipping, projection, fog).
//
// The data files: binary models and the terrain (both read under the name with ".3ds"), and
// the two converters that make them from text. Images (.cvn) and raw sounds are loaded whole with
// common::load_file: an image is int32 width, int32 height (the low 16 bits of each count), then its pixels
// row by row in the display mode's own format; a sound is unsigned 8-bit mono at 22222 Hz with no header.
//
// All numbers in the files are little-endian; floats are 32-bit IEEE.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/matrix.h"
#include "platform/dos/dos.h"

namespace zephrin {

using common::Mat4;
using common::Vec4;

inline constexpr int GRID_SIZE = 32;    // terrain cells across and deep
inline constexpr int GRID_SCALE = 1000;  // world units a cell

// A triangle as the model file holds it (36 bytes): the plane is face normal . p + D = 0.
struct R3Polygon {
  std::array<int32_t, 3> vertex;
  int32_t face_normal;
  std::array<int32_t, 3> corner_normal;  // one per corner, for lighting
  float d;
  int32_t material;
};
static_assert(sizeof(R3Polygon) == 36);

struct R3Material {
  uint8_t red, green, blue;
};
static_assert(sizeof(R3Material) == 3);

// A loaded model. The arrays live on the DOS heap, owned by the model for the rest of the program.
struct R3Model {
  int32_t vertex_count = 0, normal_count = 0, polygon_count = 0, material_count = 0;
  std::span<Vec4> vertices;
  std::span<Vec4> normals;
  std::span<R3Polygon> polygons;
  std::span<R3Material> materials;
  // The bounding box's corners from the file's minimum and maximum (see load_model); corner 4 is the
  // maximum, which is also the hit box's half-extent.
  std::array<Vec4, 8> corners{};
};

// One terrain cell (48 bytes, as in the file): the height at its corner (x * 1000, z * 1000), its colour
// 0..255 and the normals of its two triangles.
struct TerrainCell {
  int32_t height;
  int32_t red, green, blue;
  Vec4 n1, n2;
};
static_assert(sizeof(TerrainCell) == 48);

struct Terrain {
  Mat4 matrix{};  // identity at load and at each level start; the world wrap moves its translation
  std::array<std::array<TerrainCell, GRID_SIZE>, GRID_SIZE> cells{};  // cells[z][x]
};

// The file both loaders and both converters open: everything from the last '.' replaced with ".3ds", or
// ".3ds" appended when the name has no '.'.
std::string model_file_name(std::string_view name);

// A binary model. A file that does not open: perror and exit code 1. A short file, a count the file cannot
// hold, or an index outside its array stops the program through assert_failed.
void load_model(R3Model& model, const char* name);
// A binary terrain into the cells; the matrix is left as it is. Failures as for load_model; a file of
// another grid size or scale is the GRID assertion.
void load_terrain(Terrain& terrain, const char* name);

// The text forms into the binary files under the ".3ds" name. The model's and the terrain's fields are
// working storage; what counts is the file written.
void convert_model_text(R3Model& model, const char* name);
void convert_terrain_text(Terrain& terrain, const char* name);

// The next line (at most size - 1 characters) that does not begin with '#' or ';', or nullptr at the end.
char* read_text_line(char* line, int size, dos::FILE* file);
// Four floats "%f %f %f %f" into v; fewer stop the program ("cnt == 4").
Vec4& parse_vec4(const char* line, Vec4& v);

// ---- Drawing ---------------------------------------------------------------------------------------------
//
// Clip space: a point is inside when kNearZ <= z <= 1, -z <= x <= z and -z <= y <= z. The game's view
// matrix maps eye depth 20000 to z 1.

inline constexpr float kNearZ = 0.0001525902189669642f;  // 10 / 65535: depth 10 on the card

// Outcode bits.
inline constexpr int kOutLeft = 0x01, kOutTop = 0x02, kOutRight = 0x04, kOutBottom = 0x08, kOutNear = 0x10,
                     kOutFar = 0x20;

// What the drawing reads of a ship or a shot.
struct R3Object {
  R3Model model;
  Mat4 matrix{};
  int two_sided = 0;  // bit 0: back faces are drawn too
  std::array<float, 3> colour{255, 255, 255};
};

// A vertex in clip space with its colour (0..255) and outcode.
struct ClipVertex {
  Vec4 p;
  std::array<float, 3> c{};
  int outcode = 0;
};

// Screen centre and half sizes of the 3D view.
struct Viewport {
  int cx, cy, half_width, half_height;
};

// The light, in each model's own coordinates; the fog colour on the 0..255 scale (the sky of clear_view).
inline constexpr std::array<float, 3> kLight = {0.57735f, 0.57735f, 0.57735f};
inline constexpr std::array<float, 3> kFogColour = {15.3f, 0.0f, 40.8f};
// Vertices a clip stage holds: a triangle clipped by all six planes reaches nine.
inline constexpr int kClipVertices = 16;

// Fog by depth d: index 255 d + 128, 0 below d = 0, (d)^2 up to d = 1, 1 above.
void init_fog_tables();
const std::array<float, 512>& fog_table();
// The fog factor of clip-space depth d (its index kept inside the table).
float fog_factor(float d);

int clip_outcode(const Vec4& p);
// Against a box of half extents e about the origin (the shots' hit test).
int box_outcode(const Vec4& p, const Vec4& e);

// view = projection * inverse camera; camera = the viewer's matrix (column 3 its position).
void draw_object(const R3Object& object, const Mat4& view, const Mat4& camera, const Viewport& viewport);
void draw_terrain(const Terrain& terrain, const Mat4& inverse_view, const Mat4& view, const Viewport& viewport);
// The first and last grid point (x, z) draw_terrain takes, for an eye and the clip-to-terrain matrix.
struct TerrainRange {
  int x0, x1, z0, z1;
};
TerrainRange terrain_range(const Terrain& terrain, const Mat4& inverse_view);
// Height at world (x, z), bilinear between the four cells round it, the grid repeating every 32 cells;
// with `normal` also the blended, normalised first normals.
float terrain_height(const Terrain& terrain, float x, float z, Vec4* normal);

void clip_triangle(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c, const Viewport& viewport);
void project_triangle(const std::array<ClipVertex, 3>& vertices, const Viewport& viewport);
void lerp_vertex(const ClipVertex& p, const ClipVertex& q, float t, ClipVertex& out);

}  // namespace zephrin
