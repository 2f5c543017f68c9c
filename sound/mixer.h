// The mixer routines: merge routines that add one block of a sample into the 32-bit build buffer and
// copy routines that turn the build buffer into one DMA half, each picked from a 128-slot table by an
// index whose bits describe the data.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include "sound/build.h"

SND_BEGIN

// Merge index bits.
inline constexpr unsigned kSndMergeStereoOut = 1;
inline constexpr unsigned kSndMergeStereoSample = 2;
inline constexpr unsigned kSndMergeRightFirst = 4;  // only with kSndMergeStereoSample
inline constexpr unsigned kSndMerge16Bit = 8;
inline constexpr unsigned kSndMergeSigned = 16;  // only without kSndMergeScaled
inline constexpr unsigned kSndMergeStepped = 32;
inline constexpr unsigned kSndMergeScaled = 64;

// Copy index bits; bits 0 to 3 are the driver's capability flags.
inline constexpr unsigned kSndCopySigned = 1;
inline constexpr unsigned kSndCopyRightFirst = 2;
inline constexpr unsigned kSndCopyHighByteFirst = 4;
inline constexpr unsigned kSndCopySplitStereo = 8;
inline constexpr unsigned kSndCopyStereo = 16;
inline constexpr unsigned kSndCopy16Bit = 32;
inline constexpr unsigned kSndCopyClip = 64;

// What a merge routine works on. Positions are offsets into the two spans; the routine advances them.
struct SndMergeArgs {
  std::span<const uint8_t> source;  // the sample's current buffer; its size is the source end
  uint32_t source_position = 0;     // byte offset of the next frame (a stepped routine may pass the end)
  std::span<int32_t> build;         // the build buffer's accumulators; its size is the build end
  uint32_t build_position = 0;      // index of the next accumulator
  const int32_t* left_table = nullptr;   // 256 entries, scaled routines only
  const int32_t* right_table = nullptr;  // 256 entries, scaled routines only
  uint32_t fraction = 0x80000000u;       // one half at the start of every call
  uint32_t step_fraction = 0;            // the step's low 16 bits in the high half of the word
  uint32_t whole_advance = 0;            // bytes of a whole step
  uint32_t whole_plus_one_advance = 0;   // bytes of a whole step plus one source frame
};

using SndMergeFn = void (*)(SndMergeArgs& args);
// Converts `frames` frames of the build buffer into `half`, which holds exactly one half.
using SndCopyFn = void (*)(std::span<const int32_t> build, uint32_t frames, std::span<uint8_t> half);

// Empty slots are null.
extern const std::array<SndMergeFn, 128> SndMergeRoutine;
extern const std::array<SndCopyFn, 128> SndCopyRoutine;

// Whether an index names a member of its family.
constexpr bool SndMergeIndexValid(unsigned index) {
  if (index >= 128) return false;
  if ((index & kSndMergeRightFirst) && !(index & kSndMergeStereoSample)) return false;
  if ((index & kSndMergeScaled) && (index & kSndMergeSigned)) return false;
  return true;
}
constexpr bool SndCopyIndexValid(unsigned index) {
  if (index >= 128) return false;
  const bool stereo = index & kSndCopyStereo, wide = index & kSndCopy16Bit;
  if (!stereo && (index & (kSndCopyRightFirst | kSndCopySplitStereo))) return false;
  if (!wide && (index & kSndCopyHighByteFirst)) return false;
  return true;
}

SND_END
