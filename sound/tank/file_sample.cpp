// The tank build's sample reader: WAVE and voice file images turned into playing samples. Every read
// stays inside the image (its size kept from the load) and, for WAVE, inside the RIFF data; a block that
// does not fit ends the walk with "Invalid or missing data block\n".
#include <algorithm>
#include <cstring>
#include <utility>

#include "sound/snd_internal.h"
#include "sound/build.h"

SND_BEGIN

namespace {

constexpr const char* kBadBlock = "Invalid or missing data block\n";
constexpr uint32_t kVoiceHeaderBytes = 22;  // "Creative" ... and the first block's offset at byte 20
constexpr uint32_t kWaveHeaderBytes = 12;   // "RIFF", its size, "WAVE"

uint8_t byte_at(uint32_t at) { return pc::peek<uint8_t>(at); }
uint16_t u16_at(uint32_t at) { return pc::peek<uint16_t>(at); }
uint32_t u32_at(uint32_t at) { return pc::peek<uint32_t>(at); }
bool text_at(uint32_t at, const char* text, size_t n) { return std::memcmp(pc::ptr<const uint8_t>(at, n), text, n) == 0; }

// The format of 8-bit unsigned or 16-bit signed data of one or two channels; other channel counts leave
// the format as it was.
void pcm_format(unsigned channels, bool wide, int32_t& format, uint32_t& flags) {
  if (channels != 1 && channels != 2) return;
  format = (wide ? int32_t(SndFormat16Mono) : 0) | (channels == 2 ? int32_t(SndFormat8Stereo) : 0);
  flags = wide ? kSndSampleSigned : 0;
}

// The end of a file sample: the caller's callback, then the record goes back to the driver.
void file_end(SndSample* s) {
  if (s->file_end_callback) s->file_end_callback(s);
  SndReleaseSample(s);
}

void bad_block(SndSample* s) {
  snd::fail(kBadBlock);
  file_end(s);
}

// Gives the sample one block of data; false when nothing of it is left in whole frames.
bool take(SndSample* s, uint32_t data, uint32_t length, int32_t rate, int32_t format, uint32_t flags) {
  SndSetSampleFormat(s, format, flags);
  SndSetSampleRate(s, rate);
  SndSetSampleData(s, length ? pc::ptr<uint8_t>(data, length) : nullptr, length);
  return s->length[0] != 0;
}

// Walks the voice blocks from the sample's block pointer to the next sound block it takes (started when
// `start`), or to the end of the file, where the file end handler runs.
void walk_voice(SndSample* s, bool start) {
  for (;;) {
    const uint32_t b = s->block;
    if (b >= s->image_end) return bad_block(s);  // no terminator
    const uint8_t type = byte_at(b);
    if (type == 0) return file_end(s);
    if (uint64_t(b) + 4 > s->image_end) return bad_block(s);
    const uint32_t length = uint32_t(byte_at(b + 1)) | uint32_t(byte_at(b + 2)) << 8 | uint32_t(byte_at(b + 3)) << 16;
    if (uint64_t(b) + 4 + length > s->image_end) return bad_block(s);
    uint32_t next = b + 4 + length;
    bool taken = false;
    switch (type) {
      case 1:
        if (!s->block_selected) break;
        if (length < 2) return bad_block(s);
        taken = take(s, b + 6, length - 2, int32_t(1000000 / (256 - byte_at(b + 4))), SndFormat8Mono, 0);
        break;
      case 4:
        if (s->marker_filter == -1) break;
        if (length < 2) return bad_block(s);
        s->block_selected = int32_t(u16_at(b + 4)) == s->marker_filter;
        break;
      case 6:
        if (length < 2) return bad_block(s);
        s->repeat_block = b;
        s->repeat_count = u16_at(b + 4);
        s->repeat_took_sound = 0;
        break;
      case 7: {
        if (!s->repeat_block) return bad_block(s);
        // A repeat that played nothing since it began would go round without end: it is passed over.
        if (!s->repeat_took_sound) break;
        const bool again = s->repeat_count == 0xFFFF || s->repeat_count-- > 0;
        if (!again) {
          s->repeat_count = 0;
          break;
        }
        const uint32_t r = s->repeat_block;
        next = r + 4 + (uint32_t(byte_at(r + 1)) | uint32_t(byte_at(r + 2)) << 8 | uint32_t(byte_at(r + 3)) << 16);
        s->repeat_took_sound = 0;
        break;
      }
      case 8: {
        if (!s->block_selected) break;
        if (length < 4) return bad_block(s);
        // The data is the next block's, which must be a sound block.
        const uint32_t d = next;
        if (uint64_t(d) + 4 > s->image_end || byte_at(d) != 1) return bad_block(s);
        const uint32_t data_length = uint32_t(byte_at(d + 1)) | uint32_t(byte_at(d + 2)) << 8 | uint32_t(byte_at(d + 3)) << 16;
        if (data_length < 2 || uint64_t(d) + 4 + data_length > s->image_end) return bad_block(s);
        const uint32_t t = u16_at(b + 4);
        const bool stereo = byte_at(b + 7) != 0;
        next = d + 4 + data_length;
        taken = take(s, d + 6, data_length - 2, int32_t((stereo ? 128000000u : 256000000u) / (65536u - t)),
                     stereo ? SndFormat8Stereo : SndFormat8Mono, 0);
        break;
      }
      case 9: {
        if (!s->block_selected) break;
        if (length < 12) return bad_block(s);
        const uint8_t channels = byte_at(b + 9);
        const uint16_t codec = u16_at(b + 10);
        int32_t format = s->format;
        uint32_t flags = s->flags;
        if (codec == 0 || codec == 4) pcm_format(channels, codec == 4, format, flags);
        taken = take(s, b + 16, length - 12, int32_t(u32_at(b + 4)), format, flags);
        break;
      }
      default:  // 2 (continuation), 3 (silence), 5 (text) and newer types are passed over
        break;
    }
    s->block = next;
    if (taken) {
      s->repeat_took_sound = 1;
      if (start) SndStartSample(s);
      return;
    }
  }
}

// The voice continuation: the next block plays when one has played out.
void voice_next(SndSample* s) { walk_voice(s, true); }

// The first "fmt " and "data" chunks inside [12, end); false when either is missing or does not fit.
bool read_wave(SndSample* s, uint32_t image, uint32_t end) {
  int32_t format = s->format, rate = 0;
  uint32_t flags = s->flags;
  bool have_format = false;
  for (uint64_t at = image + uint64_t(kWaveHeaderBytes); at + 8 <= end;) {
    const auto chunk = uint32_t(at);
    const uint32_t size = u32_at(chunk + 4);
    if (text_at(chunk, "fmt ", 4)) {
      if (size < 16 || uint64_t(chunk) + 8 + 16 > end) return false;
      const uint16_t channels = u16_at(chunk + 8 + 2), bits = u16_at(chunk + 8 + 14);
      if (bits == 8 || bits == 16) pcm_format(channels, bits == 16, format, flags);
      rate = int32_t(u32_at(chunk + 8 + 4));
      have_format = true;
      break;
    }
    at += 8 + uint64_t(size) + (size & 1);
  }
  if (!have_format) return false;
  for (uint64_t at = image + uint64_t(kWaveHeaderBytes); at + 8 <= end;) {
    const auto chunk = uint32_t(at);
    const uint32_t size = u32_at(chunk + 4);
    if (text_at(chunk, "data", 4)) {
      // A data chunk cut short by the end of the file plays as far as it goes.
      const uint32_t length = uint32_t(std::min<uint64_t>(size, end - (uint64_t(chunk) + 8)));
      return take(s, chunk + 8, length, rate, format, flags);
    }
    at += 8 + uint64_t(size) + (size & 1);
  }
  return false;
}

}  // namespace

