// The animation script (.ovv) of the self-running build and the knight demonstration: for each frame a line
// "frame N", then one line "transform TAG m00 m01 m02 m10 m11 m12 m20 m21 m22 tx ty tz" a record, the
// reals in "%.6f". No comments. Lines end in "\n" (the DOS run time writes them as CR LF).
#pragma once

#include <span>
#include <string>

#include "formats/move_frames.h"

namespace ovv_writer {

std::string write(std::span<const move_frames::Frame> frames);

}  // namespace ovv_writer
