// The fighting game's binary move file (.qel), little-endian: int32 frame count F, int32 records a frame R,
// then F frames of an int32 frame index and R records of 52 bytes (int32 tag, nine float32 rotation
// elements row by row, three float32 translation elements): 8 + F x (4 + 52 R) bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/move_frames.h"

namespace qel_writer {

// The frames in the order given. Throws std::invalid_argument when the frames do not all hold the same
// number of records.
std::vector<uint8_t> write(std::span<const move_frames::Frame> frames);

}  // namespace qel_writer
