// The generator's only sources of variation: a seed from a file name and a splitmix64 stream from it, and
// the rounding that keeps host maths out of the bytes.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

namespace datagen {

// 64-bit FNV-1a of a name.
constexpr uint64_t fnv1a(std::string_view text) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (char c : text) {
    h ^= uint8_t(c);
    h *= 0x100000001B3ull;
  }
  return h;
}

// splitmix64, seeded with the FNV-1a hash of the name of the file it serves.
class Rng {
 public:
  explicit constexpr Rng(std::string_view seed_name) : state_(fnv1a(seed_name)) {}
  constexpr uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1), on a 2^-24 grid so that it is exact in every float type.
  constexpr double unit() { return double(next() >> 40) / double(1u << 24); }
  // Uniform in [-1, 1).
  constexpr double signed_unit() { return 2.0 * unit() - 1.0; }
  // Uniform in 0 .. n-1 (n > 0).
  constexpr int below(int n) { return int(next() % uint64_t(n)); }

 private:
  uint64_t state_;
};

// A value rounded to a multiple of 2^-16, as every float is before it reaches a file: last-bit differences
// between host maths libraries cannot change a byte.
inline double q16(double v) { return std::nearbyint(v * 65536.0) / 65536.0; }

}  // namespace datagen
