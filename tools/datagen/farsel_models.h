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

// Builds a model by its file name; null when the name is not one of model_files(). The scene library must
// be open on the MetaDevice (a render session), so that the models carry the materials the card draws; the
// caller destroys the clump.
OvClump* build(const std::string& file);

// Writes every model into a DOS directory ("D:\") with the model-script writer.
void write_all(const std::string& dos_dir);

}  // namespace datagen::farsel_models
