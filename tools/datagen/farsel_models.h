// The tank game's models: the 15 templates and the 26 level shapes, each one clump built with the scene
// library's modelling calls in world units times the scene scale, base at y 0, facing +z.
#pragma once

#include <string>
#include <vector>

#include "orvane/orvane.h"

namespace datagen::farsel_models {

// Scene units per world unit.
inline constexpr double kScale = 33.0 / 1024.0;

// The templates' file stems in the order the game loads them.
extern const std::vector<std::string> kTemplates;

// Every model's file name (the templates' "<stem>.ovx", then "s<id>.ovx" for each level shape).
std::vector<std::string> model_files();

// The scene library open on the MetaDevice for as long as it lives, so that models carry the materials
// the card draws. One at a time, on a virtual PC.
class Library {
 public:
  Library();  // throws WriteError when the library does not open
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
};

// Builds a model by its file name; null when the name is not one of model_files(). The scene library must
// be open; the caller destroys the clump.
OvClump* build(const std::string& file);

// Writes every model into a DOS directory ("D:\") with the model-script writer.
void write_all(const std::string& dos_dir);

}  // namespace datagen::farsel_models
