// The WAV writer: what a reader finds in a finished capture, frames split between writes, and failures
// reported rather than lost.
#include "platform/devices/wav_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/devices/resampler.h"
#include "testing/wav_probe.h"

namespace pc {
namespace wav_writer_test {

std::filesystem::path temp_dir(const std::string& name) {
  auto d = std::filesystem::temp_directory_path() / ("wav-writer-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

TEST(WavWriter, ACaptureReadsBackAsPlainRiffWithEveryByteInPiecesOfAnySize) {
  struct Case {
    uint32_t rate;
    int channels, bits;
  };
  const auto dir = temp_dir("layout");
  for (const Case c : {Case{22222, 1, 8}, Case{44100, 2, 16}, Case{11025, 1, 16}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " x " + std::to_string(c.bits));
    const auto path = dir / "t.wav";
    std::vector<uint8_t> bytes(1000 * size_t(c.channels * c.bits / 8));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 253);
    std::vector<std::string> reports;
    {
      WavWriter w(path.string(), c.rate, c.channels, c.bits, [&](const std::string& m) { reports.push_back(m); });
      ASSERT_TRUE(w.ok());
      // Pieces of 1, 2, 3 ... bytes: frames split across calls.
      for (size_t at = 0, n = 1; at < bytes.size(); at += n, ++n)
        ASSERT_TRUE(w.write(bytes.data() + at, std::min(n, bytes.size() - at)));
      EXPECT_EQ(w.data_bytes(), bytes.size());
      EXPECT_TRUE(w.close());
    }
    EXPECT_TRUE(reports.empty()) << reports.front();
    const std::vector<uint8_t> file = wav_probe::file_bytes(path);
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");  // not RF64 under 4 GiB
    const wav_probe::Wav w = wav_probe::parse_wav(file);
    EXPECT_TRUE(w.riff);
    EXPECT_EQ(w.rate, c.rate);
    EXPECT_EQ(w.channels, c.channels);
    EXPECT_EQ(w.bits, c.bits);
    EXPECT_EQ(w.data, bytes);
    // The RIFF size covers the file.
    EXPECT_EQ(uint32_t(file[4] | file[5] << 8 | file[6] << 16 | uint32_t(file[7]) << 24) + 8, file.size());
  }
  std::filesystem::remove_all(dir);
}

TEST(WavWriter, FailuresAreReportedOnceWithTheFileAndTheReason) {
  const auto dir = temp_dir("errors");
  {
    std::vector<std::string> reports;
    WavWriter w((dir / "missing" / "a.wav").string(), 44100, 2, 16, [&](const std::string& m) { reports.push_back(m); });
    EXPECT_FALSE(w.ok());
    EXPECT_FALSE(w.write("abcd", 4));
    EXPECT_FALSE(w.close());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("cannot write " + (dir / "missing" / "a.wav").string() + ": "), std::string::npos);
  }
  {
    // A file size limit makes the data writes fail part way (this test runs in a process of its own).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const rlimit limit{16384, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::vector<std::string> reports;
    WavWriter w((dir / "b.wav").string(), 44100, 2, 16, [&](const std::string& m) { reports.push_back(m); });
    ASSERT_TRUE(w.ok());
    const std::vector<uint8_t> block(4096, 0x55);
    bool failed = false;
    for (int i = 0; i < 8 && !failed; ++i) failed = !w.write(block.data(), block.size());
    EXPECT_TRUE(failed);
    EXPECT_FALSE(w.ok());
    EXPECT_FALSE(w.write(block.data(), block.size()));
    EXPECT_FALSE(w.close());
    setrlimit(RLIMIT_FSIZE, &before);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("cannot write " + (dir / "b.wav").string() + ": "), std::string::npos) << reports[0];
  }
  std::filesystem::remove_all(dir);
}

TEST(Resampler, AnImpulseComesOutAtItsMomentAndEveryFrameComesOutByTheEnd) {
  // Rates of the DSP and the driver, up and down, and the extremes its registers can set, fed in uneven
  // pieces.
  for (const uint32_t rate : {11025u, 22222u, 8000u, 45454u, 100u, 1000000u}) {
    SCOPED_TRACE(rate);
    Resampler r(rate, 44100);
    std::vector<int16_t> in(2 * 2000, 0);
    in[2 * 500] = in[2 * 500 + 1] = 30000;
    std::vector<int32_t> out;
    for (size_t i = 0; i < in.size(); i += 2 * 37)
      r.push(std::span<const int16_t>(in).subspan(i, std::min<size_t>(2 * 37, in.size() - i)), out);
    const size_t before_end = out.size() / 2;
    r.finish(out);
    const double ratio = 44100.0 / rate;
    EXPECT_LT(before_end, out.size() / 2);  // the converter held some back
    EXPECT_FALSE(r.failed()) << r.error();
    EXPECT_NEAR(double(out.size() / 2), 2000 * ratio, 1.0);
    EXPECT_EQ(r.frames_out(), out.size() / 2);
    size_t peak = 0;
    for (size_t i = 0; i < out.size() / 2; ++i)
      if (std::abs(out[2 * i]) > std::abs(out[2 * peak])) peak = i;
    EXPECT_NEAR(double(peak), 500 * ratio, std::max(1.0, ratio));  // repeated frames: within one
    EXPECT_EQ(out[2 * peak], out[2 * peak + 1]);
  }
}

}  // namespace wav_writer_test
}  // namespace pc
