// The tank game's 256 drawing colours as written down for it (0x00BBGGRR, byte 0 red), for tests to
// check the game's table against and for picture references to draw with.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

namespace farsel::testing {

namespace palette_detail {

// The grey ramp: the same 8-bit level in each of red, green and blue.
constexpr std::array<uint32_t, 16> kGreyLevels{0,   15,  31,  51,  67,  83,  99,  119,
                                               135, 151, 167, 187, 203, 219, 235, 255};
constexpr uint32_t grey(uint32_t level) { return level | level << 8 | level << 16; }
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; }

constexpr std::array<uint32_t, 256> build() {
  std::array<uint32_t, 256> p{};
  int at = 0;
  auto run = [&](int count, uint32_t c) {
    for (int k = 0; k < count; ++k) p[size_t(at++)] = c;
  };
  auto each = [&](std::initializer_list<uint32_t> cs) {
    for (uint32_t c : cs) p[size_t(at++)] = c;
  };
  for (uint32_t level : kGreyLevels) run(1, grey(level));             // 0..15
  run(16, rgb(255, 0, 0));                                             // 16..31 red
  run(16, rgb(0, 255, 0));                                             // 32..47 green
  run(16, rgb(0, 0, 255));                                             // 48..63 blue
  run(16, rgb(255, 128, 0));                                           // 64..79 orange
  each({0xD3FF5F, 0xC7FF43, 0xB7FF23, 0xA3FF00, 0x93E700, 0x83CF00, 0x77B700, 0x639F00});  // 80..87
  each({0xDBFFDB, 0xBFFFBB, 0x9FFF9F, 0x83FF7F, 0x63FF5F, 0x43FF43, 0x23FF23, 0x00FF00});  // 88..95
  run(16, rgb(0, 255, 255));                                           // 96..111 cyan
  each({0xDBFFFF, 0xBBFFFF, 0x9FFFFF, 0x7FFFFF, 0x5FFFFF, 0x43FFFF, 0x23FFFF});            // 112..118
  run(9, 0x00FFFF);                                                    // 119..127
  each({0x5FBFFF, 0x43B3FF, 0x23ABFF, 0x009FFF, 0x008FE7, 0x007FCF, 0x006FB7, 0x005F9F});  // 128..135
  each({0xDBDBFF, 0xBBBFFF, 0x9F9FFF, 0x7F83FF, 0x5F63FF, 0x4343FF, 0x2327FF, 0x0007FF});  // 136..143
  run(16, rgb(255, 0, 128));                                           // 144..159
  run(16, rgb(255, 224, 192));                                         // 160..175
  run(16, grey(128));                                                  // 176..191
  for (int copy = 0; copy < 3; ++copy)                                 // 192..239
    for (uint32_t level : kGreyLevels) run(1, grey(level));
  for (int k = 0; k < 14; ++k) run(1, grey(kGreyLevels[size_t(k)]));  // 240..253
  run(1, grey(0));                                                     // 254 black
  run(1, grey(255));                                                   // 255 white
  return p;
}

}  // namespace palette_detail

inline constexpr std::array<uint32_t, 256> kPalette = palette_detail::build();

}  // namespace farsel::testing
