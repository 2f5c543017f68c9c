// The length of a soak: SOAK_SECONDS virtual seconds, 60 unless set (CI runs 60; the ten-minute runs set
// 600). A value below 10 is taken as unset.
#pragma once

#include <cstdlib>

namespace suite_testing {

inline int soak_seconds() {
  const char* s = std::getenv("SOAK_SECONDS");
  const int v = s ? std::atoi(s) : 0;
  return v >= 10 ? v : 60;
}

}  // namespace suite_testing
