// Test support for digital output: what the mixer adds to the build buffer for one sample, fill after fill,
// worked out from the mixer's rules (volume and pan tables, 8-bit values widened, the rate step with its
// fraction restarting at one half on every fill, buffers played one after the other), and the output values
// the copy makes of the sums (clipped to 16 bits).
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace snd_test {

// How a sample's bytes are stored: 8-bit or 16-bit, one or two channels, signed or not, and (stereo) whether
// the right channel comes first.
struct RefFormat {
  bool wide = false, stereo = false, is_signed = false, right_first = false;
  uint32_t frame_bytes() const { return (wide ? 2u : 1u) * (stereo ? 2u : 1u); }
};

// One sample as the mixer plays it: its buffers one after the other, at `rate`, `volume` (0-127) and `pan`
// (0 left, 64 centre, 127 right).
struct RefSample {
  std::vector<std::vector<uint8_t>> buffers;
  int32_t rate, volume;
  int32_t pan = 64;
  RefFormat format{};
  int32_t resample_tolerance = 655;  // steps this close to one frame a frame are not stepped

  // The value of one stored channel at `p` in output channel `channel` of `channels` (1 or 2).
  int32_t value(const uint8_t* p, int channel, int channels) const {
    if (volume == 127 && pan == 64) {
      // Taken whole: 8-bit data as v * 256, unsigned data with its top bit inverted.
      uint16_t q = format.wide ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8);
      if (!format.is_signed) q ^= 0x8000u;
      return int16_t(q);
    }
    // Through the tables: only the high byte of 16-bit data counts.
    const uint8_t b = format.wide ? p[1] : p[0];
    const int32_t sv = format.is_signed ? int32_t(int8_t(b)) : int32_t(b) - 128;
    const int32_t scaled = (sv * 256 * (volume ? volume + 1 : 0)) >> 7;
    if (channels == 1) return scaled;
    auto gain = [](int32_t at) { return at < 63 ? 2 * at : 128; };
    return (scaled * gain(channel == 0 ? 127 - pan : pan)) >> 7;
  }

  // The sample's part of every output value (frames of `channels` values) from the fill it starts in to the
  // fill it ends in.
  std::vector<int32_t> render(uint32_t output_rate, uint32_t frames_per_fill, int channels = 1) const {
    const uint32_t frame = format.frame_bytes();
    const uint32_t value_bytes = format.wide ? 2 : 1;
    const uint64_t step = (uint64_t(rate > 0 ? rate : 1) << 32) / (uint64_t(output_rate) << 16);
    const bool stepped = (step > 65536 ? step - 65536 : 65536 - step) > uint64_t(resample_tolerance);
    const uint32_t whole = uint32_t(step >> 16), step_fraction = uint32_t(step & 0xFFFF) << 16;
    auto frames_in = [&](size_t buffer) {
      return buffer < buffers.size() ? buffers[buffer].size() / frame : 0;
    };
    std::vector<int32_t> out;
    size_t cur = 0;
    uint64_t pos = 0;
    for (bool ended = false; !ended;) {
      std::vector<int32_t> fill(size_t(frames_per_fill) * size_t(channels), 0);
      uint32_t at = 0;
      while (at < frames_per_fill) {
        const size_t frames = frames_in(cur);
        if (frames == 0) {  // an empty buffer ends the sample
          ended = true;
          break;
        }
        if (pos < frames) {
          uint32_t fraction = 0x80000000u;
          while (pos + 1 <= frames && at < frames_per_fill) {
            const uint8_t* first = buffers[cur].data() + pos * frame;
            const uint8_t* second = first + (format.stereo ? value_bytes : 0);
            if (channels == 1) {
              fill[at] += value(first, 0, 1);  // a mono output takes the first stored channel
            } else {
              fill[2 * size_t(at)] += value(format.right_first ? second : first, 0, 2);
              fill[2 * size_t(at) + 1] += value(format.right_first ? first : second, 1, 2);
            }
            ++at;
            if (stepped) {
              const uint32_t before = fraction;
              fraction += step_fraction;
              pos += fraction < before ? whole + 1 : whole;
            } else {
              ++pos;
            }
          }
          if (pos + 1 <= frames) break;  // the fill is full
        }
        if (frames_in(cur + 1) != 0) {
          ++cur;
          pos = 0;
        } else {
          ended = true;
          break;
        }
      }
      out.insert(out.end(), fill.begin(), fill.end());
    }
    return out;
  }
};

inline std::vector<std::vector<uint8_t>> chunks(const std::vector<uint8_t>& bytes, size_t size) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = 0; at < bytes.size(); at += size)
    out.emplace_back(bytes.begin() + ptrdiff_t(at),
                     bytes.begin() + ptrdiff_t(std::min(bytes.size(), at + size)));
  return out;
}

// The build buffer's sums, `values` long, of parts that start in the given fills of `values_per_fill` each.
inline std::vector<int32_t> sums(const std::vector<std::pair<std::vector<int32_t>, size_t>>& parts,
                                 size_t values_per_fill, size_t values) {
  std::vector<int32_t> acc(values, 0);
  for (const auto& [part, fill] : parts)
    for (size_t i = 0; i < part.size() && fill * values_per_fill + i < values; ++i)
      acc[fill * values_per_fill + i] += part[i];
  return acc;
}

// What the copy makes of a sum: clipped to 16 bits; as an unsigned 8-bit output byte.
inline int16_t clipped(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }
inline uint8_t unsigned_byte(int32_t v) { return uint8_t((uint16_t(clipped(v)) ^ 0x8000u) >> 8); }

}  // namespace snd_test
