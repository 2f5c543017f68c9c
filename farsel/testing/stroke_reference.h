// The tank game's stroke text drawn straight on the card from the font's own grid and strokes: a
// reference for pictures of the overlay's big and medium text.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "farsel/testing/palette.h"
#include "orvane/devices/kvx_device.h"
#include "vrek/draw2d.h"
#include "vrek/vrek.h"

namespace farsel::testing {

// The stroke font as written down: grid points and each character's strokes.
inline constexpr int kGrid[9][2] = {{-10, -15}, {0, -15}, {10, -15}, {-10, 0}, {0, 0}, {10, 0}, {-10, 15}, {0, 15}, {10, 15}};
// Each pair names two of the nine `kGrid` points to join with a line. Characters with no entry,
// such as the space or '%', have no strokes.
inline const std::map<char, std::vector<std::pair<int, int>>>& font() {
  static const std::map<char, std::vector<std::pair<int, int>>> f{
      {'0', {{0, 2}, {2, 8}, {8, 6}, {6, 0}}}, {'1', {{3, 1}, {1, 7}, {6, 8}}},
      {'2', {{0, 2}, {2, 5}, {3, 5}, {3, 6}, {6, 8}}}, {'3', {{0, 2}, {2, 8}, {6, 8}, {4, 5}}},
      {'4', {{0, 3}, {3, 5}, {2, 8}}}, {'5', {{0, 2}, {0, 3}, {3, 5}, {5, 8}, {6, 8}}},
      {'6', {{0, 2}, {0, 6}, {6, 8}, {5, 8}, {3, 5}}}, {'7', {{0, 2}, {2, 8}}},
      {'8', {{0, 2}, {2, 8}, {6, 8}, {0, 6}, {3, 5}}}, {'9', {{0, 2}, {2, 8}, {3, 5}, {0, 3}}},
      {'A', {{0, 2}, {2, 8}, {0, 6}, {3, 5}}}, {'B', {{0, 1}, {1, 5}, {3, 5}, {5, 7}, {6, 7}, {0, 6}}},
      {'C', {{0, 2}, {0, 6}, {6, 8}}}, {'D', {{0, 1}, {1, 5}, {5, 7}, {6, 7}, {0, 6}}},
      {'E', {{0, 2}, {0, 6}, {6, 8}, {3, 4}}}, {'F', {{0, 2}, {0, 6}, {3, 4}}},
      {'G', {{0, 2}, {0, 6}, {6, 8}, {5, 8}, {4, 5}}}, {'H', {{0, 6}, {3, 5}, {2, 8}}},
      {'I', {{0, 2}, {1, 7}, {6, 8}}}, {'J', {{2, 8}, {6, 8}, {3, 6}}},
      {'K', {{0, 6}, {3, 4}, {2, 4}, {4, 8}}}, {'L', {{0, 6}, {6, 8}}},
      {'M', {{0, 6}, {0, 4}, {2, 4}, {2, 8}}}, {'N', {{0, 6}, {0, 8}, {2, 8}}},
      {'O', {{0, 2}, {2, 8}, {6, 8}, {0, 6}}}, {'P', {{0, 2}, {2, 5}, {3, 5}, {0, 6}}},
      {'Q', {{0, 2}, {2, 5}, {5, 7}, {6, 7}, {0, 6}, {4, 8}}}, {'R', {{0, 2}, {2, 5}, {4, 5}, {4, 8}, {0, 6}}},
      {'S', {{0, 2}, {0, 3}, {3, 5}, {5, 8}, {6, 8}}}, {'T', {{0, 2}, {1, 7}}},
      {'U', {{0, 6}, {6, 8}, {2, 8}}}, {'V', {{0, 3}, {3, 7}, {5, 7}, {2, 5}}},
      {'W', {{0, 6}, {6, 8}, {2, 8}, {4, 7}}}, {'X', {{0, 8}, {2, 6}}},
      {'Y', {{0, 4}, {2, 4}, {4, 7}}}, {'Z', {{0, 2}, {2, 6}, {6, 8}}}, {'-', {{3, 5}}}};
  return f;
}

// `advance` is the character pitch in 1/8 pixel; the text is centred on x.
inline void ref_text(const std::string& text, int x, int y, float angle, float scale, int advance, int colour) {
  const double t = angle * 3.141592653589793 / 180;
  // `advance` is in 1/8 pixel, so half of the (n - 1) pitches is advance*(n-1)/16. For "LEVEL 10"
  // with advance 64, that is 64*7 >> 4 = 28, so the first character sits at x - 28 and the last at
  // x + 28.
  int at = x - ((advance * (int(text.size()) - 1)) >> 4);
  for (char c : text) {
    // The cast to uint8_t keeps toupper's argument in range for negative chars. A lowercase letter
    // therefore draws as its capital.
    const auto found = font().find(char(std::toupper(uint8_t(c))));
    // An unknown character draws nothing, but the pitch is still added after this.
    if (found != font().end())
      for (const auto& [a, b] : found->second) {
        int p[2][2];
        for (int k = 0; k < 2; ++k) {
          const int* g = kGrid[k == 0 ? a : b];
          // Grid points are scaled by scale/256 and truncated toward zero before turning. At scale
          // 64, (-10, -15) becomes (-2, -3).
          const int gx = int(float(g[0]) * (scale / 256.0f)), gy = int(float(g[1]) * (scale / 256.0f));
          p[k][0] = int(std::cos(t) * gx + std::sin(t) * gy);
          // This turns the point by t with screen y downward. At 90 degrees, (gx, gy) becomes (gy,
          // -gx).
          p[k][1] = int(std::cos(t) * gy - std::sin(t) * gx);
        }
        // The frame context and colour are selected again before every line.
        cvnSelectRC(orvane::kvx::device().frameContext);
        cvnSetColor(kPalette[size_t(colour)]);
        cvnDrawLine(int16_t(at + p[0][0]), int16_t(y + p[0][1]), int16_t(at + p[1][0]), int16_t(y + p[1][1]));
      }
    // The pitch is truncated to whole pixels at each step. An advance of 56 moves 7 pixels.
    at += advance / 8;
  }
}

}  // namespace farsel::testing
