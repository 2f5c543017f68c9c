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
#include "testing/sound_file_reader.h"
#include "testing/wav_probe.h"

namespace pc {
namespace wav_writer_test {

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
}
uint64_t le64(const std::vector<uint8_t>& b, size_t at) {
  return le32(b, at) | uint64_t(le32(b, at + 4)) << 32;
}

// The samples as the sound-file library gives them back: 8-bit unsigned and 16-bit signed bytes as 16-bit
// values.
std::vector<short> as_shorts(const std::vector<uint8_t>& bytes, int bits) {
  std::vector<short> out;
  if (bits == 8)
    for (uint8_t b : bytes) out.push_back(short((int(b) - 128) * 256));
  else
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(short(bytes[i] | bytes[i + 1] << 8));
  return out;
}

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
    // The classic header: plain PCM (format tag 1) in a 16-byte format chunk, the samples from byte 44, and
    // the RIFF size covering the file.
    EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "fmt ");
    EXPECT_EQ(le32(file, 16), 16u);
    EXPECT_EQ(file[20] | file[21] << 8, 1);
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
    EXPECT_EQ(le32(file, 40), bytes.size());
    EXPECT_EQ(file.size(), 44 + bytes.size());
    EXPECT_EQ(le32(file, 4) + 8, file.size());
    // Readers that know nothing of the writer take it.
    const sound_file_reader::Read sf = sound_file_reader::read(path);
    ASSERT_EQ(sf.error, "");
    EXPECT_EQ(sf.major, SF_FORMAT_WAV);
    EXPECT_EQ(sf.subtype, c.bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
    EXPECT_EQ(sf.rate, int(c.rate));
    EXPECT_EQ(sf.channels, c.channels);
    EXPECT_EQ(sf.samples, as_shorts(bytes, c.bits));
    const sound_file_reader::PythonWave py = sound_file_reader::python_wave(path);
    EXPECT_EQ(py.said, std::to_string(c.channels) + " " + std::to_string(c.bits / 8) + " " +
                           std::to_string(c.rate) + " 1000 " + std::to_string(bytes.size()));
  }
  std::filesystem::remove_all(dir);
}

// Past the plain limit the file becomes RF64: the sizes move to ds64 and every sample, written before the
// switch or after, stays in order. At the limit exactly it stays plain. An odd count of 8-bit samples gets
// its pad byte either way.
TEST(WavWriter, PastThePlainLimitTheCaptureBecomesRf64WithEverySample) {
  struct Case {
    int channels, bits;
    uint64_t limit;
    size_t bytes;
    bool rf64;
  };
  const auto dir = temp_dir("rf64");
  for (const Case c :
       {Case{2, 16, 4000, 4000, false}, Case{2, 16, 4000, 4004, true}, Case{1, 8, 1001, 1001, false},
        Case{1, 8, 1000, 2501, true}, Case{2, 16, 0, 40, true}}) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes over a limit of " + std::to_string(c.limit));
    const auto path = dir / "t.wav";
    std::vector<uint8_t> bytes(c.bytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + i / 251);
    std::vector<std::string> reports;
    {
      WavWriter w(
          path.string(), 8000, c.channels, c.bits, [&](const std::string& m) { reports.push_back(m); },
          c.limit);
      for (size_t at = 0, n = 1; at < bytes.size(); at += n, n = n * 2 + 1)
        ASSERT_TRUE(w.write(bytes.data() + at, std::min(n, bytes.size() - at)));
      EXPECT_EQ(w.rf64(), c.rf64);
      EXPECT_TRUE(w.close());
    }
    EXPECT_TRUE(reports.empty()) << reports.front();
    const std::vector<uint8_t> file = wav_probe::file_bytes(path);
    const size_t pad = c.bytes & 1, head = c.rf64 ? 80 : 44;
    ASSERT_EQ(file.size(), head + c.bytes + pad);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + ptrdiff_t(head), file.begin() + ptrdiff_t(head + c.bytes)),
              bytes);
    if (c.rf64) {
      EXPECT_EQ(std::string(file.begin(), file.begin() + 16),
                std::string("RF64\xFF\xFF\xFF\xFFWAVEds64", 16));
      EXPECT_EQ(le32(file, 16), 28u);
      EXPECT_EQ(le64(file, 20), file.size() - 8);                            // the RF64 size
      EXPECT_EQ(le64(file, 28), c.bytes);                                    // the data size
      EXPECT_EQ(le64(file, 36), c.bytes / size_t(c.channels * c.bits / 8));  // frames
      EXPECT_EQ(le32(file, 44), 0u);                                         // no size table
      EXPECT_EQ(std::string(file.begin() + 48, file.begin() + 52), "fmt ");
      EXPECT_EQ(file[56] | file[57] << 8, 1);
      EXPECT_EQ(std::string(file.begin() + 72, file.begin() + 76), "data");
      EXPECT_EQ(le32(file, 76), 0xFFFFFFFFu);
    } else {
      EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
      EXPECT_EQ(le32(file, 4) + 8, file.size());
      EXPECT_EQ(le32(file, 40), c.bytes);
    }
    const sound_file_reader::Read sf = sound_file_reader::read(path);
    ASSERT_EQ(sf.error, "");
    EXPECT_EQ(sf.major, c.rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV);
    EXPECT_EQ(sf.samples, as_shorts(bytes, c.bits));
  }
  std::filesystem::remove_all(dir);
}

// A capture whose header is brought up to date as it goes reads, before it is closed, as just the samples
// written so far: what a process killed in the middle of a run leaves. Plain, and past the switch to RF64.
TEST(WavWriter, BeforeItsCloseACaptureWithItsHeaderUpdatedReadsAsTheSamplesSoFar) {
  const auto dir = temp_dir("update");
  for (const uint64_t limit : {WavWriter::kPlainDataLimit, uint64_t(3000)}) {
    SCOPED_TRACE("plain limit " + std::to_string(limit));
    const auto path = dir / "t.wav";
    std::vector<uint8_t> bytes(8000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 11 + i / 257);
    WavWriter w(path.string(), 44100, 2, 16, nullptr, limit);
    for (size_t at = 0; at < bytes.size(); at += 2000) {
      ASSERT_TRUE(w.write(bytes.data() + at, 2000));
      ASSERT_TRUE(w.update_header());
      const std::vector<uint8_t> so_far(bytes.begin(), bytes.begin() + ptrdiff_t(at + 2000));
      const sound_file_reader::Read sf = sound_file_reader::read(path);
      ASSERT_EQ(sf.error, "") << at + 2000 << " bytes";
      EXPECT_EQ(sf.major, w.rf64() ? SF_FORMAT_RF64 : SF_FORMAT_WAV);
      EXPECT_EQ(sf.samples, as_shorts(so_far, 16)) << at + 2000 << " bytes";
    }
    EXPECT_EQ(w.rf64(), limit < bytes.size());
    EXPECT_TRUE(w.close());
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
