// A review sheet of the tank game's set: every picture at its size (the small ones enlarged), then every
// model drawn by the scene library from the side and from above, each with its name.
#pragma once

#include <string>
#include <vector>

#include "tools/datagen/canvas.h"

namespace datagen::farsel_review {

struct Sheet {
  Canvas canvas;
  // Per model file, the pixels its side and top views drew.
  struct Drawn {
    std::string file;
    int side, above;
  };
  std::vector<Drawn> models;
};

// The sheet; without `models` (no rendering) only the pictures. Models need a render session.
Sheet sheet(bool models);

}  // namespace datagen::farsel_review
