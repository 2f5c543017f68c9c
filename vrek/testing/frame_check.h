// Reference-board frame tests: a clip list for the RC, and the frame compared with a test's own model
// (the shown picture pixel for pixel, written as a PNG beside the tests, then every byte of video memory).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/png.h"
#include "vrek/testing/kvx_frame.h"
#include "vrek/testing/packet_list.h"

namespace vrek::test {

inline std::string frameOutputPath(const std::string& name) {
  std::filesystem::path dir = std::filesystem::current_path() / "vrek_test_output";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// Gives `rc` a clip list of `rects` (inclusive device pixels, each with x0, y0, x1, y1) bounded by the
// width x height screen.
template <class Rect>
void setClipRects(uint32_t rc, const std::vector<Rect>& rects, int width, int height) {
  ASSERT_EQ(setClipList(rc, rects, width, height), 1);
}

// `Model` has `shown(x, y)` (the pixel the scan-out should give) and `vram` (every byte of the card's
// memory); `pngName` names the picture written for a person to look at.
template <class Model>
void expectBoardShowsModel(pc::Machine& m, const RefFrameBoard& board, const Model& model, int width, int height,
                           const std::string& pngName) {
  const pc::Frame frame = m.display().current();
  ASSERT_EQ(frame.width, width);
  ASSERT_EQ(frame.height, height);
  EXPECT_TRUE(pc::write_png(frameOutputPath(pngName), frame));
  int wrong = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (frame.pixel(x, y) != model.shown(x, y) && ++wrong <= 5)
        ADD_FAILURE() << "(" << x << ", " << y << "): shown " << std::hex << frame.pixel(x, y) << " reference "
                      << model.shown(x, y);
  EXPECT_EQ(wrong, 0);
  auto v = board.card->vram();
  size_t differ = 0, first = 0;
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] != model.vram[i] && differ++ == 0) first = i;
  EXPECT_EQ(differ, 0u) << "first at byte 0x" << std::hex << first;
  EXPECT_EQ(board.card->diag().unexpected(), 0u);
}

}  // namespace vrek::test