SndSample* SndAllocateFileSample(SndDigitalDriver* driver, const void* image, int32_t filter) {
  uint32_t size = 0;
  if (!image || !snd::loaded_size(image, size)) {
    // Without its size the image cannot be read safely.
    snd::fail(kBadBlock);
    return nullptr;
  }
  return SndAllocateFileSample(driver, image, size, filter);
}

SndSample* SndAllocateFileSample(SndDigitalDriver* driver, const void* image, uint32_t size, int32_t filter) {
  SndLockFileReader();
  if (!image || !driver) {
    snd::fail("Unrecognized digital audio file type\n");
    return nullptr;
  }
  const uint32_t at = pc::lin(image);
  if (!pc::guest_readable(at, size)) {
    snd::fail(kBadBlock);
    return nullptr;
  }
  const bool voice = size >= 8 && text_at(at, "Creative", 8);
  const bool wave = !voice && size >= kWaveHeaderBytes && text_at(at + 8, "WAVE", 4);
  if (!voice && !wave) {
    snd::fail("Unrecognized digital audio file type\n");
    return nullptr;
  }
  SndSample* s = SndAllocSample(driver);
  if (!s) return nullptr;
  SndInitSample(s);
  s->file_end_callback = nullptr;
  s->block = s->repeat_block = 0;
  s->repeat_count = s->repeat_took_sound = 0;
  s->image_end = at + size;

  if (wave) {
    SndSetSampleEndCallback(s, &file_end);
    // The walk stays inside the RIFF data as well as inside the image.
    const uint64_t riff_end = uint64_t(at) + 8 + u32_at(at + 4);
    if (!read_wave(s, at, uint32_t(std::min<uint64_t>(riff_end, s->image_end)))) {
      SndReleaseSample(s);
      snd::fail(kBadBlock);
      return nullptr;
    }
    return s;
  }

  s->marker_filter = filter;
  s->block_selected = filter == -1;
  SndSetSampleEndCallback(s, &voice_next);
  if (size < kVoiceHeaderBytes) {
    SndReleaseSample(s);
    snd::fail(kBadBlock);
    return nullptr;
  }
  s->block = at + u16_at(at + 20);
  walk_voice(s, false);
  if (s->status == SndStatusFree) {
    snd::fail(kBadBlock);
    return nullptr;
  }
  return s;
}

SndSampleCallback SndSetFileSampleEndCallback(SndSample* s, SndSampleCallback fn) {
  if (!s) return nullptr;
  return std::exchange(s->file_end_callback, fn);
}

SND_END
