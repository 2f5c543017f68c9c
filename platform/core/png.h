// Writes a frame as an 8-bit RGB PNG file.
#pragma once

#include <string>

#include "platform/core/display.h"

namespace pc {

// False when the file cannot be written or the frame is empty/inconsistent.
bool write_png(const std::string& path, const Frame& frame);

}  // namespace pc
