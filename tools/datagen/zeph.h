// The flight game's data: ship and shot models with their explosions, the terrain, the three full-screen
// pictures and the sounds. Models and the terrain are made as the text forms the game's converters read;
// the set's run converts them to the binary files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/datagen/canvas.h"
#include "tools/datagen/synth.h"

namespace datagen::zeph {

using Vec3 = std::array<double, 3>;

// The model sets: three ship types and the shots, 32 models each (0 intact, 1..31 its explosion).
inline constexpr std::array<const char*, 4> kSets = {"ying", "yang", "yung", "shot"};
inline constexpr int kFrames = 32;

// A model as the text form holds it: every value already as the file keeps it.
struct Model {
  struct Polygon {
    std::array<int, 3> vertex;
    int face_normal;
    std::array<int, 3> corner_normal;
    float d;
    int material;
  };
  std::vector<std::array<float, 4>> vertices, normals;  // w 1 for vertices, 0 for normals
  std::vector<Polygon> polygons;
  std::array<float, 3> min{}, max{};
  std::vector<Rgb> materials;
};

// A set's half-extents (the intact model's symmetric bounds) and its gun points, which lie inside them.
Vec3 half_extents(std::string_view set);
std::vector<Vec3> gun_points(std::string_view set);

// Model `frame` of a set.
Model model(std::string_view set, int frame);
// The converter's text form of a model.
std::string model_text(const Model& m);

// Terrain heights (0..550) and colours, cells[z][x].
struct TerrainCell {
  int height;
  Rgb colour;
};
using TerrainGrid = std::array<std::array<TerrainCell, 32>, 32>;
TerrainGrid terrain();
// The normals of a cell's two triangles from the heights: n1 of (z,x),(z+1,x),(z,x+1), n2 of (z-1,x),
// (z,x-1),(z,x), indices taken modulo 32; unit length, y > 0.
Vec3 terrain_normal(const TerrainGrid& grid, int z, int x, int which);
std::string terrain_text(const TerrainGrid& grid);

// The pictures, 640 x 400: "title1", "title2", "cockpit". The 3D viewport they frame is x 8..632, y 16..289.
inline constexpr std::array<const char*, 3> kPictures = {"title1", "title2", "cockpit"};
inline constexpr int kViewX0 = 8, kViewY0 = 16, kViewX1 = 632, kViewY1 = 289;
Canvas picture(std::string_view name);

// The sounds at 22222 Hz: laser1, laser2, exploson, hithi, hitlo and the music, tool.
inline constexpr std::array<const char*, 6> kSounds = {"laser1", "laser2", "exploson", "hithi", "hitlo", "tool"};
inline constexpr int kRate = 22222;
synth::Recipe sound(std::string_view name);

}  // namespace datagen::zeph
