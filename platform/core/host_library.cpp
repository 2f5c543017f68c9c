/*
 * Opens a library with dlopen and finds its symbols with dlsym, keeping only the first failure's
 * words.
 */
#include "platform/core/host_library.h"

#include <dlfcn.h>

namespace pc {

HostLibrary::HostLibrary(const std::string& soname) {
  handle_ = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error_ = why ? why : "cannot open " + soname;
  }
}

void* HostLibrary::address(const char* name) {
  if (!handle_) return nullptr;
  // Clears any earlier dlerror state before the lookup.
  dlerror();
  void* p = dlsym(handle_, name);
  if (!p && error_.empty()) error_ = std::string("missing ") + name;
  return p;
}

}  // namespace pc
