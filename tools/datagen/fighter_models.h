// The fighting games' models, built with the scene library's modelling calls while the library is open on
// the MetaDevice (a render::Session): the four fighters in two costumes on the common skeleton, the arenas'
// platforms, the point star and the two menu pointers. The caller owns each clump it gets.
#pragma once

#include <array>
#include <string>

#include "orvane/orvane.h"

namespace datagen::fighter_models {

inline constexpr std::array<char, 4> kLetters = {'a', 's', 'b', 'h'};

// A fighter in the guard (its own first frame of standing) on the skeleton of pose.h: the untagged root,
// the untagged mount lifted by the fighter's lift, the 23 tagged parts. Costume 1 or 2.
OvClump* fighter(char letter, int costume);
// An arena's platform ('a', 's', 'b', 'h'), or with letter '0' the plain one.
OvClump* platform(char letter);
OvClump* star();
OvClump* pointer();
OvClump* happy();

// Writes a model script through the DOS run time; throws WriteError naming the file on a failure.
void write_model(const std::string& dos_path, OvClump* clump);

}  // namespace datagen::fighter_models
