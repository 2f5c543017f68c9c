// Test support for whole programs run in the window: what a run said, and whether its sound capture was
// finished.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testing/host_file.h"

namespace suite_testing {

// The lines a run said on standard error, blank ones and where drive C: is left out.
inline std::vector<std::string> run_lines(const std::string& err) {
  std::vector<std::string> said;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && !line.starts_with("[virtual PC] drive C: is ")) said.push_back(line);
  return said;
}

// The RIFF and data chunk sizes of a WAV file match its length: its header was finished.
inline void expect_whole_wav(const std::filesystem::path& wav) {
  const std::vector<uint8_t> b = read_bytes(wav);
  auto u32 = [&](size_t at) {
    return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
  };
  ASSERT_GE(b.size(), 44u) << wav;
  ASSERT_EQ(std::memcmp(b.data(), "RIFF", 4), 0) << wav;
  EXPECT_EQ(u32(4), b.size() - 8) << "RIFF size of " << wav;
  size_t at = 12;
  while (at + 8 <= b.size() && std::memcmp(b.data() + at, "data", 4) != 0)
    at += 8 + u32(at + 4) + (u32(at + 4) & 1);
  ASSERT_LE(at + 8, b.size()) << "no data chunk in " << wav;
  EXPECT_EQ(u32(at + 4), b.size() - at - 8) << "data size of " << wav;
  EXPECT_GT(u32(at + 4), 0u) << wav;
}

}  // namespace suite_testing
