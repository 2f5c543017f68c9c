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

namespace datagen::testing {

namespace fs = std::filesystem;

using suite_testing::build_dir;
// <build>/data, written by the build before the tests (never written by a test).
inline fs::path data_dir() { return build_dir() / "data"; }

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline std::vector<uint8_t> read_bytes(const fs::path& p) {
  const std::string s = read_file(p);
  return {s.begin(), s.end()};
}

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

}  // namespace datagen::testing
