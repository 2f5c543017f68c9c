// The tank game's set, and what its tests need of it.
#pragma once

#include <vector>

namespace datagen {

// A world's entries with `crates` more crates (type 1) on free points of a 100-unit grid, 100 units or more
// from everything the world holds and outside the centre.
std::vector<std::vector<int>> with_crates(std::vector<std::vector<int>> rows, int crates);

}  // namespace datagen
