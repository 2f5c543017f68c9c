#include "tools/datagen/sets.h"

namespace datagen {

const std::vector<DataSet>& all_sets() {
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

}  // namespace datagen
