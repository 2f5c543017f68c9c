// The mix's limiter: what stays under the ceiling passes unchanged, loud sums are turned down smoothly and
// never reach full scale or wrap, and the output does not depend on how the frames are handed over.
#include "platform/devices/mix_limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace pc {
namespace mix_limiter_test {

constexpr double kPi = 3.14159265358979323846;

// Stereo frames of a sine (left) and the same sine inverted (right) at `amplitude` 16-bit units.
std::vector<float> sine(size_t frames, double hz, double amplitude) {
  std::vector<float> v(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    const float s = float(amplitude * std::sin(2 * kPi * hz * double(i) / 44100.0));
    v[2 * i] = s;
    v[2 * i + 1] = -s;
  }
  return v;
}

std::vector<int16_t> limit(const std::vector<float>& in, size_t piece) {
  MixLimiter l(44100);
  std::vector<int16_t> out;
  for (size_t at = 0; at < in.size() / 2; at += piece)
    l.push(in.data() + 2 * at, std::min(piece, in.size() / 2 - at), out);
  l.flush(out);
  return out;
}

TEST(MixLimiter, QuietFramesPassUnchangedInPlaceAndTheOutputIsAsLongAsTheInput) {
  const std::vector<float> in = sine(5000, 440, 20000.6);
  const std::vector<int16_t> out = limit(in, 5000);
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], int16_t(std::lrint(in[i]))) << i;
}

// Several loud sources summed: up to four full-scale sines and a clipped square. Nothing reaches full
// scale, no sample changes sign against its input (a wrap would), and the gain moves smoothly: the output
// never differs from the input scaled by a gain that changes by more than a little from frame to frame.
TEST(MixLimiter, LoudSumsStayUnderTheCeilingWithoutWrapOrHardClip) {
  struct Case {
    const char* name;
    std::vector<float> in;
  };
  std::vector<Case> cases;
  for (int n : {2, 4}) {
    std::vector<float> sum(2 * 30000, 0.0f);
    for (int k = 0; k < n; ++k) {
      const std::vector<float> s = sine(30000, 220.0 * (k + 1) + 7 * k, 32767);
      for (size_t i = 0; i < sum.size(); ++i) sum[i] += s[i];
    }
    cases.push_back({n == 2 ? "two sines" : "four sines", sum});
  }
  std::vector<float> square(2 * 30000);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 2 / 50) % 2 ? 32767.0f * 1.6f : -32768.0f * 1.6f;
  cases.push_back({"square", square});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int16_t> out = limit(c.in, 1000);
    ASSERT_EQ(out.size(), c.in.size());
    int peak = 0;
    double last_gain = 1.0, worst_step = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
      peak = std::max(peak, std::abs(int(out[i])));
      if (std::fabs(c.in[i]) > 1000) {
        ASSERT_GT(double(out[i]) * c.in[i], 0.0) << "sample " << i << " wrapped";
        if (i % 2 == 0) {
          const double gain = double(out[i]) / c.in[i];
          if (i > 2) worst_step = std::max(worst_step, std::fabs(gain - last_gain));
          last_gain = gain;
        }
      }
    }
    EXPECT_LE(peak, int(MixLimiter::kCeiling));
    EXPECT_GT(peak, int(MixLimiter::kCeiling) - 2000);  // turned down to the ceiling, not far below it
    // The gain reaches a peak's level over the 64-frame look-ahead: about 1/64 of the way per frame at most
    // (plus a sample's rounding), never in one jump.
    EXPECT_LT(worst_step, 0.03);
  }
}

TEST(MixLimiter, TheGainComesBackToRestAfterALoudBurst) {
  std::vector<float> in = sine(44100, 300, 60000);
  const std::vector<float> quiet = sine(2 * 44100, 300, 10000);
  in.insert(in.end(), quiet.begin(), quiet.end());
  const std::vector<int16_t> out = limit(in, 777);
  // A second and a half after the burst the quiet sine passes unchanged.
  for (size_t i = 2 * (44100 + 66150); i < in.size(); ++i) ASSERT_EQ(out[i], int16_t(std::lrint(in[i]))) << i;
  // Just after it (frame 37 of the quiet sine, near its crest) the gain is still on its way back.
  const size_t crest = 2 * (44100 + 37);
  EXPECT_LT(std::abs(int(out[crest])), int(std::fabs(in[crest])) - 1000);
}

TEST(MixLimiter, TheOutputIsTheSameWhateverPiecesTheFramesComeIn) {
  std::vector<float> in = sine(20000, 500, 50000);
  const std::vector<float> more = sine(20000, 130, 20000);
  in.insert(in.end(), more.begin(), more.end());
  const std::vector<int16_t> whole = limit(in, 40000);
  for (size_t piece : {1, 63, 64, 65, 4096}) EXPECT_EQ(limit(in, piece), whole) << piece;
}

}  // namespace mix_limiter_test
}  // namespace pc
