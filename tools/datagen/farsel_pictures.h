// The tank game's pictures: the sky over the arena, the splash, and the status strip's art (its header,
// digits, small letters and weapon icons), the flat art as 8-bit palettised images.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "formats/image_writer.h"
#include "tools/datagen/canvas.h"

namespace datagen::farsel_pictures {

// Every picture's file stem.
extern const std::array<const char*, 17> kPictures;

// The first row of weapon w's 32-row icon in weapons.bmp (w = 0..8).
inline constexpr std::array<int, 9> kWeaponIconRow = {192, 0, 96, 64, 32, 160, 128, 224, 256};

// The picture drawn.
Canvas picture(const std::string& stem);
// What the file holds: 24-bit for the sky and the splash, 8-bit for the rest.
image_writer::Image image(const std::string& stem);

// A canvas as an 8-bit image, its palette the colours in the order first met (at most 256).
image_writer::Image indexed(const Canvas& c);

}  // namespace datagen::farsel_pictures
