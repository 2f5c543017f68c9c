// The window plays the mix through SDL2's audio queue: under Xvfb, with SDL's disk audio driver, the
// speaker's tone and a SoundBlaster stream (through the rate converter) reach the device.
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

// In the child: a real-time window run that sounds a 1 kHz tone until SDL's audio thread has written 400 ms
// more sound to `raw` (on a loaded host that thread runs when it can: the tone lasts as long as it takes).
int play_tone_in_window(Source source, const std::filesystem::path& raw) {
  try {
    Config c = Config::headless();
    c.set("frontend", "window");
    c.set("pace", "realtime");
    Machine m(c);
    Machine::Scope scope(m);
    auto window = make_window_frontend(m);
    auto written = [&raw] {
      std::error_code ec;
      const uintmax_t n = std::filesystem::file_size(raw, ec);
      return ec ? 0 : n;
    };
    const uintmax_t before = written();
    if (source == Source::Speaker) {
      outp(0x43, 0xB6);
      outp(0x42, uint8_t(1193 & 0xFF));
      outp(0x42, uint8_t(1193 >> 8));
      outp(0x61, uint8_t(inp(0x61) | 3));
    } else {
      start_dsp_loop();
    }
    // 44.1 kHz, 16-bit stereo; a minute at most, so that a device that takes nothing does not hang the test.
    constexpr uintmax_t kTone = 44100 * 4 * 4 / 10;
    const uint64_t most = m.clock().now() + ms_to_ticks(60000);
    while (m.clock().now() < most && written() < before + kTone) idle();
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
    size_t loud = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      if (std::abs(int(int16_t(bytes[i] | bytes[i + 1] << 8))) >= 1000) ++loud;
    EXPECT_GT(loud, 44100u / 10) << "the tone did not reach the device";
  }
#endif
}

}  // namespace window_audio_test
}  // namespace pc
