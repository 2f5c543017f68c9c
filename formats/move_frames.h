// The keyframes of one move of one fighter, as the move files hold them: frames by index, each with one
// record per body part: its tag and its local matrix (a rotation row by row, then the translation, points
// being row vectors).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace move_frames {

struct Record {
  int32_t tag;
  std::array<float, 9> rotation;  // rows 0..2 of the matrix
  std::array<float, 3> translation;
};

struct Frame {
  int32_t index;
  std::vector<Record> records;
};

}  // namespace move_frames
