// The window plays the mix through SDL2's audio queue: under Xvfb, with SDL's disk audio driver, the
// speaker's tone and a SoundBlaster stream (through the rate converter) reach the device. The child sounds
// the tone until the device has it, so a loaded host only makes the test take longer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/pc.h"
#include "platform/services/dpmi.h"
#if defined(PC_WITH_SDL)
#include "platform/frontend/sdl_window.h"
#include "testing/host_file.h"
#include "testing/xvfb.h"
#endif

namespace pc {
namespace window_audio_test {

#if defined(PC_WITH_SDL)
bool on_path(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

enum class Source { Speaker, Dsp };

void dsp_write(uint8_t v) {
  while (inp(0x22C) & 0x80) {
  }
  outp(0x22C, v);
}

// The DSP loops an 8 KB buffer of a square wave of about 1 kHz at 11111 Hz by auto-init DMA on channel 1.
void start_dsp_loop() {
  auto block = dpmi::alloc_dos(8192 / 16);
  if (!block) throw std::runtime_error("no DOS memory");
  const uint32_t lin = uint32_t(block->seg) * 16;
  for (uint32_t i = 0; i < 8192; ++i) Machine::current().mem().host(lin)[i] = i % 11 < 5 ? 0xE0 : 0x20;
  outp(0x0A, 5);
  outp(0x0C, 0);
  outp(0x0B, 0x59);  // channel 1, auto-init, read
  outp(0x02, uint8_t(lin));
  outp(0x02, uint8_t(lin >> 8));
  outp(0x83, uint8_t(lin >> 16));
  outp(0x03, 0xFF);
  outp(0x03, 0x1F);
  outp(0x0A, 1);
  outp(0x226, 1);
  outp(0x226, 0);
  while (!(inp(0x22E) & 0x80)) {
  }
  if (inp(0x22A) != 0xAA) throw std::runtime_error("no DSP");
  dsp_write(0x40);
  dsp_write(166);  // 1000000 / 90 Hz
  dsp_write(0xD1);
  dsp_write(0x48);  // blocks of 4 KB
  dsp_write(0xFF);
  dsp_write(0x0F);
  dsp_write(0x1C);
}

// 16-bit samples at or past 1000 in size: the tone, not the silence a starved queue plays.
bool loud(uint8_t lo, uint8_t hi) { return std::abs(int(int16_t(lo | hi << 8))) >= 1000; }

// The loud samples SDL's audio thread has written to `raw` past where counting began, read as they come.
class LoudSamples {
 public:
  explicit LoudSamples(std::filesystem::path raw) : raw_(std::move(raw)), at_(size()) {}
  size_t count() {
    const uintmax_t end = size() & ~uintmax_t(1);
    if (end < at_ + 4096) return loud_;
    std::ifstream in(raw_, std::ios::binary);
    in.seekg(std::streamoff(at_));
    std::vector<char> bytes(size_t(end - at_));
    in.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount()) & ~size_t(1));
    for (size_t i = 0; i < bytes.size(); i += 2) loud_ += loud(uint8_t(bytes[i]), uint8_t(bytes[i + 1]));
    at_ += bytes.size();
    return loud_;
  }

 private:
  uintmax_t size() const {
    std::error_code ec;
    const uintmax_t n = std::filesystem::file_size(raw_, ec);
    return ec ? 0 : n;
  }
  std::filesystem::path raw_;
  uintmax_t at_;
  size_t loud_ = 0;
};

// 100 ms of the tone in both channels: the child sounds it until the device has that much of it.
constexpr size_t kLoudWanted = 44100 * 2 / 10;

// In the child: a real-time window run that sounds a 1 kHz tone until SDL's audio thread has written
// kLoudWanted loud samples to `raw`. On a loaded host the machine and that thread run when they can, and the
// queue may run dry between (the device then plays silence): the tone lasts as long as it takes.
int play_tone_in_window(Source source, const std::filesystem::path& raw) {
  try {
    Config c = Config::headless();
    c.set("frontend", "window");
    c.set("pace", "realtime");
    Machine m(c);
    Machine::Scope scope(m);
    auto window = make_window_frontend(m);
    LoudSamples heard(raw);
    if (source == Source::Speaker) {
      outp(0x43, 0xB6);
      outp(0x42, uint8_t(1193 & 0xFF));
      outp(0x42, uint8_t(1193 >> 8));
      outp(0x61, uint8_t(inp(0x61) | 3));
    } else {
      start_dsp_loop();
    }
    // Two minutes at most, so that a device that takes nothing does not hang the test.
    const uint64_t most = m.clock().now() + ms_to_ticks(120000);
    while (m.clock().now() < most && heard.count() < kLoudWanted) idle();
    if (source == Source::Speaker) outp(0x61, uint8_t(inp(0x61) & ~3));
    else dsp_write(0xD3);
    window.reset();
    return 0;
  } catch (const std::exception&) {
    return 3;
  } catch (const PlatformAbort&) {
    return 4;
  }
}
#endif

TEST(WindowAudio, UnderXvfbTheSpeakersToneAndADspStreamAreQueuedToSdl) {
#if !defined(PC_WITH_SDL)
  GTEST_SKIP() << "built without the SDL window";
#else
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed: the window sound test needs an X server";
  suite_testing::Xvfb x("800x600x24");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  for (const Source source : {Source::Speaker, Source::Dsp}) {
    SCOPED_TRACE(source == Source::Speaker ? "speaker" : "DSP");
    const auto raw = std::filesystem::temp_directory_path() / ("window-audio-" + std::to_string(::getpid()) + ".raw");
    std::filesystem::remove(raw);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("DISPLAY", x.display().c_str(), 1);
      ::setenv("SDL_AUDIODRIVER", "disk", 1);
      ::setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
      ::_exit(play_tone_in_window(source, raw));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::vector<uint8_t> bytes = suite_testing::read_bytes(raw);
    std::filesystem::remove(raw);
    ASSERT_GT(bytes.size(), 44100u * 4 / 10) << "less than 100 ms reached the device";
    size_t loud_samples = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) loud_samples += loud(bytes[i], bytes[i + 1]);
    EXPECT_GE(loud_samples, kLoudWanted) << "the tone did not reach the device";
  }
#endif
}

}  // namespace window_audio_test
}  // namespace pc
