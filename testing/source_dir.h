// The checkout a test was built from, found at run time from the test executable's own path, so that no
// build flag holds the checkout's folder and a clone elsewhere compiles to the same objects.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace suite_testing {

inline std::filesystem::path source_dir() {
  std::error_code ec;
  auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  for (; !ec && !dir.empty(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / "CMakePresets.json") && std::filesystem::is_directory(dir / "platform"))
      return dir;
    if (dir == dir.root_path()) break;
  }
  throw std::runtime_error("the test executable does not lie inside a checkout of the suite");
}

}  // namespace suite_testing
