// DOS error codes as int 21h returns them in AX with carry set, and a small result carrier.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

namespace pc {

enum class DosError : std::uint16_t {
  None = 0,
  InvalidFunction = 1,
  FileNotFound = 2,
  PathNotFound = 3,
  TooManyOpenFiles = 4,
  AccessDenied = 5,
  InvalidHandle = 6,
  InvalidAccess = 12,         // open mode other than read, write, read/write
  InvalidDrive = 15,
  CurrentDirectory = 16,      // rmdir of a drive's current directory
  NotSameDevice = 17,         // rename across drives
  NoMoreFiles = 18,
  DriveNotReady = 21,         // A: has no medium
  SeekError = 25,
  DiskFull = 39,              // extended error "insufficient disk space"
  FileExists = 80,            // create-new on an existing name
};

constexpr std::string_view dos_error_text(DosError e) {
  switch (e) {
    case DosError::None: return "no error";
    case DosError::InvalidFunction: return "invalid function";
    case DosError::FileNotFound: return "file not found";
    case DosError::PathNotFound: return "path not found";
    case DosError::TooManyOpenFiles: return "too many open files";
    case DosError::AccessDenied: return "access denied";
    case DosError::InvalidHandle: return "invalid handle";
    case DosError::InvalidAccess: return "invalid access code";
    case DosError::InvalidDrive: return "invalid drive";
    case DosError::CurrentDirectory: return "attempt to remove the current directory";
    case DosError::NotSameDevice: return "not the same device";
    case DosError::NoMoreFiles: return "no more files";
    case DosError::DriveNotReady: return "drive not ready";
    case DosError::SeekError: return "seek error";
    case DosError::DiskFull: return "insufficient disk space";
    case DosError::FileExists: return "file exists";
  }
  return "unknown error";
}

// A value or a DOS error. A short write carries both: the count done and DiskFull.
template <class T>
struct DosResult {
  T value{};
  DosError error = DosError::None;

  DosResult(T v) : value(std::move(v)) {}                             // NOLINT: implicit by design
  DosResult(DosError e) : error(e) {}                                 // NOLINT: implicit by design
  DosResult(T v, DosError e) : value(std::move(v)), error(e) {}
  bool ok() const { return error == DosError::None; }
  explicit operator bool() const { return ok(); }
};

}  // namespace pc
