// The flight game's data files: binary models and the terrain (both read under the name with ".3ds"), and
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

}  // namespace zephrin
