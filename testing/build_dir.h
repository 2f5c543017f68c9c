// The build folder of a preset, found at run time from the test executable's own path: test executables
// live two levels below it (<build>/folder/program/test).
#pragma once

#include <limits.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

namespace suite_testing {

inline std::filesystem::path build_dir() {
  std::array<char, PATH_MAX> buf{};
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return std::filesystem::path(std::string(buf.data(), size_t(n > 0 ? n : 0))).parent_path().parent_path().parent_path();
}

}  // namespace suite_testing
