// SHA-256 of a byte range, for the data set's manifest.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace datagen {

// The digest as 64 lower-case hex digits, as `sha256sum` prints it.
std::string sha256_hex(std::span<const uint8_t> bytes);

}  // namespace datagen
