// The window's sound: the audio sink's mix played through SDL2's audio queue, fed on the program's thread.
#pragma once

#include <cstdint>
#include <memory>

namespace pc {

class Machine;

class SdlAudio {
 public:
  virtual ~SdlAudio() = default;
  // Bytes handed to the audio queue so far.
  virtual uint64_t queued_bytes() const = 0;
};

// Opens the default audio device at 44.1 kHz 16-bit stereo; null when there is none (said once on the
// terminal, and logged).
std::unique_ptr<SdlAudio> open_sdl_audio(Machine& m);

}  // namespace pc
