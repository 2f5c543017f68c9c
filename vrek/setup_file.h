// The library's setup image: loading kvx.inf, the current board's section and the built-in fall-back.
#pragma once

#include <cstdint>
#include <span>

namespace vrek {

// The current board's section of the setup image; never null once an image is in use (the built-in image
// always has one).
const uint8_t* FindSetupSection();
// Makes the built-in image current, binds its section to the current board (window base, bus transfer code
// 0xFFFF) and returns the image.
const uint8_t* UseDefaultSetup();
// The setup image in use.
std::span<const uint8_t> SetupImage();
bool UsingBuiltinSetup();

}  // namespace vrek
