/*
 * Looks up a song stem in a fixed table of tempo, tonic, mode, program list and a flag, and builds
 * the composer's score from the matching row, named after the stem with ".xmi" added. A stem not
 * in the table throws invalid_argument.
 */
#include "tools/datagen/fighter_songs.h"

#include <stdexcept>
#include <string>

namespace datagen::fighter_songs {

using composer::Mode;

composer::SongScore score(std::string_view stem) {
  struct Row {
    const char* stem;
    int bpm, tonic;
    Mode mode;
    std::vector<int> programs;
    bool a_only;
  };
  static const Row rows[] = {
      {"choose", 120, 60, Mode::Major, {81, 89, 38}, false},  {"atheme", 100, 57, Mode::Minor, {77, 116}, false},
      {"btheme", 144, 64, Mode::Minor, {30, 33}, false},      {"htheme", 100, 62, Mode::Dorian, {48, 0}, false},
      {"stheme", 120, 55, Mode::Mixolydian, {36, 61}, false}, {"mgrnd", 144, 60, Mode::Minor, {44, 47}, true},
  };
  for (const Row& r : rows)
    if (stem == r.stem) return {std::string(r.stem) + ".xmi", r.bpm, r.tonic, r.mode, r.programs, r.a_only};
  throw std::invalid_argument("fighter songs: no song " + std::string(stem));
}

}  // namespace datagen::fighter_songs
