// A host shared library opened on first use rather than at start-up: a process that never synthesises music
// (or, in a test, reads a sound file) never loads those libraries, nor the dozens they bring with them. The
// library stays open until the process ends.
#pragma once

#include <string>

namespace pc {

class HostLibrary {
 public:
  explicit HostLibrary(const std::string& soname);
  HostLibrary(const HostLibrary&) = delete;
  HostLibrary& operator=(const HostLibrary&) = delete;

  bool ok() const { return handle_ != nullptr && error_.empty(); }
  // Why the library or one of its symbols could not be had; empty when all went well.
  const std::string& error() const { return error_; }

  // The named function as the given pointer type; on a missing symbol, nullptr and error() says which.
  template <class Function>
  Function* function(const char* name) {
    return reinterpret_cast<Function*>(address(name));
  }

 private:
  void* address(const char* name);

  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace pc
