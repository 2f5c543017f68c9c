// The error state: the first error since the last read wins, codes above 70 pend as 70.
#include <algorithm>

#include "orvane/library_state.h"

using orvane::state;

namespace {

int32_t limited(int32_t code) { return std::min(code, OvErrPendingLimit); }

// Nothing changes while an error is pending. Storing 0 clears the raw code (the iterators rely on it).
void store(int32_t code) {
  auto& s = state();
  if (s.pendingError != 0) return;
  s.rawError = code;
  s.pendingError = limited(code);
}

const OvErrorEntry* find(int32_t code) {
  for (const auto& e : kOvErrorTable)
    if (e.code == code) return &e;
  return nullptr;
}

}  // namespace

int32_t OvSetError(int32_t code) {
  store(code);
  return code;
}

int32_t OvRestoreError(int32_t code) {
  store(code);
  return limited(code);
}

int32_t OvPeekError() { return state().pendingError; }

int32_t OvGetError() {
  auto& s = state();
  const int32_t code = s.pendingError;
  s.pendingError = 0;
  return code;
}

int32_t OvGetRawError() { return state().rawError; }

int32_t OvSetUnsupportedError() { return OvSetError(OvErrNotSupported); }

const char* OvGetErrorName(int32_t code) {
  const OvErrorEntry* e = find(code);
  return e ? e->name : "";
}

const char* OvGetErrorText(int32_t code) {
  const OvErrorEntry* e = find(code);
  return e ? e->meaning : "unknown error code";
}
