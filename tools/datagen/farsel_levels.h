// The tank game's level content: the type table, shape groups, weapon values, per-kind values, waves,
// enemy groups, worlds and hint strings of basic.mat and central.mat, as tables of the numbers each
// resource body holds. The files are written from these tables by the game's own level-file writer, and
// the tests read the files back against them.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "farsel/level_writer.h"

namespace datagen::farsel_levels {

// One resource as the generator describes it: its rows of numbers (every field of a "bval" row: kind,
// A..K, where I and J take 32 bits in the file), or its strings for "STR#", or nothing for "shap".
struct Resource {
  std::array<char, 4> type;
  int id;
  std::vector<std::vector<int>> rows;
  std::vector<std::string> strings;
};

// The level shapes the set holds as s<id>.ovx, each a "shap" resource of basic.mat.
extern const std::array<int, 26> kLevelShapeIds;

// The flag count of each campaign level 1..8 (the first entries of a world that place flags).
inline constexpr std::array<int, 8> kFlagCounts = {3, 3, 4, 4, 5, 5, 6, 6};
// Every world holds its flag ring first: this many entries.
inline constexpr int kRingEntries = 6;

std::vector<Resource> basic();
std::vector<Resource> central();

// A world's entries {type, a, b, heading}; worlds 1..8.
std::vector<std::vector<int>> world(int id);
// The objects a world puts in the arena on its campaign level: its entries past the flags (a gate's
// three parts count three), the flags' surplus ring crates included.
int world_objects(int world_id, int flag_count);

// The body the file holds for a resource.
farsel::MatrixBody body_of(const Resource& r);
// A file's resources as the writer takes them.
std::vector<farsel::MatrixEntry> entries_of(const std::vector<Resource>& resources);

// The characters the game's stroke font draws.
bool stroke_font_text(const std::string& s);

}  // namespace datagen::farsel_levels
