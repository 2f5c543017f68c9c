// The merge and copy routines, one instance of a template per index, and their two tables.
#include "sound/mixer.h"

#include <algorithm>
#include <utility>
#include "sound/build.h"

SND_BEGIN

namespace {

// One sample value without a table: 8-bit data becomes v * 256, 16-bit data is taken whole, and
// unsigned data has its top bit inverted (the same as subtracting 32768).
template <bool Wide, bool Signed>
inline int32_t direct_value(const uint8_t* p) {
  uint16_t q = Wide ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : static_cast<uint16_t>(p[0] << 8);
  if constexpr (!Signed) q ^= 0x8000u;
  return static_cast<int16_t>(q);
}

// The byte a scaled routine looks up: the value itself, or the high byte of a 16-bit value.
template <bool Wide>
inline uint8_t table_byte(const uint8_t* p) {
  return Wide ? p[1] : p[0];
}

template <unsigned Index>
void merge(SndMergeArgs& a) {
  constexpr bool kStereoOut = Index & kSndMergeStereoOut;
  constexpr bool kStereoSample = Index & kSndMergeStereoSample;
  constexpr bool kRightFirst = Index & kSndMergeRightFirst;
  constexpr bool kWide = Index & kSndMerge16Bit;
  constexpr bool kSigned = Index & kSndMergeSigned;
  constexpr bool kStepped = Index & kSndMergeStepped;
  constexpr bool kScaled = Index & kSndMergeScaled;
  constexpr uint32_t kValueBytes = kWide ? 2 : 1;
  constexpr uint32_t kFrameBytes = kValueBytes * (kStereoSample ? 2 : 1);
  constexpr uint32_t kOutStep = kStereoOut ? 2 : 1;

  const uint8_t* const src = a.source.data();
  const uint64_t src_end = a.source.size();
  int32_t* const out = a.build.data();
  const uint32_t out_end = static_cast<uint32_t>(a.build.size());
  uint64_t pos = a.source_position;
  uint32_t at = a.build_position;
  uint32_t fraction = a.fraction;
  const uint32_t step_fraction = a.step_fraction;
  const uint32_t whole = a.whole_advance;
  const uint32_t whole_plus_one = a.whole_plus_one_advance;
  const int32_t* const lt = a.left_table;
  const int32_t* const rt = a.right_table;

  // A whole frame must lie before the end; the output must have room for one frame.
  while (pos + kFrameBytes <= src_end && at + kOutStep <= out_end) {
    const uint8_t* frame = src + pos;
    // The first stored value; with right-first data the second stored value is the left channel.
    const uint8_t* first = frame;
    const uint8_t* second = frame + (kStereoSample ? kValueBytes : 0);
    const uint8_t* left = kRightFirst ? second : first;
    const uint8_t* right = kRightFirst ? first : second;
    if constexpr (kStereoOut) {
      if constexpr (kScaled) {
        out[at] += lt[table_byte<kWide>(left)];
        out[at + 1] += rt[table_byte<kWide>(right)];
      } else {
        out[at] += direct_value<kWide, kSigned>(left);
        out[at + 1] += direct_value<kWide, kSigned>(right);
      }
    } else {
      // A mono output takes the first stored channel of a stereo sample.
      if constexpr (kScaled) {
        out[at] += lt[table_byte<kWide>(first)];
      } else {
        out[at] += direct_value<kWide, kSigned>(first);
      }
    }
    if constexpr (kStepped) {
      const uint32_t before = fraction;
      fraction += step_fraction;
      pos += fraction < before ? whole_plus_one : whole;
    } else {
      pos += kFrameBytes;
    }
    at += kOutStep;
  }
  a.source_position = static_cast<uint32_t>(std::min<uint64_t>(pos, 0xFFFFFFFFu));
  a.build_position = at;
  a.fraction = fraction;
}

template <bool Clip, bool Signed>
inline uint16_t out_value(int32_t v) {
  if constexpr (Clip) v = std::clamp<int32_t>(v, -32768, 32767);
  uint16_t w = static_cast<uint16_t>(v);
  if constexpr (!Signed) w ^= 0x8000u;
  return w;
}

template <bool Wide, bool HighFirst>
inline void put(uint8_t* p, uint16_t w) {
  if constexpr (Wide) {
    p[HighFirst ? 1 : 0] = static_cast<uint8_t>(w);
    p[HighFirst ? 0 : 1] = static_cast<uint8_t>(w >> 8);
  } else {
    p[0] = static_cast<uint8_t>(w >> 8);
  }
}

template <unsigned Index>
void copy(std::span<const int32_t> build, uint32_t frames, std::span<uint8_t> half) {
  constexpr bool kSigned = Index & kSndCopySigned;
  constexpr bool kRightFirst = Index & kSndCopyRightFirst;
  constexpr bool kHighFirst = Index & kSndCopyHighByteFirst;
  constexpr bool kSplit = Index & kSndCopySplitStereo;
  constexpr bool kStereo = Index & kSndCopyStereo;
  constexpr bool kWide = Index & kSndCopy16Bit;
  constexpr bool kClip = Index & kSndCopyClip;
  constexpr uint32_t kBytes = kWide ? 2 : 1;
  constexpr uint32_t kChannels = kStereo ? 2 : 1;

  frames = static_cast<uint32_t>(std::min<uint64_t>(
      frames, std::min<uint64_t>(build.size() / kChannels, half.size() / (kBytes * kChannels))));
  const int32_t* in = build.data();
  uint8_t* out = half.data();
  if constexpr (!kStereo) {
    for (uint32_t i = 0; i < frames; ++i) put<kWide, kHighFirst>(out + i * kBytes, out_value<kClip, kSigned>(in[i]));
  } else if constexpr (kSplit) {
    // A block of every frame's first channel, then a block of every frame's second channel.
    uint8_t* first = out;
    uint8_t* second = out + frames * kBytes;
    for (uint32_t i = 0; i < frames; ++i) {
      const uint16_t l = out_value<kClip, kSigned>(in[2 * i]);
      const uint16_t r = out_value<kClip, kSigned>(in[2 * i + 1]);
      put<kWide, kHighFirst>(first + i * kBytes, kRightFirst ? r : l);
      put<kWide, kHighFirst>(second + i * kBytes, kRightFirst ? l : r);
    }
  } else {
    for (uint32_t i = 0; i < frames; ++i) {
      const uint16_t l = out_value<kClip, kSigned>(in[2 * i]);
      const uint16_t r = out_value<kClip, kSigned>(in[2 * i + 1]);
      put<kWide, kHighFirst>(out + (2 * i) * kBytes, kRightFirst ? r : l);
      put<kWide, kHighFirst>(out + (2 * i + 1) * kBytes, kRightFirst ? l : r);
    }
  }
}

template <size_t... I>
constexpr std::array<SndMergeFn, 128> merge_table(std::index_sequence<I...>) {
  return {(SndMergeIndexValid(I) ? &merge<I> : nullptr)...};
}
template <size_t... I>
constexpr std::array<SndCopyFn, 128> copy_table(std::index_sequence<I...>) {
  return {(SndCopyIndexValid(I) ? &copy<I> : nullptr)...};
}

}  // namespace

constinit const std::array<SndMergeFn, 128> SndMergeRoutine = merge_table(std::make_index_sequence<128>{});
constinit const std::array<SndCopyFn, 128> SndCopyRoutine = copy_table(std::make_index_sequence<128>{});

SND_END
