// Test support: a temporary host folder (mkdtemp) with helpers to lay out files, removed at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include "testing/host_file.h"

namespace pc::testing {

// Owns one freshly made temporary folder for a test and removes it with everything in it when
// destroyed; copying is deleted so only one object ever removes a given folder.
class TestFolder {
 public:
  TestFolder() {
    // mkdtemp rewrites the trailing XXXXXX in place inside tmpl's buffer, so after the call tmpl
    // names the folder it created; a failure throws instead of leaving root_ empty.
    std::string tmpl = (std::filesystem::temp_directory_path() / "pcdos-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
  }
  ~TestFolder() {
    std::error_code ec;
    // Owner permissions are added back first so folders a test made unreadable or unwritable can
    // still be emptied; the error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::string str() const { return root_.string(); }

  void write(const std::string& rel, const std::string& bytes) const {
    const auto p = root_ / rel;
    // Creates any missing parent folders, so rel may name a file several folders deep.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  void mkdir(const std::string& rel) const { std::filesystem::create_directories(root_ / rel); }
  // symlink_status looks at the link itself, so a dangling symlink still counts as existing.
  bool exists(const std::string& rel) const { return std::filesystem::exists(std::filesystem::symlink_status(root_ / rel)); }
  std::string read(const std::string& rel) const {
    return suite_testing::read_file(root_ / rel);
  }

 private:
  std::filesystem::path root_;
};

}  // namespace pc::testing
