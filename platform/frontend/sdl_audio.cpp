// Plays the mix through SDL2's audio queue with a 60 ms jitter buffer; the sink hands over every 10 ms
// of virtual time, on the program's thread.
#include "platform/frontend/sdl_audio.h"

#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/machine.h"
#include "platform/core/quit_signals.h"
#include "platform/devices/audio_sink.h"

namespace pc {

namespace {

constexpr uint32_t kFrameBytes = 4;                                   // 16-bit stereo
constexpr uint32_t kJitterBytes = AudioSink::kMixRate * 60 / 1000 * kFrameBytes;  // 60 ms
constexpr uint32_t kMaxQueuedBytes = AudioSink::kMixRate / 2 * kFrameBytes;       // 500 ms: drop, catch up

class Queue : public SdlAudio {
 public:
  Queue(Machine& m, SDL_AudioDeviceID dev) : m_(m), dev_(dev) {
    prime();
    SDL_PauseAudioDevice(dev_, 0);
    m_.audio().set_live([this](const int16_t* stereo, size_t frames) { feed(stereo, frames); });
  }
  ~Queue() override {
    m_.audio().set_live(nullptr);
    SDL_CloseAudioDevice(dev_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  uint64_t queued_bytes() const override { return queued_; }

 private:
  void prime() {
    std::vector<uint8_t> silence(kJitterBytes, 0);
    SDL_QueueAudio(dev_, silence.data(), uint32_t(silence.size()));
  }
  void feed(const int16_t* stereo, size_t frames) {
    uint32_t waiting = SDL_GetQueuedAudioSize(dev_);
    if (waiting == 0) prime();  // ran dry: rebuild the jitter buffer
    if (waiting > kMaxQueuedBytes) {
      SDL_ClearQueuedAudio(dev_);  // the host fell behind: drop rather than lag
      prime();
    }
    const auto bytes = uint32_t(frames * kFrameBytes);
    if (SDL_QueueAudio(dev_, stereo, bytes) == 0) queued_ += bytes;
  }

  Machine& m_;
  SDL_AudioDeviceID dev_;
  uint64_t queued_ = 0;
};

// ALSA, which SDL opens for its ALSA driver, reports every step of a failed open on standard error, a
// line each. Its error handler is the process's own: ours takes those reports, and a device that cannot
// be opened is told once, in one line of our own (no_sound_device). The library is the one SDL loads by
// this name; without it there is nothing to quieten.
void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

void quieten_alsa() {
  static const bool done = [] {
    void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!alsa) return false;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    auto set = reinterpret_cast<int (*)(Handler)>(::dlsym(alsa, "snd_lib_error_set_handler"));
    if (set) set(ignore_alsa_error);
    return true;  // kept loaded: the handler is set in it for the rest of the process
  }();
  (void)done;
}

// Said on the terminal once a process, however many windows it opens; the log keeps SDL's reason.
void no_sound_device(Machine& m, const std::string& why) {
  m.log().warn(m.clock().now(), "no sound device: " + why);
  static bool said = false;
  if (std::exchange(said, true)) return;
  std::fprintf(stderr, "[virtual PC] no sound device (%s): the run goes on silent\n", why.c_str());
}

}  // namespace

std::unique_ptr<SdlAudio> open_sdl_audio(Machine& m) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // the quit signals stay the virtual PC's
  // And the program's thread's, not the sound device's threads: SDL blocks them in a thread of its own only
  // once that runs, and the libraries of a sound server start threads of their own.
  const QuitSignalsKeptFromNewThreads kept;
  quieten_alsa();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    no_sound_device(m, SDL_GetError());
    return nullptr;
  }
  SDL_AudioSpec want{};
  want.freq = int(AudioSink::kMixRate);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  SDL_AudioSpec have{};
  SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (dev == 0) {
    no_sound_device(m, SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  return std::make_unique<Queue>(m, dev);
}

}  // namespace pc
