// The data sets the generator writes. Each set names the host folders it fills and the DOS drive each is
// mounted as while it is written, and a writer that runs as a program on a headless virtual PC with those
// drives. A program's set is registered once, in sets.cpp; its broken variants (fixtures) with it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace datagen {

// What a set's writer is asked for.
struct SetContext {
  bool no_render = false;  // the fighters in the pictures as 2D silhouettes, not renders of their models
};

// A folder below the output folder and the drive it is while the set is written ("dravik-cd" as D:).
struct SetFolder {
  std::string name;
  char drive;
};

// A variant of a set with one change, made in a run of its own over the written set: it reads what it
// changes from the set's files, so that the set written afresh or copied from an earlier run gives the
// same variant.
struct FixtureDef {
  std::string name;
  std::function<void()> apply;
};

struct DataSet {
  std::string name;
  std::vector<SetFolder> folders;
  std::function<void(const SetContext&)> write;
  std::vector<FixtureDef> fixtures;
};

// Every set, in the order a full run writes them.
const std::vector<DataSet>& all_sets();
const DataSet* find_set(const std::string& name);
// The name of every fixture, once, in the order of the sets: a fixture that changes several sets (the
// fighting games' shared model change) is registered with each of them under the one name.
std::vector<std::string> fixture_names();

// The sets of each program, defined beside their content.
DataSet dravik_set();
DataSet dravik2_set();
DataSet mordane_set();
DataSet zephrin_set();
DataSet demos_set();
DataSet farsel_set();

}  // namespace datagen
