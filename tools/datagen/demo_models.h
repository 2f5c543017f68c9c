// The demonstrations' data: the target models (one clump each, written as model scripts by the scene
// library's own writer) and the animated texture image.
#pragma once

#include <array>
#include <string>

#include "formats/image_writer.h"

namespace datagen::demo_models {

// The targets, by file stem, in the order they are written.
inline constexpr std::array<const char*, 8> kTargets = {"banana", "ball",  "c",        "table",
                                                        "slab",   "torus", "lampshad", "dummy"};

// Writes every target as DIR\STEM.ovx; the library must be closed (the writer opens it on the null
// device and closes it again). Throws WriteError naming the file that failed.
void write_targets(const std::string& dos_dir);

// The texture image: 8-bit, 128 x 256, two frames of 128 x 128 stacked: a white "1" on red, a white "2"
// on blue.
image_writer::Image frames_image();

}  // namespace datagen::demo_models
