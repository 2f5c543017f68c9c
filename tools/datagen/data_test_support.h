// Test support for the data set: where the build wrote it, host files, trees compared by name and bytes,
// and a folder copied for a run that may write.
#pragma once

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "testing/build_dir.h"
#include "tools/datagen/canvas.h"
#include "testing/host_file.h"

namespace datagen::testing {

namespace fs = std::filesystem;

using suite_testing::build_dir;
// <build>/data, written by the build before the tests (never written by a test).
inline fs::path data_dir() { return build_dir() / "data"; }

using suite_testing::read_bytes;
using suite_testing::read_file;

// Every file below a folder by its path in lower case, with its bytes.
inline std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string rel = e.path().lexically_relative(root).generic_string();
    std::transform(rel.begin(), rel.end(), rel.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    out[rel] = read_file(e.path());
  }
  return out;
}

// A copy of a folder of the data set in `to` (created), for a run that writes.
inline void copy_tree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// A 24-bit bottom-up BMP file of the data set as a canvas, read here rather than by the writer's code; a
// 2 x 2 black canvas when the file is no such picture.
inline Canvas read_bmp24(const fs::path& p) {
  const std::string b = read_file(p);
  auto u32 = [&](size_t o) {
    return uint32_t(uint8_t(b[o])) | uint32_t(uint8_t(b[o + 1])) << 8 | uint32_t(uint8_t(b[o + 2])) << 16 |
           uint32_t(uint8_t(b[o + 3])) << 24;
  };
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || u32(28) % 65536 != 24) return Canvas(2, 2);
  const int w = int(u32(18)), h = int(u32(22));
  const size_t offset = u32(10), stride = (size_t(w) * 3 + 3) & ~size_t(3);
  if (w <= 0 || h <= 0 || offset + stride * size_t(h) > b.size()) return Canvas(2, 2);
  Canvas c(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t at = offset + size_t(h - 1 - y) * stride + size_t(x) * 3;
      c.set(x, y, {uint8_t(b[at + 2]), uint8_t(b[at + 1]), uint8_t(b[at])});
    }
  return c;
}

}  // namespace datagen::testing
