// A WAV capture written as data arrives: plain PCM RIFF/WAVE (format tag 1, the 44-byte header) while the
// samples fit a RIFF file's 32-bit sizes, RF64 (with its ds64 chunk) past that, so every common reader opens
// the usual capture. The header is completed by close(), which a stop on a signal can call as well as the
// machine's end, and may be brought up to date while the capture goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pc {

class WavWriter {
 public:
  // Told once, with the file's name and the reason, when the file cannot be opened, written or completed.
  using Report = std::function<void(const std::string& message)>;

  // The most sample bytes a plain RIFF file holds: its size field (the file less 8 bytes: a 36-byte header,
  // the samples and a pad byte after an odd count) is 32 bits.
  static constexpr uint64_t kPlainDataLimit = 0xFFFFFFFFull - 36 - 1;

  // bits: 8 (unsigned samples) or 16 (signed little-endian samples). A capture whose samples pass
  // `plain_limit` bytes becomes RF64 (tests lower the limit to see that happen).
  WavWriter(const std::string& path, uint32_t rate, int channels, int bits, Report report = nullptr,
            uint64_t plain_limit = kPlainDataLimit);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Open and no write has failed so far.
  bool ok() const { return fd_ >= 0 && !failed_; }
  // Appends sample bytes in the file's layout. A frame split between two calls is kept until it is whole.
  // After a failure nothing more is written; false then.
  bool write(const void* data, size_t bytes);
  // Writes the header for the samples written so far, so that the file as it stands reads as a capture of
  // them (a process killed before close() leaves it so); false after a failure.
  bool update_header();
  // Completes the header and closes the file; false when that or an earlier write failed. Later calls do
  // nothing.
  bool close();
  // Sample bytes in the file so far.
  uint64_t data_bytes() const { return bytes_; }
  // The file has become RF64.
  bool rf64() const { return rf64_; }
  const std::string& path() const { return path_; }

 private:
  void fail(const std::string& why);
  bool put_at(uint64_t at, const uint8_t* p, size_t n);
  bool append(const uint8_t* p, size_t n);
  bool become_rf64();
  std::vector<uint8_t> header() const;

  std::string path_;
  Report report_;
  int fd_ = -1;
  uint32_t rate_ = 0;
  int channels_ = 0, bits_ = 0;
  uint64_t plain_limit_;
  size_t frame_bytes_ = 1;
  std::vector<uint8_t> partial_;  // the start of a frame not yet whole
  uint64_t bytes_ = 0;
  bool rf64_ = false;
  bool failed_ = false;
};

}  // namespace pc
