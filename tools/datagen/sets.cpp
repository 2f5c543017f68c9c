/*
 * Registers the data sets: all_sets builds the list once on its first call and keeps it in a
 * function-local static. find_set and fixture_names only read that list, so the pointers find_set
 * returns stay valid for the rest of the program.
 */
#include "tools/datagen/sets.h"

#include <algorithm>

namespace datagen {

const std::vector<DataSet>& all_sets() {
  // The order of this list is the order a full run writes the sets.
  static const std::vector<DataSet> sets = {
      dravik_set(),
      dravik2_set(),
      mordane_set(),
      zephrin_set(),
      demos_set(),
      farsel_set(),
  };
  return sets;
}

const DataSet* find_set(const std::string& name) {
  for (const DataSet& s : all_sets())
    if (s.name == name) return &s;
  return nullptr;
}

std::vector<std::string> fixture_names() {
  std::vector<std::string> names;
  for (const DataSet& s : all_sets())
    for (const FixtureDef& f : s.fixtures)
      if (std::find(names.begin(), names.end(), f.name) == names.end()) names.push_back(f.name);
  return names;
}

}  // namespace datagen
